#pragma once

#include <QString>

#include "core/server_updates.h"

namespace orvane {

// The dashboard's words for what is known of the server's builds.
struct ServerUpdateView {
    bool shown = false;     // the card is shown: an update is on offer, or the server runs mods
    QString title;          // "🆕 服务器有更新" when one is on offer
    QString detail;         // both builds and what happens next
    QString mods;           // the warning for a modded server; empty otherwise
    bool go_ahead = false;  // the button that lets a modded server's automatic update go ahead
    QString version;        // the automation card's installed build
};

ServerUpdateView server_update_view(const ServerUpdateStatus& status, bool automatic_on);

}  // namespace orvane
