/*
 * Picks the largest font size between the two limits at which the text fits the label's width,
 * again after each new text or resize.
 */
#include "ui/views/fit_label.h"

#include <QFontMetrics>

namespace orvane {

FitLabel::FitLabel(const QString& text, int px, int min_px, QWidget* parent)
    : QLabel(text, parent), px_(px), min_px_(min_px) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(px_);
    setFont(font);
    // The height is reserved for the full-size font, so shrinking the text does not make the label
    // lower.
    setMinimumHeight(QFontMetrics(font).height());
}

void FitLabel::set_fitted_text(const QString& text) {
    if (text != this->text()) {
        setText(text);
        _fit();
    }
}

void FitLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _fit();
}

void FitLabel::_fit() {
    QFont font = this->font();
    // Each fit starts from the full size, not the current one, so the text grows back when there
    // is room again.
    int px = px_;
    font.setPixelSize(px);
    while (px > min_px_ && QFontMetrics(font).horizontalAdvance(text()) > contentsRect().width()) {
        font.setPixelSize(--px);
    }
    if (font.pixelSize() != this->font().pixelSize()) {
        setFont(font);
    }
    // Still too wide at the smallest size: the words go on a second line rather than off the edge.
    const bool wrap = px == min_px_ && QFontMetrics(font).horizontalAdvance(text()) > contentsRect().width();
    if (wordWrap() != wrap) {
        setWordWrap(wrap);
    }
}

}  // namespace orvane
