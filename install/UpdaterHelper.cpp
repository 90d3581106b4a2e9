#include "install/UpdaterHelper.h"
#include "install/InstallLock.h"
#include "platform/LastError.h"
#include "platform/WaitableFileLock.h"
#include "transfer/ErrorText.h"

#include "install/HandOffFiles.h"
#include "install/HelperLog.h"
#include "install/InstallerProcess.h"
#include "install/ProgressWriter.h"
#include "install/UpdaterHelperPaths.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/IniDocument.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "platform/SafeOpen.h"
#include "platform/Spawn.h"
#include "platform/TextCodec.h"
#include "platform/UniqueFd.h"
#include "transfer/FileDigest.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ft {

namespace {

constexpr const char* kSafePath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// More entries than any list of chosen updates; a larger count is a damaged or forged file.
constexpr std::uint32_t kMaxEntries = 10000;
constexpr off_t kMaxExecFileBytes = 16 * 1024 * 1024;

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

// A folder installers may come from: the path as configured and as resolved, and a
// descriptor of the resolved folder, opened without following links.
struct AllowedRoot {
    std::vector<std::string> given;
    std::vector<std::string> real;
    std::string realPath;
    UniqueFd fd;
};

// Why a path beneath an allowed folder could not be opened.
std::string OpenFailure(int err)
{
    switch (err) {
    case ELOOP:
        return "reached through a symbolic link";
    case ENOTDIR:
        return "a file stands where a folder should be";
    default:
        return SystemErrorText(err);
    }
}

// The components from `begin` on, as a relative path.
std::string JoinFrom(const std::vector<std::string>& comps, std::size_t begin, std::size_t end)
{
    std::string path;
    for (std::size_t i = begin; i < end; ++i)
        path += (path.empty() ? "" : "/") + comps[i];
    return path;
}

bool OpenAllowedRoot(const std::string& path, AllowedRoot& root, std::string& reason)
{
    if (!PathComponents(path, root.given)) {
        reason = "not an absolute path without \"..\"";
        return false;
    }
    root.realPath = RealPath(path);
    if (root.realPath.empty()) {
        reason = SystemErrorText(errno);
        return false;
    }
    PathComponents(root.realPath, root.real);
    // The resolved path has no links; opening it without following any catches one that was
    // swapped in since.
    const UniqueFd top(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid()) {
        reason = SystemErrorText(errno);
        return false;
    }
    root.fd = UniqueFd(OpenBeneath(top.Get(), JoinFrom(root.real, 0, root.real.size()), O_PATH | O_DIRECTORY));
    if (!root.fd.Valid()) {
        reason = OpenFailure(errno);
        return false;
    }
    return true;
}

// Who may have written what the helper acts on for the user: the user or root, and nobody
// else through the file's group or its permissions for others (a folder may be shared with
// its group, which only lets them rename and delete there).
bool CheckWriters(const struct stat& st, uid_t uid, std::string& reason)
{
    if (st.st_uid != uid && st.st_uid != 0) {
        reason = "owned by user " + std::to_string(st.st_uid) + ", not by the invoking user or root";
        return false;
    }
    const mode_t others = S_ISDIR(st.st_mode) ? S_IWOTH : (S_IWGRP | S_IWOTH);
    if ((st.st_mode & others) != 0) {
        reason = S_ISDIR(st.st_mode) ? "writable by other users" : "writable by its group or by other users";
        return false;
    }
    return true;
}

// Who may have written an installer in the update folder: the user, root or the folder's
// trusted owner, and nobody else through the file's group or its permissions for others.
bool CheckUpdateFolderWriters(const struct stat& st, const HelperContext& context, std::string& reason)
{
    if (st.st_uid != context.uid && st.st_uid != 0 && st.st_uid != context.trustedFolderOwner) {
        reason = "owned by user " + std::to_string(st.st_uid)
            + ", not by the invoking user, root or the update folder's " + "trusted owner (TrustedFolderOwner)";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by its group or by other users";
        return false;
    }
    return true;
}

// The user's working folder: reached from "/" through real folders, or links only root can
// have made (a link the user or anyone else could change could lead into another user's
// folder), and theirs or root's. Its descriptor is what the list, the installers and the
// progress file are opened beneath.
bool OpenWorkFolder(const HelperContext& context, AllowedRoot& root, std::string& reason)
{
    if (!PathComponents(context.workDir, root.given)) {
        reason = "not an absolute path without \"..\"";
        return false;
    }
    if (!OpenFolderFromRoot(context.workDir, root.fd, root.realPath, reason))
        return false;
    PathComponents(root.realPath, root.real);
    struct stat st {};
    if (fstat(root.fd.Get(), &st) != 0) {
        reason = SystemErrorText(errno);
        return false;
    }
    if (st.st_uid != context.uid && st.st_uid != 0) {
        reason = "it does not belong to the invoking user";
        return false;
    }
    return CheckWriters(st, context.uid, reason);
}

// Whether `execFile` names the hand-off list of the folder open on `workFd`: that name,
// in that very folder, reached as the folder itself is.
bool IsWorkFolderList(const std::string& execFile, int workFd)
{
    std::vector<std::string> comps;
    if (!PathComponents(execFile, comps) || comps.empty() || comps.back() != kExecUpdaterFileName)
        return false;
    UniqueFd folder;
    std::string realPath, reason;
    if (!OpenFolderFromRoot("/" + JoinFrom(comps, 0, comps.size() - 1), folder, realPath, reason))
        return false;
    struct stat a {
    }, b{};
    return fstat(folder.Get(), &a) == 0 && fstat(workFd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StartsWith(const std::vector<std::string>& comps, const std::vector<std::string>& prefix)
{
    return comps.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), comps.begin());
}

// Opens a listed installer: it must lie below one of the allowed folders and be reached
// through real folders only, and be a regular file itself (not a link to one); `root` gets
// the index of its folder. The descriptors of its folder and of the file itself are what gets
// used from here on, so nothing can be swapped between the check and the run.
bool OpenListedFile(std::vector<AllowedRoot>& roots, const std::string& file, UniqueFd& dirFd, UniqueFd& fileFd,
                    struct stat& st, std::size_t& rootIndex, std::string& reason)
{
    std::vector<std::string> comps;
    if (!PathComponents(file, comps)) {
        reason = "not an absolute path without \"..\"";
        return false;
    }
    const AllowedRoot* root = nullptr;
    std::size_t skip = 0;
    for (std::size_t i = 0; i < roots.size() && !root; ++i) {
        const AllowedRoot& r = roots[i];
        if (StartsWith(comps, r.given))
            skip = r.given.size();
        else if (StartsWith(comps, r.real))
            skip = r.real.size();
        else
            continue;
        root = &r;
        rootIndex = i;
    }
    if (!root) {
        reason = "outside the allowed folders";
        return false;
    }
    dirFd = UniqueFd(OpenBeneath(root->fd.Get(), JoinFrom(comps, skip, comps.size() - 1), O_PATH | O_DIRECTORY));
    if (dirFd.Valid())
        fileFd = UniqueFd(OpenBeneath(dirFd.Get(), comps.back(), O_PATH));
    if (!dirFd.Valid() || !fileFd.Valid()) {
        reason = OpenFailure(errno);
        return false;
    }
    if (fstat(fileFd.Get(), &st) != 0) {
        reason = SystemErrorText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    return true;
}

// Reads a small regular file below `dirFd` without following a link; false when it is absent,
// not a regular file or larger than `maxBytes`. `st` gets its status as opened.
bool ReadFileAt(int dirFd, const char* name, off_t maxBytes, std::string& content, struct stat& st, std::string& reason)
{
    content.clear();
    // Non-blocking: a FIFO under that name must not hang the helper.
    const UniqueFd fd(OpenBeneath(dirFd, name, O_RDONLY | O_NONBLOCK));
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0) {
        reason = SystemErrorText(errno);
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
            reason = SystemErrorText(errno);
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

bool ParseByteCount(std::string_view text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

bool ReadExpectedContent(const ListedEntry& entry, ExpectedContent& expected, std::string& reason)
{
    expected = ExpectedContent{};
    if (entry.sha256.empty())
        return true;
    if (!ParseSha256(entry.sha256, expected.sha256)) {
        reason = "its SHA256 value is not 64 hexadecimal digits";
        return false;
    }
    expected.hashed = true;
    if (!entry.bytes.empty()) {
        if (!ParseByteCount(entry.bytes, expected.bytes)) {
            reason = "its Bytes value is not a decimal number";
            return false;
        }
        expected.sized = true;
    }
    return true;
}

// Opens the installer `name` (checked on `checked`) below `dirFd` for reading and makes the
// private copy of what was listed from it (MakeCheckedCopy). False with the reason otherwise.
bool CheckedCopy(int dirFd, const std::string& name, const struct stat& checked, const ExpectedContent& expected,
                 MemoryCopies memory, PrivateCopy& copy, std::string& reason)
{
    const UniqueFd in(OpenBeneath(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0) {
        reason = OpenFailure(errno);
        return false;
    }
    if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
        reason = "it was replaced while it was being opened";
        return false;
    }
    return MakeCheckedCopy(in.Get(), name, expected, memory, copy, reason);
}

bool CancelRequested(int workFd)
{
    std::string content, reason;
    struct stat st {};
    return ReadFileAt(workFd, kCancelUpdateFileName, 4096, content, st, reason)
        && content.find("Cancel=1") != std::string::npos;
}

std::string EntryLabel(std::uint32_t index)
{
    return IndexedKey("entry ", index);
}

// A listed name as it can be shown on a line of text.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

std::string StripOneQuotePair(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// Whether `name` is one of the locale's variables: LANG, LANGUAGE or LC_ and capitals.
bool IsLocaleVariable(std::string_view name)
{
    if (name == "LANG" || name == "LANGUAGE")
        return true;
    if (name.size() <= 3 || name.substr(0, 3) != "LC_")
        return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// A locale value as locales are named ("ja_JP.UTF-8", "de_DE@euro", "ja:en" for LANGUAGE): a
// value with a '/' would have the C library read locale data from a file the user chose.
bool IsPlainLocaleValue(std::string_view value)
{
    return !value.empty() && value.size() <= 128 && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '-' || c == '@' || c == ':' || c == '+' || c == ',' || c == '=';
    });
}

// The environment installers get: as root acting for a user, root's own home and name, a fixed
// PATH and the locale, so nothing the user's session set (HOME with a usercustomize.py or a
// .bashrc, LD_PRELOAD, PYTHONPATH, IFS...) reaches a root process; otherwise (none) our own.
std::optional<std::vector<std::string>> InstallerEnvironment(const HelperContext& context)
{
    if (!context.elevated)
        return std::nullopt;
    return RootInstallerEnvironment();
}

// The common profile's TrustedFolderOwner, taken only from a file of root's that no one else
// may write (checked on the descriptor read): the group that may change the other settings
// must not choose whose files run as root. A setting that cannot be used is said in `warning`.
void ReadTrustedFolderOwner(const std::string& profilePath, HelperContext& context)
{
    constexpr off_t kMaxProfileBytes = 1024 * 1024;
    const UniqueFd fd(open(profilePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxProfileBytes)
        return;
    std::string content;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd.Get(), buf, sizeof buf)) > 0 && static_cast<off_t>(content.size()) <= kMaxProfileBytes)
        content.append(buf, static_cast<std::size_t>(n));
    const IniDocument profile(std::move(content));
    const auto value = profile.FindIn(profile.SectionIndex("Config"), "TrustedFolderOwner");
    if (!value || value->empty())
        return;
    const std::string name = Cp932ToUtf8(*value);
    const std::string setting = "TrustedFolderOwner=" + name + " in " + profilePath;
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        context.settingsWarning = setting + " is not used: the file "
            + (st.st_uid != 0 ? "belongs to user " + std::to_string(st.st_uid) + ", not root"
                              : "may be written by others than root");
        return;
    }
    const struct passwd* pw = getpwnam(name.c_str());
    if (!pw) {
        context.settingsWarning = setting + " is not used: no such user";
        return;
    }
    context.trustedFolderOwner = pw->pw_uid;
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
        // The home of the password entry, never one the environment names.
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
        // The password entry first; HOME only for a user without one.
        const char* home = std::getenv("HOME");
        context.home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : (home ? home : "");
        std::string root = UserAppDataRoot();
        if (root.empty()) {
            error = "no user data folder is known";
            return false;
        }
        context.workDir = root + kVendorSubPath;
        if (const char* memory = std::getenv("FRESHTRACK_ELV_MEMORY_COPIES")) {
            const std::string_view how(memory);
            context.memoryCopies = how == "refused" ? MemoryCopies::Refused
                : how == "not-executable"           ? MemoryCopies::NotExecutable
                                                    : MemoryCopies::Usable;
        }
    }
    const std::string common = CommonAppDataRoot() + kVendorSubPath + "Freshtrack.INI";
    context.rplPath = profile::GetString(common, "Config", "RPL_Path");
    context.installLock = InstallLockPath();
    ReadTrustedFolderOwner(common, context);
    return true;
}

