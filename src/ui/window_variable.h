#pragma once

#include <QObject>
#include <QString>

#include "config/config_manager.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace orvane {

// An editable setting of the pages, held between two saves. It outlives the fields bound to it,
// so a rebuilt window shows what the user typed before.
class WindowVariable : public QObject {
    Q_OBJECT
public:
    enum class Kind { Text, Integer, Flag };

    explicit WindowVariable(Kind kind, QObject* parent = nullptr) : QObject(parent), kind_(kind) {}
    Kind kind() const { return kind_; }

    // A whole-number variable holds the field's text as typed.
    QString text() const { return text_; }
    void set_text(const QString& text);
    bool flag() const { return flag_; }
    void set_flag(bool on);
    // The whole part of a decimal number; empty or other text throws std::invalid_argument.
    long long integer() const;
    void set_integer(long long value) { set_text(QString::number(value)); }

    // The value as the settings file holds it; throws as `integer` does.
    Json to_json() const;
    // Takes a stored value; false, with nothing changed, when this kind cannot hold it.
    bool set_json(const Json& value);

    // Two-way bindings; a destroyed field simply drops out.
    void bind(QLineEdit* field);
    void bind(QComboBox* field);
    void bind(QAbstractButton* checkable);

Q_SIGNALS:
    void changed();

private:
    Kind kind_;
    QString text_;
    bool flag_ = false;
};

}  // namespace orvane
