#pragma once

#include <QObject>
#include <functional>
#include <optional>

// How the theme engine learns the desktop's dark setting; shared by its source files only.
namespace orvane::theme_desktop {

// Keeps the application palette as the desktop gave it, once, for the last-resort guess.
void remember_desktop_palette();
// Watches every source of the dark setting; deleted with qApp at the latest. Null without qApp.
QObject* make_watch(std::function<void()> changed);

// The XDG portal's color-scheme: dark, light, or nothing when there is no answer or no preference.
std::optional<bool> portal_prefers_dark();
// Calls `changed` when the portal reports a new color-scheme, for as long as `owner` lives.
void watch_portal(QObject* owner, std::function<void()> changed);

}  // namespace orvane::theme_desktop
