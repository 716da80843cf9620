#pragma once

#include <QWidget>
#include <map>
#include <optional>
#include <string>

#include "core/game_admin.h"
#include "ui/admin_context.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace orvane {

// "🎮 会话与存档": the watched server's sessions and saves, and its options, through its API.
// Save now, the session loaded at start, load, download, upload and delete a save; the options
// with those that wait for the next load shown as waiting; the client password. Every call runs
// beside the window.
class SessionsCard final : public QWidget {
    Q_OBJECT
public:
    SessionsCard(AdminContext context, QWidget* parent);

    void refresh();
    void save_now();
    void set_auto_load();
    void load_save();
    void download_save();
    void upload_save();
    void delete_save();
    void apply_options();
    void set_client_password();

    QTreeWidget* sessions() const { return sessions_; }
    QLabel* status() const { return status_; }
    QSpinBox* autosave_minutes() const { return autosave_; }
    QCheckBox* auto_pause() const { return auto_pause_; }
    QCheckBox* save_on_disconnect() const { return save_on_disconnect_; }
    QComboBox* network_quality() const { return network_quality_; }
    QSpinBox* restart_minutes() const { return restart_; }
    QLabel* pending(const std::string& option) const;
    QLineEdit* client_password() const { return client_password_; }
    // Selects the save of that name in the list; false when it lists none.
    bool select_save(const QString& save_name);

private:
    struct Target {
        GameApiEndpoint endpoint;
        QString label;
    };
    // The watched server, or none (with the reason shown) when there is no token to use.
    std::optional<Target> _target();
    std::optional<QString> _selected_save() const;
    std::optional<QString> _chosen_save();
    std::optional<QString> _selected_session() const;
    // Runs `work` beside the window with the card's buttons busy; its answer comes back here when
    // the card is still there.
    void _run(std::function<std::function<void(SessionsCard&)>(GameAdmin&)> work);
    // Reads the sessions and options again; `note` is what the status says once that is done.
    void _refresh(const QString& note);
    void _act_then_refresh(std::function<AdminOutcome(GameAdmin&)> act, std::string logged, QString done);
    void _show_status(const QString& text, bool ok);
    void _show_sessions(const SessionList& list, const std::string& auto_load);
    void _show_options(const ServerOptionsState& state);
    void _add_buttons();
    void _add_list();
    void _add_options();
    // The options whose fields differ from what the server last said.
    std::map<std::string, std::string> _changed_options() const;

    AdminContext c_;
    QLabel* target_ = nullptr;
    QTreeWidget* sessions_ = nullptr;
    QLabel* status_ = nullptr;
    QSpinBox* autosave_ = nullptr;
    QCheckBox* auto_pause_ = nullptr;
    QCheckBox* save_on_disconnect_ = nullptr;
    QComboBox* network_quality_ = nullptr;
    QSpinBox* restart_ = nullptr;
    QLabel* restart_time_ = nullptr;
    std::map<std::string, QLabel*> pending_;
    QLineEdit* client_password_ = nullptr;
    std::map<std::string, std::string> loaded_;  // the options as the server last said them
    QStringList save_names_;                     // every save the list shows
};

}  // namespace orvane
