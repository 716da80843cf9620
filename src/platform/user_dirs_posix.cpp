/*
 * Builds the per-user folders from environment variables, with the home folder as the next choice.
 * An empty variable counts as unset throughout.
 */
#include "user_dirs.h"

#include "dedicated_server.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvane::platform {
namespace {

std::string home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        return home;
    }
    // Without HOME the password database is asked for the real user's entry; an empty text means
    // that neither source knew the home.
    const passwd* entry = ::getpwuid(::getuid());
    return (entry && entry->pw_dir) ? entry->pw_dir : "";
}

std::string config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        return xdg;
    }
    const std::string home = home_dir();
    return home.empty() ? ".config" : home + "/.config";
}

}  // namespace

std::string default_save_games_dir() {
    // The game itself writes here whatever XDG_CONFIG_HOME says.
    const std::string home = home_dir();
    const std::string relative = dedicated_server::SAVE_GAMES_RELATIVE;
    return home.empty() ? relative : home + "/.config/" + relative;
}

std::string fallback_data_dir() {
    return config_home() + "/Orvane";
}

std::string user_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg) {
        return xdg;
    }
    const std::string home = home_dir();
    // No relative fallback here, unlike config_home: the caller must handle an empty result.
    return home.empty() ? std::string() : home + "/.cache";
}

}  // namespace orvane::platform
