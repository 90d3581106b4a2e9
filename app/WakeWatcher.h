#pragma once
#include <QObject>
#include <QString>
#include <functional>

namespace ft {

// Tells when the computer may have missed a check: it woke from sleep (the login manager's
// PrepareForSleep(false) on the system bus) or the network came back online. Either source may
// be missing (no system bus, no login manager, no network-information backend); each such
// lack is said once in the user's log and the program goes on without it.
class WakeWatcher : public QObject {
    Q_OBJECT
public:
    // The login manager's well-known name, object and interface on the system bus.
    static constexpr const char* kLoginService = "org.freedesktop.login1";
    static constexpr const char* kLoginPath = "/org/freedesktop/login1";
    static constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";

    // `onBack` runs on this object's thread with what happened ("resume", "network").
    explicit WakeWatcher(std::function<void(const char* cause)> onBack, QObject* parent = nullptr);
    ~WakeWatcher() override;
    WakeWatcher(const WakeWatcher&) = delete;
    WakeWatcher& operator=(const WakeWatcher&) = delete;

    // Whether the signal of the login manager is listened to (the system bus was reached).
    bool WatchesSleep() const { return m_sleepWatched; }

private Q_SLOTS:
    void OnPrepareForSleep(bool sleeping);

private:
    void WatchSleep();
    void WatchNetwork();
    void OnReachability(int reachability);

    std::function<void(const char*)> m_onBack;
    bool m_sleepWatched = false;
    bool m_online = false;
};

} // namespace ft
