/*
 * Installs due updates without a user. RunUnattendedInstall takes the given tools or every
 * registered one, holds all of them during the quiet hours, and otherwise gives each tool to a
 * ToolRun. ToolRun checks the tool's policy and trusted keys, checks for updates, and downloads
 * and verifies each signed item. Only then does it take the installation lock and run the
 * installers one by one from verified copies under a time limit. Every decision reaches the say
 * callback as an UnattendedLine, and the result is false when any line is failed or refused.
 */
#include "install/UnattendedInstall.h"

#include "catalogue/Policy.h"
#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateItem.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "install/InstallLock.h"
#include "install/InstallerProcess.h"
#include "install/UpdaterHelper.h"
#include "install/UpdaterHelperCopy.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Spawn.h"
#include "platform/UserLog.h"
#include "platform/WaitableFileLock.h"
#include "transfer/ErrorText.h"
#include "transfer/FileDigest.h"
#include "transfer/InstallerDownload.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ft {

namespace {

constexpr const char* kDefaultCache = "/var/cache/freshtrack/";
// Used when the configured timeout is 0 or above 2147483647; 3600 s is one hour.
constexpr std::uint32_t kDefaultTimeoutSeconds = 3600;
// How long an installer past its time has to end after SIGTERM before it is killed.
constexpr int kTermGraceSeconds = 10;

std::string ErrnoText(int code)
{
    const char* text = strerrordesc_np(code);
    // strerrordesc_np gives null for an unknown code, which then shows as "error N".
    return text ? text : "error " + std::to_string(code);
}

// Only root may reach into the folder whose installers run as root.
bool CheckCacheFolder(const std::string& folder, std::string& error)
{
    struct stat st {};
    // lstat judges a symbolic link itself, so a link in place of the folder is refused as not a
    // folder.
    if (lstat(folder.c_str(), &st) != 0) {
        error = "cannot use the cache folder " + folder + ": " + ErrnoText(errno);
        return false;
    }
    // Only the first problem is reported. The mode text takes each octal digit from three bits, so
    // mode 0750 reads "(mode 750)". The error must be empty on entry, since any earlier text makes
    // the check fail.
    if (!S_ISDIR(st.st_mode))
        error = "cannot use the cache folder " + folder + ": it is not a folder";
    else if (st.st_uid != 0)
        error = "cannot use the cache folder " + folder + ": it is not root's";
    else if ((st.st_mode & 077) != 0)
        error = "cannot use the cache folder " + folder + ": others than root may enter it (mode "
            + std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7)
            + std::to_string(st.st_mode & 7) + ")";
    return error.empty();
}

