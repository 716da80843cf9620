#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/providers/base_provider.h"

namespace orvane {

struct ProviderEntry {
    const char* key;
    const char* name;  // a catalogue key: the window shows it through the lookup
    std::unique_ptr<BaseProvider> (*create)(Json settings, DriveEndpoints endpoints);
};

// In the order of the window's provider menu.
extern const std::array<ProviderEntry, 2> PROVIDERS;

// A new provider of that key built on the settings mapping; null for a key not registered.
std::unique_ptr<BaseProvider> get_provider(const std::string& key, Json settings,
                                           DriveEndpoints endpoints = {});

}  // namespace orvane
