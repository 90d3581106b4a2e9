// The helper program end to end (the built freshtrack-elv as a child process, real installer
// scripts), its root-only duties in process, and the elevated launch.
#include "install/UpdaterHelper.h"
#include "install/ElevatedLaunch.h"
#include "install/HandOffFiles.h"
#include "platform/Folders.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

std::string BuiltHelper()
{
    const char* build = std::getenv("FT_BUILD_DIR");
    return build ? std::string(build) + "/app/freshtrack-elv" : std::string();
}

struct HelperRun {
    int status = -1;
    std::string err;
};

// Starts the built helper with this process's environment and, when given, `blocked` signals
// blocked; its stderr goes to `errFile`. -1 with `error` set when it cannot start.
pid_t SpawnHelper(const std::vector<std::string>& args, const std::string& errFile, const sigset_t* blocked, int& error)
{
    std::vector<std::string> argv{BuiltHelper()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (blocked) {
        posix_spawnattr_setsigmask(&attr, blocked);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = -1;
    error = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, ptrs.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Runs the built helper with this process's environment; its stderr is captured.
HelperRun RunHelperProgram(const std::vector<std::string>& args, const std::string& errFile)
{
    HelperRun run;
    int err = 0;
    const pid_t pid = SpawnHelper(args, errFile, nullptr, err);
    if (pid < 0) {
        run.err = "cannot start the helper: " + std::to_string(err);
        return run;
    }
    waitpid(pid, &run.status, 0);
    run.err = ReadFile(errFile);
    return run;
}

// The count the helper reports, its first line; how each entry ended follows it.
std::string ProgressLine(const std::string& path)
{
    const std::string content = ReadFile(path);
    const std::size_t end = content.find("\r\n");
    return end == std::string::npos ? content : content.substr(0, end + 2);
}

int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The reference digest, in one call of libcrypto's (the helper hashes piece by piece as it copies).
std::string Sha256Of(const std::string& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr), 1);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

// Freshly made folders: the user's data root (XDG_DATA_HOME), the common root and an update
// folder configured as RPL_Path; installers append one line each to `record`.
class HelperTest : public testing::Test {
protected:
    HelperTest()
        : m_data(m_dir / "data/"), m_work(m_data + "Veltrax/Freshtrack/"), m_site(m_dir / "site/"),
          m_record(m_dir / "record"), m_execFile(m_work + "ExecUpdater.dat"), m_xdg("XDG_DATA_HOME", m_data),
          m_common("FRESHTRACK_COMMON_APPDATA", m_dir / "common")
    {
        unsetenv("PKEXEC_UID");
        fs::create_directories(m_work);
        fs::create_directories(m_site);
        WriteFile(m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI", "[Config]\r\nRPL_Path=" + m_site + "\r\n");
    }

    void SetUp() override { ASSERT_TRUE(fs::exists(BuiltHelper())) << BuiltHelper(); }

    // An installer that records its tag, arguments and working folder, then runs `extra`.
    void Installer(const std::string& path, const std::string& tag, const std::string& extra = {}, mode_t mode = 0755)
    {
        WriteFile(path,
                  "#!/bin/sh\n{ printf '%s' '" + tag
                      + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
                        "printf ' cwd=%s\\n' \"$(pwd -P)\"; } >> '"
                      + m_record + "'\n" + extra);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string Real(const std::string& path) const { return fs::canonical(path).string(); }

    HelperRun Run(const std::vector<std::string>& args) { return RunHelperProgram(args, m_dir / "stderr"); }
    HelperRun RunList() { return Run({"\"" + m_execFile + "\""}); }

    TempDir m_dir;
    std::string m_data, m_work, m_site, m_record, m_execFile;
    ScopedEnv m_xdg, m_common;
};

TEST_F(HelperTest, RunsTheListInOrderWithParamsAndReportsProgress)
{
    Installer(m_work + "更新/first.sh", "first");
    Installer(m_site + "second.sh", "second");
    ASSERT_TRUE(WriteExecUpdater(m_execFile,
                                 {{true, m_work + "更新/first.sh", "-q 'two words' \"$HOME\" ;"},
                                  {true, m_site + "second.sh", "", Sha256Of(ReadFile(m_site + "second.sh"))}}));
    HelperRun run = RunList();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    EXPECT_EQ(ReadFile(m_record),
              "first [-q] [two words] [$HOME] [;] cwd=" + Real(m_work + "更新")
                  + "\n"
                    "second cwd="
                  + Real(m_site) + "\n");
    EXPECT_EQ(ProgressLine(m_work + "UpdateProgress.dat"), "Progress=2\r\n");
    std::uint32_t progress = 0;
    ReadUpdateProgress(m_work + "UpdateProgress.dat", progress);
    EXPECT_EQ(progress, 2u);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_work))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"ExecUpdater.dat", "ExecUpdater.dat.lock", "UpdateProgress.dat", "更新"}));
}

// The machine's installation lock is the one an unattended run holds while it installs a tool:
// a list waits for it, says so, and runs once it is free, so the two never overlap.
TEST_F(HelperTest, WaitsForTheInstallationLock)
{
    Installer(m_work + "one.sh", "one");
    ASSERT_TRUE(WriteExecUpdater(m_execFile, {{true, m_work + "one.sh", ""}}));
    const int fd = open((m_dir / "common/Veltrax/Freshtrack/Install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    int err = 0;
    const pid_t pid = SpawnHelper({"\"" + m_execFile + "\""}, m_dir / "stderr", nullptr, err);
    ASSERT_GT(pid, 0) << err;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(m_record)) << "an installer ran while the lock was held";
    EXPECT_NE(ReadFile(m_dir / "stderr").find("waiting for another installation on this machine to end"),
              std::string::npos);
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ExitCode(status), kHelperOk) << ReadFile(m_dir / "stderr");
    EXPECT_EQ(ReadFile(m_record), "one cwd=" + Real(m_work) + "\n");
}

