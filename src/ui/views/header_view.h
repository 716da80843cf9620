#pragma once

class QWidget;

namespace orvane {
class App;

namespace header_view {
// The header bar: server controls at the right, the three selectors and the settings buttons.
QWidget* build(App& app, QWidget* parent);
}  // namespace header_view

}  // namespace orvane
