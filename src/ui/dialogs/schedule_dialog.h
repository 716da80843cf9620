#pragma once

#include <array>
#include <utility>

class QDialog;
class QWidget;

namespace orvane {

class ConfigManager;
class Dialogs;

// The weekdays of the schedule: settings key and name (catalogue text), Monday first.
inline constexpr std::array<std::pair<const char*, const char*>, 7> SCHEDULE_DAYS{{
    {"monday", "周一"},
    {"tuesday", "周二"},
    {"wednesday", "周三"},
    {"thursday", "周四"},
    {"friday", "周五"},
    {"saturday", "周六"},
    {"sunday", "周日"},
}};

// The per-day schedule ("高级定时设置"): each day's switch and times, stored in the settings held
// in memory when saved. A time the scheduler could not run is refused, with its day and field
// marked. Modal, shown without a nested event loop; deletes itself when closed.
QDialog* advanced_schedule_settings(QWidget* parent, ConfigManager& config, Dialogs& dialogs);

}  // namespace orvane
