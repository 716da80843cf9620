/*
 * Lays its widgets out in a grid whose column count follows the available width. Both add and
 * resizeEvent choose a count and pass it to _arrange, which rebuilds the grid only when the count
 * differs from the current one.
 */
#include "ui/views/wrap_row.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

namespace orvane {

WrapRow::WrapRow(int min_width, int spacing, QWidget* parent)
    : QWidget(parent), min_width_(min_width), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing);
}

void WrapRow::add(QWidget* widget) {
    widget->setParent(this);
    widget->setMinimumWidth(0);
    // Ignoring the width hint lets the equal column stretches alone decide the widths.
    widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
    items_.push_back(widget);
    _arrange(int(items_.size()));
}

void WrapRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int spacing = grid_->horizontalSpacing();
    // n columns have only n - 1 gaps, hence the one spacing added to the width: 620 wide with a
    // minimum of 200 and spacing 10 gives 630 / 210 = 3.
    const int fit = std::max(1, (event->size().width() + spacing) / (min_width_ + spacing));
    const int count = std::max(1, int(items_.size()));
    // Both divisions round up. Six items where four fit need (6 + 3) / 4 = 2 rows, and then (6 +
    // 1) / 2 = 3 columns.
    const int rows = (count + std::min(fit, count) - 1) / std::min(fit, count);
    // As many columns as fit, but balanced: six in two rows are three and three.
    _arrange((count + rows - 1) / rows);
}

void WrapRow::_arrange(int columns) {
    if (columns == columns_ || columns <= 0) {
        return;
    }
    columns_ = columns;
    for (QWidget* item : items_) {
        grid_->removeWidget(item);
    }
    // QGridLayout keeps a column's stretch after its widgets are gone, so without this reset
    // emptied columns would still take a share of the width.
    for (int column = 0; column < grid_->columnCount(); ++column) {
        grid_->setColumnStretch(column, 0);
    }
    for (size_t at = 0; at < items_.size(); ++at) {
        grid_->addWidget(items_[at], int(at) / columns, int(at) % columns);
    }
    for (int column = 0; column < columns; ++column) {
        grid_->setColumnStretch(column, 1);
    }
}

}  // namespace orvane
