#pragma once

#include <QString>

#include "core/i18n.h"

namespace orvane {

// The catalogue lookup for the window, which speaks QString.
template <typename... Args>
QString _q(std::string_view text, const Args&... args) {
    return QString::fromStdString(_(text, args...));
}

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace orvane
