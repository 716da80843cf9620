#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "config/config_manager.h"

class QVBoxLayout;

namespace orvane {

class Dialogs;

// A dialog that edits one entry of a list setting (a backup location, a webhook): it starts from
// the stored entry, and saving puts the new one in its place, or at the end for a new entry.
class ListEntryDialog : public QDialog {
protected:
    struct Frame {
        const char* object_name;
        QString title;
        QSize size;
        const char* list_key;  // the setting that holds the list
    };
    ListEntryDialog(QWidget* parent, const Frame& frame, ConfigManager& config, Dialogs& dialogs,
                    const Json& entry, std::optional<int> index, std::function<void()> on_saved);

    // The column the fields go in.
    QVBoxLayout* column() const { return column_; }
    // Save and Cancel at the bottom; `what` names them for the callback guard.
    void add_buttons(const char* save_name, const char* cancel_name, const char* what);
    // Stores `fresh`, tells the caller and closes.
    void store(Json fresh);
    virtual void save() = 0;

    ConfigManager& config_;
    Dialogs& dialogs_;
    const Json old_;  // the entry as stored, an empty object for a new one

private:
    const char* list_key_;
    std::optional<int> index_;
    std::function<void()> on_saved_;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace orvane