// Waits for the installer for at most `seconds`; one that runs longer is asked to end, then
// killed. The text says how it ended when that was not exit code 0.
bool WaitWithin(pid_t pid, std::uint32_t seconds, std::string& failure)
{
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps changes of the system time from shortening or stretching the limit.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    bool timedOut = false;
    for (;;) {
        // Polls with WNOHANG every 50 ms so the deadline can be checked; 0 means the child is
        // still running.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // EINTR only retries. Any other error, such as ECHILD, gives up without signalling the
        // process.
        if (r < 0 && errno != EINTR) {
            failure = "cannot be waited for: " + ErrnoText(errno);
            return false;
        }
        const auto now = Clock::now();
        // SIGTERM is sent once at the deadline. From 10 s later, SIGKILL is sent again on every
        // poll until the wait reports the end.
        if (!timedOut && now >= deadline) {
            timedOut = true;
            kill(pid, SIGTERM);
        } else if (timedOut && now >= deadline + std::chrono::seconds(kTermGraceSeconds)) {
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A run that timed out counts as failed whatever status it ended with.
    if (timedOut) {
        failure = "did not end within " + std::to_string(seconds) + " s (UnattendedInstallerTimeout) and was ended";
        return false;
    }
    if (WIFSIGNALED(status)) {
        failure = "ended by signal " + std::to_string(WTERMSIG(status));
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        failure = "ended with exit code " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    return true;
}

// Runs the verified installer of `item` from a sealed copy of the bytes whose hash and size
// are the signed ones: what was checked is what runs, whatever happens to the file meanwhile.
bool RunVerifiedInstaller(CFreshtrackApp& app, CUpdateItem& item, std::string& failure)
{
    const std::string path = item.GetLocalPath(app);
    ExpectedContent expected;
    expected.hashed = ParseSha256(item.GetSha256(), expected.sha256);
    expected.sized = item.HasBytes();
    expected.bytes = item.GetBytes();
    // Both the hash and the byte count must be known; ParseSha256 reports whether the text parsed.
    if (!expected.hashed || !expected.sized) {
        failure = "the item gives no SHA256 and Bytes";
        return false;
    }
    std::vector<std::string> words;
    if (!SplitParams(item.GetParams(), words, failure))
        return false;
    // O_NOFOLLOW refuses a link in place of the installer. O_NONBLOCK keeps the open from hanging
    // on a FIFO, which the S_ISREG check then refuses.
    const UniqueFd in(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0) {
        failure = "cannot open " + path + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = path + " is not a regular file";
        return false;
    }
    PrivateCopy copy;
    // This is the part after the last slash. With no slash, rfind gives npos, and npos + 1 wraps
    // to 0, which keeps the whole path.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!MakeCheckedCopy(in.Get(), name, expected, MemoryCopies::Usable, copy, failure)) {
        failure = "refusing " + path + ": " + failure;
        return false;
    }
    SpawnRequest run;
    // argv[0] stays the installer's own path, while the program actually run is the sealed copy
    // given by descriptor.
    run.argv = {path};
    run.argv.insert(run.argv.end(), words.begin(), words.end());
    run.programFd = copy.fd.Get();
    run.workDir = FolderOf(path);
    run.environment = RootInstallerEnvironment();
    pid_t pid = -1;
    int execErr = Spawn(run, pid);
    // Only an in-memory copy gets a second try; EACCES or ENOEXEC from a file copy is final.
    if ((execErr == EACCES || execErr == ENOEXEC) && copy.inMemory) {
        // Memory the kernel will not run: the same bytes from a root-only folder.
        if (!MoveCopyToPrivateFolder(copy, name, expected, failure))
            return false;
        run.programFd = copy.fd.Get();
        execErr = Spawn(run, pid);
    }
    if (execErr != 0) {
        failure = "cannot run " + path + ": " + ErrnoText(execErr);
        return false;
    }
    return WaitWithin(pid, UnattendedInstallerTimeout(app), failure);
}

class ToolRun {
public:
    ToolRun(CFreshtrackApp& app, const std::string& key, UserLog& log,
            const std::function<void(const UnattendedLine&)>& say)
        : m_app(app), m_transfers(app), m_key(key), m_log(log), m_say(say)
    {
    }

    // False when anything failed or was refused.
    bool Run(const CRegisteredApp& record)
    {
        // A record without a name is shown by its key.
        const std::string tool = record.GetName().empty() ? m_key : record.GetName();
        const ToolPolicy policy = ReadPolicy(m_app.GetCommonIni(), record.GetRplId());
        // Policy problems are logged against the common ini but do not stop the tool.
        for (const std::string& problem : policy.problems)
            m_log.Append(LogKind::Failure, tool, m_app.GetCommonIni(), problem);
        // A hold is reported but is no failure: the tool's run returns true.
        if (!policy.Unattended()) {
            Say(UnattendedLine::Outcome::Held, {},
                policy.unattended ? "Unattended=0 " + policy.unattended->Source()
                                  : "Unattended=1 is not set for this tool");
            return true;
        }
        // Only the exact text False switches updates off.
        if (record.GetUpdatesEnable() == "False") {
            Say(UnattendedLine::Outcome::Held, {},
                "updates are switched off for this application (UpdatesEnable=False)");
            return true;
        }
        // Nothing unsigned ever runs unattended: its maker's signature is what vouches for it.
        std::vector<MinisignPublicKey> keys;
        std::string error;
        // Failing to read the keys fails the tool, and having none refuses it; either way nothing
        // is checked or downloaded.
        if (!TrustedKeysFor(m_app.Folders(), m_key, keys, error))
            return Say(UnattendedLine::Outcome::Failed, {}, error);
        if (keys.empty())
            return Say(
                UnattendedLine::Outcome::Refused, {},
                "the tool has no trusted key, so its updates are not signed; nothing unsigned is installed unattended");

        UpdateItemList items;
        std::vector<SectionVerdict> verdicts;
        CheckOutcome outcome;
        std::string message;
        CheckApplication(m_transfers, m_key, &items, &message, &verdicts, &outcome, &m_log);
        // A failed check ends the tool, with credentials stripped from any URL in the text.
        if (outcome.failed)
            return Say(UnattendedLine::Outcome::Failed, {}, RemoveUrlCredentials(outcome.failure));
        bool ok = true;
        // Verdicts only add lines: a policy hold keeps ok, while a versioned section without a
        // hash is refused and makes ok false. The items themselves are screened again below.
        for (const SectionVerdict& v : verdicts) {
            if (!v.policyHold.empty())
                Say(UnattendedLine::Outcome::Held, v.section, "policy: " + v.policyHold);
            else if (v.hasVersion && v.decision.verdict == ItemVerdict::HashMissing)
                ok = Say(UnattendedLine::Outcome::Refused, v.section, "the item gives no SHA256 and Bytes") && ok;
        }
        // Downloads first, so that the lock is held only while installers run.
        std::vector<CUpdateItem*> ready;
        for (const auto& item : items) {
            // An item must come from the signed file with both a hash and a size. Refused and
            // failed items are reported and skipped, and the rest are kept in order.
            if (!item->IsFromSignedFile() || !item->HasSha256() || !item->HasBytes()) {
                ok = Say(UnattendedLine::Outcome::Refused, item->GetSection(), "the item gives no SHA256 and Bytes")
                    && ok;
                continue;
            }
            std::string failure;
            if (!DownloadAndVerify(m_transfers, *item, failure)) {
                ok = Say(UnattendedLine::Outcome::Failed, item->GetSection(), RemoveUrlCredentials(failure)) && ok;
                continue;
            }
            ready.push_back(item.get());
        }
        // m_lines counts every line said so far, held and refused ones included, so "nothing is
        // due" appears only when the tool said nothing else.
        if (ready.empty()) {
            // Every tool gets its line: one with nothing due says so.
            if (m_lines == 0)
                Say(UnattendedLine::Outcome::Current, {}, "nothing is due");
            return ok;
        }
        WaitableFileLock lock(InstallLockPath());
        // If the lock cannot be taken, each ready item gets its own failed line with the system's
        // last error, and the tool fails.
        if (!lock.Lock(nullptr, 200)) {
            std::string cause;
            FormatLastError(cause);
            for (CUpdateItem* item : ready)
                Say(UnattendedLine::Outcome::Failed, item->GetSection(),
                    "cannot take the installation lock " + lock.Path() + ": " + cause);
            return false;
        }
        // Installers run in download order while the lock is held; one failing does not stop the
        // rest.
        for (CUpdateItem* item : ready) {
            std::string failure;
            if (RunVerifiedInstaller(m_app, *item, failure))
                Say(UnattendedLine::Outcome::Installed, item->GetSection(),
                    item->GetName().empty() ? item->GetVersion() : item->GetName());
            else
                ok = Say(UnattendedLine::Outcome::Failed, item->GetSection(), failure) && ok;
        }
        return ok;
    }

private:
    // False for a line that fails the run.
    bool Say(UnattendedLine::Outcome outcome, const std::string& section, const std::string& text)
    {
        ++m_lines;
        m_say(UnattendedLine{outcome, m_key, section, text});
        // Installed, held and current keep the run good; failed and refused make it fail.
        return outcome == UnattendedLine::Outcome::Installed || outcome == UnattendedLine::Outcome::Held
            || outcome == UnattendedLine::Outcome::Current;
    }

    CFreshtrackApp& m_app;
    TransferContext m_transfers;
    const std::string& m_key;
    UserLog& m_log;
    // m_key and m_say are references, so a ToolRun must not outlive the key and the callback it
    // was built with; RunUnattendedInstall builds one per tool and drops it at once.
    const std::function<void(const UnattendedLine&)>& m_say;
    int m_lines = 0;
};

} // namespace

std::string UnattendedLine::Format() const
{
    static const char* const kNames[] = {"installed", "failed", "held", "refused", "current"};
    // kNames is indexed by the outcome's value, so its order must follow the enumerators'. The
    // line is tab-separated: outcome, key, section, text.
    return std::string(kNames[static_cast<int>(outcome)]) + "\t" + key + "\t" + section + "\t" + text;
}

std::uint32_t UnattendedInstallerTimeout(const CFreshtrackApp& app)
{
    const std::uint32_t seconds = app.GetCommonInt("Config", "UnattendedInstallerTimeout", 0);
    // Unset, zero and values above 2147483647 all fall back to one hour, so 7200 stays 7200 and 0
    // becomes 3600.
    return seconds == 0 || seconds > 2147483647u ? kDefaultTimeoutSeconds : seconds;
}

bool PrepareUnattendedCache(std::string& folder, std::string& error)
{
    // A non-empty FRESHTRACK_UNATTENDED_CACHE is used as given and never created. Only the default
    // folder is made, with mode 0700, and one that already exists is accepted.
    if (const char* other = std::getenv("FRESHTRACK_UNATTENDED_CACHE"); other && *other) {
        folder = other;
    } else {
        folder = kDefaultCache;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the cache folder " + folder + ": " + ErrnoText(errno);
            return false;
        }
    }
    // The folder is non-empty on both paths, so back() is valid; the slash lets file names be
    // appended.
    if (folder.back() != '/')
        folder += '/';
    // The root-only checks apply to the override as well as to the default.
    return CheckCacheFolder(folder, error);
}

