#pragma once

#include <QLabel>

namespace orvane {

// A value label that keeps its whole text in view: the font shrinks, down to `min_px`, when the
// text is wider than the label.
class FitLabel : public QLabel {
    Q_OBJECT
public:
    FitLabel(const QString& text, int px, int min_px, QWidget* parent);
    void set_fitted_text(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit();

    int px_;
    int min_px_;
};

}  // namespace orvane
