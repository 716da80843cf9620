#pragma once

#include <QWidget>
#include <vector>

class QGridLayout;

namespace orvane {

// Widgets of equal share in one row while they fit at `min_width` each, else in as few rows as
// needed, so that no text is cut in a narrow window.
class WrapRow : public QWidget {
    Q_OBJECT
public:
    WrapRow(int min_width, int spacing, QWidget* parent);
    void add(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _arrange(int columns);

    int min_width_;
    int columns_ = 0;
    QGridLayout* grid_;
    std::vector<QWidget*> items_;
};

}  // namespace orvane
