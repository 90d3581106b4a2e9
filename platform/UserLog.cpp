/*
 * Formats tab-separated log lines with credentials stripped from URLs, and appends them to the
 * user's log. Append and AppendNoteOnce hold one process-wide mutex. Inside it, Write creates the
 * folders and takes an flock on the ".lock" companion file, waiting at most kLockTimeoutMs. It
 * then opens the log with O_APPEND, renames it to ".1" when the line would push it past the size
 * limit, and writes the line in one call. AppendNoteOnce first reads the current file under the
 * companion lock and skips lines already logged. Only the first failure's message is kept, for
 * TakeFailure.
 */
#include "platform/UserLog.h"

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ft {

namespace {

constexpr const char* kLogName = "freshtrack.log";
// Interval between tries of the companion lock; with the 5000 ms limit that allows about 1000
// tries.
constexpr int kPollMs = 5;
// A holder that never lets go must not hang the caller; a lost line is the smaller harm.
constexpr int kLockTimeoutMs = 5000;

// Writers within the process, one at a time; flock orders those of different processes.
std::mutex g_logMutex;

// Only an absolute path is accepted; an unset or relative value yields an empty string, which
// callers treat as absent.
std::string AbsoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    return (v && v[0] == '/') ? std::string(v) : std::string();
}

// Fields stay on their line and in their column.
void AppendField(std::string& line, std::string_view field)
{
    // Credentials are removed before line breaks become spaces, so the search for '@' still stops
    // at the field's own line ends.
    for (char c : RemoveUrlCredentials(field))
        line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

// Creates the missing folders of `dir` (ending with '/') private to the user. False with the
// folder that could not be made and the errno.
bool MakePrivateFolders(const std::string& dir, std::string& failedFolder, int& err)
{
    // Visits each '/' after the first character: for "/a/b/" it tries "/a", then "/a/b", and never
    // the root.
    for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        std::string prefix = dir.substr(0, pos);
        // An empty prefix or one ending in '/' comes from doubled slashes; folders that already
        // exist are left as they are.
        if (prefix.empty() || prefix.back() == '/' || IsDirectory(prefix))
            continue;
        // EEXIST counts as success, since the folder may appear between the check and mkdir.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            failedFolder = prefix;
            return false;
        }
    }
    return true;
}

// Holds an exclusive flock on PATH.lock for its own lifetime; the destructor's close releases it.
// When the lock is not taken, Error() gives the errno, or ETIMEDOUT when another holder kept it
// past the limit.
class CompanionLock {
public:
    explicit CompanionLock(const std::string& path)
    {
        const std::string lockPath = path + ".lock";
        m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            m_err = errno;
            return;
        }
        // Each retry adds kPollMs to waited whatever time actually passed, so the limit counts
        // tries rather than measured time.
        for (int waited = 0; flock(m_fd, LOCK_EX | LOCK_NB) != 0; waited += kPollMs) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockTimeoutMs) {
                // Running out of time on EWOULDBLOCK is reported as ETIMEDOUT, so a busy lock can
                // be told apart from a failure to lock.
                m_err = errno == EWOULDBLOCK ? ETIMEDOUT : errno;
                close(m_fd);
                m_fd = -1;
                return;
            }
            usleep(kPollMs * 1000);
        }
    }
    ~CompanionLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CompanionLock(const CompanionLock&) = delete;
    CompanionLock& operator=(const CompanionLock&) = delete;
    int Error() const { return m_err; }

private:
    int m_fd = -1;
    int m_err = 0;
};

int OpenForAppend(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link at the log path; mode 0600 applies only when the file is
    // created.
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

const char* LogKindName(LogKind kind)
{
    switch (kind) {
    case LogKind::Check:
        return "check";
    case LogKind::Download:
        return "download";
    case LogKind::HandOff:
        return "hand-off";
    case LogKind::Failure:
        return "failure";
    case LogKind::Note:
        return "note";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "event";
}

std::string UserLogPath()
{
    // Order of lookup: XDG_STATE_HOME, then HOME, then the password database's home folder; each
    // must be absolute to count.
    std::string root = AbsoluteEnv("XDG_STATE_HOME");
    if (root.empty()) {
        std::string home = AbsoluteEnv("HOME");
        if (home.empty()) {
            if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
                home = pw->pw_dir;
        }
        if (home.empty())
            return {};
        // For example, HOME=/home/u gives /home/u/.local/state.
        root = WithTrailingSlash(home) + ".local/state";
    }
    return WithTrailingSlash(root) + kVendorSubPath + kLogName;
}

std::string RemoveUrlCredentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        const std::size_t authority = scheme + 3;
        out.append(text.substr(pos, authority - pos));
        // A password written unescaped may hold '/', '#', '?', blanks and '@', so the user
        // information runs to the last '@' before the line or the next URL ends. An '@' later in
        // a path makes more vanish than needed; that is the safe side of the doubt.
        std::size_t end = std::min(text.find_first_of("\r\n", authority), text.find("://", authority));
        if (end == std::string_view::npos)
            end = text.size();
        std::size_t at = text.substr(authority, end - authority).rfind('@');
        // Without an '@', the authority is kept and scanning resumes right after "://".
        pos = at == std::string_view::npos ? authority : authority + at + 1;
    }
}

