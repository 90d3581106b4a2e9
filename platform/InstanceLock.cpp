/*
 * Holds an exclusive per-user flock for the object's life. The lock file lives in the runtime
 * folder, or else under the vendor path of the user data root, or else in the temp folder. On
 * failure m_fd stays at -1, and m_lastError holds errno or kErrorAlreadyExists.
 */
#include "platform/InstanceLock.h"

#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ft {

std::string InstanceLock::PathFor(const std::string& name)
{
    std::string dir = RuntimeDir();
    if (dir.empty()) {
        dir = UserAppDataRoot();
        if (!dir.empty())
            dir += kVendorSubPath;
    }
    if (dir.empty())
        dir = TempFolder();
    return dir + name + ".lock";
}

InstanceLock::InstanceLock(const std::string& name) : m_path(PathFor(name))
{
    CreateDirectories(FolderOf(m_path));
    // Close-on-exec: installers started later must not inherit and prolong the lock.
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_lastError = static_cast<std::uint32_t>(errno);
        return;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // With LOCK_NB, EWOULDBLOCK means another process holds the lock; the descriptor is
        // closed, so a failed object holds nothing.
        m_lastError = errno == EWOULDBLOCK ? kErrorAlreadyExists : static_cast<std::uint32_t>(errno);
        close(m_fd);
        m_fd = -1;
    }
}

InstanceLock::~InstanceLock()
{
    Release();
}

void InstanceLock::Release()
{
    if (m_fd >= 0) {
        // Closing the descriptor drops the flock, and the -1 makes a second Release, or the
        // destructor after it, do nothing.
        close(m_fd);
        m_fd = -1;
    }
}

} // namespace ft
