/*
 * The common part of dialogs that edit one entry of a list setting. The constructor sets up the
 * window and an empty column; a derived class fills it with fields, calls `add_buttons` last, and
 * in its `save` builds the new entry and hands it to `store`. Until then the configuration is not
 * changed, so cancelling needs no undo.
 */
#include "ui/dialogs/list_entry_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {

ListEntryDialog::ListEntryDialog(QWidget* parent, const Frame& frame, ConfigManager& config, Dialogs& dialogs,
                                 const Json& entry, std::optional<int> index, std::function<void()> on_saved)
    : QDialog(parent),
      config_(config),
      dialogs_(dialogs),
      old_(entry.is_object() ? entry : Json::object()),
      list_key_(frame.list_key),
      index_(index),
      on_saved_(std::move(on_saved)) {
    setObjectName(frame.object_name);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(frame.title);
    resize(frame.size);
    setModal(true);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 16, 16, 14);
    column_->setSpacing(6);
}

// Goes at the end of the column at the moment of the call, hence after the fields. The save button
// calls the virtual `save`, where a derived class may refuse bad input by returning without
// calling `store`.
void ListEntryDialog::add_buttons(const char* save_name, const char* cancel_name, const char* what) {
    auto* buttons = new QHBoxLayout;
    const std::string saving = std::string("save ") + what;
    const std::string cancelling = std::string("cancel ") + what;
    QPushButton* save_button = kit::button(
        this, save_name, _q("保存"), {80, 30}, 12, [this] { save(); }, saving.c_str());
    QPushButton* cancel = kit::button(
        this, cancel_name, _q("取消"), {80, 30}, 12, [this] { reject(); }, cancelling.c_str());
    kit::outline(cancel);
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    column_->addLayout(buttons);
}

// The order matters: the list is changed first, so `on_saved_` already sees the new entry, and the
// dialog closes last, so it still exists while the callback runs.
void ListEntryDialog::store(Json fresh) {
    config_.edit([&](Json& data) { put_list_entry(data, list_key_, index_, std::move(fresh)); });
    if (on_saved_) {
        on_saved_();
    }
    accept();
}

}  // namespace orvane
