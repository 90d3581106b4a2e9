/*
 * Tracks running transfers and the shared back-off under one mutex. Begin and End (which
 * TransferScope calls) bracket each transfer, attach the calling thread's progress hook and move
 * m_state from 0 to 1, on to 2 when a cancel is requested, and back to 0. Failures and server
 * waits recorded here are passed to the listener, while the Adopt variants store them without
 * telling anyone.
 */
#include "transfer/TransferRegistry.h"

#include <algorithm>

namespace ft {

void TransferRegistry::Begin(TransferControl& control)
{
    std::lock_guard lock(m_mutex);
    // Hooks are looked up by thread id. Without one, the control's progress and context are left
    // unchanged.
    auto hook = m_hooks.find(std::this_thread::get_id());
    if (hook != m_hooks.end()) {
        control.progress = hook->second.first;
        control.context = hook->second.second;
    }
    // A cancel requested before this transfer began does not reach it.
    control.cancel = false;
    // Only a pointer is kept, so the control must outlive the span between Begin and End.
    m_active.push_back(&control);
    // A new transfer is running, not yet asked to stop: the next cancel request reaches it.
    m_state = 1;
}

void TransferRegistry::End(TransferControl& control)
{
    std::lock_guard lock(m_mutex);
    // This removes every entry for this address. Ending a control that was never begun changes
    // nothing unless the list is empty.
    m_active.erase(std::remove(m_active.begin(), m_active.end(), &control), m_active.end());
    if (m_active.empty())
        m_state = 0;
}

void TransferRegistry::RequestCancel()
{
    std::lock_guard lock(m_mutex);
    // Only state 1 proceeds: with 0 nothing runs, and with 2 the flags are already set.
    if (m_state.load() != 1)
        return;
    m_state = 2;
    for (TransferControl* control : m_active)
        control->cancel = true;
}

void TransferRegistry::SetCallback(void* context, TransferProgressProc callback)
{
    std::lock_guard lock(m_mutex);
    // The hook is erased only when both values are null. A null callback paired with a context is
    // still stored.
    if (!callback && !context)
        m_hooks.erase(std::this_thread::get_id());
    else
        m_hooks[std::this_thread::get_id()] = {callback, context};
}

void TransferRegistry::RecordConnectFailure(std::uint32_t tick)
{
    // The listener is copied under the lock but called after the lock is released, since a
    // listener that reentered the registry would otherwise block on its own std::mutex.
    std::function<void(std::uint32_t)> tell;
    {
        std::lock_guard lock(m_mutex);
        m_hasFailure = true;
        m_failureTick = tick;
        tell = m_listener.connectFailure;
    }
    if (tell)
        tell(tick);
}

void TransferRegistry::AdoptConnectFailure(std::uint32_t tick)
{
    std::lock_guard lock(m_mutex);
    // Tick differences stay right across the counter's wrap.
    if (m_hasFailure && static_cast<std::int32_t>(tick - m_failureTick) <= 0)
        return;
    m_hasFailure = true;
    m_failureTick = tick;
}

bool TransferRegistry::LastConnectFailure(std::uint32_t& tick) const
{
    std::lock_guard lock(m_mutex);
    // The tick is written even when no failure is kept. It means something only when the function
    // returns true.
    tick = m_failureTick;
    return m_hasFailure;
}

void TransferRegistry::RecordServerWait(const std::string& server, std::uint32_t nowTick, std::uint32_t waitMs)
{
    std::function<void(const std::string&, std::uint32_t, std::uint32_t)> tell;
    {
        std::lock_guard lock(m_mutex);
        // A new record replaces any earlier wait for the same server, even a longer one.
        m_serverWaits[server] = {nowTick, waitMs};
        tell = m_listener.serverWait;
    }
    if (tell)
        tell(server, nowTick, waitMs);
}

void TransferRegistry::AdoptServerWait(const std::string& server, std::uint32_t atTick, std::uint32_t waitMs)
{
    std::lock_guard lock(m_mutex);
    m_serverWaits[server] = {atTick, waitMs};
}

void TransferRegistry::SetListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

std::vector<TransferRegistry::ServerWaitRecord> TransferRegistry::RunningServerWaits(std::uint32_t nowTick) const
{
    std::lock_guard lock(m_mutex);
    std::vector<ServerWaitRecord> running;
    for (const auto& [server, wait] : m_serverWaits)
        if (nowTick - wait.first < wait.second)
            running.push_back({server, wait.first, wait.second});
    return running;
}

std::uint32_t TransferRegistry::ServerWait(const std::string& server, std::uint32_t nowTick) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_serverWaits.find(server);
    if (it == m_serverWaits.end())
        return 0;
    // Tick differences stay right across the counter's wrap.
    const std::uint32_t elapsed = nowTick - it->second.first;
    // For example, a 5000 ms wait asked at tick 1000 gives 2500 at tick 3500 and 0 from tick 6000
    // on.
    return elapsed >= it->second.second ? 0 : it->second.second - elapsed;
}

} // namespace ft