// The progress file says how each installer ended, beside the count: an exit status other
// than 0 or a signal is a failure, and an entry that requires one not installed in this run
// (failed, refused, skipped or not listed at all) is not run.
TEST_F(HelperTest, ReportsEachOutcomeAndRunsNothingThatRequiresAnUpdateNotInstalled)
{
    Installer(m_work + "studio.sh", "studio", "exit 3\n");
    Installer(m_work + "samples.sh", "samples");
    Installer(m_work + "plugin.sh", "plugin");
    Installer(m_work + "base.sh", "base");
    Installer(m_work + "addon.sh", "addon");
    Installer(m_work + "killed.sh", "killed", "kill -9 $$\n");
    std::vector<HandOffEntry> list{{true, m_work + "studio.sh", ""},  {true, m_work + "samples.sh", ""},
                                   {true, m_work + "plugin.sh", ""},  {false, "", ""},
                                   {true, m_work + "samples.sh", ""}, {true, m_work + "base.sh", ""},
                                   {true, m_work + "addon.sh", ""},   {true, m_work + "killed.sh", ""}};
    list[1].requiredEntries = {0}; // requires the failed one
    list[2].requiredEntries = {1}; // requires one that was not run
    list[4].requiredEntries = {3}; // requires one not listed (its download failed)
    list[6].requiredEntries = {5}; // requires one that was installed
    ASSERT_TRUE(WriteExecUpdater(m_execFile, list));
    EXPECT_EQ(profile::GetString(m_execFile, "UpdaterInfo", "Requires001"), "0");
    HelperRun run = RunList();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    EXPECT_EQ(ReadFile(m_record),
              "studio cwd=" + Real(m_work) + "\nbase cwd=" + Real(m_work) + "\naddon cwd=" + Real(m_work)
                  + "\nkilled cwd=" + Real(m_work) + "\n");
    std::uint32_t progress = 0;
    ReadUpdateProgress(m_work + "UpdateProgress.dat", progress);
    EXPECT_EQ(progress, 8u);
    const std::vector<InstallerOutcome> outcomes = ReadInstallerOutcomes(m_work + "UpdateProgress.dat", list.size());
    const struct {
        InstallerResult result;
        const char* reason;
    } expected[] = {
        {InstallerResult::Failed, "ended with exit code 3"},
        {InstallerResult::Skipped, "it requires entry 000, which was not installed"},
        {InstallerResult::Skipped, "it requires entry 001, which was not installed"},
        {InstallerResult::Unknown, ""},
        {InstallerResult::Skipped, "it requires entry 003, which was not installed"},
        {InstallerResult::Installed, ""},
        {InstallerResult::Installed, ""},
        {InstallerResult::Failed, "ended by signal 9"},
    };
    ASSERT_EQ(outcomes.size(), std::size(expected));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].result, expected[i].result) << i;
        EXPECT_EQ(outcomes[i].reason, expected[i].reason) << i;
    }
    EXPECT_NE(run.err.find("3 not run for want of a required update"), std::string::npos) << run.err;
}

TEST_F(HelperTest, CancelFileStopsBeforeTheNextInstaller)
{
    // A stale file without the request does not stop anything; the first installer then
    // requests the cancel while it runs, as the agent's page would.
    WriteFile(m_work + "CancelUpdate.dat", "Cancel=0");
    Installer(m_work + "a.sh", "a", "printf Cancel=1 > '" + m_work + "CancelUpdate.dat'\n");
    Installer(m_work + "b.sh", "b");
    ASSERT_TRUE(WriteExecUpdater(m_execFile, {{true, m_work + "a.sh", ""}, {true, m_work + "b.sh", ""}}));
    HelperRun run = RunList();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    EXPECT_EQ(ReadFile(m_record), "a cwd=" + Real(m_work) + "\n");
    EXPECT_EQ(ProgressLine(m_work + "UpdateProgress.dat"), "Progress=1\r\n");
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
}

// Started through pkexec nobody sees the helper's standard error, so the same lines go to the
// journal; here the program's standard error shows what it reports: who it runs for, each
// installer's exit status, each refusal with its reason, and the end. Parameters (which may
// carry a maker's key) are never shown.
TEST_F(HelperTest, StandardErrorCarriesEachRunFromStartToEnd)
{
    const struct passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string started = "freshtrack-elv: started for user " + std::string(me->pw_name) + " (uid "
        + std::to_string(getuid()) + "), list " + m_execFile + "\n";
    Installer(m_work + "ok.sh", "ok");
    Installer(m_site + "fails.sh", "fails", "exit 3\n");
    Installer(m_work + "killed.sh", "killed", "kill -9 $$\n");
    struct Case {
        const char* name;
        std::vector<HandOffEntry> list;
        mode_t listMode;
        int code;
        std::string lines; // after the first
    } cases[] = {
        {"a run",
         {{true, m_work + "ok.sh", "--key=s3cret"},
          {true, m_site + "fails.sh", "", Sha256Of(ReadFile(m_site + "fails.sh"))},
          {true, m_work + "killed.sh", ""},
          {true, m_work + "missing.sh", ""}},
         0600,
         kHelperOk,
         "freshtrack-elv: entry 000: " + m_work
             + "ok.sh ended with exit code 0\n"
               "freshtrack-elv: entry 001: "
             + m_site
             + "fails.sh ended with exit code 3\n"
               "freshtrack-elv: entry 002: "
             + m_work
             + "killed.sh ended by signal 9\n"
               "freshtrack-elv: entry 003: refusing \""
             + m_work
             + "missing.sh\": No such file or directory\n"
               "freshtrack-elv: ended with exit code 0: 1 of 4 installers succeeded, 2 failed, 1 refused\n"},
        {"a list others may change",
         {{true, m_work + "ok.sh", ""}},
         0666,
         kHelperRefused,
         "freshtrack-elv: refusing " + m_execFile
             + ": writable by its group or by other users\n"
               "freshtrack-elv: ended with exit code 1: 0 of 0 installers succeeded, 0 failed, 0 refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteExecUpdater(m_execFile, c.list));
        ASSERT_EQ(chmod(m_execFile.c_str(), c.listMode), 0);
        HelperRun run = RunList();
        EXPECT_EQ(ExitCode(run.status), c.code) << run.err;
        EXPECT_EQ(run.err, started + c.lines);
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
    }
}

TEST_F(HelperTest, RefusedEntriesDoNotRunButCount)
{
    Installer(m_work + "inst/ok.sh", "ok");
    Installer(m_dir / "elsewhere/outside.sh", "outside");
    Installer(m_work + "inst/plain.sh", "plain", {}, 0644);
    fs::create_symlink(m_work + "inst/ok.sh", m_work + "link.sh");
    fs::create_directory_symlink(m_work + "inst", m_work + "linkdir");
    fs::create_directory_symlink(m_site, m_work + "sitelink");
    Installer(m_site + "s.sh", "site");
    const std::vector<std::string> refused = {
        m_dir / "elsewhere/outside.sh", // outside both allowed folders
        m_work + "link.sh",             // a link to an allowed installer
        m_work + "linkdir/ok.sh",       // through a linked folder
        m_work + "sitelink/s.sh",       // through a link into the other allowed folder
        m_work + "inst/../inst/ok.sh",  // climbing
        "inst/ok.sh",                   // relative
        m_work + "inst/plain.sh",       // not executable
        m_work + "inst",                // a folder
        m_work + "inst/missing.sh",
    };
    std::vector<HandOffEntry> entries;
    for (const std::string& path : refused)
        entries.push_back({true, path, ""});
    entries.push_back({false, "", ""});
    entries.push_back({true, m_work + "inst/ok.sh", "'unbalanced"});
    entries.push_back({true, m_work + "inst/ok.sh", "last"});
    ASSERT_TRUE(WriteExecUpdater(m_execFile, entries));
    HelperRun run = RunList();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    // Only the last entry ran; every other one still counted as finished.
    EXPECT_EQ(ReadFile(m_record), "ok [last] cwd=" + Real(m_work + "inst") + "\n");
    EXPECT_EQ(ProgressLine(m_work + "UpdateProgress.dat"), "Progress=" + std::to_string(entries.size()) + "\r\n");
    for (const std::string& path : refused)
        EXPECT_NE(run.err.find(path), std::string::npos) << path << "\n" << run.err;
    EXPECT_EQ(fs::status(m_work + "inst/plain.sh").permissions(), fs::perms(0644)) << "left as it was";
}

// An entry with a hash runs a sealed copy of what was hashed, and only when the hash (and the
// size) are the listed ones; the file on disk is changed after the list was written, as an
// attacker on a network folder would do between the agent's check and the helper's run.
TEST_F(HelperTest, HashedEntriesRunOnlyTheListedBytes)
{
    const std::string path = m_work + "setup.sh";
    // The script also records what it was read from: the copy in memory, not the file.
    Installer(path, "good", "printf 'from %s\\n' \"$(readlink \"$0\")\" >> '" + m_record + "'\n");
    const std::string good = ReadFile(path);
    std::string evil = good;
    evil.replace(evil.find("good"), 4, "evil"); // same size: only the hash tells
    const std::string goodHash = Sha256Of(good);
    const std::string upperHash = [&] {
        std::string h = goodHash;
        std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::toupper(c); });
        return h;
    }();
    const std::uint64_t size = good.size();
    const auto put = [&](const std::string& content) {
        WriteFile(path + ".new", content);
        ASSERT_EQ(chmod((path + ".new").c_str(), 0755), 0);
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    };
    const std::string ran = "good cwd=" + Real(m_work) + "\nfrom /memfd:setup.sh (deleted)\n";
    const std::string mismatch = "SHA-256 mismatch: expected " + goodHash + ", actual " + Sha256Of(evil);
    struct Row {
        const char* name;
        std::function<void()> change; // after the agent wrote the list
        std::string sha256;
        std::uint64_t bytes;
        std::string refusal; // empty: it runs
    } rows[] = {
        {"as verified", [] {}, goodHash, size, {}},
        {"hash in capitals, no size", [] {}, upperHash, 0, {}},
        {"changed in place", [&] { WriteFile(path, evil); }, goodHash, size, mismatch},
        {"swapped in the folder", [&] { put(evil); }, goodHash, size, mismatch},
        {"changed, no size listed", [&] { put(evil); }, goodHash, 0, mismatch},
        {"one byte longer", [&] { put(good + "\n"); }, goodHash, size,
         "it is longer than the " + std::to_string(size) + " bytes listed"},
        // Read no further than one byte past the listed size: 64 GiB would not fit anywhere.
        {"endless", [&] { ASSERT_EQ(truncate(path.c_str(), off_t(1) << 36), 0); }, goodHash, size,
         "it is longer than the " + std::to_string(size) + " bytes listed"},
        {"one byte shorter", [&] { put(good.substr(0, good.size() - 1)); }, goodHash, size,
         "it has " + std::to_string(size - 1) + " bytes, not the " + std::to_string(size) + " listed"},
        {"a listed hash that is none", [] {}, goodHash.substr(1), size,
         "its SHA256 value is not 64 hexadecimal digits"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put(good);
        fs::remove(m_record);
        ASSERT_TRUE(WriteExecUpdater(m_execFile, {{true, path, "", row.sha256, row.bytes}}));
        row.change();
        HelperRun run = RunList();
        EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
        EXPECT_EQ(ReadFile(m_record), row.refusal.empty() ? ran : "") << run.err;
        const std::string line = row.refusal.empty()
            ? "freshtrack-elv: entry 000: " + path + " ended with exit code 0\n"
            : "freshtrack-elv: entry 000: refusing \"" + path + "\": " + row.refusal + "\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
        EXPECT_EQ(ProgressLine(m_work + "UpdateProgress.dat"), "Progress=1\r\n");
    }

    // A program, not a script, runs from its copy as well.
    const std::string program = m_site + "true.bin";
    fs::copy_file("/bin/true", program);
    ASSERT_TRUE(
        WriteExecUpdater(m_execFile, {{true, program, "", Sha256Of(ReadFile(program)), fs::file_size(program)}}));
    HelperRun run = RunList();
    EXPECT_NE(run.err.find("entry 000: " + program + " ended with exit code 0\n"), std::string::npos) << run.err;
}

