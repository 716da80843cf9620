#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>

#include "ui/theme_desktop.h"

namespace orvane::theme_desktop {
namespace {

const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";
const QString kInterface = "org.freedesktop.portal.Settings";
const QString kNamespace = "org.freedesktop.appearance";
const QString kKey = "color-scheme";
// Asked once at start and on a change; a portal that hangs must not hold the window for long.
constexpr int kCallTimeoutMs = 1000;

// Without an address libdbus would autolaunch a bus daemon that outlives us.
bool session_bus_expected() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + "/bus");
}

std::optional<bool> scheme_to_dark(const QVariant& value) {
    QVariant inner = value;
    // Read() wraps the value in a second variant.
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    }
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2)) {
        return std::nullopt;  // 0 is "no preference": let the palette decide
    }
    return scheme == 1;
}

class PortalReceiver : public QObject {
    Q_OBJECT
public:
    PortalReceiver(QObject* owner, std::function<void()> changed)
        : QObject(owner), changed_(std::move(changed)) {}

public Q_SLOTS:
    void setting_changed(const QString& name_space, const QString& key, const QDBusVariant&) {
        if (name_space == kNamespace && key == kKey) {
            changed_();
        }
    }

private:
    std::function<void()> changed_;
};

}  // namespace

std::optional<bool> portal_prefers_dark() {
    if (!session_bus_expected()) {
        return std::nullopt;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    // One bounded call: asking the bus first whether the portal is there would wait for the
    // default 25 s on a bus that hangs. A missing portal answers with an error at once.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << kNamespace << kKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return scheme_to_dark(reply.arguments().constFirst());
}

void watch_portal(QObject* owner, std::function<void()> changed) {
    if (!session_bus_expected()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    auto* receiver = new PortalReceiver(owner, std::move(changed));
    bus.connect(kService, kPath, kInterface, "SettingChanged", receiver,
                SLOT(setting_changed(QString, QString, QDBusVariant)));
}

}  // namespace orvane::theme_desktop

#include "theme_portal_dbus.moc"
