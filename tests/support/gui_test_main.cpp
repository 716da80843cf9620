// The entry of the window tests: one application object for the whole program.
#include <gtest/gtest.h>

#include "ui/callback_guard.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs without the test environment, and there is no display here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    orvane::GuardedApplication application(argc, argv);  // as the program has it
    return RUN_ALL_TESTS();
}
