#include "install/UpdaterHelper.h"

#include "install/InstallerProcess.h"
#include "platform/Folders.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ft {

namespace {

constexpr const char* kExecFileName = "ExecUpdater.dat";
constexpr const char* kProgressFileName = "UpdateProgress.dat";
constexpr const char* kCancelFileName = "CancelUpdate.dat";
constexpr const char* kSection = "UpdaterInfo";
constexpr const char* kSafePath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// More entries than any list of chosen updates; a larger count is a damaged or forged file.
constexpr std::uint32_t kMaxEntries = 10000;
constexpr off_t kMaxExecFileBytes = 16 * 1024 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            Reset(o.m_fd);
            o.m_fd = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

std::string ErrnoText(int err)
{
    const char* text = strerrordesc_np(err);
    return text ? std::string(text) : "error " + std::to_string(err);
}

// Components of an absolute path ("." and empty ones dropped). A relative path, a ".." (which
// could climb out of an allowed folder) or a NUL byte make it unusable.
bool PathComponents(const std::string& path, std::vector<std::string>& comps)
{
    comps.clear();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string c = path.substr(start, end - start);
        if (c == "..")
            return false;
        if (!c.empty() && c != ".")
            comps.push_back(std::move(c));
        start = end + 1;
    }
    return true;
}

std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Descends into `comps[begin, end)` below `dir` without following any link: every step must
// be a real folder, so a link planted anywhere below the allowed folder cannot redirect us.
bool WalkFolders(Fd& dir, const std::vector<std::string>& comps, std::size_t begin, std::size_t end,
                 std::string& reason)
{
    for (std::size_t i = begin; i < end; ++i) {
        Fd next(openat(dir.Get(), comps[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.Valid() || fstat(next.Get(), &st) != 0) {
            reason = "cannot open the folder \"" + comps[i] + "\": " + ErrnoText(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            reason = "\"" + comps[i] + "\" is a symbolic link";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            reason = "\"" + comps[i] + "\" is not a folder";
            return false;
        }
        dir = std::move(next);
    }
    return true;
}

// A folder installers may come from: the path as configured and as resolved, and a
// descriptor of the resolved folder, opened without following links.
struct AllowedRoot {
    std::vector<std::string> given;
    std::vector<std::string> real;
    std::string realPath;
    Fd fd;
};

bool OpenAllowedRoot(const std::string& path, AllowedRoot& root, std::string& reason)
{
    if (!PathComponents(path, root.given)) {
        reason = "not an absolute path without \"..\"";
        return false;
    }
    root.realPath = RealPath(path);
    if (root.realPath.empty()) {
        reason = ErrnoText(errno);
        return false;
    }
    PathComponents(root.realPath, root.real);
    // The resolved path has no links; walking it without following any catches one that was
    // swapped in since.
    root.fd = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.fd.Valid()) {
        reason = ErrnoText(errno);
        return false;
    }
    return WalkFolders(root.fd, root.real, 0, root.real.size(), reason);
}

bool StartsWith(const std::vector<std::string>& comps, const std::vector<std::string>& prefix)
{
    return comps.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), comps.begin());
}

