#include "app/WakeWatcher.h"

#include "platform/UserLog.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QNetworkInformation>

#include <atomic>
#include <string>

namespace ft {

namespace {

// Each lack is the machine's, not the window's, and no fault of the agent's: noted once per
// process, however many windows are made (tests make many), and in the log only the first time.
void SayOnce(std::atomic<bool>& said, const std::string& object, const std::string& text)
{
    if (said.exchange(true))
        return;
    UserLog log;
    log.AppendNoteOnce(object, text);
}

std::atomic<bool> g_noSystemBusSaid{false};
std::atomic<bool> g_noLoginManagerSaid{false};
std::atomic<bool> g_noNetworkInfoSaid{false};

} // namespace

WakeWatcher::WakeWatcher(std::function<void(const char* cause)> onBack, QObject* parent)
    : QObject(parent), m_onBack(std::move(onBack))
{
    WatchSleep();
    WatchNetwork();
}

WakeWatcher::~WakeWatcher()
{
    if (m_sleepWatched)
        QDBusConnection::systemBus().disconnect(kLoginService, kLoginPath, kLoginInterface, "PrepareForSleep", this,
                                                SLOT(OnPrepareForSleep(bool)));
}

void WakeWatcher::WatchSleep()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QDBusError error = bus.lastError();
        std::string cause = error.isValid() ? error.message().toStdString() : std::string("not reachable");
        SayOnce(g_noSystemBusSaid, "system bus",
                "Cannot reach the system bus (" + cause
                    + "): a check that became due during sleep waits for the hourly timer.");
        return;
    }
    // Given the service name, the connection takes the signal only from the name's owner:
    // anyone on the bus may send a signal with this path and interface.
    m_sleepWatched =
        bus.connect(kLoginService, kLoginPath, kLoginInterface, "PrepareForSleep", this, SLOT(OnPrepareForSleep(bool)));
    if (!m_sleepWatched) {
        SayOnce(g_noLoginManagerSaid, kLoginService,
                "Cannot listen to " + std::string(kLoginInterface) + ".PrepareForSleep on the system bus ("
                    + bus.lastError().message().toStdString()
                    + "): a check that became due during sleep waits for the hourly timer.");
        return;
    }
    // Whether the login manager is there at all, asked without waiting for the answer.
    QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
    ask << QString::fromLatin1(kLoginService);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusPendingReply<bool> reply = *call;
        if (reply.isValid() && reply.value())
            return;
        SayOnce(g_noLoginManagerSaid, kLoginService,
                "The login manager " + std::string(kLoginService)
                    + " is not on the system bus: a check that became due during sleep waits for the hourly timer "
                      "until it appears.");
    });
}

void WakeWatcher::WatchNetwork()
{
    QNetworkInformation* info = nullptr;
    if (QNetworkInformation::loadDefaultBackend())
        info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) {
        SayOnce(g_noNetworkInfoSaid, "network information",
                "No backend tells when the network comes back: a check that became due while offline waits "
                "for the hourly timer.");
        return;
    }
    m_online = info->reachability() == QNetworkInformation::Reachability::Online;
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability r) { OnReachability(static_cast<int>(r)); });
}

void WakeWatcher::OnReachability(int reachability)
{
    const bool online = reachability == static_cast<int>(QNetworkInformation::Reachability::Online);
    const bool back = online && !m_online;
    m_online = online;
    if (back && m_onBack)
        QMetaObject::invokeMethod(
            this, [this] { m_onBack("network"); }, Qt::QueuedConnection);
}

void WakeWatcher::OnPrepareForSleep(bool sleeping)
{
    // True is said before sleep, false after it. The window hears of it from its own loop, not
    // from inside the bus's delivery (which may be a blocking call's wait).
    if (!sleeping && m_onBack)
        QMetaObject::invokeMethod(
            this, [this] { m_onBack("resume"); }, Qt::QueuedConnection);
}

} // namespace ft
