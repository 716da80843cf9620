#pragma once

#include <QScrollArea>
#include <string>

class QVBoxLayout;

namespace orvane {

// A page of the navigation's stack: a scrollable column of cards, named by its navigation key.
class Page : public QScrollArea {
    Q_OBJECT
public:
    Page(const std::string& key, QWidget* parent);

    const std::string& key() const { return key_; }
    // Where the page's cards are stacked.
    QWidget* column() const { return column_; }
    QVBoxLayout* stack() const;
    // The card that names the page, as the navigation does.
    void add_title_card();
    // Closes the column: what follows the last card is empty space.
    void finish();

private:
    std::string key_;
    QWidget* column_ = nullptr;
};

}  // namespace orvane
