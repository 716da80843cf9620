// What SFTP, FTP and WebDAV servers answer, and the known_hosts file, read as the servers and ssh write them.
#include <gtest/gtest.h>

#include "net/known_hosts.h"
#include "net/remote_files.h"
#include "net/remote_listing.h"

namespace orvane {
namespace {

std::string described(const std::vector<RemoteEntry>& entries) {
    std::string text;
    for (const RemoteEntry& entry : entries) {
        text += entry.name + (entry.folder ? "/" : "") + (entry.link ? "@" : "") +
                (entry.size >= 0 ? " " + std::to_string(entry.size) : "") + "\n";
    }
    return text;
}

TEST(RemoteListing, ReadsLongListingsOfOpenSshAndFtpServersAndDosStyleOnes) {
    const char* listing =
        "total 12\r\n"
        "drwxr-xr-x    3 root     root         4096 Dec 21 08:25 .\r\n"
        "drwxr-xr-x    2 root     root         4096 Dec 21 08:25 ..\r\n"
        "drwxr-xr-x    2 user     group        4096 Dec 21 08:25 satisfactory_backup_20251221_082500\r\n"
        "-rw-r--r--    1 user     group          16 Jan  1  2024 a  file with blanks.sav\r\n"
        "lrwxrwxrwx    1 user     group           4 Dec 21 08:25 link -> elsewhere\r\n"
        "crw-rw-rw-    1 root     root       1,   3 Dec 21 08:25 null\r\n"
        "12-21-25  08:25AM       <DIR>          Windows Folder\r\n"
        "12-21-25  08:25AM                 1234 report.txt\r\n"
        // A server is outside input: names that would reach into another folder are left out.
        "drwxr-xr-x    2 user     group        4096 Dec 21 08:25 ../../etc\r\n"
        "-rw-r--r--    1 user     group          16 Dec 21 08:25 dir\\..\\x.sav\r\n";
    EXPECT_EQ(described(parse_listing(listing, false)),
              "satisfactory_backup_20251221_082500/\n"
              "a  file with blanks.sav 16\n"
              "link@\n"
              "Windows Folder/\n"
              "report.txt 1234\n");
}

TEST(RemoteListing, ReadsMlsdFacts) {
    const char* listing =
        "type=cdir;modify=20251221082605; .\r\n"
        "type=pdir;modify=20251221082605; ..\r\n"
        "modify=20251221082605;perm=eldfmMTcp;size=4096;type=dir;unique=fe00g; satisfactory_backup_x\r\n"
        "Type=file;Size=42;Modify=20251221082605; name; with; semicolons\r\n"
        "type=OS.unix=symlink;size=9; link\r\n"
        "no facts here\r\n"
        "type=dir; sub/../../up\r\n";
    EXPECT_EQ(described(parse_listing(listing, true)),
              "satisfactory_backup_x/\n"
              "name; with; semicolons 42\n"
              "link@\n");
}

TEST(RemoteListing, ReadsWebDavMultistatusWhateverThePrefix) {
    // As rclone answers (prefix D:), and as others do (no prefix, lp1:, full addresses, entities).
    const char* rclone =
        R"(<?xml version="1.0" encoding="UTF-8"?><D:multistatus xmlns:D="DAV:">)"
        R"(<D:response><D:href>/dav/base/</D:href><D:propstat><D:prop><D:resourcetype><D:collection xmlns:D="DAV:"/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>)"
        R"(<D:response><D:href>/dav/base/x%20y/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>)"
        R"(<D:response><D:href>/dav/base/a&amp;b.sav</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>12</D:getcontentlength></D:prop></D:propstat></D:response>)"
        R"(</D:multistatus>)";
    auto entries = parse_dav_multistatus(rclone, "/dav/base/");
    ASSERT_TRUE(entries);
    EXPECT_EQ(described(*entries), "x y/\na&b.sav 12\n");

    const char* other =
        R"(<?xml version="1.0"?><!-- a server's note --><multistatus xmlns="DAV:" xmlns:lp1="DAV:">)"
        "<response><href>https://nas:5006/dav/base</href><propstat><prop><lp1:resourcetype><lp1:collection/>"
        "</lp1:resourcetype></prop></propstat></response>\n"
        "<response><href>https://nas:5006/dav/base/%E5%AD%98%E6%A1%A3</"
        "href><propstat><prop><lp1:resourcetype/>"
        "<lp1:getcontentlength> 7 </lp1:getcontentlength></prop></propstat></response>"
        "<response><href>/dav/base/sub/deeper.sav</href><propstat><prop><resourcetype/></prop></propstat></"
        "response>"
        "<response><href><![CDATA[/dav/base/c&d]]></href><propstat><prop><resourcetype/></prop></propstat></"
        "response>"
        "</multistatus>";
    entries = parse_dav_multistatus(other, "/dav/base");
    ASSERT_TRUE(entries);
    EXPECT_EQ(described(*entries), "存档 7\nc&d\n");  // a grandchild is not the folder's own

    EXPECT_FALSE(parse_dav_multistatus("<html><body>Login</body></html>", "/"));
    EXPECT_FALSE(parse_dav_multistatus("<multistatus><response><href>/a", "/"));
}

TEST(RemoteAddresses, AreTakenApartAndShownWithoutPasswords) {
    const std::pair<const char*, const char*> protocols[] = {
        {"sftp://me@nas:2222/volume1/backups", "sftp"},
        {"sftp://nas/~/backups", "sftp"},
        {"https://nas/dav/My Backups", "webdav"},
        {"http://nas:5005/dav", "webdav"},
        {"ftp://nas/backups", "ftp"},
        {"ftps://me@nas/存档", "ftp"},
        {"scp://nas/x", ""},
        {"nas/backups", ""},
        {"ftp://nas/x?query", ""},
        {"ftp://nas/x\r\nDELE y", ""},
    };
    for (const auto& [address, protocol] : protocols) {
        EXPECT_EQ(RemoteFiles::protocol_of(address), protocol) << address;
    }
    EXPECT_EQ(RemoteFiles::shown_address("ftp://me:secret@nas/backups"), "ftp://me@nas/backups");
    EXPECT_EQ(RemoteFiles::shown_address("sftp://me@nas:2222/b"), "sftp://me@nas:2222/b");
}

// Keys as ssh-keyscan prints them; the hashed line is ssh-keygen -H of "[127.0.0.1]:2222".
constexpr const char* KEY_A = "AAAAC3NzaC1lZDI1NTE5AAAAIKj+7naQn2MC4qerGCPNWaoeZAIocTETvivbx77U3rZe";
constexpr const char* KEY_B = "AAAAC3NzaC1lZDI1NTE5AAAAIOG0ff2eFKcOhglDvVWMtFhqGx2pdQcpn6fKD2xeArjt";

TEST(KnownHosts, FindsServersAsOpenSshDoes) {
    const SshHostKey a{"ssh-ed25519", KEY_A};
    const SshHostKey b{"ssh-ed25519", KEY_B};
    using R = KnownHostLookup::Result;
    struct Case {
        std::string file;
        std::string name;
        SshHostKey key;
        R expected;
    };
    const std::string line_a = std::string("ssh-ed25519 ") + KEY_A;
    const Case cases[] = {
        {"", "nas", a, R::unknown},
        {"# only a comment\n\n", "nas", a, R::unknown},
        {"nas ssh-ed25519 AAAA\n", "other", a, R::unknown},
        {"nas,192.168.1.5 " + line_a + " comment\n", "192.168.1.5", a, R::known},
        {"NAS " + line_a + "\n", "nas", a, R::known},
        {"[nas]:2222 " + line_a + "\n", "nas", a, R::unknown},  // another port, another server
        {"[nas]:2222 " + line_a + "\n", "[nas]:2222", a, R::known},
        {"*.lan,!evil.lan " + line_a + "\n", "nas.lan", a, R::known},
        {"*.lan,!evil.lan " + line_a + "\n", "evil.lan", a, R::unknown},
        {"nas? " + line_a + "\n", "nas1", a, R::known},
        {"nas " + line_a + "\n", "nas", b, R::changed},
        {"nas ecdsa-sha2-nistp256 AAAAE2VjZHNh\n", "nas", a, R::changed},  // only another type on record
        {"nas " + line_a + "\nnas ssh-ed25519 " + KEY_B + "\n", "nas", b, R::known},
        {"@revoked * " + line_a + "\nnas " + line_a + "\n", "nas", a, R::revoked},
        {"@cert-authority *.lan " + line_a + "\n", "nas.lan", a, R::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(look_up_known_host(c.file, c.name, c.key).result, c.expected) << c.file << " / " << c.name;
    }
    const KnownHostLookup changed = look_up_known_host("nas " + line_a + "\n", "nas", b);
    ASSERT_EQ(changed.recorded.size(), 1u);
    EXPECT_EQ(changed.recorded[0], "ssh-ed25519 " + ssh_fingerprint(a));
}

TEST(KnownHosts, MatchesHashedNamesAndWritesLinesItCanReadBack) {
    // "|1|salt|HMAC-SHA1(salt, name)", as ssh-keygen -H writes it.
    const std::string hashed = "|1|c2FsdHNhbHRzYWx0c2FsdHNhbHQ=|iebyi1cfsh9nkBkSyjb/Fnl3o2M= ssh-ed25519 " +
                               std::string(KEY_A) + "\n";
    const SshHostKey a{"ssh-ed25519", KEY_A};
    EXPECT_EQ(look_up_known_host(hashed, "[127.0.0.1]:2222", a).result, KnownHostLookup::Result::known);
    EXPECT_EQ(look_up_known_host(hashed, "127.0.0.1", a).result, KnownHostLookup::Result::unknown);

    EXPECT_EQ(known_host_name("NAS", 22), "nas");
    EXPECT_EQ(known_host_name("nas", 2222), "[nas]:2222");
    const std::string line = known_hosts_line(known_host_name("nas", 2222), a);
    EXPECT_EQ(line, "[nas]:2222 ssh-ed25519 " + std::string(KEY_A) + "\n");
    EXPECT_EQ(look_up_known_host(line, "[nas]:2222", a).result, KnownHostLookup::Result::known);
    // ssh-keygen -lf prints this fingerprint for KEY_A.
    EXPECT_EQ(ssh_fingerprint(a), "SHA256:g3qXpbOvYBRroUBaDIQXwfrqLquzU+Ru5NS0cdrtHYM");
}

TEST(KnownHosts, ReadsTheTypeOutOfARawKeyBlob) {
    const std::string blob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');
    const SshHostKey key = ssh_host_key(blob);
    EXPECT_EQ(key.type, "ssh-ed25519");
    EXPECT_FALSE(key.base64.empty());
    EXPECT_TRUE(ssh_host_key(std::string("\0\0\0\x7fshort", 9)).type.empty());
    EXPECT_TRUE(ssh_host_key("").type.empty());
}

}  // namespace
}  // namespace orvane
