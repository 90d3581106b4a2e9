#include "gui/QueuedCall.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace ft {

namespace {
// Held while a call is queued and taken again before it runs: the call cannot run before it
// has been queued completely. Never held while anything waits on another thread.
std::mutex g_handOver;
} // namespace

void QueueCall(QObject* receiver, std::function<void()> call)
{
    std::lock_guard lock(g_handOver);
    QMetaObject::invokeMethod(
        receiver,
        [call = std::move(call)] {
            {
                std::lock_guard received(g_handOver);
            }
            call();
        },
        Qt::QueuedConnection);
}

} // namespace ft
