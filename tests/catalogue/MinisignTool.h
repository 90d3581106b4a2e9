#pragma once
// The real minisign program, run by tests to make key pairs (without a password) and signatures.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ft::test {

// Runs minisign with `args`, its output discarded; true when it exits with 0.
inline bool RunMinisign(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string program = "minisign";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The trusted comment's "expires:" field for `days` days from now, in UTC. Signatures may not be
// valid for long (MaxSignatureDays, 400 days by default), so fixtures sign for a short while.
inline std::string ExpiresInDays(int days)
{
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    struct tm tm {};
    gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string("expires:") + text;
}

// A key pair in `dir`: NAME.pub and NAME.key.
struct MinisignKeyPair {
    std::string publicPath, secretPath;
    std::string PublicFile() const { return ReadFile(publicPath); }
    // The base64 line alone, as the settings list keys.
    std::string PublicLine() const
    {
        const std::string text = PublicFile();
        const std::size_t start = text.find('\n') + 1;
        return text.substr(start, text.find('\n', start) - start);
    }
};

inline MinisignKeyPair MakeMinisignKeys(const TempDir& dir, const std::string& name)
{
    MinisignKeyPair keys{dir / (name + ".pub"), dir / (name + ".key")};
    EXPECT_TRUE(RunMinisign({"-G", "-W", "-p", keys.publicPath, "-s", keys.secretPath}))
        << "minisign must be installed (scripts/install-deps.sh)";
    return keys;
}

// Signs `file` with `trustedComment`; `legacy` makes the "Ed" form over the whole file instead of
// the prehashed "ED". Returns the signature file's text.
inline std::string MinisignSign(const MinisignKeyPair& keys, const std::string& file, const std::string& trustedComment,
                                bool legacy = false)
{
    const std::string sig = file + ".minisig";
    std::vector<std::string> args = {"-S", "-s", keys.secretPath, "-m", file, "-x", sig, "-t", trustedComment};
    if (legacy)
        args.push_back("-l");
    EXPECT_TRUE(RunMinisign(args)) << "minisign could not sign " << file;
    return ReadFile(sig);
}

} // namespace ft::test