bool RunUnattendedInstall(CFreshtrackApp& app, const std::vector<std::string>& keys, UserLog& log,
                          const std::function<void(const UnattendedLine&)>& say)
{
    auto apps = app.GetAppList(false);
    std::vector<std::string> tools = keys;
    // With no keys given, every section of the application list is a tool. With no list either,
    // nothing runs and the result is true.
    if (tools.empty() && apps)
        tools = apps->GetSectionNames();
    // Inside the quiet hours nothing starts, for any tool.
    const ToolPolicy common = ReadPolicy(app.GetCommonIni(), {});
    // Quiet hours come from the common policy alone, read with no tool id, and every tool is
    // reported held.
    if (InQuietHours(common, app.Now())) {
        for (const std::string& key : tools)
            say(UnattendedLine{UnattendedLine::Outcome::Held, key, {}, "quiet hours " + common.quietHours->Source()});
        return true;
    }
    bool ok = true;
    for (const std::string& key : tools) {
        CRegisteredApp record;
        // Without an application list, every named key fails here.
        if (!apps || !apps->LoadApp(key, &record)) {
            say(UnattendedLine{UnattendedLine::Outcome::Failed,
                               key,
                               {},
                               "not a registered application (no section with a Version in FRC.DAT)"});
            ok = false;
            continue;
        }
        // ok stays on the right so every tool still runs after one has failed.
        ok = ToolRun(app, key, log, say).Run(record) && ok;
    }
    return ok;
}

} // namespace ft
