#include "install/UpdaterHelperCopy.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

// Where a folder for a copy may be made: folders only root may write, on file systems that
// allow running programs.
constexpr const char* kPrivateBases[] = {"/run", "/var/lib"};

// An anonymous file in memory that can be sealed and executed. MFD_EXEC is asked for where the
// kernel knows it (which may otherwise make memory files non-executable); older kernels refuse
// the unknown flag. -1 with errno set when none can be made.
int MakeMemoryFile(const std::string& name, MemoryCopies memory)
{
    constexpr unsigned kMfdNoexecSeal = 0x0008U;
    constexpr unsigned kMfdExec = 0x0010U;
    if (memory == MemoryCopies::Refused) {
        errno = EACCES;
        return -1;
    }
    const std::string shown = name.substr(0, 200);
    // Close-on-exec here; Spawn keeps it open in the child alone, where the interpreter of a
    // script reads it through /dev/fd.
    const unsigned wanted = memory == MemoryCopies::NotExecutable ? kMfdNoexecSeal : kMfdExec;
    int fd = memfd_create(shown.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | wanted);
    if (fd < 0 && errno == EINVAL) {
        fd = memfd_create(shown.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
        // A kernel without the flag: no execute permission makes it as unable to run.
        if (fd >= 0 && memory == MemoryCopies::NotExecutable)
            fchmod(fd, 0600);
    }
    return fd;
}

// Copies `in` from its start into `out` while hashing; true when size and hash are the
// listed ones.
bool CopyWhileHashing(int in, int out, const ExpectedContent& expected, std::string& reason)
{
    DigestAccumulator digest;
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        std::size_t want = buffer.size();
        if (expected.sized && expected.bytes - std::min(total, expected.bytes) < want)
            want = static_cast<std::size_t>(expected.bytes - std::min(total, expected.bytes)) + 1;
        const ssize_t n = pread(in, buffer.data(), want, static_cast<off_t>(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = SystemErrorText(errno);
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        // An endless or grown file is not read to its end.
        if (expected.sized && total > expected.bytes) {
            reason = "it is longer than the " + std::to_string(expected.bytes) + " bytes listed";
            return false;
        }
        digest.Update(buffer.data(), static_cast<std::size_t>(n));
        if (!WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            reason = "no private copy can be made: " + SystemErrorText(errno);
            return false;
        }
    }
    Sha256 actual{};
    std::uint32_t crc = 0;
    digest.Finish(actual, crc);
    if (expected.sized && total != expected.bytes) {
        reason = "it has " + std::to_string(total) + " bytes, not the " + std::to_string(expected.bytes) + " listed";
        return false;
    }
    if (actual != expected.sha256) {
        reason = "SHA-256 mismatch: expected " + Sha256Text(expected.sha256) + ", actual " + Sha256Text(actual);
        return false;
    }
    return true;
}

// A folder under `base` that only we (root) may enter, made for one copy; its descriptor and
// path. False with the cause when `base` is not a folder only root may write, is on a file
// system that runs nothing, or the folder cannot be made.
bool MakePrivateFolder(const char* base, UniqueFd& folder, std::string& path, std::string& cause)
{
    const UniqueFd baseFd(open(base, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    struct statvfs vfs {};
    if (!baseFd.Valid() || fstat(baseFd.Get(), &st) != 0 || fstatvfs(baseFd.Get(), &vfs) != 0) {
        cause = std::string(base) + ": " + SystemErrorText(errno);
        return false;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        cause = std::string(base) + " may be written by others than root";
        return false;
    }
    if ((vfs.f_flag & ST_NOEXEC) != 0) {
        cause = std::string(base) + " is mounted without execution";
        return false;
    }
    path = std::string(base) + "/freshtrack-elv.XXXXXX";
    if (!mkdtemp(path.data())) {
        cause = std::string(base) + ": " + SystemErrorText(errno);
        return false;
    }
    folder = UniqueFd(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid() || fstat(folder.Get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        cause = path + " is not private";
        folder.Reset();
        rmdir(path.c_str());
        return false;
    }
    return true;
}

// Copies `in` into a file of a fresh private folder while hashing, and answers a read-only
// descriptor of it once file and folder are removed again: nothing of it stays on disk, and
// no descriptor that could write it is left (the kernel refuses to run a file open for writing).
bool CopyToPrivateFolder(int in, const std::string& name, const ExpectedContent& expected, PrivateCopy& copy,
                         std::string& reason)
{
    std::string causes;
    for (const char* base : kPrivateBases) {
        UniqueFd folder;
        std::string path, cause;
        if (!MakePrivateFolder(base, folder, path, cause)) {
            causes += (causes.empty() ? "" : "; ") + cause;
            continue;
        }
        UniqueFd out(openat(folder.Get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0500));
        bool ok = out.Valid();
        if (!ok)
            reason = "no private copy can be made: " + path + "/" + name + ": " + SystemErrorText(errno);
        else
            ok = CopyWhileHashing(in, out.Get(), expected, reason);
        UniqueFd reader(ok ? openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
        if (ok && !reader.Valid()) {
            reason = "no private copy can be made: " + path + "/" + name + ": " + SystemErrorText(errno);
            ok = false;
        }
        out.Reset();
        unlinkat(folder.Get(), name.c_str(), 0);
        folder.Reset();
        rmdir(path.c_str());
        if (!ok)
            return false;
        copy.fd = std::move(reader);
        copy.inMemory = false;
        return true;
    }
    reason =
        "no private copy can be made: memory files cannot run here and no private folder can be made (" + causes + ")";
    return false;
}

} // namespace

bool MakeCheckedCopy(int in, const std::string& name, const ExpectedContent& expected, MemoryCopies memory,
                     PrivateCopy& copy, std::string& reason)
{
    UniqueFd memoryFile(MakeMemoryFile(name, memory));
    if (!memoryFile.Valid()) {
        // Refused by policy (vm.memfd_noexec=2 answers EACCES): a root-only folder instead.
        if (errno == EACCES || errno == EPERM)
            return CopyToPrivateFolder(in, name, expected, copy, reason);
        reason = "no private copy can be made: " + SystemErrorText(errno);
        return false;
    }
    if (!CopyWhileHashing(in, memoryFile.Get(), expected, reason))
        return false;
    if (fcntl(memoryFile.Get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        reason = "its private copy cannot be sealed: " + SystemErrorText(errno);
        return false;
    }
    copy.fd = std::move(memoryFile);
    copy.inMemory = true;
    return true;
}

bool MoveCopyToPrivateFolder(PrivateCopy& copy, const std::string& name, const ExpectedContent& expected,
                             std::string& reason)
{
    PrivateCopy moved;
    if (!CopyToPrivateFolder(copy.fd.Get(), name, expected, moved, reason))
        return false;
    copy = std::move(moved);
    return true;
}

} // namespace ft
