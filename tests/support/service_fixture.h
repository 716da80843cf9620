#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config_manager.h"
#include "core/events.h"
#include "support/event_recorder.h"
#include "support/temp_dir.h"

namespace orvane::test {

// What a test of one service needs around it: a folder of its own, a settings file in it, and a
// bus whose events are recorded.
class ServiceFixture : public testing::Test {
protected:
    TempDir dir;
    std::string root = dir.canonical_path();
    ConfigManager config{root + "/server_config.json"};
    EventBus bus;
    EventRecorder events{bus};
};

}  // namespace orvane::test
