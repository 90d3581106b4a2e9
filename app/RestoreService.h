#pragma once
#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace ft {

// Lets a second interactive start bring the running agent's window forward (Restore), or open
// its settings (Configure), with or without a tray: the running agent answers on the user's
// session bus.
class RestoreService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "VeltraxFreshtrack.Agent")

public:
    static constexpr const char* kName = "VeltraxFreshtrack.Agent";
    static constexpr const char* kPath = "/VeltraxFreshtrack/Agent";

    RestoreService(std::function<void()> restore, std::function<void()> configure, QObject* parent = nullptr);
    ~RestoreService() override;
    bool Register(QDBusConnection bus);

    // Asks the agent that serves the name to come back (or, with `configure`, to open its
    // settings); false when none answers.
    static bool AskRunningAgent(QDBusConnection bus, bool configure = false);

public Q_SLOTS:
    Q_SCRIPTABLE void Restore();
    Q_SCRIPTABLE void Configure();

private:
    std::function<void()> m_restore;
    std::function<void()> m_configure;
    bool m_registered = false;
    QDBusConnection m_bus{QString()};
};

} // namespace ft
