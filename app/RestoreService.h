#pragma once
#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace ft {

// Lets a second interactive start bring the running agent back from hiding where the desktop
// has no tray to click: the running agent answers Restore() on the user's session bus.
class RestoreService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "VeltraxFreshtrack.Agent")

public:
    static constexpr const char* kName = "VeltraxFreshtrack.Agent";
    static constexpr const char* kPath = "/VeltraxFreshtrack/Agent";

    explicit RestoreService(std::function<void()> restore, QObject* parent = nullptr);
    ~RestoreService() override;
    bool Register(QDBusConnection bus);

    // Asks the agent that serves the name to come back; false when none answers.
    static bool AskRunningAgent(QDBusConnection bus);

public Q_SLOTS:
    Q_SCRIPTABLE void Restore();

private:
    std::function<void()> m_restore;
    bool m_registered = false;
    QDBusConnection m_bus{QString()};
};

} // namespace ft
