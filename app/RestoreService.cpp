/*
 * Serves Restore and Configure on the session bus for the running agent, each forwarding to the
 * callback given at construction; the destructor withdraws both name and object once Register
 * succeeded. AskRunningAgent is the calling side, used by a second start.
 */
#include "app/RestoreService.h"

#include <QDBusMessage>

namespace ft {

RestoreService::RestoreService(std::function<void()> restore, std::function<void()> configure, QObject* parent)
    : QObject(parent), m_restore(std::move(restore)), m_configure(std::move(configure))
{
}

RestoreService::~RestoreService()
{
    if (m_registered) {
        m_bus.unregisterService(QString::fromLatin1(kName));
        m_bus.unregisterObject(QString::fromLatin1(kPath));
    }
}

bool RestoreService::Register(QDBusConnection bus)
{
    if (m_registered || !bus.isConnected())
        return false;
    // Only Q_SCRIPTABLE slots are exported; the object goes up before the name, so a caller that
    // finds the name finds the object too.
    if (!bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus.registerService(QString::fromLatin1(kName))) {
        // The name could not be acquired, for example because another agent owns it, so the object
        // is withdrawn again.
        bus.unregisterObject(QString::fromLatin1(kPath));
        return false;
    }
    m_bus = bus;
    m_registered = true;
    return true;
}

void RestoreService::Restore()
{
    if (m_restore)
        m_restore();
}

void RestoreService::Configure()
{
    if (m_configure)
        m_configure();
}

bool RestoreService::AskRunningAgent(QDBusConnection bus, bool configure)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kName), QString::fromLatin1(kPath), QString::fromLatin1(kName),
        configure ? QStringLiteral("Configure") : QStringLiteral("Restore"));
    // Never start anything for this: only an agent that runs already may answer.
    call.setAutoStartService(false);
    // Waits at most 5000 ms; an error reply or a timeout gives false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace ft
