// Behaviour both halves of the platform layer share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/executable_path.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

using namespace orvane::platform;

namespace {

// The POSIX half keeps its lock files in XDG_RUNTIME_DIR (else the temporary folder): the test
// gives it a folder of its own and removes it afterwards. The Win32 half's named mutexes leave
// nothing behind.
class PrivateLockFolder {
public:
    PrivateLockFolder() {
#ifndef _WIN32
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            old_ = old;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-locks-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            folder_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        }
#endif
    }
    ~PrivateLockFolder() {
#ifndef _WIN32
        old_ ? ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
#endif
    }

private:
    std::string folder_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(SingleInstance, SecondLockOfTheSameNameSeesTheFirst) {
    const PrivateLockFolder locks;
    const std::string name = "OrvaneTest_" +
                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&name));
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::first);
    EXPECT_EQ(acquire_instance_lock(name), InstanceLock::already_running);
    EXPECT_EQ(acquire_instance_lock(name + "_other"), InstanceLock::first);
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::string path = executable_path();
    EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

TEST(UserDirs, SaveGamesFolderEndsInTheGamesOwnFolders) {
    const std::string dir = default_save_games_dir();
    const std::string tail = dir.substr(dir.size() - std::string("Saved/SaveGames").size());
    EXPECT_TRUE(tail == "Saved/SaveGames" || tail == "Saved\\SaveGames") << dir;
    EXPECT_NE(dir.find("FactoryGame"), std::string::npos);
}

#include "platform/system_metrics.h"

TEST(SystemMetrics, ProcessorTimesGrowAndMemoryIsAShare) {
    const auto first = read_cpu_times();
    ASSERT_TRUE(first.has_value());
    volatile double spin = 0;
    for (int i = 0; i < 20000000; ++i) {
        spin = spin + i;
    }
    const auto second = read_cpu_times();
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(second->total, first->total);
    EXPECT_GE(second->idle, first->idle);
    EXPECT_LE(second->idle - first->idle, second->total - first->total);
    EXPECT_GT(first->total, 0u);

    const auto memory = memory_in_use_percent();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(*memory, 0.0);
    EXPECT_LT(*memory, 100.0);
}
