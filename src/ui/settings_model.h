#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>

#include "config/config_manager.h"
#include "ui/window_variable.h"

namespace orvane {

class ConfigManager;

// The page fields between two saves: one window variable per editable setting, and a flag per
// weekday. The variables outlive the pages, so a rebuilt page shows what the user typed.
class SettingsModel : public QObject {
    Q_OBJECT
public:
    explicit SettingsModel(const ConfigManager& config, QObject* parent = nullptr);

    WindowVariable& var(const std::string& key) const { return *vars.at(key); }
    WindowVariable& day(const std::string& key) const { return *day_vars.at(key); }

    // Every variable from the store (after an import); values a variable cannot take are skipped.
    void sync_from(const ConfigManager& config);
    // The variables under their settings keys; throws on a whole-number field that holds no number.
    Json page_values() const;
    // Writes the page values and the day flags into the store's memory, in one update each. With
    // the unified schedule on, every day takes the unified times as well. Throws as page_values().
    void store_into(ConfigManager& config) const;

    // The whole number of a field, refused (std::out_of_range, saying why) outside low ... high.
    int whole_number(const std::string& key, long long low, long long high) const;

    std::map<std::string, WindowVariable*> vars;
    std::map<std::string, WindowVariable*> day_vars;
};

// Whether a schedule time is one the scheduler runs ("H:MM" or "HH:MM").
bool validate_time_format(const QString& text);

}  // namespace orvane
