// Behaviour both halves of the platform layer share.
#include <gtest/gtest.h>

#include <string>

#include "platform/executable_path.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"

using namespace orvane::platform;

TEST(SingleInstance, SecondLockOfTheSameNameSeesTheFirst) {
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
    const auto available = memory_available_bytes();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}
