/*
 * Keeps one QSystemTrayIcon per record id: Add creates it, Modify updates its image and tip, and
 * Delete removes it. Each returns false for an unknown id, and Add also returns false for an id
 * already present. Activation on an icon reaches onRightButtonDown or onLeftDoubleClick with the
 * cursor position. Without a tray, Notify sends balloons to the freedesktop notification service
 * and stores each returned notification id in m_sent, so that OnActionInvoked can pass a click to
 * onNotificationAction with the icon's id.
 */
#include "app/QtTrayHost.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace ft {

namespace {

QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

QIcon ResourceIcon(int id)
{
    const QString path = QStringLiteral(":/freshtrack/icons/%1.png").arg(id);
    return QIcon(path);
}

QtTrayHost::QtTrayHost(QObject* parent) : QObject(parent) {}

QtTrayHost::~QtTrayHost() = default;

bool QtTrayHost::TrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon* QtTrayHost::Icon(std::uint32_t id)
{
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second.get();
}

void QtTrayHost::Apply(QSystemTrayIcon& icon, const TrayIconRecord& record)
{
    icon.setIcon(ResourceIcon(record.icon));
    icon.setToolTip(Text(record.tip));
}

bool QtTrayHost::Add(const TrayIconRecord& record)
{
    if (Icon(record.id))
        return false;
    auto icon = std::make_unique<QSystemTrayIcon>();
    Apply(*icon, record);
    const std::uint32_t id = record.id;
    connect(icon.get(), &QSystemTrayIcon::activated, this, [this, id](QSystemTrayIcon::ActivationReason why) {
        // The activated signal carries no position, so the cursor's is read when it arrives;
        // single clicks and other reasons reach neither callback.
        const QPoint at = QCursor::pos();
        if (why == QSystemTrayIcon::Context && onRightButtonDown)
            onRightButtonDown(id, at);
        else if (why == QSystemTrayIcon::DoubleClick && onLeftDoubleClick)
            onLeftDoubleClick(id, at);
    });
    icon->show();
    m_icons[id] = std::move(icon);
    m_lastBalloon[id] = 0;
    if (record.flags & kTrayBalloon)
        Notify(record);
    return true;
}

bool QtTrayHost::Modify(const TrayIconRecord& record)
{
    QSystemTrayIcon* icon = Icon(record.id);
    if (!icon)
        return false;
    Apply(*icon, record);
    // A record keeps its balloon flag until it is shown again; a balloon is new when the flag
    // arrives with this change.
    if ((record.flags & kTrayBalloon) && !(m_lastBalloon[record.id] & kTrayBalloon))
        Notify(record);
    // Stored after the test: flags without the balloon bit and then with it show one balloon, and
    // later changes that keep the bit show none until a change without it has been stored.
    m_lastBalloon[record.id] = record.flags;
    return true;
}

bool QtTrayHost::Delete(const TrayIconRecord& record)
{
    auto it = m_icons.find(record.id);
    if (it == m_icons.end())
        return false;
    it->second->hide();
    m_icons.erase(it);
    m_lastBalloon.erase(record.id);
    return true;
}

void QtTrayHost::Notify(const TrayIconRecord& record)
{
    const QString title = Text(record.balloonTitle);
    const QString text = Text(record.balloonText);
    const int timeout = static_cast<int>(record.balloonTimeoutMs);
    // When no icon has the record's id, nothing is shown and the bus is not used.
    if (TrayAvailable()) {
        if (QSystemTrayIcon* icon = Icon(record.id))
            icon->showMessage(title, text, QSystemTrayIcon::Information, timeout);
        return;
    }
    // No tray to hang the balloon on: the desktop's notification service shows it, and clicking
    // it (its default action) opens the wizard.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Stays false when connecting fails, so the next balloon tries again.
    if (!m_listening) {
        // Only the service's owner is heard: another client cannot act for the user.
        m_listening = bus.connect(QStringLiteral("org.freedesktop.Notifications"),
                                  QStringLiteral("/org/freedesktop/Notifications"),
                                  QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"),
                                  this, SLOT(OnActionInvoked(uint, QString)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify's arguments in order: application name, 0 for a new notification rather than a
    // replacement, icon name, summary, body, action key and label pairs, empty hints, and the
    // timeout in milliseconds.
    call << QStringLiteral("Freshtrack") << 0u << QStringLiteral("freshtrack") << title << text
         << QStringList{QStringLiteral("default"), title} << QVariantMap() << timeout;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    const std::uint32_t id = record.id;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        // A failed call maps nothing, so a click on that notification is ignored.
        if (!reply.isError())
            m_sent[reply.value()] = id;
        done->deleteLater();
    });
}

void QtTrayHost::OnActionInvoked(uint notification, const QString& action)
{
    auto it = m_sent.find(notification);
    // The signal also reports other programs' notifications, so unknown ids are dropped, as are
    // actions other than the default one.
    if (it == m_sent.end() || action != QStringLiteral("default"))
        return;
    const std::uint32_t id = it->second;
    // Erased first, so each notification triggers the callback at most once.
    m_sent.erase(it);
    if (onNotificationAction)
        onNotificationAction(id);
}

} // namespace ft
