#pragma once

#include <QString>
#include <string>

class QVBoxLayout;
class QWidget;

namespace orvane {
class App;

// One entry of the navigation; the same order in every layout.
struct NavItem {
    const char* key;
    const char* icon;
    const char* label;  // catalogue text
    void (*build)(App& app, QWidget* container);
};

// The page's scrollable top frame, registered under `key` and hidden; returns the column its cards
// are stacked in.
QWidget* make_page(App& app, QWidget* container, const std::string& key);
// The card that names the page, as the navigation does.
void add_title_card(App& app, QWidget* column, const std::string& key);
// A page that shows only its title card.
void build_titled_page(App& app, QWidget* container, const std::string& key);

}  // namespace orvane
