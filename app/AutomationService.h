#pragma once
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QDBusServiceWatcher;

namespace ft {

// What the automation object drives; the main window's automation adapter implements it. All calls arrive on the
// thread that owns the AutomationService (the user-interface thread).
class IAutomationTarget {
public:
    virtual ~IAutomationTarget() = default;
    // CountAvailableUpdates + SetTrayState; key null = all applications. Returns the count.
    // For an unregistered key the outputs may be left as they were.
    virtual int UpdateCount(const std::string* key, int& available, int& mandatory) = 0;
    // Opens the settings dialog (or brings it forward); calls `done` when it has been closed.
    virtual void Configure(std::function<void()> done) = 0;
    // key null = no particular application.
    virtual void UpdateForApplication(const std::string* key) = 0;
    // A client started or stopped holding the program (the main dialog's m_pAutoProxy).
    virtual void SetClientHeld(bool held) = 0;
};

// Well-known bus name, interface and object path of the automation object on the session bus.
inline constexpr char kAutomationServiceName[] = "VeltraxFreshtrack.Application";
inline constexpr char kAutomationInterface[] = "VeltraxFreshtrack.Application";
inline constexpr char kAutomationObjectPath[] = "/VeltraxFreshtrack/Application";

// The automation object on the session bus. It does no work of its own: each method forwards to
// the target. Interface VeltraxFreshtrack.Application at /VeltraxFreshtrack/Application:
//
//   IsUpdateAvailable(s key) -> (i result, i available, i mandatory)
//   Configure()
//   UpdateNow(s key)
//   Hold()
//   Release()
//
// Keys are application keys (installation folders) in UTF-8. D-Bus has no null string, so the
// empty string stands for "no key": all applications for IsUpdateAvailable, no particular
// application for UpdateNow. An empty key is therefore never passed on as such.
//
// IsUpdateAvailable answers the target's count; for a key that is not registered the target
// leaves the outputs alone, and they are sent as 0. Without a target every method answers at once
// (IsUpdateAvailable with 0, 0, 0).
//
// Configure's reply is held back until the settings dialog has been closed, while this process
// keeps serving; callers should use a long call timeout (the bus default is about 25 s).
//
// Lifetime: a client holds the program from its first call of any method except Release (Hold
// exists to do only that) until it calls Release or leaves the bus. Several clients are tracked by
// unique bus name; the target hears SetClientHeld(true) when the first arrives and
// SetClientHeld(false) when the last leaves. A later call holds again.
class AutomationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "VeltraxFreshtrack.Application")

public:
    // target may be null (no main dialog); it is not owned.
    explicit AutomationService(IAutomationTarget* target, QObject* parent = nullptr);
    ~AutomationService() override;

    // Exports the object and claims the bus name. False when the name is taken (another instance
    // serves it), the path is in use, the bus is not connected or this object is registered already.
    bool Register(QDBusConnection bus);

    // The main dialog clears the target when it is destroyed first.
    void SetTarget(IAutomationTarget* target) { m_target = target; }

    bool IsHeld() const { return !m_clients.isEmpty(); }

public Q_SLOTS:
    Q_SCRIPTABLE int IsUpdateAvailable(const QString& key, int& available, int& mandatory);
    Q_SCRIPTABLE void Configure();
    Q_SCRIPTABLE void UpdateNow(const QString& key);
    Q_SCRIPTABLE void Hold();
    Q_SCRIPTABLE void Release();

private:
    void HoldCaller();
    void DropClient(const QString& client);

    IAutomationTarget* m_target;
    std::optional<QDBusConnection> m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    QSet<QString> m_clients; // unique names of the clients that hold the program
};

} // namespace ft
