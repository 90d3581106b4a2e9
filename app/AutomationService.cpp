#include "app/AutomationService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <memory>

namespace ft {

namespace {

// The empty string is the bus's stand-in for a null key.
std::optional<std::string> KeyFromBus(const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    return key.toStdString();
}

} // namespace

AutomationService::AutomationService(IAutomationTarget* target, QObject* parent) : QObject(parent), m_target(target) {}

AutomationService::~AutomationService()
{
    if (m_bus) {
        m_bus->unregisterService(QString::fromLatin1(kAutomationServiceName));
        m_bus->unregisterObject(QString::fromLatin1(kAutomationObjectPath));
    }
}

bool AutomationService::Register(QDBusConnection bus)
{
    if (m_bus || !bus.isConnected())
        return false;
    // The object goes first so that a client that sees the name can already call it.
    if (!bus.registerObject(QString::fromLatin1(kAutomationObjectPath), this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus.registerService(QString::fromLatin1(kAutomationServiceName))) {
        bus.unregisterObject(QString::fromLatin1(kAutomationObjectPath));
        return false;
    }
    m_bus = bus;
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(bus);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &AutomationService::DropClient);
    return true;
}

int AutomationService::IsUpdateAvailable(const QString& key, int& available, int& mandatory)
{
    HoldCaller();
    // The target leaves the outputs alone for an unknown key; the bus needs a value.
    available = 0;
    mandatory = 0;
    if (!m_target)
        return 0;
    const auto k = KeyFromBus(key);
    return m_target->UpdateCount(k ? &*k : nullptr, available, mandatory);
}

void AutomationService::Configure()
{
    HoldCaller();
    if (!m_target)
        return;
    if (!calledFromDBus()) {
        m_target->Configure([] {});
        return;
    }
    // Answer only when the dialog is closed, without blocking this process's event loop.
    setDelayedReply(true);
    auto once = std::make_shared<bool>(false);
    m_target->Configure([bus = connection(), reply = message().createReply(), once]() {
        if (*once)
            return;
        *once = true;
        bus.send(reply);
    });
}

void AutomationService::UpdateNow(const QString& key)
{
    HoldCaller();
    if (!m_target)
        return;
    const auto k = KeyFromBus(key);
    m_target->UpdateForApplication(k ? &*k : nullptr);
}

void AutomationService::Hold()
{
    HoldCaller();
}

void AutomationService::Release()
{
    if (calledFromDBus())
        DropClient(message().service());
}

void AutomationService::HoldCaller()
{
    if (!calledFromDBus() || !m_watcher)
        return;
    const QString client = message().service();
    if (client.isEmpty() || m_clients.contains(client))
        return;
    m_watcher->addWatchedService(client);
    // A client that left before the watch was in place would never be reported; the bus
    // answers this question after it has taken the watch, so nothing slips between the two.
    const auto iface = connection().interface();
    if (iface && !iface->isServiceRegistered(client).value()) {
        m_watcher->removeWatchedService(client);
        return;
    }
    m_clients.insert(client);
    if (m_clients.size() == 1 && m_target)
        m_target->SetClientHeld(true);
}

void AutomationService::DropClient(const QString& client)
{
    if (!m_clients.remove(client))
        return;
    if (m_watcher)
        m_watcher->removeWatchedService(client);
    if (m_clients.isEmpty() && m_target)
        m_target->SetClientHeld(false);
}

} // namespace ft