// Opens a listed installer: it must lie below one of the allowed folders and be reached
// through real folders only, and be a regular file itself (not a link to one). The
// descriptors of its folder and of the file itself are what gets used from here on, so
// nothing can be swapped between the check and the run.
bool OpenListedFile(std::vector<AllowedRoot>& roots, const std::string& file, Fd& dirFd, Fd& fileFd,
                    struct stat& st, std::string& reason)
{
    std::vector<std::string> comps;
    if (!PathComponents(file, comps)) {
        reason = "not an absolute path without \"..\"";
        return false;
    }
    const AllowedRoot* root = nullptr;
    std::size_t skip = 0;
    for (const AllowedRoot& r : roots) {
        if (StartsWith(comps, r.given)) {
            root = &r;
            skip = r.given.size();
        } else if (StartsWith(comps, r.real)) {
            root = &r;
            skip = r.real.size();
        }
        if (root)
            break;
    }
    if (!root) {
        reason = "outside the allowed folders";
        return false;
    }
    dirFd = Fd(fcntl(root->fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!dirFd.Valid()) {
        reason = ErrnoText(errno);
        return false;
    }
    if (!WalkFolders(dirFd, comps, skip, comps.size() - 1, reason))
        return false;
    fileFd = Fd(openat(dirFd.Get(), comps.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fileFd.Valid() || fstat(fileFd.Get(), &st) != 0) {
        reason = ErrnoText(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "it is a symbolic link";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    return true;
}

// Reads a small regular file below `dirFd` without following a link; false when it is absent,
// not a regular file or larger than `maxBytes`.
bool ReadFileAt(int dirFd, const char* name, off_t maxBytes, std::string& content, std::string& reason)
{
    content.clear();
    // Non-blocking: a FIFO under that name must not hang the helper.
    Fd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
        reason = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (st.st_size > maxBytes) {
        reason = "too large";
        return false;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = ErrnoText(errno);
            return false;
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
        if (static_cast<off_t>(content.size()) > maxBytes) {
            reason = "too large";
            return false;
        }
    }
    return true;
}

bool CancelRequested(int workFd)
{
    std::string content, reason;
    return ReadFileAt(workFd, kCancelFileName, 4096, content, reason)
        && content.find("Cancel=1") != std::string::npos;
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces "UpdateProgress.dat" atomically: a new file of our own (O_EXCL, no link followed)
// renamed over the old name, which replaces a link instead of writing through it.
bool WriteProgress(int workFd, const HelperContext& context, std::uint32_t finished, std::string& reason)
{
    static std::mt19937_64 random{std::random_device{}()};
    const std::string text = "Progress=" + std::to_string(finished) + "\r\n";
    std::string name;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        name = std::string(".") + kProgressFileName + "." + suffix;
        fd = Fd(openat(workFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.Valid() && errno != EEXIST)
            break;
    }
    if (!fd.Valid()) {
        reason = ErrnoText(errno);
        return false;
    }
    // Root must not leave files in the user's folder that the user cannot replace or remove.
    bool ok = geteuid() != 0 || fchown(fd.Get(), context.uid, context.gid) == 0;
    ok = ok && WriteAll(fd.Get(), text) && fsync(fd.Get()) == 0;
    int err = errno;
    if (close(fd.Release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(workFd, name.c_str(), workFd, kProgressFileName) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkat(workFd, name.c_str(), 0);
        reason = ErrnoText(err);
    }
    return ok;
}

std::vector<char*> PointerArray(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// Runs the opened file itself (not its path again, which could have been swapped) in its
// opened folder and waits. False with `execErr` when it could not be started.
bool RunFromDescriptor(int dirFd, int fileFd, const std::vector<std::string>& argv, char* const* envp,
                       int& status, int& execErr)
{
    std::vector<char*> args = PointerArray(argv);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        execErr = errno;
        return false;
    }
    sigset_t none;
    sigemptyset(&none);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    pid_t pid = fork();
    if (pid < 0) {
        execErr = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int err = 0;
        if (fchdir(dirFd) != 0) {
            err = errno;
        } else {
            for (int sig = 1; sig < NSIG; ++sig)
                sigaction(sig, &dfl, nullptr);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // A script is read by its interpreter through /dev/fd/N, which must survive exec.
            fcntl(fileFd, F_SETFD, 0);
            fexecve(fileFd, args.data(), envp);
            err = errno;
        }
        ssize_t ignored = write(pipeFds[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(pipeFds[1]);
    int childErr = 0;
    ssize_t got;
    do {
        got = read(pipeFds[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    WaitForChild(pid, status);
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        execErr = childErr;
        return false;
    }
    return true;
}

std::string EntryLabel(std::uint32_t index)
{
    char label[32];
    std::snprintf(label, sizeof label, "entry %03lu", static_cast<unsigned long>(index));
    return label;
}

std::string IndexedKey(const char* prefix, std::uint32_t index)
{
    char key[32];
    std::snprintf(key, sizeof key, "%s%03lu", prefix, static_cast<unsigned long>(index));
    return key;
}

std::string FolderPart(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string StripOneQuotePair(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// The environment installers get: as root acting for a user, a minimal one, so nothing the
// user's session set (LD_PRELOAD, PATH, IFS...) reaches a root process; otherwise our own.
std::vector<std::string> InstallerEnvironment(const HelperContext& context)
{
    std::vector<std::string> env;
    if (!context.elevated) {
        for (char** e = environ; e && *e; ++e)
            env.emplace_back(*e);
        return env;
    }
    env.emplace_back(kSafePath);
    env.push_back("HOME=" + context.home);
    if (const char* lang = std::getenv("LANG"))
        env.push_back(std::string("LANG=") + lang);
    return env;
}

} // namespace

bool ResolveHelperContext(HelperContext& context, std::string& error)
{
    context = HelperContext{};
    if (const char* pk = std::getenv("PKEXEC_UID")) {
        // pkexec names the user who asked; anything but a plain number is not from pkexec.
        char* end = nullptr;
        errno = 0;
        unsigned long long uid = std::strtoull(pk, &end, 10);
        if (*pk < '0' || *pk > '9' || *end != '\0' || errno != 0 || uid >= static_cast<uid_t>(-1)) {
            error = "PKEXEC_UID is not a user id";
            return false;
        }
        const struct passwd* pw = getpwuid(static_cast<uid_t>(uid));
        if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') {
            error = "the invoking user has no home folder";
            return false;
        }
        context.uid = static_cast<uid_t>(uid);
        context.gid = pw->pw_gid;
        context.home = pw->pw_dir;
        // pkexec cleared XDG_DATA_HOME; the user's default data folder is all we can know.
        context.workDir = WithTrailingSlash(context.home) + ".local/share/" + kVendorSubPath;
        context.elevated = geteuid() == 0;
    } else {
        context.uid = getuid();
        const struct passwd* pw = getpwuid(context.uid);
        context.gid = pw ? pw->pw_gid : getgid();
        const char* home = std::getenv("HOME");
        context.home = home ? home : (pw && pw->pw_dir ? pw->pw_dir : "");
        std::string root = UserAppDataRoot();
        if (root.empty()) {
            error = "no user data folder is known";
            return false;
        }
        context.workDir = root + kVendorSubPath;
    }
    context.rplPath = profile::GetString(CommonAppDataRoot() + kVendorSubPath + "Freshtrack.INI", "Config", "RPL_Path");
    return true;
}

int RunUpdaterList(const HelperContext& context, const std::string& execFile, std::ostream& err)
{
    const char* me = "freshtrack-elv: ";
    std::string reason;
    AllowedRoot work;
    if (!OpenAllowedRoot(context.workDir, work, reason)) {
        err << me << "the working data folder " << context.workDir << " cannot be used: " << reason << "\n";
        return kHelperRefused;
    }
    if (context.elevated) {
        // Root acting for a user works only in a folder that user (or root) owns, never in
        // someone else's.
        struct stat st {};
        if (fstat(work.fd.Get(), &st) != 0 || (st.st_uid != context.uid && st.st_uid != 0)) {
            err << me << "the working data folder " << context.workDir << " does not belong to the invoking user\n";
            return kHelperRefused;
        }
    }

    // The list must be the user's own hand-off file, not any file a caller names.
    std::vector<std::string> comps;
    if (!PathComponents(execFile, comps) || comps.empty() || comps.back() != kExecFileName
        || RealPath(FolderPart(execFile)) != work.realPath) {
        err << me << "refusing \"" << execFile << "\": not the " << kExecFileName << " of the working data folder "
            << context.workDir << "\n";
        return kHelperRefused;
    }
    std::string content;
    if (!ReadFileAt(work.fd.Get(), kExecFileName, kMaxExecFileBytes, content, reason)) {
        err << me << "cannot read " << execFile << ": " << reason << "\n";
        return kHelperRefused;
    }
    IniDocument list(std::move(content));
    long section = list.SectionIndex(kSection);
    auto countText = list.FindIn(section, "Count");
    std::uint32_t count = countText && !countText->empty() ? profile::ParseProfileInt(std::string(*countText)) : 0;
    if (count > kMaxEntries) {
        err << me << "refusing a list of " << count << " entries\n";
        return kHelperRefused;
    }

    std::vector<AllowedRoot> roots;
    roots.push_back(std::move(work));
    if (!context.rplPath.empty()) {
        AllowedRoot rpl;
        if (OpenAllowedRoot(context.rplPath, rpl, reason))
            roots.push_back(std::move(rpl));
        else
            err << me << "the update folder " << context.rplPath << " cannot be used: " << reason << "\n";
    }
    const int workFd = roots.front().fd.Get();
    std::vector<std::string> envTexts = InstallerEnvironment(context);
    std::vector<char*> envp = PointerArray(envTexts);

    bool progressWritten = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (CancelRequested(workFd)) {
            err << me << "cancelled before " << EntryLabel(i) << "\n";
            break;
        }
        auto fileValue = list.FindIn(section, IndexedKey("File", i));
        if (fileValue) {
            std::string file = Cp932ToUtf8(*fileValue);
            std::string params = Cp932ToUtf8(list.FindIn(section, IndexedKey("Params", i)).value_or(""));
            std::vector<std::string> words;
            Fd dirFd, fileFd;
            struct stat st {};
            int status = 0, execErr = 0;
            if (!SplitParams(params, words, reason)) {
                err << me << EntryLabel(i) << ": " << file << ": " << reason << "\n";
            } else if (!OpenListedFile(roots, file, dirFd, fileFd, st, reason)) {
                err << me << EntryLabel(i) << ": refusing \"" << file << "\": " << reason << "\n";
            } else if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
                // Not made executable here: whoever placed it decides that.
                err << me << EntryLabel(i) << ": " << file << " is not executable\n";
            } else {
                std::vector<std::string> argv{file};
                argv.insert(argv.end(), words.begin(), words.end());
                if (!RunFromDescriptor(dirFd.Get(), fileFd.Get(), argv, envp.data(), status, execErr))
                    err << me << EntryLabel(i) << ": cannot run " << file << ": " << ErrnoText(execErr) << "\n";
                else if (WIFSIGNALED(status))
                    err << me << EntryLabel(i) << ": " << file << " ended by signal " << WTERMSIG(status) << "\n";
                else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                    err << me << EntryLabel(i) << ": " << file << " ended with exit code " << WEXITSTATUS(status)
                        << "\n";
            }
        }
        if (!WriteProgress(workFd, context, i + 1, reason)) {
            err << me << "cannot write " << kProgressFileName << ": " << reason << "\n";
            progressWritten = false;
        }
    }
    return progressWritten ? kHelperOk : kHelperRefused;
}

int RunUpdaterHelper(const std::vector<std::string>& args, std::ostream& err)
{
    if (args.size() != 1) {
        err << "usage: freshtrack-elv \"PATH/ExecUpdater.dat\" | freshtrack-elv -config\n";
        return kHelperUsage;
    }
    // The settings mode is the program's own (it needs a display); it is never a list.
    if (args[0] == "-config") {
        err << "freshtrack-elv: \"-config\" is not a hand-off file\n";
        return kHelperUsage;
    }
    HelperContext context;
    std::string error;
    if (!ResolveHelperContext(context, error)) {
        err << "freshtrack-elv: " << error << "\n";
        return kHelperRefused;
    }
    return RunUpdaterList(context, StripOneQuotePair(args[0]), err);
}

} // namespace ft
