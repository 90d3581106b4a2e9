#pragma once
#include <functional>
#include <string>

namespace ft {

// An exclusive flock on a file, taken in turn by threads and processes: each object opens the
// file itself, so two objects of one process exclude each other as two processes do. The file
// is created (mode 0600) when missing, never through a symbolic link, and left in place:
// removing it would let a later holder lock a new file while an earlier one still holds the old.
// The descriptor is close-on-exec, so programs started meanwhile do not prolong the lock.
class WaitableFileLock {
public:
    explicit WaitableFileLock(std::string path);
    ~WaitableFileLock();
    WaitableFileLock(const WaitableFileLock&) = delete;
    WaitableFileLock& operator=(const WaitableFileLock&) = delete;

    // Takes the lock when it is free. False with the thread's last error set: EWOULDBLOCK when
    // another holds it, otherwise why the file could not be opened or locked.
    bool TryLock();
    // Takes the lock, waiting while another holds it and asking `stopped` between tries (every
    // `pollMs`): a holder may keep it for as long as a download takes, and a waiting caller must
    // still answer its own cancel. False with the last error ECANCELED when stopped first, or
    // as TryLock for any other failure.
    bool Lock(const std::function<bool()>& stopped, int pollMs = 50);
    void Unlock();

    bool IsHeld() const { return m_held; }
    const std::string& Path() const { return m_path; }

private:
    bool Open();

    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace ft
