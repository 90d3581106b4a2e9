#include "install/UpdaterHelperPaths.h"

#include "platform/LastError.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <vector>

namespace ft {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// The components of `path` in order, empty ones dropped; "." and ".." are kept for the walk.
std::deque<std::string> Components(const std::string& path)
{
    std::deque<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Whether someone other than root may add, rename or remove entries of this folder.
bool OthersMayWrite(const struct stat& folder)
{
    return folder.st_uid != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether someone other than root may replace `entry` of `folder`. In a folder of root's with
// the sticky bit (as /tmp), others may not touch root's entries.
bool OthersMayReplace(const struct stat& folder, const struct stat& entry)
{
    if (!OthersMayWrite(folder))
        return false;
    return !((folder.st_mode & S_ISVTX) != 0 && folder.st_uid == 0 && entry.st_uid == 0);
}

// One folder of the walk: its descriptor, status, name, and whether anyone but root could
// have decided what lies at its place or below.
struct Step {
    UniqueFd fd;
    struct stat st {};
    std::string name;
    bool othersDecide = false;
};

std::string PathOf(const std::vector<Step>& steps)
{
    std::string path;
    for (std::size_t i = 1; i < steps.size(); ++i)
        path += "/" + steps[i].name;
    return path.empty() ? "/" : path;
}

bool ReadLink(int dirFd, const std::string& name, std::string& target)
{
    char buf[PATH_MAX];
    const ssize_t n = readlinkat(dirFd, name.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return false;
    target.assign(buf, static_cast<std::size_t>(n));
    return !target.empty();
}

} // namespace

bool OpenFolderFromRoot(const std::string& path, UniqueFd& fd, std::string& realPath, std::string& reason)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        reason = "not an absolute path without \"..\"";
        return false;
    }
    std::deque<std::string> todo = Components(path);
    for (const std::string& c : todo)
        if (c == "..") {
            reason = "not an absolute path without \"..\"";
            return false;
        }
    std::vector<Step> steps(1);
    steps[0].fd = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!steps[0].fd.Valid() || fstat(steps[0].fd.Get(), &steps[0].st) != 0) {
        reason = SystemErrorText(errno);
        return false;
    }
    // "/" itself is root's to change, whoever may write in it.
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            // Only a link's target (followed where root alone decides) climbs; "/.." is "/".
            if (steps.size() > 1)
                steps.pop_back();
            continue;
        }
        const Step& here = steps.back();
        const std::string shown = (steps.size() > 1 ? PathOf(steps) : std::string()) + "/" + name;
        struct stat entry {};
        if (fstatat(here.fd.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            reason = SystemErrorText(errno);
            return false;
        }
        const bool othersDecide = here.othersDecide || OthersMayReplace(here.st, entry);
        if (S_ISLNK(entry.st_mode)) {
            if (othersDecide) {
                reason = shown + " is a symbolic link";
                return false;
            }
            std::string target;
            if (++links > kMaxLinks || !ReadLink(here.fd.Get(), name, target)) {
                reason = shown + " is a symbolic link that cannot be followed";
                return false;
            }
            if (target.front() == '/')
                steps.resize(1);
            std::deque<std::string> more = Components(target);
            todo.insert(todo.begin(), more.begin(), more.end());
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) {
            reason = "a file stands where a folder should be";
            return false;
        }
        Step next;
        next.fd = UniqueFd(openat(here.fd.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.fd.Valid() || fstat(next.fd.Get(), &next.st) != 0) {
            reason = errno == ENOTDIR ? shown + " changed while it was being opened" : SystemErrorText(errno);
            return false;
        }
        if (next.st.st_dev != entry.st_dev || next.st.st_ino != entry.st_ino) {
            reason = shown + " changed while it was being opened";
            return false;
        }
        next.name = name;
        next.othersDecide = othersDecide;
        steps.push_back(std::move(next));
    }
    realPath = PathOf(steps);
    fd = std::move(steps.back().fd);
    return true;
}

} // namespace ft