// The folders the helper made for private copies under `base`, which it removes again.
std::vector<std::string> PrivateFoldersIn(const std::string& base)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec))
        if (e.path().filename().string().rfind("freshtrack-elv.", 0) == 0)
            found.push_back(e.path().string());
    return found;
}

// Where memory files may not run (vm.memfd_noexec=2 refuses to make them; a security module
// may refuse to run them), the copy of what was hashed runs from a folder only root may enter,
// gone from disk before it runs. The kernel setting is not changed by a test: the helper's
// test switch makes memory files unusable in each of the two ways instead.
TEST_F(HelperTest, PrivateCopiesFallBackToARootOnlyFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the private folder is made under /run";
    const std::string path = m_work + "setup.sh";
    Installer(path, "good", "printf 'from %s\\n' \"$(readlink \"$0\")\" >> '" + m_record + "'\n");
    const std::string good = ReadFile(path);
    const std::string program = m_site + "true.bin";
    fs::copy_file("/bin/true", program);
    const std::vector<std::string> before = PrivateFoldersIn("/run");
    for (const char* how : {"refused", "not-executable"}) {
        SCOPED_TRACE(how);
        ScopedEnv memory("FRESHTRACK_ELV_MEMORY_COPIES", how);
        fs::remove(m_record);
        ASSERT_TRUE(WriteExecUpdater(m_execFile,
                                     {{true, path, "a", Sha256Of(good), good.size()},
                                      {true, program, "", Sha256Of(ReadFile(program)), fs::file_size(program)},
                                      {true, path, "b", Sha256Of(good + "x"), good.size()}}));
        HelperRun run = RunList();
        EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
        // The script ran from a deleted file of a private folder, not from memory.
        const std::string record = ReadFile(m_record);
        const std::string lead = "good [a] cwd=" + Real(m_work) + "\nfrom /run/freshtrack-elv.";
        EXPECT_EQ(record.rfind(lead, 0), 0u) << record << run.err;
        EXPECT_NE(record.find("/setup.sh (deleted)\n"), std::string::npos) << record;
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << "the third entry must not run: " << record;
        EXPECT_NE(run.err.find("entry 001: " + program + " ended with exit code 0\n"), std::string::npos) << run.err;
        EXPECT_NE(
            run.err.find("entry 002: refusing \"" + path + "\": SHA-256 mismatch: expected " + Sha256Of(good + "x")),
            std::string::npos)
            << run.err;
        EXPECT_EQ(PrivateFoldersIn("/run"), before) << "the private folders are removed";
    }
}

