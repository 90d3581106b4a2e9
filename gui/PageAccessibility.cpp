#include "gui/PageAccessibility.h"

#include <QAccessible>
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QVariant>
#include <QtGlobal>

namespace ft {

namespace {
constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kAccessibilitySwitch[] = "--force-renderer-accessibility";

// Whether the desktop's accessibility is on (a screen reader asked for it), as the session bus
// says. Qt's bridge asks the same without waiting, so at start it may not know yet.
bool DesktopAccessibilityOn()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface status(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                          QStringLiteral("org.a11y.Status"), bus);
    if (!status.isValid())
        return false;
    return status.property("IsEnabled").toBool() || status.property("ScreenReaderEnabled").toBool();
}

} // namespace

bool FollowDesktopAccessibility()
{
    if (!QAccessible::isActive() && qgetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != "1" && !DesktopAccessibilityOn())
        return false;
    QByteArray flags = qgetenv(kFlagsVariable);
    if (!flags.split(' ').contains(QByteArray(kAccessibilitySwitch))) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += kAccessibilitySwitch;
        qputenv(kFlagsVariable, flags);
    }
    return true;
}

} // namespace ft
