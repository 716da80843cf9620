#pragma once

#include <string_view>

namespace orvane::web {

struct Asset {
    std::string_view bytes;
    const char* content_type = nullptr;
};

// The page's files, built into the module; none for any other path.
const Asset* find_asset(std::string_view path);

// The page's script, for the texts it asks to have translated.
std::string_view script_source();

}  // namespace orvane::web
