#include "platform/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ft {

namespace {

std::vector<char*> PointerArray(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts)
        out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// The child changes folder before it executes, so a relative program path is made absolute
// first or it would be looked up from the new folder.
std::string AbsoluteProgram(const std::string& program)
{
    if (program.empty() || program.front() == '/')
        return program;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return program;
    std::string dir(cwd);
    if (dir.back() != '/')
        dir += '/';
    return dir + program;
}

// How far the child looks for descriptors where the kernel cannot mark them all at once.
int DescriptorLimit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65536;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// In the child: every descriptor from 3 on is closed by the exec (the error pipe still works
// until then), except `keep` and `kept`.
void CloseOnExecFrom3(int limit, int keep, const std::vector<int>& kept)
{
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < limit; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (keep >= 0)
        fcntl(keep, F_SETFD, 0);
    for (int fd : kept)
        if (fd >= 0)
            fcntl(fd, F_SETFD, 0);
}

// In the child, async-signal-safe calls only: the start-up state, then the exec. Answers the
// errno of what failed.
int ExecInChild(const SpawnRequest& request, const std::string& program, char* const* argv, char* const* envp,
                int descriptorLimit)
{
    // Signals the caller ignores or blocks (a GUI toolkit ignores SIGPIPE, threads block
    // signals) would otherwise stay so in the program.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (request.workDirFd >= 0 ? fchdir(request.workDirFd) != 0
                               : !request.workDir.empty() && chdir(request.workDir.c_str()) != 0)
        return errno;
    CloseOnExecFrom3(descriptorLimit, request.programFd, request.keepDescriptors);
    if (request.programFd >= 0)
        fexecve(request.programFd, argv, envp);
    else
        execve(program.c_str(), argv, envp);
    return errno;
}

} // namespace

int Spawn(const SpawnRequest& request, pid_t& pid)
{
    pid = -1;
    if (request.argv.empty() || (request.programFd < 0 && request.program.empty()))
        return ENOENT;
    // Everything the child needs is made before the fork: it may not allocate.
    const std::vector<char*> argv = PointerArray(request.argv);
    const std::vector<char*> environment =
        request.environment ? PointerArray(*request.environment) : std::vector<char*>();
    char* const* envp = request.environment ? environment.data() : environ;
    const bool changesFolder = request.workDirFd >= 0 || !request.workDir.empty();
    const std::string program = changesFolder ? AbsoluteProgram(request.program) : request.program;
    const int descriptorLimit = DescriptorLimit();

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return errno;
    // No handler of ours may run in the child before its dispositions are reset.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // _Fork runs no library's fork handlers: the child of a threaded process only execs.
    const pid_t child = _Fork();
    if (child == 0) {
        int err = ExecInChild(request, program, argv.data(), envp, descriptorLimit);
        ssize_t ignored = write(pipeFds[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    const int forkErr = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        return forkErr;
    }
    int childErr = 0;
    ssize_t got;
    do {
        got = read(pipeFds[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        int status = 0;
        WaitForChild(child, status);
        return childErr;
    }
    pid = child;
    return 0;
}

bool WaitForChild(pid_t pid, int& status)
{
    for (;;) {
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

} // namespace ft
