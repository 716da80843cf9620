// What the settings hold for a remote backup location, and what the dialog refuses.
#include <gtest/gtest.h>

#include "core/remote_location.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

TEST(RemoteLocations, AddressesAreCheckedAgainstTheirType) {
    struct Case {
        const char* type;
        const char* address;
        const char* problem;  // empty: fine
    };
    const Case cases[] = {
        {"sftp", "sftp://me@nas:2222/volume1/My Backups", ""},
        {"sftp", "", "请填写地址，例如 sftp://user@nas:22/backups"},
        {"sftp", "ftp://nas/x", "地址 ftp://nas/x 不是 sftp 地址，例如 sftp://user@nas:22/backups"},
        {"sftp", "nas:/backups", "地址 nas:/backups 不是 sftp 地址，例如 sftp://user@nas:22/backups"},
        {"webdav", "https://nas/dav/存档", ""},
        {"webdav", "http://nas:5005/dav", ""},
        {"webdav", "https://me:secret@nas/dav", "请不要把密码写进地址，请填在“密码”一栏"},
        {"ftp", "ftps://me@nas/backups", ""},
        {"ftp", "sftp://nas/x", "地址 sftp://nas/x 不是 ftp 地址，例如 ftp://user@nas/backups"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remote_address_problem(c.type, c.address), c.problem) << c.type << " " << c.address;
    }
}

TEST(RemoteLocations, OnlyEnabledRemoteOnesWithAnAddressAreUsed) {
    EXPECT_FALSE(enabled_remote_location(Json{{"type", "sftp"}, {"enabled", true}}));
    EXPECT_FALSE(enabled_remote_location(Json{{"type", "sftp"}, {"enabled", false}, {"address", "sftp://n/x"}}));
    EXPECT_FALSE(enabled_remote_location(Json{{"type", "local"}, {"enabled", true}, {"address", "sftp://n/x"}}));
    const auto ftp = enabled_remote_location(
        Json{{"type", "ftp"}, {"enabled", true}, {"address", "ftp://me:pw@nas/x"}, {"password", "s"}, {"tls", false}});
    ASSERT_TRUE(ftp);
    EXPECT_EQ(ftp->password, "s");
    EXPECT_FALSE(ftp->tls);
    EXPECT_EQ(ftp->shown(), "ftp://me@nas/x");  // a password typed into the file by hand is not shown
}

TEST(RemoteLocations, HostKeysLiveBesideTheSettingsUnlessTheSettingNamesAFile) {
    test::TempDir dir;
    ConfigManager config(dir.file("server_config.json"));
    EXPECT_EQ(known_hosts_file(config), dir.file("known_hosts"));
    config.set("sftp_known_hosts", "/home/me/.ssh/known_hosts");
    EXPECT_EQ(known_hosts_file(config), "/home/me/.ssh/known_hosts");
    const RemoteAccess sftp = remote_access({"sftp", "sftp://me@nas/x", "", "/keys/id", "", true}, config, {});
    EXPECT_EQ(sftp.known_hosts, "/home/me/.ssh/known_hosts");
    EXPECT_EQ(sftp.key_file, "/keys/id");
    EXPECT_FALSE(sftp.use_agent);  // a key file of its own is the one used
    const RemoteAccess by_password = remote_access({"sftp", "sftp://me@nas/x", "pw", "", "", true}, config, {});
    EXPECT_TRUE(by_password.key_file.empty());
    EXPECT_TRUE(by_password.use_agent);
    EXPECT_TRUE(remote_access({"webdav", "https://nas/x", "", "", "/ca.pem", true}, config, {}).known_hosts.empty());
}

}  // namespace
}  // namespace orvane
