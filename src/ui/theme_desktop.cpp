/*
 * Works out whether the desktop wants a dark look and keeps the theme engine in step with it while
 * the mode is "System". The platform's own answer counts first, then the portal's, then a guess
 * from a remembered application palette. A watch object reports changes through a callback, which
 * resolves the darkness again and restyles only if it flipped. The palette has to be remembered
 * before the engine sets its own, or the guess would read the engine's colours back.
 */
#include <QGuiApplication>
#include <QTimer>

#include "platform/desktop_appearance.h"
#include "ui/theme.h"
#include "ui/theme_desktop.h"

namespace orvane {
namespace {

std::optional<QPalette>& desktop_palette() {
    static std::optional<QPalette> palette;
    return palette;
}

// Windows announces a change only as a window message; a cheap registry look every few seconds does.
constexpr int kSystemPollMs = 3000;

}  // namespace

namespace theme_desktop {

void remember_desktop_palette() {
    // The first palette is kept; without a GUI application nothing is stored, so a later call can
    // still fill it.
    if (!desktop_palette() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        desktop_palette() = QGuiApplication::palette();
    }
}

QObject* make_watch(std::function<void()> changed) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return nullptr;
    }
    auto* watch = new QObject(application);
    const platform::DesktopAppearance first = platform::desktop_appearance();
    // The source is chosen once: if the platform answers unknown here, this watch relies on the
    // portal for its whole life.
    if (first != platform::DesktopAppearance::unknown) {
        auto* timer = new QTimer(watch);
        QObject::connect(timer, &QTimer::timeout, watch, [changed, last = first]() mutable {
            const platform::DesktopAppearance now = platform::desktop_appearance();
            if (now != last) {
                last = now;
                changed();
            }
        });
        timer->start(kSystemPollMs);
    } else {
        watch_portal(watch, changed);
    }
    return watch;
}

}  // namespace theme_desktop

bool palette_is_dark(const QPalette& palette) {
    // Equal lightness counts as light, as the comparison is strict.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool desktop_prefers_dark() {
    switch (platform::desktop_appearance()) {
        case platform::DesktopAppearance::dark:
            return true;
        case platform::DesktopAppearance::light:
            return false;
        case platform::DesktopAppearance::unknown:
            break;
    }
    if (const std::optional<bool> portal = theme_desktop::portal_prefers_dark()) {
        return *portal;
    }
    theme_desktop::remember_desktop_palette();
    return desktop_palette() && palette_is_dark(*desktop_palette());
}

void ThemeEngine::_follow_desktop(bool on) {
    if (on && !watch_) {
        watch_ = theme_desktop::make_watch([this] { _desktop_changed(); });
    } else if (!on && watch_) {
        // The timer or portal receiver is a child and goes too; the QPointer then reads null, so
        // switching on again builds a new watch.
        delete watch_.data();
    }
}

void ThemeEngine::_desktop_changed() {
    if (appearance_mode != "System") {
        return;
    }
    const bool dark = _resolve_dark();
    if (dark == dark_) {
        return;
    }
    // Stored before the listener runs, so that `pick` already gives it the new colours.
    dark_ = dark;
    patch_toolkit_light_palette();
    if (listener_) {
        listener_(dark_);
    }
}

}  // namespace orvane