namespace {

// What a run of the list did, for its last line.
struct RunCounts {
    std::uint32_t listed = 0;
    std::uint32_t succeeded = 0; // ran and ended with exit code 0
    std::uint32_t failed = 0;    // could not run, or ended otherwise
    std::uint32_t refused = 0;
    std::uint32_t skipped = 0; // not run: an update it requires was not installed
    bool cancelled = false;
};

// One listed installer on its way: what its checks opened and settled, which the run uses.
struct AdmittedEntry {
    std::string file;               // the listed path, in UTF-8
    std::string baseName;           // its last component, in its opened folder
    std::vector<std::string> words; // its Params, split
    UniqueFd dirFd, fileFd;
    struct stat st {};
    std::size_t root = 0; // 0: the working data folder, else the update folder
    ExpectedContent expected;
    PrivateCopy copy;
};

// Why entry `index` may not run yet: a Requires value that is no list, or a required entry that
// was not installed in this run; empty when nothing stops it.
std::string UnmetRequirement(const ListedEntry& entry, std::uint32_t index,
                             const std::vector<InstallerOutcome>& outcomes)
{
    if (entry.required.empty())
        return {};
    std::vector<std::size_t> indices;
    if (!ParseRequiredIndices(entry.required, indices))
        return "its Requires value is not a list of entries";
    for (std::size_t j : indices)
        if (j >= index || outcomes[j].result != InstallerResult::Installed)
            return "it requires " + EntryLabel(static_cast<std::uint32_t>(j)) + ", which was not installed";
    return {};
}

// The checks an entry passes before it runs, in order; the first that fails refuses it, logged
// with the reason, which is left in `reason`.
bool AdmitEntry(const HelperContext& context, std::vector<AllowedRoot>& roots, const ListedEntry& entry,
                std::uint32_t i, AdmittedEntry& admitted, HelperLog& log, std::string& reason)
{
    const std::string& file = admitted.file;
    const std::string params = Cp932ToUtf8(entry.params);
    if (!CheckListedFile(entry.file, reason) || !CheckListedFile(file, reason)) {
        log.Warning() << EntryLabel(i) << ": refusing \"" << Printable(file) << "\": " << reason;
        return false;
    }
    if (!SplitParams(params, admitted.words, reason)) {
        log.Warning() << EntryLabel(i) << ": " << file << ": " << reason;
        return false;
    }
    if (!OpenListedFile(roots, file, admitted.dirFd, admitted.fileFd, admitted.st, admitted.root, reason)) {
        log.Warning() << EntryLabel(i) << ": refusing \"" << file << "\": " << reason;
        return false;
    }
    // Only what the user, root (or in the update folder its trusted owner) put there and nobody
    // else can change runs; the descriptor checked is the one executed.
    if (admitted.root == 0 ? !CheckWriters(admitted.st, context.uid, reason)
                           : !CheckUpdateFolderWriters(admitted.st, context, reason)) {
        log.Warning() << EntryLabel(i) << ": refusing \"" << file << "\": " << reason;
        return false;
    }
    if ((admitted.st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        // Not made executable here: whoever placed it decides that.
        reason = "it is not executable";
        log.Warning() << EntryLabel(i) << ": " << file << " is not executable";
        return false;
    }
    if (!ReadExpectedContent(entry, admitted.expected, reason)) {
        log.Warning() << EntryLabel(i) << ": refusing \"" << file << "\": " << reason;
        return false;
    }
    if (admitted.root != 0 && !admitted.expected.hashed) {
        // The update folder may change after the agent's check: only the bytes it checked may run.
        reason = "no SHA256 is listed for it";
        log.Warning() << EntryLabel(i) << ": refusing \"" << file << "\": " << reason;
        return false;
    }
    if (admitted.expected.hashed
        && !CheckedCopy(admitted.dirFd.Get(), admitted.baseName, admitted.st, admitted.expected, context.memoryCopies,
                        admitted.copy, reason)) {
        log.Warning() << EntryLabel(i) << ": refusing \"" << file << "\": " << reason;
        return false;
    }
    return true;
}

// Runs an admitted entry and says how it ended: installed only with exit code 0.
InstallerOutcome RunAdmitted(AdmittedEntry& admitted, std::uint32_t i,
                             const std::optional<std::vector<std::string>>& environment, HelperLog& log)
{
    const std::string& file = admitted.file;
    std::string reason;
    // The opened file itself, or the sealed copy of what was hashed, runs in its opened folder:
    // not the path again, which could have been swapped since the check.
    SpawnRequest run;
    run.argv = {file};
    run.argv.insert(run.argv.end(), admitted.words.begin(), admitted.words.end());
    run.programFd = admitted.copy.fd.Valid() ? admitted.copy.fd.Get() : admitted.fileFd.Get();
    run.workDirFd = admitted.dirFd.Get();
    run.environment = environment;
    pid_t pid = -1;
    int status = 0;
    bool ok = false;
    // Anything but exit code 0 is a failure, said with how it ended.
    std::string failure;
    int execErr = Spawn(run, pid);
    if ((execErr == EACCES || execErr == ENOEXEC) && admitted.copy.inMemory) {
        // Memory the kernel will not run: the same bytes from a root-only folder.
        if (MoveCopyToPrivateFolder(admitted.copy, admitted.baseName, admitted.expected, reason)) {
            run.programFd = admitted.copy.fd.Get();
            execErr = Spawn(run, pid);
        } else {
            log.Warning() << EntryLabel(i) << ": " << file << ": " << reason;
        }
    }
    if (execErr != 0)
        log.Warning() << EntryLabel(i) << ": cannot run " << file << ": " << (failure = SystemErrorText(execErr));
    else if (!WaitForChild(pid, status))
        log.Warning() << EntryLabel(i) << ": " << file << " "
                      << (failure = "cannot be waited for: " + SystemErrorText(errno));
    else if (WIFSIGNALED(status))
        log.Warning() << EntryLabel(i) << ": " << file << " "
                      << (failure = "ended by signal " + std::to_string(WTERMSIG(status)));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        log.Warning() << EntryLabel(i) << ": " << file << " "
                      << (failure = "ended with exit code " + std::to_string(WEXITSTATUS(status)));
    else
        ok = true;
    if (ok)
        log.Info() << EntryLabel(i) << ": " << file << " ended with exit code 0";
    return ok ? InstallerOutcome{InstallerResult::Installed, {}} : InstallerOutcome{InstallerResult::Failed, failure};
}

// One listed entry: skipped when an entry it requires was not installed, refused when a check
// fails, else run.
InstallerOutcome RunEntry(const HelperContext& context, std::vector<AllowedRoot>& roots, const ListedEntry& entry,
                          std::uint32_t i, const std::vector<InstallerOutcome>& outcomes,
                          const std::optional<std::vector<std::string>>& environment, HelperLog& log, RunCounts& counts)
{
    AdmittedEntry admitted;
    admitted.file = Cp932ToUtf8(entry.file);
    admitted.baseName = admitted.file.substr(admitted.file.rfind('/') + 1);
    // An update whose required update was not installed in this run is not run.
    if (const std::string unmet = UnmetRequirement(entry, i, outcomes); !unmet.empty()) {
        log.Warning() << EntryLabel(i) << ": not running " << admitted.file << ": " << unmet;
        ++counts.skipped;
        return {InstallerResult::Skipped, unmet};
    }
    std::string reason;
    if (!AdmitEntry(context, roots, entry, i, admitted, log, reason)) {
        ++counts.refused;
        return {InstallerResult::Refused, reason.empty() ? "refused" : reason};
    }
    const InstallerOutcome outcome = RunAdmitted(admitted, i, environment, log);
    ++(outcome.result == InstallerResult::Installed ? counts.succeeded : counts.failed);
    return outcome;
}

int RunList(const HelperContext& context, const std::string& execFile, HelperLog& log, RunCounts& counts)
{
    std::string reason;
    if (!context.settingsWarning.empty())
        log.Warning() << context.settingsWarning;
    AllowedRoot work;
    if (!OpenWorkFolder(context, work, reason)) {
        log.Warning() << "the working data folder " << context.workDir << " cannot be used: " << reason;
        return kHelperRefused;
    }

    // The list must be the user's own hand-off file, not any file a caller names.
    if (!IsWorkFolderList(execFile, work.fd.Get())) {
        log.Warning() << "refusing \"" << execFile << "\": not the " << kExecUpdaterFileName
                      << " of the working data folder " << context.workDir;
        return kHelperRefused;
    }
    std::string content;
    struct stat listStat {};
    if (!ReadFileAt(work.fd.Get(), kExecUpdaterFileName, kMaxExecFileBytes, content, listStat, reason)) {
        log.Warning() << "cannot read " << execFile << ": " << reason;
        return kHelperRefused;
    }
    // Checked on the file as read: a list someone else wrote or could have changed is not the
    // user's request.
    if (!CheckWriters(listStat, context.uid, reason)) {
        log.Warning() << "refusing " << execFile << ": " << reason;
        return kHelperRefused;
    }
    const ExecUpdaterList list(std::move(content));
    const std::uint32_t count = list.Count();
    if (count > kMaxEntries) {
        log.Warning() << "refusing a list of " << count << " entries";
        return kHelperRefused;
    }

    std::vector<AllowedRoot> roots;
    roots.push_back(std::move(work));
    if (!context.rplPath.empty()) {
        AllowedRoot rpl;
        if (OpenAllowedRoot(context.rplPath, rpl, reason))
            roots.push_back(std::move(rpl));
        else
            log.Warning() << "the update folder " << context.rplPath << " cannot be used: " << reason;
    }
    const int workFd = roots.front().fd.Get();
    const std::optional<std::vector<std::string>> environment = InstallerEnvironment(context);

    counts.listed = count;
    bool progressWritten = true;
    // How each entry ended, reported with the count so that the agent can say it.
    std::vector<InstallerOutcome> outcomes(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (CancelRequested(workFd)) {
            log.Warning() << "cancelled before " << EntryLabel(i);
            counts.cancelled = true;
            break;
        }
        const ListedEntry entry = list.Entry(i);
        if (entry.present)
            outcomes[i] = RunEntry(context, roots, entry, i, outcomes, environment, log, counts);
        if (const int writeErr = WriteUpdateProgress(workFd, context.uid, context.gid, i + 1, outcomes);
            writeErr != 0) {
            log.Warning() << "cannot write " << kUpdateProgressFileName << ": " << SystemErrorText(writeErr);
            progressWritten = false;
        }
    }
    return progressWritten ? kHelperOk : kHelperRefused;
}

} // namespace

std::vector<std::string> RootInstallerEnvironment()
{
    std::vector<std::string> env;
    env.emplace_back(kSafePath);
    const struct passwd* self = getpwuid(geteuid());
    const bool ownHome = self && self->pw_dir && self->pw_dir[0] == '/';
    env.push_back(std::string("HOME=") + (ownHome ? self->pw_dir : "/"));
    if (self && self->pw_name) {
        env.push_back(std::string("USER=") + self->pw_name);
        env.push_back(std::string("LOGNAME=") + self->pw_name);
    }
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && IsLocaleVariable(entry.substr(0, eq))
            && IsPlainLocaleValue(entry.substr(eq + 1)))
            env.emplace_back(entry);
    }
    return env;
}

