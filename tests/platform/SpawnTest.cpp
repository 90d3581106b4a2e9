// Starting programs: never through a shell, in the folder and with the environment asked for,
// clean of the caller's signal state and descriptors, failures in the child reported back.
#include "platform/Spawn.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

void WriteScript(const std::string& path, const std::string& body, mode_t mode = 0755)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Runs the request to its end; the exit code, or -1 when it did not exit normally.
int RunToEnd(const SpawnRequest& run)
{
    pid_t pid = -1;
    int status = 0;
    if (Spawn(run, pid) != 0 || !WaitForChild(pid, status) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Spawn, ArgumentsReachTheProgramAsTheyAreInItsFolderWithItsEnvironment)
{
    TempDir dir;
    const std::string record = dir / "record";
    WriteScript(dir / "bin/tool.sh",
                "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; "
                "printf ' %s %s %s\\n' \"${FT_A-unset}\" \"${HOME-unset}\" \"$(pwd -P)\"; } > '"
                    + record + "'\nexit 4\n");
    fs::create_directories(dir / "work");
    SpawnRequest run;
    run.program = dir / "bin/tool.sh";
    run.argv = {run.program, "two words", "$HOME", ";", "`id`", ""};
    run.workDir = dir / "work";
    run.environment = std::vector<std::string>{"FT_A=1", "PATH=/usr/bin:/bin"};
    EXPECT_EQ(RunToEnd(run), 4);
    EXPECT_EQ(ReadFile(record), "[two words][$HOME][;][`id`][] 1 unset " + fs::canonical(dir / "work").string() + "\n");
}

TEST(Spawn, TheOpenedFileRunsInTheOpenedFolderWhateverTheNamesSayNow)
{
    TempDir dir;
    const std::string record = dir / "record";
    WriteScript(dir / "pkg/setup.sh", "printf 'opened %s\\n' \"$(pwd -P)\" > '" + record + "'\n");
    WriteScript(dir / "other.sh", "printf 'swapped\\n' > '" + record + "'\n");
    const UniqueFd file(open((dir / "pkg/setup.sh").c_str(), O_PATH | O_CLOEXEC));
    const UniqueFd folder(open((dir / "pkg").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(file.Valid() && folder.Valid());
    // Another file takes the name, and the folder's name goes elsewhere.
    fs::rename(dir / "other.sh", dir / "pkg/setup.sh");
    fs::rename(dir / "pkg", dir / "moved");
    SpawnRequest run;
    run.argv = {"setup.sh"};
    run.programFd = file.Get();
    run.workDirFd = folder.Get();
    EXPECT_EQ(RunToEnd(run), 0);
    EXPECT_EQ(ReadFile(record), "opened " + fs::canonical(dir / "moved").string() + "\n");
}

TEST(Spawn, TheChildStartsWithoutTheCallersSignalStateAndDescriptors)
{
    TempDir dir;
    const std::string record = dir / "record";
    const std::string fdRecord = dir / "fd-record";
    // The state is read by the program the script becomes (exec, no fork): a shell blocks every
    // signal for a moment while it forks, which a child reading the shell's status could see.
    WriteScript(dir / "state.sh",
                "if [ -e /proc/$$/fd/40 ]; then echo 'fd 40 open'; else echo 'fd 40 closed'; fi > '" + fdRecord
                    + "'\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + record + "'\n");
    // A descriptor without close-on-exec, an ignored and a blocked signal, as a GUI program
    // or its threads may have them.
    const UniqueFd plain(open((dir / "state.sh").c_str(), O_RDONLY));
    ASSERT_TRUE(plain.Valid());
    const UniqueFd inherited(fcntl(plain.Get(), F_DUPFD, 40));
    ASSERT_EQ(inherited.Get(), 40);
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &before), 0);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);

    SpawnRequest run;
    run.program = dir / "state.sh";
    run.argv = {run.program};
    const int code = RunToEnd(run);

    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(record) + ReadFile(fdRecord),
              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nfd 40 closed\n");
}

TEST(Spawn, FailuresInTheChildComeBackAsTheirErrno)
{
    TempDir dir;
    const std::string record = dir / "record";
    WriteScript(dir / "ok.sh", "echo ran >> '" + record + "'\n");
    WriteScript(dir / "plain.sh", "echo ran >> '" + record + "'\n", 0644);
    const UniqueFd plainFd(open((dir / "plain.sh").c_str(), O_PATH | O_CLOEXEC));
    struct Case {
        const char* name;
        std::string program;
        int programFd;
        std::string workDir;
        std::vector<std::string> argv;
        int error;
    } cases[] = {
        {"missing program", dir / "missing.sh", -1, "", {"x"}, ENOENT},
        {"not executable", dir / "plain.sh", -1, "", {"x"}, EACCES},
        {"not executable, by descriptor", "", plainFd.Get(), "", {"x"}, EACCES},
        {"missing working folder", dir / "ok.sh", -1, dir / "none", {"x"}, ENOENT},
        {"a file as working folder", dir / "ok.sh", -1, dir / "ok.sh", {"x"}, ENOTDIR},
        {"no arguments", dir / "ok.sh", -1, "", {}, ENOENT},
        {"no program", "", -1, "", {"x"}, ENOENT},
    };
    for (const Case& c : cases) {
        SpawnRequest run;
        run.program = c.program;
        run.programFd = c.programFd;
        run.workDir = c.workDir;
        run.argv = c.argv;
        pid_t pid = 1234;
        EXPECT_EQ(Spawn(run, pid), c.error) << c.name;
        EXPECT_EQ(pid, -1) << c.name;
    }
    // The children that failed were reaped: none is left to wait for.
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(ReadFile(record), "");
}

} // namespace
