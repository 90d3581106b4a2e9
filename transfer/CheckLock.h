#pragma once
// Checks of one user's tools take turns, across that user's threads and processes (the agent's
// scheduled check, the window's checks, freshtrack-tool): a check holds an flock on
// <working data folder>/Checks.lock while it fetches, verifies and records, so that no check
// replaces the files another is reading.
#include "platform/WaitableFileLock.h"

#include <atomic>
#include <functional>
#include <string>

namespace ft {

class TransferContext;
class UserLog;

// What a check does when another check holds the lock: one the user asked for waits, a
// scheduled one is skipped (it stays due and runs at its next turn).
enum class WhenChecksBusy { Wait, Skip };

class CheckLock {
public:
    static constexpr const char* kFileName = "Checks.lock";

    enum class State {
        Held,     // this check may run (the lock is held by it, or by this thread already)
        Unlocked, // the lock file cannot be used: the check runs without it, logged as a failure
        Skipped,  // another check holds it and this one does not wait; logged
        Stopped,  // the wait was cancelled or stopped
    };

    // Takes the lock of the working data folder. A thread that holds it already holds it
    // again at once: a check of every tool checks each under the lock it took. While another
    // holds it, Wait logs one line under `tool` (empty for every tool), calls `waiting` (when
    // given) and waits until the lock is free, `stop` is set, or a cancel of the application's
    // transfers (the wizard's Cancel, a stopped check worker) reaches the wait, which is
    // registered as a transfer for that; Skip logs one line and gives up at once.
    CheckLock(TransferContext& transfers, WhenChecksBusy whenBusy, UserLog& log, const std::string& tool,
              const std::atomic<bool>* stop = nullptr, const std::function<void()>& waiting = {});
    ~CheckLock();
    CheckLock(const CheckLock&) = delete;
    CheckLock& operator=(const CheckLock&) = delete;

    State GetState() const { return m_state; }
    // The check may run: Held or Unlocked.
    bool MayCheck() const { return m_state == State::Held || m_state == State::Unlocked; }
    const std::string& Path() const { return m_lock.Path(); }

    // The text of a check the user cancelled while it waited.
    static std::string CancelledText();

private:
    WaitableFileLock m_lock;
    State m_state = State::Held;
    bool m_entered = false; // this object took the lock (not a nested hold of this thread)
};

} // namespace ft