std::string FormatUserLogLine(LogKind kind, std::string_view tool, std::string_view object, std::string_view outcome)
{
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[40];
    // %z yields +hhmm, e.g. "+0900", which the insertion below turns into "+09:00". When strftime
    // fails, n is 0 and the stamp stays empty.
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string line(stamp, n);
    // ISO 8601's extended form writes the offset as +hh:mm.
    if (line.size() >= 5)
        line.insert(line.size() - 2, ":");
    line += '\t';
    line += LogKindName(kind);
    line += '\t';
    AppendField(line, tool);
    line += '\t';
    AppendField(line, object);
    line += '\t';
    AppendField(line, outcome);
    line += '\n';
    return line;
}

UserLog::UserLog(std::string path, std::uint64_t maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

bool UserLog::Append(LogKind kind, std::string_view tool, std::string_view object, std::string_view outcome)
{
    // Formatting happens before the mutex is taken, so only the file work is serialized.
    const std::string line = FormatUserLogLine(kind, tool, object, outcome);
    std::lock_guard lock(g_logMutex);
    int err = 0;
    if (Write(line, err))
        return true;
    SetLastSystemError(err);
    return false;
}

bool UserLog::AppendNoteOnce(std::string_view object, std::string_view outcome)
{
    // The line as it would be written, from its kind to its object: the time before it varies.
    const std::string line = FormatUserLogLine(LogKind::Note, {}, object, outcome);
    std::size_t end = line.find('\t');
    const std::size_t start = end;
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = line.find('\t', end + 1);
    // Ending the key with the tab after the object keeps a note about "/a" from matching one about
    // "/ab".
    const std::string key = line.substr(start, end - start + 1); // "\tnote\t\tOBJECT\t"
    std::lock_guard lock(g_logMutex);
    if (!m_path.empty()) {
        // Excludes writers using the same companion lock while the file is read. The lock is
        // released at the end of this block, before Write takes it again.
        CompanionLock held(m_path);
        const int fd = held.Error() == 0 ? open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
        if (fd >= 0) {
            std::string text;
            char buf[65536];
            ssize_t n = 0;
            // Reads until end of file, a read error, or about m_maxBytes plus one buffer, retrying
            // on EINTR. Only the current file is searched, not ".1".
            while (text.size() <= m_maxBytes && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
                if (n > 0)
                    text.append(buf, static_cast<std::size_t>(n));
            close(fd);
            // Opening or locking failures skip the check and fall through to a normal write.
            if (text.find(key) != std::string::npos)
                return true;
        }
    }
    int err = 0;
    if (Write(line, err))
        return true;
    SetLastSystemError(err);
    return false;
}

bool UserLog::Write(const std::string& line, int& err)
{
    // m_failed is never cleared, so after the first failure later ones set err but never a new
    // message.
    auto fail = [&](int code, const std::string& cause) {
        err = code;
        if (!m_failed) {
            m_failed = true;
            m_failure =
                "cannot write the log " + (m_path.empty() ? std::string("(no home folder)") : m_path) + ": " + cause;
        }
        return false;
    };
    if (m_path.empty())
        return fail(ENOENT, "no home folder is known");
    std::string folder;
    // Folders are made before locking because the ".lock" file lives in the same folder.
    if (!MakePrivateFolders(FolderOf(m_path), folder, err))
        return fail(err, "cannot create the folder " + folder + ": " + SystemErrorText(err));
    CompanionLock held(m_path);
    if (held.Error() != 0)
        return fail(held.Error(), "cannot lock " + m_path + ".lock: " + SystemErrorText(held.Error()));
    int fd = OpenForAppend(m_path);
    if (fd < 0)
        return fail(errno, SystemErrorText(errno));
    struct stat st {};
    // With the 1 MiB default, a 1048500-byte file and an 80-byte line total 1048580, so the file
    // is rotated. An empty file takes any line, even one over the limit, and a failed fstat skips
    // rotation.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > m_maxBytes) {
        close(fd);
        const std::string older = m_path + ".1";
        // rename replaces an older ".1"; it happens under the companion lock, so writers using
        // that lock are not appending to the file being moved.
        if (rename(m_path.c_str(), older.c_str()) != 0)
            return fail(errno, "cannot rename it to " + older + ": " + SystemErrorText(errno));
        fd = OpenForAppend(m_path);
        if (fd < 0)
            return fail(errno, SystemErrorText(errno));
    }
    // One write per line: with O_APPEND each lands whole at the end.
    bool written = WriteAll(fd, line);
    // errno is saved before close, which may change it.
    int writeErr = errno;
    close(fd);
    if (!written)
        return fail(writeErr, SystemErrorText(writeErr));
    return true;
}

std::string UserLog::TakeFailure()
{
    // The mutex is needed because Write sets m_failure while holding it.
    std::lock_guard lock(g_logMutex);
    return std::exchange(m_failure, std::string());
}

} // namespace ft
