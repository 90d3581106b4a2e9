/*
 * Small POSIX file helpers: stat tests on paths, folder creation, temporary files, path splitting
 * and checks, and writes that retry interrupted calls, with failures stored through
 * SetLastSystemError. ReplaceFileAtomically combines FolderOf, FileNameOf, WriteAll and
 * CurrentUmask: it writes a hidden temporary file beside the target and renames it over the
 * target, so readers see either the old content or the new.
 */
#include "platform/FileSystem.h"

#include "platform/Folders.h"
#include "platform/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ft {

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    // lstat, unlike the other tests, counts a dangling symbolic link as existing.
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileStatReadable(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

void CreateDirectories(const std::string& path, const std::function<void(const std::string&, int)>& onFailure)
{
    // Searching from index 1 keeps the leading '/' from giving an empty prefix; the last component
    // is made only after a trailing '/', e.g. "/a/b/c" makes /a and /a/b.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/' || IsDirectory(prefix))
            continue;
        // EEXIST is accepted, since the folder may have appeared meanwhile; other failures are
        // reported and the loop still goes on to deeper prefixes.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            int err = errno;
            SetLastSystemError(err);
            if (onFailure)
                onFailure(prefix, err);
        }
    }
}

bool MakeTempFile(const std::string& prefix, std::string& path)
{
    std::string name = TempFolder() + prefix + "XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkostemp writes the generated name into buf in place, so the path is read back from buf; the
    // file is left empty and closed.
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastSystemError(errno);
        path.clear();
        return false;
    }
    close(fd);
    path.assign(buf.data());
    return true;
}

bool NormaliseRelativePath(const std::string& path, std::string& normalised)
{
    normalised = path;
    for (char& c : normalised)
        if (c == '\\')
            c = '/';
    if (normalised.empty() || normalised.front() == '/')
        return false;
    // Windows drive letters ("C:/x") are absolute for the publisher too.
    if (normalised.size() >= 2 && normalised[1] == ':')
        return false;
    std::size_t start = 0;
    while (start <= normalised.size()) {
        std::size_t end = normalised.find('/', start);
        if (end == std::string::npos)
            end = normalised.size();
        // Only a whole component equal to ".." is refused: "a/..b" passes, "a/../b" does not.
        if (normalised.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Without a '/', rfind's npos + 1 wraps to 0: no folder, and the whole path is the name.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

std::string FileNameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool WriteAll(int fd, std::string_view data, std::optional<off_t> position)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // With a position, pwrite moves forward by what is done and leaves the file offset
        // unchanged.
        const ssize_t n = position
            ? pwrite(fd, data.data() + done, data.size() - done, *position + static_cast<off_t>(done))
            : write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content, const struct stat* old, bool durable)
{
    std::string dir = FolderOf(path);
    if (dir.empty())
        dir = "./";
    const std::string base = FileNameOf(path);
    std::string tmpl = dir + "." + base + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        SetLastSystemError(errno);
        return false;
    }
    // A new file gets 0666 minus the umask, as open() would give: umask 022 yields 0644.
    mode_t mode = old ? (old->st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = fchmod(fd, mode) == 0;
    // A root process (the elevated helper) must not take the user's files away from them.
    if (ok && old && geteuid() == 0 && (old->st_uid != 0 || old->st_gid != 0))
        ok = fchown(fd, old->st_uid, old->st_gid) == 0;
    ok = ok && WriteAll(fd, content) && (!durable || fsync(fd) == 0);
    // errno is kept before close, which may overwrite it.
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // Removing the temporary file on any failure leaves no ".name.XXXXXX" behind.
        unlink(name.data());
        SetLastSystemError(err);
        return false;
    }
    // Syncing the folder makes the rename itself durable; failing to open or sync it is not
    // reported.
    if (int dfd = durable ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1; dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

mode_t CurrentUmask()
{
    // Read once from /proc, because umask() can only be read by changing it; the "Umask:" value is
    // octal, and 022 is used when no such line is found.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return mask;
}

} // namespace ft
