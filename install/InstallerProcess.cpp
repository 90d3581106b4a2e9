#include "install/InstallerProcess.h"

#include "platform/LastError.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ft {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Characters a backslash escapes inside double quotes; before anything else it stays.
bool EscapableInDoubleQuotes(char c)
{
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

std::string FolderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// posix_spawn changes directory before it executes, so a relative program path must be made
// absolute first or it would be looked up from the new directory.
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

} // namespace

bool SplitParams(const std::string& params, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    error.clear();
    std::string word;
    bool inWord = false;
    const std::size_t n = params.size();
    for (std::size_t i = 0; i < n; ++i) {
        char c = params[i];
        if (IsBlank(c)) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            auto close = params.find('\'', i + 1);
            if (close == std::string::npos) {
                error = "unbalanced single quote in the parameters";
                words.clear();
                return false;
            }
            word.append(params, i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < n && params[j] != '"'; ++j) {
                if (params[j] == '\\' && j + 1 < n && EscapableInDoubleQuotes(params[j + 1])) {
                    ++j;
                    if (params[j] != '\n') // backslash-newline joins lines
                        word += params[j];
                } else {
                    word += params[j];
                }
            }
            if (j >= n) {
                error = "unbalanced double quote in the parameters";
                words.clear();
                return false;
            }
            inWord = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= n) {
                // A trailing backslash escapes nothing and stays, as in a shell.
                word += c;
                inWord = true;
            } else if (params[i + 1] == '\n') {
                ++i;
            } else {
                word += params[++i];
                inWord = true;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

int SpawnProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& workDir,
                 char* const envp[], pid_t& pid)
{
    pid = -1;
    if (program.empty() || argv.empty())
        return ENOENT;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int err = posix_spawn_file_actions_init(&actions);
    if (err != 0)
        return err;
    err = posix_spawnattr_init(&attr);
    if (err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    // The child starts clean: signals the caller ignores or blocks (a GUI toolkit ignores
    // SIGPIPE, threads block signals) would otherwise stay so in the installer.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (err == 0)
        err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0)
        err = posix_spawnattr_setsigdefault(&attr, &all);
    if (err == 0)
        err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (err == 0 && !workDir.empty())
        err = posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // The installer gets no descriptor of ours (locks, sockets) beyond the standard three.
    if (err == 0)
        err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string exe = workDir.empty() ? program : AbsoluteProgram(program);
    if (err == 0)
        err = posix_spawn(&pid, exe.c_str(), &actions, &attr, args.data(), envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        pid = -1;
    return err;
}

bool WaitForChild(pid_t pid, int& status)
{
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool RunInstallerAndWait(const std::string& path, const std::string& params, int& exitStatus)
{
    exitStatus = 0;
    std::vector<std::string> argv{path};
    std::vector<std::string> words;
    std::string error;
    if (!SplitParams(params, words, error)) {
        SetLastSystemError(EINVAL);
        return false;
    }
    argv.insert(argv.end(), words.begin(), words.end());
    pid_t pid = -1;
    if (int err = SpawnProgram(path, argv, FolderOf(path), environ, pid); err != 0) {
        SetLastSystemError(err);
        return false;
    }
    if (!WaitForChild(pid, exitStatus))
        exitStatus = -1;
    return true;
}

} // namespace ft
