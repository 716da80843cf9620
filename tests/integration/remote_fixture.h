#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "net/remote_files.h"
#include "support/remote_servers.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

// One server of each kind for the whole test program (it runs as one test): starting them is the
// slow part. A test that kills a server starts one of its own.
namespace orvane::test {

enum class Kind { sftp, webdav, ftp };

inline const char* kind_name(Kind kind) {
    return kind == Kind::sftp ? "sftp" : (kind == Kind::webdav ? "webdav" : "ftp");
}

inline std::string missing_program(Kind kind) {
    switch (kind) {
        case Kind::sftp:
            return SftpServer::program().missing;
        case Kind::webdav:
            return WebDavServer::program().missing;
        case Kind::ftp:
            return FtpServer::program().missing;
    }
    return {};
}

inline std::unique_ptr<LoopbackServer> start_server(Kind kind) {
    switch (kind) {
        case Kind::sftp:
            return std::make_unique<SftpServer>();
        case Kind::webdav:
            return std::make_unique<WebDavServer>();
        case Kind::ftp:
            return std::make_unique<FtpServer>();
    }
    return nullptr;
}

// The server of this kind that the tests share, started on first use.
inline LoopbackServer& shared_server(Kind kind) {
    static std::unique_ptr<LoopbackServer> servers[3];
    std::unique_ptr<LoopbackServer>& server = servers[int(kind)];
    if (!server) {
        server = start_server(kind);
    }
    return *server;
}

// The address of a folder below what the server serves ("" for its top), with the user in it.
inline std::string address_of(Kind kind, const LoopbackServer& server, const std::string& folder) {
    const std::string path = folder.empty() ? std::string() : "/" + folder;
    switch (kind) {
        case Kind::sftp:
            return static_cast<const SftpServer&>(server).address(path);
        case Kind::webdav:
            return static_cast<const WebDavServer&>(server).address(path);
        case Kind::ftp:
            return static_cast<const FtpServer&>(server).address(path);
    }
    return {};
}

inline const char* password_of(Kind kind) {
    return kind == Kind::webdav ? WebDavServer::PASSWORD : (kind == Kind::ftp ? FtpServer::PASSWORD : "");
}

// For each kind: skipped with the reason only when the server program is not installed at all.
class RemoteServerTest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const std::string missing = missing_program(GetParam());
        if (!missing.empty()) {
            GTEST_SKIP() << missing << ": scripts/bootstrap installs it";
        }
        server_ = &shared_server(GetParam());
        ASSERT_TRUE(server_->started()) << server_->problem();
    }

    LoopbackServer& server() { return *server_; }
    std::string address(const std::string& folder) const { return address_of(GetParam(), *server_, folder); }
    std::string served(const std::string& path) const { return server_->served() + "/" + path; }

    // What reaches the server with the test's credentials; SFTP hosts are recorded in `known_hosts`.
    RemoteAccess access(const std::string& folder) const {
        RemoteAccess made;
        made.address = address(folder);
        made.password = password_of(GetParam());
        if (GetParam() == Kind::sftp) {
            made.key_file = static_cast<const SftpServer*>(server_)->user_key();
        }
        made.known_hosts = dir.file("known_hosts");
        made.ca_file = test_certificate().cert_path;
        made.connect_timeout = std::chrono::seconds(10);
        made.stall_timeout = std::chrono::seconds(20);
        return made;
    }

    TempDir dir;
    LoopbackServer* server_ = nullptr;
};

inline std::string kind_test_name(const testing::TestParamInfo<Kind>& info) {
    return kind_name(info.param);
}

}  // namespace orvane::test
