/*
 * Serves the console's page, style sheet, script and icon from byte arrays linked into the module.
 * A lookup compares the request path with a fixed table and returns a pointer into it, or null for
 * an unknown path. The views point straight at the linked arrays, so nothing is copied and the
 * caller frees nothing.
 */
#include "web/console_assets.h"

#include <array>

// The size needs a symbol of its own: an array declared without a bound has no sizeof.
#define ORVANE_EMBEDDED(symbol)              \
    extern "C" const unsigned char symbol[]; \
    extern "C" const unsigned long symbol##_size;
ORVANE_EMBEDDED(console_asset_index_html)
ORVANE_EMBEDDED(console_asset_app_css)
ORVANE_EMBEDDED(console_asset_app_js)
ORVANE_EMBEDDED(console_asset_icon_png)
#undef ORVANE_EMBEDDED

namespace orvane::web {
namespace {

std::string_view view(const unsigned char* bytes, unsigned long size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

struct Entry {
    std::string_view path;
    Asset asset;
};

const std::array<Entry, 4>& entries() {
    // Built on the first call and kept until the program ends, so pointers from find_asset stay
    // valid.
    static const std::array<Entry, 4> table = {{
        {"/", {view(console_asset_index_html, console_asset_index_html_size), "text/html; charset=utf-8"}},
        {"/assets/app.css",
         {view(console_asset_app_css, console_asset_app_css_size), "text/css; charset=utf-8"}},
        {"/assets/app.js",
         {view(console_asset_app_js, console_asset_app_js_size), "text/javascript; charset=utf-8"}},
        {"/assets/icon.png", {view(console_asset_icon_png, console_asset_icon_png_size), "image/png"}},
    }};
    return table;
}

}  // namespace

const Asset* find_asset(std::string_view path) {
    for (const Entry& entry : entries()) {
        if (entry.path == path) {
            return &entry.asset;
        }
    }
    return nullptr;
}

std::string_view script_source() {
    return view(console_asset_app_js, console_asset_app_js_size);
}

}  // namespace orvane::web