// File values that cannot name a regular file are refused by what they are, before anything
// is opened: a trailing separator or a "." must not reach the file the name would otherwise
// lead to.
TEST_F(HelperTest, FileValuesThatCannotNameAFileAreRefused)
{
    Installer(m_work + "inst/ok.sh", "ok");
    const std::string ok = m_work + "inst/ok.sh";
    struct Row {
        std::string value, shown, reason;
    } rows[] = {
        {"", "", "no file is named"},
        {ok + "/", ok + "/", "ends in a separator, so it names a folder"},
        {ok + "/.", ok + "/.", "contains a \".\" component"},
        {m_work + "inst/./ok.sh", m_work + "inst/./ok.sh", "contains a \".\" component"},
        {m_work + "inst/..", m_work + "inst/..", "contains a \"..\" component"},
        {m_work + "inst/", m_work + "inst/", "ends in a separator, so it names a folder"},
        {ok + std::string("\0", 1) + "x", ok + "\\0x", "the name contains a NUL byte"},
        {"inst/ok.sh", "inst/ok.sh", "not an absolute path"},
    };
    // Written as bytes, since the profile layer would not write a NUL; the last entry runs.
    std::string list = "[UpdaterInfo]\r\n";
    for (std::size_t i = 0; i < std::size(rows); ++i)
        list += IndexedKey("File", i) + "=" + rows[i].value + "\r\n";
    list +=
        IndexedKey("File", std::size(rows)) + "=" + ok + "\r\nCount=" + std::to_string(std::size(rows) + 1) + "\r\n";
    WriteFile(m_execFile, list);
    HelperRun run = RunList();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    EXPECT_EQ(ReadFile(m_record), "ok cwd=" + Real(m_work + "inst") + "\n");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string line =
            IndexedKey("freshtrack-elv: entry ", i) + ": refusing \"" + rows[i].shown + "\": " + rows[i].reason + "\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
    }
    EXPECT_EQ(ProgressLine(m_work + "UpdateProgress.dat"), "Progress=" + std::to_string(std::size(rows) + 1) + "\r\n");
}

TEST_F(HelperTest, RefusesListsOtherThanTheUsersOwnHandOffFile)
{
    Installer(m_work + "ok.sh", "ok");
    const std::vector<HandOffEntry> list{{true, m_work + "ok.sh", ""}};
    ASSERT_TRUE(WriteExecUpdater(m_dir / "other/ExecUpdater.dat", list));
    ASSERT_TRUE(WriteExecUpdater(m_work + "Other.dat", list));
    ASSERT_TRUE(WriteExecUpdater(m_work + "sub/ExecUpdater.dat", list));
    ASSERT_TRUE(WriteExecUpdater(m_site + "ExecUpdater.dat", list));
    // The user's own list exists too: naming another file must not fall back to it.
    ASSERT_TRUE(WriteExecUpdater(m_execFile, list));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"outside the working folder", {m_dir / "other/ExecUpdater.dat"}, kHelperRefused},
        {"in the update folder", {m_site + "ExecUpdater.dat"}, kHelperRefused},
        {"another name", {m_work + "Other.dat"}, kHelperRefused},
        {"a sub-folder", {m_work + "sub/ExecUpdater.dat"}, kHelperRefused},
        {"climbing back in", {m_work + "sub/../ExecUpdater.dat"}, kHelperRefused},
        {"relative", {"ExecUpdater.dat"}, kHelperRefused},
        {"no argument", {}, kHelperUsage},
        {"two arguments", {m_execFile, m_execFile}, kHelperUsage},
        {"configuration mode with more", {"-config", m_execFile}, kHelperUsage},
    };
    for (const Case& c : cases) {
        HelperRun run = Run(c.args);
        EXPECT_EQ(ExitCode(run.status), c.code) << c.name << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << c.name;
    }
    // A link in the right place, to a list elsewhere, is not followed.
    fs::remove(m_execFile);
    fs::create_symlink(m_dir / "other/ExecUpdater.dat", m_execFile);
    HelperRun run = Run({m_execFile});
    EXPECT_EQ(ExitCode(run.status), kHelperRefused) << run.err;
    EXPECT_EQ(ReadFile(m_record), "");
    EXPECT_FALSE(fs::exists(m_work + "UpdateProgress.dat"));
}

// Starts the built helper with `blocked` signals blocked; its stderr goes to `errFile`.
pid_t StartHelperProgram(const std::vector<std::string>& args, const std::string& errFile, const sigset_t& blocked)
{
    int err = 0;
    return SpawnHelper(args, errFile, &blocked, err);
}

// Waits for the child; a helper that never ends is killed so that the test fails instead of
// hanging (the limit is far beyond any normal run).
bool WaitOrKill(pid_t pid, int& status)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// A helper built without the desktop parts has no settings dialog to show. (A skip must be
// said in the test itself: in a function it would only end that function.)
constexpr bool kHelperHasSettingsDialog =
#if FT_HELPER_NO_SETTINGS
    false;
#else
    true;
#endif

// "-config" shows the settings dialog over the common profile until it is closed; a
// termination request closes it as Cancel. The request is sent at once, with the helper
// started with it blocked (as the helper itself blocks it), so it is taken only by the dialog.
TEST_F(HelperTest, ConfigurationModeRunsTheSettingsDialogUntilClosed)
{
    if (!kHelperHasSettingsDialog)
        GTEST_SKIP() << "this build has no settings dialog";
    const std::string common = m_dir / "common/Veltrax/Freshtrack/";
    const std::string before = ReadFile(common + "Freshtrack.INI");
    ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(common + "update.css");
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, sig);
        pid_t pid = StartHelperProgram({"-config"}, m_dir / "stderr", blocked);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        int status = -1;
        ASSERT_TRUE(WaitOrKill(pid, status)) << "the dialog did not close";
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(ExitCode(status), kHelperOk) << ReadFile(m_dir / "stderr");
        EXPECT_TRUE(fs::exists(common + "update.css")) << "the application state was prepared";
        EXPECT_EQ(ReadFile(common + "Freshtrack.INI"), before) << "closed as Cancel";
    }
}

TEST_F(HelperTest, ConfigurationModeWithoutADisplay)
{
    if (!kHelperHasSettingsDialog)
        GTEST_SKIP() << "this build has no settings dialog";
    ScopedEnv noDisplay("DISPLAY", "");
    ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    for (const char* platform : {"ft-no-such-platform", "xcb"}) {
        SCOPED_TRACE(platform);
        ScopedEnv qpa("QT_QPA_PLATFORM", platform);
        sigset_t none;
        sigemptyset(&none);
        pid_t pid = StartHelperProgram({"-config"}, m_dir / "stderr", none);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_TRUE(WaitOrKill(pid, status));
        const std::string err = ReadFile(m_dir / "stderr");
        EXPECT_EQ(ExitCode(status), kHelperRefused) << status << "\n" << err;
        EXPECT_NE(err.find("freshtrack-elv: no display could be opened"), std::string::npos) << err;
    }
}

