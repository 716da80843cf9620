#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/providers/base_provider.h"
#include "support/fake_drive_tree.h"
#include "support/temp_dir.h"

// What the tests of both drives' providers share: the saves folder, test content, result records
// and a fixture of a provider against its fake drive.
namespace orvane::test {

constexpr const char* SAVES = "/apps/Orvane/存档备份";

// Varied content, so a part sent twice or out of place changes what arrives.
inline std::string content_of_size(size_t size) {
    std::string content;
    for (size_t i = 0; content.size() < size; ++i) {
        content += std::to_string(i * 7919 % 104729) + ";";
    }
    content.resize(size);
    return content;
}

inline Json failure(const std::string& message) {
    return Json{{"success", false}, {"message", message}};
}

// A failure record of `message`; a message ending in ": " is a prefix, as the rest is the
// transfer's own wording.
inline void expect_failure(const Json& result, const std::string& message) {
    EXPECT_EQ(result.size(), 2u) << result.dump();
    EXPECT_EQ(result["success"], false);
    if (message.ends_with(": ")) {
        EXPECT_THAT(result.value("message", ""), ::testing::StartsWith(message));
    } else {
        EXPECT_EQ(result["message"], message);
    }
}

struct Progress {
    std::vector<std::pair<long long, long long>> calls;
    ProgressCallback callback() {
        return [this](long long done, long long total) { calls.emplace_back(done, total); };
    }
    // An upload's: counts that grow while the content goes out, and the whole size told once, at
    // the end, when the drive has the file.
    void expect_upload_of(long long size) const {
        ASSERT_GE(calls.size(), 2u) << "no progress while sending";
        EXPECT_EQ(calls.back(), (std::pair{size, size}));
        long long before = 0;
        for (size_t i = 0; i + 1 < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, size);
            EXPECT_GE(calls[i].first, before);
            EXPECT_LT(calls[i].first, size);
            before = calls[i].first;
        }
    }
};

// `Provider` built on the settings of a user of `Drive`; a drive that met a protocol fault fails
// the test even when the provider coped.
template <typename Drive, typename Provider>
class CloudProviderTest : public ::testing::Test {
public:  // the cases of a table reach the fixture through a reference
    void TearDown() override { EXPECT_THAT(drive.faults(), ::testing::IsEmpty()); }

    Provider provider(const Json& changes = Json::object()) {
        Json settings = drive.settings();
        settings.update(changes);
        return Provider(settings, drive.endpoints());
    }
    std::string saves_folder() {
        // The tree's paths have no leading slash.
        return drive.with_tree([](DriveTree& tree) { return tree.folders(SAVES + 1); });
    }

    Drive drive;
    TempDir local;
};

}  // namespace orvane::test
