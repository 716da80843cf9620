#include "gbk_text.h"

namespace orvane::platform {

std::optional<std::string> to_gbk_by_system(std::string_view) {
    return std::nullopt;  // no converter every system has; see SYSTEM_CONVERTS_TO_GBK
}

}  // namespace orvane::platform
