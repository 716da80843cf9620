/*
 * Builds the weekly schedule window from the "custom_schedule_days" setting and writes it back on
 * save. The constructor makes one row for each entry of SCHEDULE_DAYS and keeps the row's widgets
 * in fields_, which _save() later walks in the same order. Saving has two passes: the first parses
 * and marks the times and ends in an error box if one is wrong, the second stores them through
 * config_.edit(). Nothing is written before that second pass, so cancelling leaves the settings as
 * they were.
 */
#include "ui/dialogs/schedule_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <vector>

#include "config/config_manager.h"
#include "core/schedule_time.h"
#include "ui/callback_guard.h"
#include "ui/dialogs/dialogs.h"
#include "ui/look.h"
#include "ui/qt_text.h"
#include "ui/widget_kit.h"

namespace orvane {
namespace {

// One row of the dialog. The texts are the literals of SCHEDULE_DAYS, which live as long as the
// program, and the widgets belong to their Qt parents, so copying or dropping a DayFields frees
// nothing.
struct DayFields {
    const char* key;
    const char* name;
    QCheckBox* enabled;
    QLineEdit* start;
    QLineEdit* end;
};

// A missing member, or an entry that is no object, gives `fallback`. A value that is not a string
// is shown as its JSON text: a stored number 17 appears as "17" and is then judged by _save() like
// typed text.
QString member_text(const Json& entry, const char* key, const char* fallback) {
    const Json value = entry.is_object() ? entry.value(key, Json(fallback)) : Json(fallback);
    return value.is_string() ? qs(value.get<std::string>()) : qs(value.dump());
}

QLineEdit* time_field(QWidget* parent, const QString& name, const QString& text) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setFixedSize(60, 28);
    return field;
}

void mark(QLineEdit* field, bool wrong) {
    if (wrong) {
        set_look(field, {.background = UI_CARD,
                         .text = UI_TEXT,
                         .border = {{"#dc2626", "#f87171"}},
                         .border_width = 2,
                         .radius = 4});
    } else {
        // An empty style sheet drops the red border, and an invalid QVariant removes the dynamic
        // property.
        field->setStyleSheet(QString());
        field->setProperty("orvane_look", QVariant());
    }
}

class ScheduleDialog final : public QDialog {
public:
    ScheduleDialog(QWidget* parent, ConfigManager& config, Dialogs& dialogs)
        : QDialog(parent), config_(config), dialogs_(dialogs) {
        setObjectName("schedule_dialog");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(_q("高级定时设置"));
        resize(580, 480);
        setModal(true);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 10, 10, 10);
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* inner = new QWidget(scroll);
        auto* days = new QVBoxLayout(inner);
        days->setContentsMargins(0, 0, 0, 0);
        days->setSpacing(6);
        const Json stored = config.get("custom_schedule_days", Json::object());
        for (const auto& [key, name] : SCHEDULE_DAYS) {
            // A day without a stored entry becomes an empty object, and each member read below
            // then takes its own default: switched on, 17:00 to 02:00.
            const Json entry = stored.is_object() ? stored.value(key, Json::object()) : Json::object();
            auto* frame = new QFrame(inner);
            set_look(frame, {.border = UI_BORDER, .border_width = 1, .radius = 8});
            auto* row = new QHBoxLayout(frame);
            row->setContentsMargins(10, 6, 10, 6);
            auto* enabled = new QCheckBox(_q(name), frame);
            enabled->setObjectName(QString::fromUtf8(key) + "_enabled");
            set_font_px(enabled, 12, true);
            const Json on = entry.is_object() ? entry.value("enabled", Json(true)) : Json(true);
            enabled->setChecked(is_truthy(on));
            row->addWidget(enabled);
            row->addStretch(1);
            row->addWidget(kit::label(frame, _q("起:"), 12));
            QLineEdit* start =
                time_field(frame, QString::fromUtf8(key) + "_start", member_text(entry, "start", "17:00"));
            row->addWidget(start);
            row->addSpacing(10);
            row->addWidget(kit::label(frame, _q("止:"), 12));
            QLineEdit* end =
                time_field(frame, QString::fromUtf8(key) + "_end", member_text(entry, "end", "02:00"));
            row->addWidget(end);
            days->addWidget(frame);
            fields_.push_back({key, name, enabled, start, end});
        }
        days->addStretch(1);
        scroll->setWidget(inner);
        column->addWidget(scroll, 1);

        auto* buttons = new QHBoxLayout;
        QPushButton* save = kit::button(
            this, "save_schedule", _q("保存"), {80, 30}, 12, [this] { _save(); }, "save schedule");
        QPushButton* cancel = kit::button(
            this, "cancel_schedule", _q("取消"), {80, 30}, 12, [this] { reject(); }, "cancel schedule");
        kit::outline(cancel);
        buttons->addWidget(save);
        buttons->addStretch(1);
        buttons->addWidget(cancel);
        column->addLayout(buttons);
    }

private:
    // The scheduler would skip a day whose time it cannot read without a word at save time:
    // such a time is refused here, naming the day and the field.
    void _save() {
        // All fields are checked before refusing, so one message lists each wrong time, and a
        // field corrected since the last attempt loses its mark. Days that are switched off are
        // checked too. Start and end are not compared, as a span may pass midnight like the
        // default 17:00 to 02:00.
        QStringList wrong;
        for (const DayFields& day : fields_) {
            for (const auto& [field, what] :
                 {std::pair{day.start, "开始时间"}, std::pair{day.end, "结束时间"}}) {
                // The temporary string behind the view lives until the end of this statement,
                // which is long enough because only the bool is kept.
                const bool bad = !parse_schedule_time(std::string_view(field->text().toStdString()));
                mark(field, bad);
                if (bad) {
                    wrong << _q("{} 的{} \"{}\"", _(day.name), _(what), field->text().toStdString());
                }
            }
        }
        if (!wrong.isEmpty()) {
            dialogs_.error(
                this, _q("格式错误"),
                _q("以下时间不是有效的 HH:MM（例如 07:30）：\n{}", wrong.join('\n').toStdString()));
            return;
        }
        config_.edit([this](Json& data) {
            // A missing setting arrives here as null and is made an object below, as is a value of
            // another type. Each day's entry is replaced whole, while keys that are not weekdays
            // stay untouched.
            Json& days = data["custom_schedule_days"];
            if (!days.is_object()) {
                days = Json::object();
            }
            for (const DayFields& day : fields_) {
                days[day.key] = Json{{"enabled", day.enabled->isChecked()},
                                     {"start", day.start->text().toStdString()},
                                     {"end", day.end->text().toStdString()}};
            }
        });
        dialogs_.info(this, _q("成功"), _q("已保存"));
        accept();
    }

    // Used by _save() long after advanced_schedule_settings() has returned, so both references
    // must outlive the dialog.
    ConfigManager& config_;
    Dialogs& dialogs_;
    std::vector<DayFields> fields_;
};

}  // namespace

QDialog* advanced_schedule_settings(QWidget* parent, ConfigManager& config, Dialogs& dialogs) {
    auto* dialog = new ScheduleDialog(parent, config, dialogs);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace orvane
