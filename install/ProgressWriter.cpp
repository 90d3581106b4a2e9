/*
 * Publishes the progress report atomically: the text goes to a hidden sibling with a random
 * suffix, is flushed to disk and closed, and only then is renamed over the report, so a reader
 * sees the old file or the whole new one. After any failure past creation, the temporary file is
 * unlinked and the first errno is returned.
 */
#include "install/ProgressWriter.h"

#include "install/HandOffFiles.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace ft {

int WriteUpdateProgress(int workFd, uid_t owner, gid_t group, std::uint32_t finished,
                        const std::vector<InstallerOutcome>& outcomes)
{
    std::mt19937_64 random{std::random_device{}()};
    const std::string text = FormatUpdateProgress(finished, outcomes);
    std::string name;
    UniqueFd fd;
    // Up to 100 random names are tried; only a name collision (EEXIST) leads to another try, and
    // any other open error stops at once.
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        name = std::string(".") + kUpdateProgressFileName + "." + suffix;
        fd.Reset(openat(workFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.Valid() && errno != EEXIST)
            break;
    }
    if (!fd.Valid())
        return errno;
    // Root must not leave files in the user's folder that the user cannot replace or remove.
    bool ok = geteuid() != 0 || fchown(fd.Get(), owner, group) == 0;
    ok = ok && WriteAll(fd.Get(), text) && fsync(fd.Get()) == 0;
    int err = errno;
    if (close(fd.Release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(workFd, name.c_str(), workFd, kUpdateProgressFileName) != 0) {
        ok = false;
        err = errno;
    }
    if (ok)
        return 0;
    unlinkat(workFd, name.c_str(), 0);
    return err;
}

} // namespace ft
