/*
 * The lock is a lazily opened descriptor plus a held flag. TryLock opens the file once and
 * attempts a non-blocking flock, Lock repeats TryLock with sleeps between attempts, and Unlock
 * closes the descriptor.
 */
#include "platform/WaitableFileLock.h"

#include "platform/LastError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace ft {

WaitableFileLock::WaitableFileLock(std::string path) : m_path(std::move(path)) {}

WaitableFileLock::~WaitableFileLock()
{
    Unlock();
}

bool WaitableFileLock::Open()
{
    // After a failed try the descriptor stays open, so later tries reuse it.
    if (m_fd >= 0)
        return true;
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

bool WaitableFileLock::TryLock()
{
    if (m_held)
        return true;
    if (!Open())
        return false;
    while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // EAGAIN is reported as EWOULDBLOCK, the one code Lock treats as "keep waiting".
        SetLastSystemError(errno == EAGAIN ? EWOULDBLOCK : errno);
        return false;
    }
    m_held = true;
    return true;
}

bool WaitableFileLock::Lock(const std::function<bool()>& stopped, int pollMs)
{
    for (;;) {
        if (TryLock())
            return true;
        // Any other error ends the wait at once, leaving TryLock's error in place.
        if (GetLastErrorRecord().code != EWOULDBLOCK)
            return false;
        if (stopped && stopped()) {
            SetLastSystemError(ECANCELED);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

void WaitableFileLock::Unlock()
{
    // Closing the only descriptor of this open file lets go of the lock.
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_held = false;
}

} // namespace ft
