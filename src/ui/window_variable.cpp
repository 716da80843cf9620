/*
 * Holds one setting and keeps the fields bound to it in step. Texts and integers are both read
 * from text_, flags from flag_, and kind_ decides how the value goes to and from JSON. User input
 * reaches the setters, which emit changed only when the value really differs, and that signal
 * updates the other bound fields. This test for a difference is what keeps a field and the
 * variable from triggering each other without end.
 */
#include "ui/window_variable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvane {

void WindowVariable::set_text(const QString& text) {
    if (text != text_) {
        text_ = text;
        Q_EMIT changed();
    }
}

void WindowVariable::set_flag(bool on) {
    if (on != flag_) {
        flag_ = on;
        Q_EMIT changed();
    }
}

// Whole numbers are parsed first so that large ones stay exact, which a double could not promise.
// Other numbers are cut toward zero: "2.9" gives 2, "-2.9" gives -2 and "1e3" gives 1000. Blank
// text throws.
long long WindowVariable::integer() const {
    const QString trimmed = text_.trimmed();
    bool whole = false;
    const long long value = trimmed.toLongLong(&whole);
    if (whole) {
        return value;
    }
    bool number = false;
    const double decimal = trimmed.toDouble(&number);
    // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow.
    if (!number || !std::isfinite(decimal) || std::fabs(decimal) >= 9.2e18) {
        throw std::invalid_argument("expected an integer but got \"" + text_.toStdString() + "\"");
    }
    return static_cast<long long>(std::trunc(decimal));
}

// For an integer this throws when the text is no number, so callers must be ready for that.
Json WindowVariable::to_json() const {
    switch (kind_) {
        case Kind::Text:
            return text_.toStdString();
        case Kind::Integer:
            return integer();
        case Kind::Flag:
            return flag_;
    }
    return nullptr;
}

// Returns false, with the value untouched, when the JSON type does not suit the kind. A text
// variable takes numbers and booleans in their JSON spelling, so true becomes "true".
bool WindowVariable::set_json(const Json& value) {
    switch (kind_) {
        case Kind::Text:
            if (value.is_string()) {
                set_text(QString::fromStdString(value.get<std::string>()));
            } else if (value.is_number() || value.is_boolean()) {
                set_text(QString::fromStdString(value.dump()));
            } else {
                return false;
            }
            return true;
        case Kind::Integer:
            if (value.is_number_integer()) {
                set_integer(value.get<long long>());
            } else if (value.is_number_float() && std::isfinite(value.get<double>())) {
                set_integer(static_cast<long long>(std::trunc(value.get<double>())));
            } else if (value.is_string()) {
                // The string is taken unchecked; if it is no number, integer() throws when the
                // value is read.
                set_text(QString::fromStdString(value.get<std::string>()));
            } else {
                return false;
            }
            return true;
        case Kind::Flag:
            if (value.is_boolean()) {
                set_flag(value.get<bool>());
            } else if (value.is_number()) {
                set_flag(value.get<double>() != 0);
            } else {
                return false;
            }
            return true;
    }
    return false;
}

void WindowVariable::bind(QLineEdit* field) {
    field->setText(text_);
    // textEdited is emitted for typing but not for setText, so updates made by the program do not
    // come back.
    connect(field, &QLineEdit::textEdited, this, &WindowVariable::set_text);
    connect(this, &WindowVariable::changed, field, [this, field] {
        // Setting equal text again would still move the cursor to the end while the user types.
        if (field->text() != text_) {
            field->setText(text_);
        }
    });
}

void WindowVariable::bind(QComboBox* field) {
    // A text that is not among the choices leaves the selection as it is.
    const auto show = [this, field] {
        const int index = field->findText(text_);
        if (index >= 0) {
            field->setCurrentIndex(index);
        }
    };
    show();
    connect(field, &QComboBox::textActivated, this, &WindowVariable::set_text);
    connect(this, &WindowVariable::changed, field, show);
}

void WindowVariable::bind(QAbstractButton* checkable) {
    checkable->setCheckable(true);
    checkable->setChecked(flag_);
    // toggled also fires for setChecked, unlike the signals used above; set_flag ignores the equal
    // value, which ends the round trip.
    connect(checkable, &QAbstractButton::toggled, this, &WindowVariable::set_flag);
    connect(this, &WindowVariable::changed, checkable, [this, checkable] {
        if (checkable->isChecked() != flag_) {
            checkable->setChecked(flag_);
        }
    });
}

}  // namespace orvane
