// The monitored-server list: the card's selector, the card's refresh and the management window.
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <optional>

#include "core/monitor.h"
#include "ui/app.h"
#include "ui/dialogs/monitored_servers_dialog.h"
#include "ui/qt_text.h"

namespace orvane {
namespace {

// The entry as the selector lists it: its name, or "#" and its position when it has none.
QString display_name(const Json& entry, size_t index) {
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
        !entry["name"].get<std::string>().empty()) {
        return qs(entry["name"].get<std::string>());
    }
    return QStringLiteral("#%1").arg(index + 1);
}

}  // namespace

void App::on_server_select(const QString& name) {
    const Json servers = config.get("monitored_servers", Json::array());
    const Json stored = config.get("active_server", 0);
    if (!servers.is_array()) {
        return;
    }
    const long long active = stored.is_number_integer() ? stored.get<long long>() : -1;
    // Names may repeat: the selector knows which of them was picked, a caller without it does not.
    std::optional<size_t> chosen;
    if (server_select && server_select->currentText() == name && server_select->currentIndex() >= 0 &&
        size_t(server_select->currentIndex()) < servers.size()) {
        chosen = size_t(server_select->currentIndex());
    } else {
        for (size_t index = 0; index < servers.size() && !chosen; ++index) {
            if (display_name(servers[index], index) == name && static_cast<long long>(index) != active) {
                chosen = index;
            }
        }
    }
    // Choosing the watched entry again is no switch.
    if (!chosen || static_cast<long long>(*chosen) == active) {
        return;
    }
    config.set("active_server", static_cast<int>(*chosen));
    save_config();
    // The chart and the tiles must not mix two servers.
    monitor.clear_for_new_server();
    log_message(_("🔄 已切换监控服务器: {}", name.toStdString()));
    refresh_monitor_card();
    safe_update_status();
}

void App::refresh_monitor_card() {
    try {
        const Json settings = config.snapshot();
        const Json servers = settings.value("monitored_servers", Json::array());
        if (!servers.is_array() || servers.empty()) {
            return;
        }
        QStringList names;
        for (size_t index = 0; index < servers.size(); ++index) {
            names << display_name(servers[index], index);
        }
        const Json active = settings.value("active_server", Json(0));
        const bool valid = active.is_number_integer() && active.get<long long>() >= 0 &&
                           active.get<long long>() < static_cast<long long>(servers.size());
        const int shown = valid ? active.get<int>() : 0;
        if (server_select) {
            // Filling the choices is no choice of the user's.
            const QSignalBlocker quiet(server_select.data());
            server_select->clear();
            server_select->addItems(names);
            server_select->setCurrentIndex(shown);  // by position: names may repeat
        }
        if (server_info_label) {
            const ActiveServer server = get_active_server(settings);
            server_info_label->setText(QStringLiteral("%1:%2").arg(qs(server.host)).arg(server.port));
        }
    } catch (...) {
        // the card keeps what it showed
    }
}

void App::manage_monitored_servers() {
    server_dialog::manage(*this);
}

}  // namespace orvane
