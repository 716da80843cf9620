#include "ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>
#include <cmath>

#include "core/i18n.h"

namespace orvane {
namespace {

constexpr int kSize = 64;
const char* const kName = "RI Vorevi";

QImage drawn_house(const QColor& body, const QColor& roof) {
    QImage image(kSize, kSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Corners are inclusive, so the body spans x 10..54 and y 20..50.
    const QRect body_rect(QPoint(10, 20), QPoint(54, 50));
    painter.fillRect(body_rect, body);
    const QColor outline("#065F46");
    painter.fillRect(QRect(QPoint(10, 20), QPoint(54, 21)), outline);
    painter.fillRect(QRect(QPoint(10, 49), QPoint(54, 50)), outline);
    painter.fillRect(QRect(QPoint(10, 20), QPoint(11, 50)), outline);
    painter.fillRect(QRect(QPoint(53, 20), QPoint(54, 50)), outline);
    // The roof row by row, so that its edges are exact and its base row lies on the body's top.
    for (int y = 10; y <= 20; ++y) {
        const double half = 22.0 * (y - 10) / 10.0;
        const int left = int(std::lround(32.0 - half));
        const int right = int(std::lround(32.0 + half));
        painter.fillRect(QRect(QPoint(left, y), QPoint(right, y)), roof);
    }
    return image;
}

}  // namespace

TrayService::TrayService(QString icon_png_path, std::function<void()> on_show, std::function<void()> on_quit,
                         std::pair<QString, QString> fallback_colors)
    : icon_png_path_(std::move(icon_png_path)),
      on_show_(std::move(on_show)),
      on_quit_(std::move(on_quit)),
      fallback_colors_(std::move(fallback_colors)) {}

TrayService::~TrayService() {
    // Widgets cannot be deleted once the application is gone; the process is ending then anyway.
    if (QCoreApplication::instance() == nullptr) {
        (void)icon_.release();
        (void)menu_.release();
    }
}

QImage TrayService::_create_image() const {
    QImage loaded(icon_png_path_, "PNG");
    if (!loaded.isNull()) {
        return loaded.convertToFormat(QImage::Format_ARGB32)
            .scaled(kSize, kSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return drawn_house(QColor(fallback_colors_.first), QColor(fallback_colors_.second));
}

void TrayService::start() {
    if (icon_ != nullptr) {
        return;
    }
    // A tray icon needs a widget application and its thread; anything else means no icon.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread() ||
        !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    const QIcon picture(QPixmap::fromImage(_create_image()));
    if (picture.isNull()) {
        return;
    }
    auto menu = std::make_unique<QMenu>();
    QAction* open = menu->addAction(QString::fromStdString(_("打开")));
    QObject::connect(open, &QAction::triggered, [this] { _show(); });
    menu->setDefaultAction(open);
    QAction* quit = menu->addAction(QString::fromStdString(_("退出")));
    QObject::connect(quit, &QAction::triggered, [this] { _quit(); });

    auto icon = std::make_unique<QSystemTrayIcon>(picture);
    icon->setToolTip(QString::fromLatin1(kName));
    icon->setContextMenu(menu.get());
    QObject::connect(icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
            _show();
        }
    });
    icon->show();
    menu_ = std::move(menu);
    icon_ = std::move(icon);
}

void TrayService::set_visible(bool visible) {
    if (icon_ != nullptr) {
        icon_->setVisible(visible);
    }
}

void TrayService::stop() {
    if (icon_ == nullptr) {
        return;
    }
    // Hiding takes the icon out of the notification area at once. Deletion waits for the event
    // loop, because stop() may run inside the menu's own signal ("Quit" stops the tray first).
    icon_->hide();
    icon_->setContextMenu(nullptr);
    icon_.release()->deleteLater();
    menu_.release()->deleteLater();
}

void TrayService::_show() {
    if (on_show_) {
        on_show_();
    }
}

void TrayService::_quit() {
    if (on_quit_) {
        on_quit_();
    }
}

}  // namespace orvane
