#include "install/ElevatedLaunch.h"

#include "install/InstallerProcess.h"
#include "platform/Folders.h"
#include "platform/LastError.h"
#include "platform/Spawn.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

constexpr const char* kHelperName = "freshtrack-elv";

// pkexec's own exit codes when it did not run the program.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// A file that exists and that this process could execute. pkexec would report a missing
// helper only through its exit code, so it is checked before the prompt appears.
int CheckExecutable(const std::string& path)
{
    struct stat st {};
    if (path.empty() || path.front() != '/')
        return ENOENT;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

} // namespace

std::string HelperPath()
{
    std::string dir = ExecutableDir();
    return dir.empty() ? std::string() : dir + kHelperName;
}

namespace detail {

HelperLaunch DefaultHelperLaunch()
{
    HelperLaunch how;
    how.helper = HelperPath();
    how.direct = geteuid() == 0;
    return how;
}

bool LaunchHelper(const HelperLaunch& how, const std::string& parameters, bool wait, ElevatedProcess* process)
{
    std::vector<std::string> words;
    std::string error;
    if (!SplitParams(parameters, words, error)) {
        SetLastSystemError(EINVAL);
        return false;
    }
    if (int err = CheckExecutable(how.helper); err != 0) {
        SetLastSystemError(err);
        return false;
    }
    std::string program = how.direct ? how.helper : how.pkexec;
    std::vector<std::string> argv{program};
    if (!how.direct) {
        // pkexec needs the absolute helper path; it runs nothing through a shell.
        if (int err = CheckExecutable(how.pkexec); err != 0) {
            SetLastSystemError(err);
            return false;
        }
        argv.push_back(how.helper);
    }
    argv.insert(argv.end(), words.begin(), words.end());
    SpawnRequest run;
    run.argv = std::move(argv);
    run.program = program;
    pid_t pid = -1;
    if (int err = Spawn(run, pid); err != 0) {
        SetLastSystemError(err);
        return false;
    }
    if (!wait) {
        if (process) {
            process->pid = pid;
            process->throughPkexec = !how.direct;
        }
        return true;
    }
    int status = 0;
    if (!WaitForChild(pid, status)) {
        SetLastSystemError(errno);
        return false;
    }
    if (process)
        process->pid = -1;
    // Only pkexec's own codes mean the helper never ran.
    if (!how.direct && WIFEXITED(status)) {
        if (WEXITSTATUS(status) == kPkexecDismissed) {
            SetLastSystemError(ECANCELED);
            return false;
        }
        if (WEXITSTATUS(status) == kPkexecNotAuthorised) {
            SetLastSystemError(EACCES);
            return false;
        }
    }
    return true;
}

} // namespace detail

bool LaunchElevatedHelper(const std::string& parameters, bool wait, ElevatedProcess* process)
{
    return detail::LaunchHelper(detail::DefaultHelperLaunch(), parameters, wait, process);
}

bool ElevatedProcessEnded(ElevatedProcess& process, int& status)
{
    if (process.pid <= 0)
        return true;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(process.pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r == process.pid)
        status = st;
    // Reaped now, or by someone else already (ECHILD): either way it no longer runs.
    process.pid = -1;
    return true;
}

} // namespace ft
