#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/providers/base_provider.h"
#include "support/fake_drive_tree.h"
#include "support/https_test_server.h"

// What every fake cloud drive keeps: its tree and the record of the calls it served, under one
// lock, so that tests set up and read back either drive the same way.
namespace orvane::test {

class FakeDriveServer {
public:
    int calls(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto found = calls_.find(path);
        return found == calls_.end() ? 0 : found->second;
    }
    std::vector<std::string> faults() const {
        const std::lock_guard lock(mutex_);
        return faults_;
    }
    std::vector<Json> bodies(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto found = bodies_.find(path);
        return found == bodies_.end() ? std::vector<Json>() : found->second;
    }
    // Runs `look` on the drive under the lock, for setting up and reading back.
    template <typename Look>
    auto with_tree(Look look) {
        const std::lock_guard lock(mutex_);
        return look(tree_);
    }

protected:
    using Request = httplib::Request;
    using Response = httplib::Response;

    FakeDriveServer(std::string root_id, std::string id_prefix)
        : tree_(std::move(root_id), std::move(id_prefix)) {}
    ~FakeDriveServer() = default;
    FakeDriveServer(const FakeDriveServer&) = delete;
    FakeDriveServer& operator=(const FakeDriveServer&) = delete;

    // The server answers on its own threads; every handler reads and changes the drive.
    template <typename Fake>
    auto locked(void (Fake::*handler)(const Request&, Response&)) {
        return [this, handler](const Request& req, Response& res) {
            const std::lock_guard lock(mutex_);
            (static_cast<Fake*>(this)->*handler)(req, res);
        };
    }

    mutable std::mutex mutex_;
    DriveTree tree_;
    std::map<std::string, int> calls_;
    std::map<std::string, std::vector<Json>> bodies_;
    std::vector<std::string> faults_;
};

// A text member of a request body; empty when missing or of another kind.
inline std::string text(const Json& body, const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace orvane::test
