#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ft {

// Progress of a running fetch: (context, bytes received so far).
using TransferProgressProc = void (*)(void* context, std::uint32_t bytesReceived);

// The state of one running transfer. Each transfer has its own, so that the hourly check on
// the dialog thread and a wizard worker's download never share a cancel flag or a progress
// hook.
struct TransferControl {
    std::atomic<bool> cancel{false};
    TransferProgressProc progress = nullptr;
    void* context = nullptr;
};

// The transfers that run now, the progress hooks each thread set, and the time of the last
// connection failure (the back-off).
class TransferRegistry {
public:
    // 0 no transfer runs, 1 one or more run, 2 cancel was requested for the running ones.
    std::int32_t State() const { return m_state.load(); }

    // Registers a transfer of the calling thread; it reports to the hook that thread set.
    void Begin(TransferControl& control);
    void End(TransferControl& control);
    // Asks every running transfer to stop; ignored while none runs.
    void RequestCancel();

    // The calling thread's hook; a null pair switches reporting off.
    void SetCallback(void* context, TransferProgressProc callback);

    // Back-off: the tick of the last transfer that ended in an internet error, if any.
    void RecordConnectFailure(std::uint32_t tick);
    bool LastConnectFailure(std::uint32_t& tick) const;

    // A server (scheme://host:port) that asked to wait (Retry-After): no transfer to it before
    // `untilTick`. ServerWait gives the ticks left, 0 when it may be asked now.
    void RecordServerWait(const std::string& server, std::uint32_t nowTick, std::uint32_t waitMs);
    std::uint32_t ServerWait(const std::string& server, std::uint32_t nowTick) const;

    // The agent and its window's process keep one back-off and one set of servers' waits: each
    // record made here is told to `listener` (on the recording thread, after the record), and
    // records made in the other process are adopted without being told back.
    struct Listener {
        std::function<void(std::uint32_t tick)> connectFailure;
        std::function<void(const std::string& server, std::uint32_t atTick, std::uint32_t waitMs)> serverWait;
    };
    void SetListener(Listener listener);
    // A later failure than the one kept replaces it; an earlier one is dropped.
    void AdoptConnectFailure(std::uint32_t tick);
    void AdoptServerWait(const std::string& server, std::uint32_t atTick, std::uint32_t waitMs);
    // The waits still running at `nowTick`: (server, asked at, milliseconds).
    struct ServerWaitRecord {
        std::string server;
        std::uint32_t atTick;
        std::uint32_t waitMs;
    };
    std::vector<ServerWaitRecord> RunningServerWaits(std::uint32_t nowTick) const;

private:
    mutable std::mutex m_mutex;
    std::atomic<std::int32_t> m_state{0};
    std::vector<TransferControl*> m_active;
    std::map<std::thread::id, std::pair<TransferProgressProc, void*>> m_hooks;
    bool m_hasFailure = false;
    std::uint32_t m_failureTick = 0;
    // server -> (tick asked at, milliseconds to wait)
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> m_serverWaits;
    Listener m_listener;
};

// Registers a transfer for the life of the object.
class TransferScope {
public:
    TransferScope(TransferRegistry& registry, TransferControl& control) : m_registry(registry), m_control(control)
    {
        m_registry.Begin(m_control);
    }
    ~TransferScope() { m_registry.End(m_control); }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    TransferRegistry& m_registry;
    TransferControl& m_control;
};

} // namespace ft
