#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>

class QComboBox;
class QPushButton;

namespace orvane {

class ThemeEngine;

// What the header's controls do; each runs on the window thread.
struct HeaderActions {
    std::function<void()> start, stop, restart;
    std::function<void()> export_config, import_config, save;
    std::function<void(const QString&)> choose_layout, choose_appearance, choose_language;
};

// The header bar: the three selectors and the settings buttons at the left (cut by a narrow
// window), the server controls at the right (never cut).
class HeaderBar : public QFrame {
    Q_OBJECT
public:
    HeaderBar(const ThemeEngine& engine, HeaderActions actions, QWidget* parent);

    // Start off while a server runs; restart only then. While a stop saves and ends the server,
    // only its end is awaited: none of the three can do anything more.
    void show_running(bool running, bool stopping = false);
    // Recolours the server controls from the custom colours.
    void apply_custom_colors(const ThemeEngine& engine);

    QPushButton* start_button() const { return start_; }
    QPushButton* stop_button() const { return stop_; }
    QPushButton* restart_button() const { return restart_; }
    QPushButton* export_button() const { return export_; }
    QPushButton* import_button() const { return import_; }
    QPushButton* save_button() const { return save_; }
    QComboBox* layout_selector() const { return layout_; }
    QComboBox* appearance_selector() const { return appearance_; }
    QComboBox* language_selector() const { return language_; }

private:
    QWidget* _build_tools(const ThemeEngine& engine);
    QWidget* _build_controls();

    HeaderActions actions_;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* restart_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* save_ = nullptr;
    QComboBox* layout_ = nullptr;
    QComboBox* appearance_ = nullptr;
    QComboBox* language_ = nullptr;
};

}  // namespace orvane