int RunUpdaterList(const HelperContext& context, const std::string& execFile, std::ostream& err)
{
    HelperLog log(err);
    const struct passwd* pw = getpwuid(context.uid);
    log.Info() << "started for user " << (pw && pw->pw_name ? pw->pw_name : "?") << " (uid " << context.uid
               << "), list " << execFile;
    // An unattended run installing meanwhile finishes its tool first: the two never overlap.
    WaitableFileLock lock(context.installLock);
    if (!context.installLock.empty() && !lock.TryLock()) {
        if (GetLastErrorRecord().code == EWOULDBLOCK)
            log.Info() << "waiting for another installation on this machine to end";
        if (!lock.Lock(nullptr, 200)) {
            std::string cause;
            FormatLastError(cause);
            log.Warning() << "cannot take the installation lock " << context.installLock << ": " << cause;
            return kHelperRefused;
        }
    }
    RunCounts counts;
    const int code = RunList(context, execFile, log, counts);
    log.Info() << "ended with exit code " << code << ": " << counts.succeeded << " of " << counts.listed
               << " installers succeeded, " << counts.failed << " failed, " << counts.refused << " refused"
               << (counts.skipped ? ", " + std::to_string(counts.skipped) + " not run for want of a required update"
                                  : "")
               << (counts.cancelled ? ", cancelled by the user" : "");
    return code;
}

int RunUpdaterHelper(const std::vector<std::string>& args, std::ostream& err)
{
    if (args.size() != 1) {
        err << "usage: freshtrack-elv \"PATH/ExecUpdater.dat\" | freshtrack-elv -config\n";
        return kHelperUsage;
    }
    // The settings mode is the program's own (it needs a display); it is never a list.
    if (args[0] == "-config") {
        HelperLog(err).Warning() << "\"-config\" is not a hand-off file";
        return kHelperUsage;
    }
    HelperContext context;
    std::string error;
    if (!ResolveHelperContext(context, error)) {
        HelperLog(err).Warning() << error;
        return kHelperRefused;
    }
    return RunUpdaterList(context, StripOneQuotePair(args[0]), err);
}

} // namespace ft