// As root for another user: the progress file is theirs, installers get a minimal
// environment with root's home, and a folder of a third user is refused.
TEST_F(HelperTest, AsRootForAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const uid_t user = 65534;
    const gid_t group = 65534;
    ScopedEnv marker("FT_LEAK_MARKER", "leaked");
    ScopedEnv lang("LANG", "ja_JP.UTF-8");
    WriteFile(m_work + "env.sh",
              "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$PATH\" \"$HOME\" \"$LANG\" \"${FT_LEAK_MARKER-unset}\" >> '"
                  + m_record + "'\n");
    ASSERT_EQ(chmod((m_work + "env.sh").c_str(), 0755), 0);
    ASSERT_TRUE(WriteExecUpdater(m_execFile, {{true, m_work + "env.sh", ""}}));
    // A progress file of someone else's, which must be replaced, not written through.
    WriteFile(m_work + "UpdateProgress.dat", "Progress=0\r\n");
    ASSERT_EQ(chown(m_work.c_str(), user, group), 0);

    HelperContext context;
    context.uid = user;
    context.gid = group;
    context.home = "/home/someone";
    context.workDir = m_work;
    context.elevated = true;
    std::ostringstream err;
    EXPECT_EQ(RunUpdaterList(context, m_execFile, err), kHelperOk) << err.str();
    // Root's own home, not the user's.
    EXPECT_EQ(ReadFile(m_record),
              "/usr/sbin:/usr/bin:/sbin:/bin|" + std::string(getpwuid(0)->pw_dir) + "|ja_JP.UTF-8|unset\n");
    struct stat st {};
    ASSERT_EQ(lstat((m_work + "UpdateProgress.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(ProgressLine(m_work + "UpdateProgress.dat"), "Progress=1\r\n");

    // The same list in a folder that belongs to a third user is not touched.
    ASSERT_EQ(chown(m_work.c_str(), 4242, 4242), 0);
    fs::remove(m_record);
    err.str({});
    EXPECT_EQ(RunUpdaterList(context, m_execFile, err), kHelperRefused);
    EXPECT_FALSE(fs::exists(m_record));
    EXPECT_NE(err.str().find("does not belong"), std::string::npos) << err.str();
}

// Runs a system command quietly; its exit code, or -1 when it cannot run.
int RunQuietly(std::vector<std::string> argv)
{
    std::vector<char*> ptrs;
    for (std::string& a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (err != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A system user without a home folder of its own making, removed again with the object.
class TemporaryUser {
public:
    TemporaryUser(const std::string& name, const std::string& home) : m_name(name)
    {
        // The password file may be locked for a moment by another process adding a user.
        for (int attempt = 0; attempt < 20 && !m_created; ++attempt) {
            m_created =
                RunQuietly({"/usr/sbin/useradd", "--system", "-M", "-N", "-d", home, "-s", "/usr/sbin/nologin", name})
                == 0;
            if (!m_created)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (const struct passwd* pw = m_created ? getpwnam(name.c_str()) : nullptr) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
    ~TemporaryUser()
    {
        if (!m_created)
            return;
        for (int attempt = 0; attempt < 20 && RunQuietly({"/usr/sbin/userdel", m_name}) != 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    TemporaryUser(const TemporaryUser&) = delete;
    TemporaryUser& operator=(const TemporaryUser&) = delete;

    bool Valid() const { return m_created && m_uid != 0; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }

private:
    std::string m_name;
    bool m_created = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// The helper as pkexec runs it: as root, for user A (PKEXEC_UID), whose data folder lies in
// their home. User B is someone else on the machine who must not get anything run as root.
class TwoUsersTest : public HelperTest {
protected:
    TwoUsersTest()
        : m_homeA(m_dir / "homeA"), m_homeB(m_dir / "homeB"), m_workA(m_homeA + "/.local/share/Veltrax/Freshtrack/"),
          m_workB(m_homeB + "/.local/share/Veltrax/Freshtrack/")
    {
    }

    void SetUp() override
    {
        HelperTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create two users";
        const std::string tag = std::to_string(getpid());
        m_a = std::make_unique<TemporaryUser>("ft-a-" + tag, m_homeA);
        m_b = std::make_unique<TemporaryUser>("ft-b-" + tag, m_homeB);
        ASSERT_TRUE(m_a->Valid() && m_b->Valid()) << "useradd failed";
    }

    // A fresh data folder of each user's own, A's and B's (mode 0755), with nothing in it.
    void FreshFolders()
    {
        fs::remove_all(m_homeA);
        fs::remove_all(m_homeB);
        fs::remove(m_record);
        for (const auto& [home, user] : {std::pair{m_homeA, m_a.get()}, std::pair{m_homeB, m_b.get()}}) {
            fs::create_directories(home + "/.local/share/Veltrax/Freshtrack");
            for (const std::string& p : {home, home + "/.local", home + "/.local/share", home + "/.local/share/Veltrax",
                                         home + "/.local/share/Veltrax/Freshtrack"})
                Own(p, *user, 0755);
        }
    }

    void Own(const std::string& path, const TemporaryUser& user, mode_t mode)
    {
        ASSERT_EQ(lchown(path.c_str(), user.Uid(), user.Gid()), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
    void OwnByRoot(const std::string& path, mode_t mode)
    {
        ASSERT_EQ(chown(path.c_str(), 0, 0), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    // An installer that records its tag, owned by `user` (root when null).
    void InstallerOf(const TemporaryUser* user, const std::string& path, const std::string& tag, mode_t mode = 0755)
    {
        Installer(path, tag);
        if (user)
            Own(path, *user, mode);
        else
            OwnByRoot(path, mode);
    }
    // A list of the given installers, owned by `user`; written as it is, without the agent's
    // care for the permissions of what it lists.
    void ListOf(const TemporaryUser& user, const std::string& path, const std::vector<std::string>& files,
                mode_t mode = 0644)
    {
        std::string list = "[UpdaterInfo]\r\n";
        for (std::size_t i = 0; i < files.size(); ++i)
            list += IndexedKey("File", i) + "=" + files[i] + "\r\n";
        WriteFile(path, list + "Count=" + std::to_string(files.size()) + "\r\n");
        Own(path, user, mode);
    }

    // The helper for user A, with the list where the agent names it.
    HelperRun RunForA()
    {
        ScopedEnv pk("PKEXEC_UID", std::to_string(m_a->Uid()));
        return Run({"\"" + m_workA + "ExecUpdater.dat\""});
    }

    std::string m_homeA, m_homeB, m_workA, m_workB;
    std::unique_ptr<TemporaryUser> m_a, m_b;
};

std::string NoSlash(std::string path)
{
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

TEST_F(TwoUsersTest, NothingOfAnotherUserRunsForTheInvokingUser)
{
    const std::string folderA = NoSlash(m_workA);
    const std::string listA = m_workA + "ExecUpdater.dat";
    const std::string uidB = std::to_string(m_b->Uid());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
        std::string text;
    } cases[] = {
        {"A's data folder is a link to B's",
         [&] {
             InstallerOf(m_b.get(), m_workB + "evil.sh", "B");
             ListOf(*m_b, m_workB + "ExecUpdater.dat", {m_workA + "evil.sh"});
             fs::remove(folderA);
             fs::create_directory_symlink(NoSlash(m_workB), folderA);
         },
         kHelperRefused,
         "freshtrack-elv: the working data folder " + m_workA + " cannot be used: " + folderA
             + " is a symbolic link\n"},
        {"a folder above A's data folder is a link to B's",
         [&] {
             InstallerOf(m_b.get(), m_workB + "evil.sh", "B");
             ListOf(*m_b, m_workB + "ExecUpdater.dat", {m_workA + "evil.sh"});
             fs::remove_all(m_homeA + "/.local");
             fs::create_directory_symlink(m_homeB + "/.local", m_homeA + "/.local");
         },
         kHelperRefused,
         "freshtrack-elv: the working data folder " + m_workA + " cannot be used: " + m_homeA
             + "/.local is a symbolic link\n"},
        {"A's data folder is a link to a folder everyone may write, as /tmp",
         [&] {
             const std::string shared = m_dir / "shared";
             fs::create_directories(shared);
             OwnByRoot(shared, 01777);
             InstallerOf(m_b.get(), shared + "/evil.sh", "B");
             ListOf(*m_b, shared + "/ExecUpdater.dat", {m_workA + "evil.sh"});
             fs::remove(folderA);
             fs::create_directory_symlink(shared, folderA);
         },
         kHelperRefused,
         "freshtrack-elv: the working data folder " + m_workA + " cannot be used: " + folderA
             + " is a symbolic link\n"},
        {"B's list in A's folder",
         [&] {
             InstallerOf(m_a.get(), m_workA + "a.sh", "A");
             ListOf(*m_b, listA, {m_workA + "a.sh"});
         },
         kHelperRefused,
         "freshtrack-elv: refusing " + listA + ": owned by user " + uidB + ", not by the invoking user or root\n"},
        {"a list A's group may write",
         [&] {
             InstallerOf(m_a.get(), m_workA + "a.sh", "A");
             ListOf(*m_a, listA, {m_workA + "a.sh"}, 0664);
         },
         kHelperRefused, "freshtrack-elv: refusing " + listA + ": writable by its group or by other users\n"},
        {"B's installer in A's folder",
         [&] {
             InstallerOf(m_b.get(), m_workA + "evil.sh", "B");
             ListOf(*m_a, listA, {m_workA + "evil.sh"});
         },
         kHelperOk,
         "freshtrack-elv: entry 000: refusing \"" + m_workA + "evil.sh\": owned by user " + uidB
             + ", not by the invoking user or root\n"},
        {"an installer A's group may write",
         [&] {
             InstallerOf(m_a.get(), m_workA + "sub/a.sh", "A", 0775);
             ListOf(*m_a, listA, {m_workA + "sub/a.sh"});
         },
         kHelperOk,
         "freshtrack-elv: entry 000: refusing \"" + m_workA + "sub/a.sh\": writable by its group or by other users\n"},
        {"an installer anyone may write",
         [&] {
             InstallerOf(nullptr, m_workA + "a.sh", "root", 0757);
             ListOf(*m_a, listA, {m_workA + "a.sh"});
         },
         kHelperOk,
         "freshtrack-elv: entry 000: refusing \"" + m_workA + "a.sh\": writable by its group or by other users\n"},
        {"A's data folder is B's",
         [&] {
             InstallerOf(m_a.get(), m_workA + "a.sh", "A");
             ListOf(*m_a, listA, {m_workA + "a.sh"});
             Own(m_workA, *m_b, 0755);
         },
         kHelperRefused,
         "freshtrack-elv: the working data folder " + m_workA
             + " cannot be used: it does not belong to the invoking user\n"},
        {"A's data folder may be written by anyone",
         [&] {
             InstallerOf(m_a.get(), m_workA + "a.sh", "A");
             ListOf(*m_a, listA, {m_workA + "a.sh"});
             Own(m_workA, *m_a, 0777);
         },
         kHelperRefused,
         "freshtrack-elv: the working data folder " + m_workA + " cannot be used: writable by other users\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFolders();
        c.arrange();
        if (HasFatalFailure())
            return;
        HelperRun run = RunForA();
        EXPECT_EQ(ExitCode(run.status), c.code) << run.err;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << c.text << run.err;
        EXPECT_FALSE(fs::exists(m_record)) << "ran: " << ReadFile(m_record);
    }
}

TEST_F(TwoUsersTest, TheInvokingUsersOwnListAndInstallersRun)
{
    FreshFolders();
    // A folder shared with A's group is still A's; installers of A's and of root's run.
    Own(m_workA, *m_a, 0775);
    InstallerOf(m_a.get(), m_workA + "sub/a.sh", "A");
    InstallerOf(nullptr, m_workA + "r.sh", "root", 0700);
    ListOf(*m_a, m_workA + "ExecUpdater.dat", {m_workA + "sub/a.sh", m_workA + "r.sh"});
    HelperRun run = RunForA();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    EXPECT_EQ(run.err.find("refusing"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ended with exit code 0: 2 of 2 installers succeeded, 0 failed, 0 refused\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(m_record), "A cwd=" + Real(m_workA + "sub") + "\nroot cwd=" + Real(m_workA) + "\n");
    struct stat st {};
    ASSERT_EQ(lstat((m_workA + "UpdateProgress.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, m_a->Uid());
    EXPECT_EQ(ProgressLine(m_workA + "UpdateProgress.dat"), "Progress=2\r\n");
}

// Installers in the update folder (RPL_Path) answer to the same rules as those in the user's
// folder: another ordinary user's file, or one that others may write, does not run as root; a
// service account may be trusted there by a common profile that only root can have written.
TEST_F(TwoUsersTest, UpdateFolderInstallersFollowTheOwnerRules)
{
    const std::string profile = m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI";
    const std::string uidB = std::to_string(m_b->Uid());
    const std::string nameB = getpwuid(m_b->Uid())->pw_name;
    const std::string installer = m_site + "setup.sh";
    const auto profileNaming = [&](const std::string& trusted, const TemporaryUser* owner, mode_t mode) {
        WriteFile(profile,
                  "[Config]\r\nRPL_Path=" + m_site + "\r\n"
                      + (trusted.empty() ? "" : "TrustedFolderOwner=" + trusted + "\r\n"));
        if (owner)
            Own(profile, *owner, mode);
        else
            OwnByRoot(profile, mode);
    };
    const std::string notTrusted = "owned by user " + uidB
        + ", not by the invoking user, root or the update folder's trusted owner (TrustedFolderOwner)";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool hashed;
        std::string refusal; // empty: it runs
        std::string warning;
    } cases[] = {
        {"another user's installer", [&] { InstallerOf(m_b.get(), installer, "B"); }, true, notTrusted, {}},
        {"root's installer that anyone may write",
         [&] { InstallerOf(nullptr, installer, "root", 0757); },
         true,
         "writable by its group or by other users",
         {}},
        {"root's installer its group may write",
         [&] { InstallerOf(nullptr, installer, "root", 0775); },
         true,
         "writable by its group or by other users",
         {}},
        {"root's installer without its hash",
         [&] { InstallerOf(nullptr, installer, "root"); },
         false,
         "no SHA256 is listed for it",
         {}},
        {"the invoking user's installer", [&] { InstallerOf(m_a.get(), installer, "A"); }, true, {}, {}},
        {"root's installer", [&] { InstallerOf(nullptr, installer, "root"); }, true, {}, {}},
        {"the trusted owner's installer",
         [&] {
             profileNaming(nameB, nullptr, 0644);
             InstallerOf(m_b.get(), installer, "B");
         },
         true,
         {},
         {}},
        {"the trusted owner's installer that others may write",
         [&] {
             profileNaming(nameB, nullptr, 0644);
             InstallerOf(m_b.get(), installer, "B", 0777);
         },
         true,
         "writable by its group or by other users",
         {}},
        {"trusted by a profile its group may write",
         [&] {
             profileNaming(nameB, nullptr, 0664);
             InstallerOf(m_b.get(), installer, "B");
         },
         true, notTrusted,
         "TrustedFolderOwner=" + nameB + " in " + profile
             + " is not used: the file may be written by others than root\n"},
        {"trusted by a profile of another user's",
         [&] {
             profileNaming(nameB, m_b.get(), 0644);
             InstallerOf(m_b.get(), installer, "B");
         },
         true, notTrusted,
         "TrustedFolderOwner=" + nameB + " in " + profile + " is not used: the file belongs to user " + uidB
             + ", not root\n"},
        {"trusting a name that is nobody's",
         [&] {
             profileNaming("ft-nobody-" + std::to_string(getpid()), nullptr, 0644);
             InstallerOf(m_b.get(), installer, "B");
         },
         true, notTrusted,
         "TrustedFolderOwner=ft-nobody-" + std::to_string(getpid()) + " in " + profile
             + " is not used: no such user\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFolders();
        profileNaming({}, nullptr, 0644);
        c.arrange();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(
            WriteExecUpdater(m_workA + "ExecUpdater.dat",
                             {{true, installer, "", c.hashed ? Sha256Of(ReadFile(installer)) : std::string()}}));
        Own(m_workA + "ExecUpdater.dat", *m_a, 0644);
        HelperRun run = RunForA();
        EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
        if (c.refusal.empty()) {
            EXPECT_NE(run.err.find("entry 000: " + installer + " ended with exit code 0\n"), std::string::npos)
                << run.err;
            EXPECT_TRUE(fs::exists(m_record)) << run.err;
        } else {
            const std::string line = "freshtrack-elv: entry 000: refusing \"" + installer + "\": " + c.refusal + "\n";
            EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
            EXPECT_FALSE(fs::exists(m_record)) << "ran: " << ReadFile(m_record);
        }
        if (!c.warning.empty()) {
            EXPECT_NE(run.err.find("freshtrack-elv: " + c.warning), std::string::npos) << c.warning << run.err;
        } else {
            EXPECT_EQ(run.err.find("TrustedFolderOwner="), std::string::npos) << run.err;
        }
    }
}

// Python directories of this system, for a user-site trap in every version that could run.
std::vector<std::string> PythonVersions()
{
    std::vector<std::string> versions;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("python3.", 0) == 0 && name.size() > 8
            && std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            versions.push_back(name);
    }
    return versions;
}

// Installers run as root with root's home, a fixed PATH and the locale, nothing else of the
// session that started the helper: a usercustomize.py in the user's home must not run as root
// when an installer calls python3, and a locale value that names a file is dropped.
TEST_F(TwoUsersTest, InstallersGetRootsHomeAndOnlyTheLocale)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3 for the user-site trap";
    FreshFolders();
    const std::string trapped = m_dir / "trapped";
    for (const std::string& version : PythonVersions()) {
        const std::string site = m_homeA + "/.local/lib/" + version + "/site-packages/";
        WriteFile(site + "usercustomize.py", "open('" + trapped + "', 'a').write('ran as root\\n')\n");
        for (std::string p = site; p.size() > m_homeA.size() + 1; p = fs::path(p).parent_path().string())
            Own(NoSlash(p), *m_a, 0755);
    }
    const std::string script = m_workA + "env.sh";
    WriteFile(script,
              "#!/bin/sh\nfor v in HOME PATH USER LANG LC_MESSAGES LC_TIME PYTHONPATH FT_LEAK_MARKER; do\n"
              "  eval \"printf '%s=%s\\n' $v \\\"\\${$v-unset}\\\"\"\ndone >> '"
                  + m_record
                  + "'\n"
                    "/usr/bin/python3 -c 'pass'\n");
    Own(script, *m_a, 0755);
    ListOf(*m_a, m_workA + "ExecUpdater.dat", {script});
    // What the session that asked may have set; pkexec passes some of it on.
    ScopedEnv home("HOME", m_homeA);
    ScopedEnv path("PATH", m_homeA + "/bin:/usr/bin:/bin");
    ScopedEnv lang("LANG", "ja_JP.UTF-8");
    ScopedEnv messages("LC_MESSAGES", "C");
    ScopedEnv time("LC_TIME", m_homeA + "/locale");
    ScopedEnv pythonPath("PYTHONPATH", m_homeA);
    ScopedEnv marker("FT_LEAK_MARKER", "leaked");
    HelperRun run = RunForA();
    EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
    const struct passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ReadFile(m_record),
              "HOME=" + std::string(root->pw_dir) + "\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nUSER=" + root->pw_name
                  + "\nLANG=ja_JP.UTF-8\nLC_MESSAGES=C\nLC_TIME=unset\n"
                    "PYTHONPATH=unset\nFT_LEAK_MARKER=unset\n")
        << run.err;
    EXPECT_FALSE(fs::exists(trapped)) << "the user's usercustomize.py ran as root";
    EXPECT_FALSE(PythonVersions().empty());
}

// The home of the password entry may be reached through links that only root could have made
// ("/home -> /var/home"); a link that anyone else could change, on the way or below, is refused.
TEST_F(TwoUsersTest, HomeReachedThroughLinksOnlyRootCouldMake)
{
    const std::string links = m_dir / "links";
    const std::string real = m_dir / "real";
    TemporaryUser c("ft-c-" + std::to_string(getpid()), links + "/home-c");
    ASSERT_TRUE(c.Valid()) << "useradd failed";
    const std::string workC = links + "/home-c/.local/share/Veltrax/Freshtrack/";
    const auto linkIn = [&](mode_t mode, const TemporaryUser* folderOwner, const TemporaryUser* linkOwner) {
        fs::create_directories(links);
        if (folderOwner)
            Own(links, *folderOwner, mode);
        else
            OwnByRoot(links, mode);
        fs::create_directory_symlink(real + "/home-c", links + "/home-c");
        if (linkOwner) {
            ASSERT_EQ(lchown((links + "/home-c").c_str(), linkOwner->Uid(), linkOwner->Gid()), 0);
        }
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string refusal; // empty: it runs
    } cases[] = {
        {"a parent folder is root's link", [&] { fs::create_directory_symlink(real, links); }, {}},
        {"the home is root's link in root's folder", [&] { linkIn(0755, nullptr, nullptr); }, {}},
        {"root's relative link that climbs out of its folder",
         [&] {
             fs::create_directories(links);
             OwnByRoot(links, 0755);
             fs::create_directory_symlink("../real/./home-c", links + "/home-c");
         },
         {}},
        {"root's link in root's folder that all may write, with the sticky bit",
         [&] { linkIn(01777, nullptr, nullptr); },
         {}},
        {"another user's link in a folder that all may write", [&] { linkIn(01777, nullptr, m_b.get()); },
         links + "/home-c is a symbolic link"},
        {"root's link in another user's folder", [&] { linkIn(0755, m_b.get(), nullptr); },
         links + "/home-c is a symbolic link"},
        {"root's link in a folder its group may write", [&] { linkIn(0775, nullptr, nullptr); },
         links + "/home-c is a symbolic link"},
        {"a link in the user's own home",
         [&] {
             linkIn(0755, nullptr, nullptr);
             fs::rename(real + "/home-c/.local", real + "/home-c/local-real");
             fs::create_directory_symlink(real + "/home-c/local-real", real + "/home-c/.local");
         },
         real + "/home-c/.local is a symbolic link"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(links);
        fs::remove_all(real);
        fs::remove(m_record);
        const std::string realWork = real + "/home-c/.local/share/Veltrax/Freshtrack/";
        fs::create_directories(realWork);
        OwnByRoot(real, 0755);
        for (std::string p = realWork; p.size() > real.size() + 1; p = fs::path(NoSlash(p)).parent_path().string())
            Own(NoSlash(p), c, 0755);
        Installer(realWork + "c.sh", "C");
        Own(realWork + "c.sh", c, 0755);
        // The agent names the folder by the home of the password entry, links and all.
        ListOf(c, realWork + "ExecUpdater.dat", {workC + "c.sh"});
        k.arrange();
        if (HasFatalFailure())
            return;
        ScopedEnv pk("PKEXEC_UID", std::to_string(c.Uid()));
        HelperRun run = Run({"\"" + workC + "ExecUpdater.dat\""});
        if (k.refusal.empty()) {
            EXPECT_EQ(ExitCode(run.status), kHelperOk) << run.err;
            EXPECT_EQ(ReadFile(m_record), "C cwd=" + Real(realWork) + "\n") << run.err;
        } else {
            EXPECT_EQ(ExitCode(run.status), kHelperRefused) << run.err;
            const std::string line = "the working data folder " + workC + " cannot be used: " + k.refusal + "\n";
            EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
            EXPECT_FALSE(fs::exists(m_record)) << "ran: " << ReadFile(m_record);
        }
    }
}

TEST_F(HelperTest, InvokingUserAndFolders)
{
    HelperContext context;
    std::string error;
    {
        // The home is the password entry's, whatever HOME says.
        ScopedEnv home("HOME", m_dir / "elsewhere");
        ASSERT_TRUE(ResolveHelperContext(context, error)) << error;
        EXPECT_EQ(context.uid, getuid());
        EXPECT_EQ(context.home, getpwuid(getuid())->pw_dir);
        EXPECT_EQ(context.workDir, m_work);
        EXPECT_EQ(context.rplPath, m_site);
        EXPECT_FALSE(context.elevated);
    }
    {
        // pkexec names the user; their default folder is used whatever XDG_DATA_HOME says.
        ScopedEnv pk("PKEXEC_UID", "0");
        const struct passwd* pw = getpwuid(0);
        ASSERT_NE(pw, nullptr);
        ASSERT_TRUE(ResolveHelperContext(context, error)) << error;
        EXPECT_EQ(context.uid, 0u);
        EXPECT_EQ(context.workDir, WithTrailingSlash(pw->pw_dir) + ".local/share/Veltrax/Freshtrack/");
        EXPECT_EQ(context.elevated, geteuid() == 0);
    }
    for (const char* bad : {"", "12x", "-1", " 5", "99999999999999999999"}) {
        ScopedEnv pk("PKEXEC_UID", bad);
        EXPECT_FALSE(ResolveHelperContext(context, error)) << "'" << bad << "'";
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(HelperTest, LaunchWithoutWaitingIsFollowedToItsEnd)
{
    Installer(m_work + "a.sh", "a", "sleep 0.3\n");
    Installer(m_work + "b.sh", "b");
    ASSERT_TRUE(WriteExecUpdater(m_execFile, {{true, m_work + "a.sh", "x"}, {true, m_work + "b.sh", ""}}));
    detail::HelperLaunch how;
    how.helper = BuiltHelper();
    how.direct = true;
    ElevatedProcess process;
    ASSERT_TRUE(detail::LaunchHelper(how, "\"" + m_execFile + "\"", false, &process));
    ASSERT_GT(process.pid, 0);
    int status = -1;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seenRunning = false;
    while (!(ended = ElevatedProcessEnded(process, status)) && std::chrono::steady_clock::now() < deadline) {
        seenRunning = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(seenRunning) << "the first installer sleeps, so the launch returned before the end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::uint32_t progress = 0;
    ReadUpdateProgress(m_work + "UpdateProgress.dat", progress);
    EXPECT_EQ(progress, 2u);
    EXPECT_EQ(ReadFile(m_record), "a [x] cwd=" + Real(m_work) + "\nb cwd=" + Real(m_work) + "\n");
    // Reaped once; asking again does not wait for anything.
    EXPECT_TRUE(ElevatedProcessEnded(process, status));
}

TEST_F(HelperTest, LaunchThroughTheElevationFrontEnd)
{
    // A stand-in for pkexec that records what it was asked to run, then runs it or answers as
    // pkexec does when the prompt is dismissed or refused.
    const std::string front = m_dir / "fake-pkexec";
    const std::string args = m_dir / "front-args";
    WriteFile(front,
              "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + args
                  + "'\n"
                    "case \"$FT_FRONT_ANSWER\" in 0) exec \"$@\";; *) exit \"$FT_FRONT_ANSWER\";; esac\n");
    ASSERT_EQ(chmod(front.c_str(), 0755), 0);
    Installer(m_work + "a.sh", "a");
    ASSERT_TRUE(WriteExecUpdater(m_execFile, {{true, m_work + "a.sh", ""}}));
    detail::HelperLaunch how;
    how.helper = BuiltHelper();
    how.pkexec = front;
    how.direct = false;
    struct Case {
        const char* answer;
        bool ok;
        int error;
    } cases[] = {{"0", true, 0}, {"126", false, ECANCELED}, {"127", false, EACCES}};
    for (const Case& c : cases) {
        ScopedEnv answer("FT_FRONT_ANSWER", c.answer);
        SetLastSystemError(0);
        EXPECT_EQ(detail::LaunchHelper(how, "\"" + m_execFile + "\"", true, nullptr), c.ok) << c.answer;
        EXPECT_EQ(GetLastErrorRecord().code, c.error) << c.answer;
        EXPECT_EQ(ReadFile(args), "[" + BuiltHelper() + "][" + m_execFile + "]") << c.answer;
    }
    EXPECT_EQ(ReadFile(m_record), "a cwd=" + Real(m_work) + "\n");
}

TEST_F(HelperTest, LaunchFailsWithoutHelperOrFrontEnd)
{
    struct Case {
        const char* name;
        detail::HelperLaunch how;
    } cases[] = {
        {"missing helper, direct", {m_dir / "none/freshtrack-elv", "/usr/bin/pkexec", true}},
        {"missing helper, elevated", {m_dir / "none/freshtrack-elv", "/usr/bin/pkexec", false}},
        {"missing front end", {BuiltHelper(), m_dir / "none/pkexec", false}},
    };
    for (const Case& c : cases) {
        for (bool wait : {false, true}) {
            SetLastSystemError(0);
            ElevatedProcess process;
            EXPECT_FALSE(detail::LaunchHelper(c.how, "-config", wait, &process)) << c.name;
            EXPECT_EQ(GetLastErrorRecord().code, ENOENT) << c.name;
            EXPECT_EQ(process.pid, -1) << c.name;
        }
    }
    // The product's own entry looks beside the running executable, where the test has none.
    if (!fs::exists(HelperPath())) {
        SetLastSystemError(0);
        EXPECT_FALSE(LaunchElevatedHelper("-config", true, nullptr));
        EXPECT_EQ(GetLastErrorRecord().code, ENOENT);
    }
}

} // namespace
