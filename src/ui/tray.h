#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

class QMenu;
class QSystemTrayIcon;

namespace orvane {

// The notification-area icon with its "Open" / "Quit" menu. It knows nothing of the window: the
// caller hands it a picture path and two actions. Qt's tray icon is a GUI-thread object, so
// start(), set_visible() and stop() belong on that thread and the actions run there too; they
// should only hand work on.
class TrayService {
public:
    explicit TrayService(QString icon_png_path, std::function<void()> on_show = {},
                         std::function<void()> on_quit = {},
                         std::pair<QString, QString> fallback_colors = {"#22C55E", "#38BDF8"});
    ~TrayService();
    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;

    // Without a tray service on the platform (or off the GUI thread) there is simply no icon.
    void start();
    void set_visible(bool visible);
    void stop();
    bool has_icon() const { return icon_ != nullptr; }

    void _show();
    void _quit();
    // The icon at 64 x 64: the PNG when it loads, else a small house drawn in the fallback colours.
    QImage _create_image() const;

private:
    QString icon_png_path_;
    std::function<void()> on_show_;
    std::function<void()> on_quit_;
    std::pair<QString, QString> fallback_colors_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace orvane
