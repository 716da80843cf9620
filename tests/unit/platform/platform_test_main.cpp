// The platform tests' entry. Started with "--sleep", the program only sleeps: tests use a copy of
// it, under a name of their choosing, as a process to find and end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
