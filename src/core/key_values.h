#pragma once

#include <optional>
#include <string_view>

#include "config/config_manager.h"

namespace orvane {

// Valve's KeyValues text, as in Steam's app manifests and SteamCMD's app_info_print: "key" "value"
// pairs and "key" { ... } blocks, quoted or bare tokens, // comments. The tree comes back as JSON
// objects of texts, keys lower-cased (Steam compares them without regard to case; a later key of
// the same name wins). Nothing when the text is not such a document.
std::optional<Json> parse_key_values(std::string_view text);

// The block `key` { ... } in a text that holds other lines around it (SteamCMD prints its own
// messages before and after): the contents of the first such block, or nothing.
std::optional<Json> find_key_values_block(std::string_view text, std::string_view key);

}  // namespace orvane
