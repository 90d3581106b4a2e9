/*
 * Serializes checks of one user's tools through a file lock in the working data folder, which
 * t_held tracks per thread so a nested hold returns at once. A busy lock is either skipped with a
 * log line, or waited for under a registered transfer so that a cancel or stop can end the wait.
 * Any other failure lets the check run Unlocked. Only the object that took the lock releases it.
 */
#include "transfer/CheckLock.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/UserLog.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/ErrorText.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferRegistry.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace ft {

namespace {

// The lock files this thread holds: a second hold of one of them must not wait for itself.
thread_local std::vector<std::string> t_held;

} // namespace

std::string CheckLock::CancelledText()
{
    return LoadString(ids::kCheckCancelledWhileWaiting);
}

CheckLock::CheckLock(TransferContext& transfers, WhenChecksBusy whenBusy, UserLog& log, const std::string& tool,
                     const std::atomic<bool>* stop, const std::function<void()>& waiting)
    : m_lock(transfers.Folders().workDir + kFileName)
{
    // A nested hold keeps m_state Held with m_entered false, so its destructor leaves the outer
    // hold alone.
    if (std::find(t_held.begin(), t_held.end(), Path()) != t_held.end())
        return;
    CreateDirectories(FolderOf(Path()));
    bool held = m_lock.TryLock();
    // Only EWOULDBLOCK means another holder; any other TryLock failure falls through to the
    // Unlocked branch.
    if (!held && GetLastErrorRecord().code == EWOULDBLOCK) {
        if (whenBusy == WhenChecksBusy::Skip) {
            log.Append(LogKind::Check, tool, Path(),
                       "scheduled check skipped: another check of this user's tools is running");
            m_state = State::Skipped;
            return;
        }
        log.Append(LogKind::Check, tool, Path(), "waiting for another check of this user's tools to end");
        if (waiting)
            waiting();
        TransferControl control;
        // The scope registers control with the registry, so a cancel of transfers can set
        // control.cancel, which the predicate polls.
        TransferScope scope(transfers.Registry(), control);
        held = m_lock.Lock([&] { return control.cancel || (stop && *stop); });
        // A wait that fails for any reason other than cancellation runs the check Unlocked below.
        if (!held && GetLastErrorRecord().code == ECANCELED) {
            m_state = State::Stopped;
            return;
        }
    }
    if (!held) {
        // The lock is a help against checks that overlap; a folder where it cannot be made
        // must not stop every check.
        std::string cause;
        FormatLastError(cause);
        log.Append(LogKind::Failure, tool, Path(),
                   "cannot take the lock of this user's checks, checking without it: " + cause);
        m_state = State::Unlocked;
        return;
    }
    t_held.push_back(Path());
    m_entered = true;
}

CheckLock::~CheckLock()
{
    if (!m_entered)
        return;
    // This erases the entry pushed by the constructor, which m_entered guarantees is present.
    t_held.erase(std::find(t_held.begin(), t_held.end(), Path()));
    m_lock.Unlock();
}

} // namespace ft
