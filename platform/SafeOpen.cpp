#include "platform/SafeOpen.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

// The components of a relative path without "." and empty ones; false for an absolute path or
// a "..", which could climb out of the folder.
bool Components(std::string_view path, std::vector<std::string>& components)
{
    if (!path.empty() && path.front() == '/')
        return false;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view c = path.substr(0, slash);
        if (c == "..")
            return false;
        if (!c.empty() && c != ".")
            components.emplace_back(c);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return true;
}

bool IsLink(int dirFd, const std::string& name)
{
    struct stat st {};
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int OpenWithKernel(int dirFd, const std::string& path, int flags, mode_t mode)
{
    open_how how{};
    // With O_PATH | O_NOFOLLOW openat2 would hand out a link as the last component; without
    // O_NOFOLLOW it refuses it like any other link.
    how.flags = static_cast<__u64>((flags & ~O_NOFOLLOW) | O_CLOEXEC);
    // openat2 takes a mode only for a file it may create.
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    return static_cast<int>(syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how));
}

// Every folder on the way is opened without following a link, then the last component.
int OpenByComponents(int dirFd, const std::vector<std::string>& components, int flags, mode_t mode)
{
    if (components.empty())
        return openat(dirFd, ".", flags | O_CLOEXEC, mode);
    UniqueFd folder;
    int at = dirFd;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = openat(at, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // O_DIRECTORY answers a link with ENOTDIR; it is the link that is refused.
            const int err = errno == ENOTDIR && IsLink(at, components[i]) ? ELOOP : errno;
            errno = err;
            return -1;
        }
        folder.Reset(next);
        at = next;
    }
    const std::string& last = components.back();
    const int fd = openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno == ENOTDIR && IsLink(at, last) ? ELOOP : errno;
        errno = err;
        return -1;
    }
    // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
    struct stat st {};
    if ((flags & O_PATH) && (fstat(fd, &st) != 0 || S_ISLNK(st.st_mode))) {
        const int err = S_ISLNK(st.st_mode) ? ELOOP : errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

int OpenBeneath(int dirFd, std::string_view path, int flags, mode_t mode, BeneathWalk walk)
{
    std::vector<std::string> components;
    if (!Components(path, components)) {
        errno = EXDEV;
        return -1;
    }
    // "name/" must be a folder, whichever way it is opened.
    if (!path.empty() && path.back() == '/')
        flags |= O_DIRECTORY;
    if (walk == BeneathWalk::Kernel) {
        const int fd = OpenWithKernel(dirFd, path.empty() ? std::string(".") : std::string(path), flags, mode);
        // ENOSYS: a kernel before openat2; EPERM: a system-call filter that does not know it.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return fd;
    }
    return OpenByComponents(dirFd, components, flags, mode);
}

} // namespace ft
