#pragma once

#include <cstdlib>
#include <string>

#include "config/config_manager.h"
#include "support/temp_dir.h"

namespace orvane::test {

// A settings file in a fresh folder; HOME is fixed so that the default save folder is too.
class SettingsFile {
public:
    SettingsFile() { ::setenv("HOME", "/home/op", 1); }
    std::string path() const { return dir.file("server_config.json"); }
    void write(const std::string& content) const { dir.write("server_config.json", content); }
    std::string text() const { return dir.read("server_config.json"); }
    Json on_disk() const { return Json::parse(text()); }
    ConfigManager open() const { return ConfigManager(path()); }

    TempDir dir;
};

}  // namespace orvane::test
