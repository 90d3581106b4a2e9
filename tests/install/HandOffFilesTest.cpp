// The agent's side of the hand-off: the three files, word splitting of Params and starting an
// installer without a shell.
#include "install/HandOffFiles.h"
#include "install/InstallerProcess.h"
#include "install/ProgressWriter.h"
#include "platform/LastError.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

void WriteScript(const std::string& path, const std::string& body)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Each entry becomes a FileNNN and ParamsNNN pair with a zero-padded three-digit index, in list
// order, and Count comes last. Params are written exactly as given, quotes included. The path is
// converted from UTF-8 to the file's code page, so its bytes differ from the source literal.
TEST(ExecUpdaterFile, KeysInIndexOrderThenCountInCodePage)
{
    TempDir dir;
    const std::string f = dir / "ExecUpdater.dat";
    // Each entry is a present flag, the installer path and its Params.
    ASSERT_TRUE(WriteExecUpdater(f, {{true, "/d/更新/one.sh", "-q 'a b'"}, {true, "/d/two.sh", ""}}));
    EXPECT_EQ(ReadFile(f),
              "[UpdaterInfo]\r\n"
              "File000=/d/\x8d\x58\x90\x56/one.sh\r\n"
              "Params000=-q 'a b'\r\n"
              "File001=/d/two.sh\r\n"
              "Params001=\r\n"
              "Count=2\r\n");
}

// The helper refuses a list or an installer in the user's folder that the owner's group or
// others could change; files left so (a umask of 002, an older list) are narrowed, other
// permission bits kept. Installers outside the folder are not touched.
TEST(ExecUpdaterFile, ListAndItsInstallersLeftWritableByTheirOwnerOnly)
{
    TempDir dir;
    const std::string work = dir / "work/";
    const std::string f = work + "ExecUpdater.dat";
    const std::string below = work + "pkg/a.sh", beside = work + "b.sh", outside = dir / "source/c.sh";
    // For each starting mode the list gets only the read and write bits (before & 0666) and the
    // installers get the full mode. With 0775 the list starts at 0664 and must end at 0644. With
    // 0777 an installer in the folder must end at 0755.
    for (mode_t before : {0775, 0777, 0750, 0700}) {
        SCOPED_TRACE(before);
        for (const std::string& p : {f, below, beside, outside}) {
            WriteFile(p, "");
            ASSERT_EQ(chmod(p.c_str(), before & 0666), 0);
        }
        for (const std::string& p : {below, beside, outside})
            ASSERT_EQ(chmod(p.c_str(), before), 0);
        // An absent entry and an installer that does not exist do not make the write fail.
        ASSERT_TRUE(WriteExecUpdater(f,
                                     {{true, below, ""},
                                      {false, "", ""},
                                      {true, beside, ""},
                                      {true, outside, ""},
                                      {true, work + "missing.sh", ""}}));
        // Returns the permission and special bits, or 0 when the file cannot be stat'ed.
        auto mode = [](const std::string& p) {
            struct stat st {};
            return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
        };
        EXPECT_EQ(mode(f), before & 0644);
        EXPECT_EQ(mode(below), before & 0755);
        EXPECT_EQ(mode(beside), before & 0755);
        // c.sh is outside the list's folder, so its mode stays exactly as set, group and other
        // write included.
        EXPECT_EQ(mode(outside), before);
    }
}

TEST(ExecUpdaterFile, AbsentEntryKeepsItsIndexAndOlderKeysStay)
{
    TempDir dir;
    const std::string f = dir / "ExecUpdater.dat";
    // Three entries are written first, so the next write goes over keys up to index 002.
    ASSERT_TRUE(WriteExecUpdater(f, {{true, "/a", "1"}, {true, "/b", "2"}, {true, "/c", "3"}}));
    // A shorter list over the old file: no emptying, new values replace, Count bounds the list.
    ASSERT_TRUE(WriteExecUpdater(f, {{false, "", ""}, {true, "/x", "-y"}}));
    // Index 000 keeps /a and 1 because that entry is absent. Index 001 is replaced. Index 002
    // stays in the file, but Count=2 puts it outside the list.
    EXPECT_EQ(ReadFile(f),
              "[UpdaterInfo]\r\n"
              "File000=/a\r\nParams000=1\r\n"
              "File001=/x\r\nParams001=-y\r\n"
              "File002=/c\r\nParams002=3\r\n"
              "Count=2\r\n");
}

// A hash and a size follow their entry's Params; a later list without them at that index
// removes them, or the helper would hold the new installer to the old one's hash.
TEST(ExecUpdaterFile, HashAndSizeOfAnEntryAreWrittenAndNeverLeftBehind)
{
    TempDir dir;
    const std::string f = dir / "ExecUpdater.dat";
    const std::string hash(64, 'a');
    // The largest 64-bit value is written in full decimal. A size of 0 writes no Bytes line, as
    // entry 001 shows.
    ASSERT_TRUE(WriteExecUpdater(f, {{true, "/a", "", hash, 18446744073709551615u}, {true, "/b", "-q", hash, 0}}));
    EXPECT_EQ(ReadFile(f),
              "[UpdaterInfo]\r\n"
              "File000=/a\r\nParams000=\r\nSHA256000="
                  + hash
                  + "\r\nBytes000=18446744073709551615\r\n"
                    "File001=/b\r\nParams001=-q\r\nSHA256001="
                  + hash
                  + "\r\n"
                    "Count=2\r\n");
    // Entry 000 now has no hash, so SHA256000 and Bytes000 must disappear. Entry 001 takes a hash
    // and a size it did not have before.
    ASSERT_TRUE(WriteExecUpdater(f, {{true, "/c", ""}, {true, "/d", "", hash, 7}}));
    EXPECT_EQ(ReadFile(f),
              "[UpdaterInfo]\r\n"
              "File000=/c\r\nParams000=\r\n"
              "File001=/d\r\nParams001=\r\nSHA256001="
                  + hash
                  + "\r\n"
                    "Count=2\r\nBytes001=7\r\n"); // a key new to the file goes last
}

// One folder on the path is a regular file, so the file cannot be created. The error is cleared
// first, so a nonzero code afterwards can only come from this call.
TEST(ExecUpdaterFile, FailsWhenTheFileCannotBeWritten)
{
    TempDir dir;
    WriteFile(dir / "blocker", "a file where a folder should be");
    SetLastSystemError(0);
    EXPECT_FALSE(WriteExecUpdater(dir / "blocker/ExecUpdater.dat", {{true, "/a", ""}}));
    EXPECT_NE(GetLastErrorRecord().code, 0);
}

// Only the first line is read. After its '=', blanks and a '+' are skipped and digits are read up
// to the first non-digit.
TEST(UpdateProgressFile, ReadsTheNumberOnTheFirstLine)
{
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        std::uint32_t expected;
    } cases[] = {
        {"missing", nullptr, 0},
        {"plain", "Progress=1\r\n", 1},
        {"any key, blanks and sign", " = +2\r\n", 2},
        {"stops at a non-digit", "k=7x\r\n", 7},
        {"no line end", "Progress=4", 4},
        {"LF only", "Progress=3\nProgress=9\n", 3},
        {"no digits", "Progress=abc\r\n", 0},
        {"no equals sign", "Progress 3\r\nProgress=9\r\n", 5},
        {"nothing after equals", "Progress=\r\nProgress=9\r\n", 5},
        {"empty file", "", 5},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string f = dir / "UpdateProgress.dat";
        if (c.content)
            WriteFile(f, c.content);
        // Every case starts from 5, so a case that leaves the value alone shows as 5 and not as a
        // parsed 0. A missing file gives 0. An empty file, a line without '=' or an empty value
        // leave the 5.
        std::uint32_t progress = 5;
        ReadUpdateProgress(f, progress);
        EXPECT_EQ(progress, c.expected) << c.name;
    }
}

// A file that cannot be read is tried five times, 50 ms apart, and the caller's value is kept. The
// time check allows 5 ms less than the four waits.
TEST(UpdateProgressFile, UnreadableFileIsRetriedAndLeavesTheValue)
{
    TempDir dir;
    const std::string f = dir / "UpdateProgress.dat";
    // A folder of that name opens but cannot be read: every read attempt fails.
    fs::create_directory(f);
    std::uint32_t progress = 3;
    auto start = std::chrono::steady_clock::now();
    ReadUpdateProgress(f, progress);
    EXPECT_EQ(progress, 3u);
    EXPECT_GE(ElapsedMs(start), 4 * 50 - 5) << "five attempts, 50 ms apart";

    // Permission bits do not stop root from opening a file, so the mode-0 case is only checked for
    // other users.
    if (geteuid() != 0) {
        // A file that cannot be opened at all.
        fs::remove(f);
        WriteFile(f, "Progress=9\r\n");
        // Mode 0 makes the open itself fail, which is a different path from the failed read above.
        ASSERT_EQ(chmod(f.c_str(), 0), 0);
        start = std::chrono::steady_clock::now();
        ReadUpdateProgress(f, progress);
        EXPECT_EQ(progress, 3u);
        EXPECT_GE(ElapsedMs(start), 4 * 50 - 5);
    }
}

// The helper's side: the report replaces whatever has the name, a link too, and leaves no
// temporary file behind; the agent reads it back.
TEST(UpdateProgressFile, TheHelpersReportReplacesTheNameNeverWritesThroughIt)
{
    TempDir dir;
    WriteFile(dir / "victim", "someone else's file");
    // The progress name starts as a symbolic link to another file.
    fs::create_symlink(dir / "victim", dir / "UpdateProgress.dat");
    // The helper writes relative to this O_PATH folder descriptor and never through a path string.
    const UniqueFd work(open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(work.Valid());
    for (std::uint32_t finished : {1u, 12u}) {
        // The call returns 0 on success and an errno value otherwise. The uid and gid are handed
        // to it for the new file.
        ASSERT_EQ(WriteUpdateProgress(work.Get(), getuid(), getgid(), finished), 0);
        // The link itself was replaced by a regular file, not followed.
        EXPECT_FALSE(fs::is_symlink(dir / "UpdateProgress.dat"));
        EXPECT_EQ(ReadFile(dir / "UpdateProgress.dat"), "Progress=" + std::to_string(finished) + "\r\n");
        std::uint32_t progress = 0;
        ReadUpdateProgress(dir / "UpdateProgress.dat", progress);
        EXPECT_EQ(progress, finished);
    }
    EXPECT_EQ(ReadFile(dir / "victim"), "someone else's file");
    // Only the two names remain, so no temporary file from the replacement is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"UpdateProgress.dat", "victim"}));

    // A folder that cannot take the new file reports why.
    const UniqueFd notFolder(open((dir / "victim").c_str(), O_PATH | O_CLOEXEC));
    // A descriptor for a regular file cannot serve as the folder, so the call reports ENOTDIR.
    EXPECT_EQ(WriteUpdateProgress(notFolder.Get(), getuid(), getgid(), 1), ENOTDIR);
}

// How each entry ended travels in the progress file after the count: written and read back
// alike, with a reason in the file's encoding and on one line; what is not a result is left out.
TEST(UpdateProgressFile, OutcomesAfterTheCountReadBackAsWritten)
{
    const std::vector<InstallerOutcome> written{
        {InstallerResult::Installed, ""},
        {InstallerResult::Failed, "ended with exit code 3"},
        {InstallerResult::Unknown, ""},
        {InstallerResult::Refused, "/home/u/更新/a.sh: not a regular file"},
        {InstallerResult::Skipped, "two\r\nlines"},
    };
    // A count of 4 must still give the exact first line the older reader expects.
    const std::string text = FormatUpdateProgress(4, written);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "Progress=4\r\n");
    std::uint32_t progress = 0;
    // The slice keeps the '\r' before the '\n', so ParseProgressLine must accept a trailing
    // carriage return.
    ASSERT_TRUE(ParseProgressLine(text.substr(0, text.find('\n')), progress));
    EXPECT_EQ(progress, 4u);
    // The entry count tells the parser how many outcomes to return.
    const std::vector<InstallerOutcome> read = ParseInstallerOutcomes(text, written.size());
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].result, written[i].result) << i;
        // Each of '\r' and '\n' in a reason becomes one blank, so "two\r\nlines" reads back as
        // "two  lines".
        EXPECT_EQ(read[i].reason, i == 4 ? "two  lines" : written[i].reason) << i;
    }
    // For these rows the key and value are trimmed and matched case-insensitively. A word that is
    // not a result, an index at or past the count, or an index that is not decimal leaves the
    // entry Unknown.
    struct {
        const char* name;
        const char* text;
        InstallerResult result;
    } rows[] = {
        {"another word", "Result000=done\r\n", InstallerResult::Unknown},
        {"blanks and case", " result000 = failed \n", InstallerResult::Failed},
        {"beyond the list", "Result009=installed\r\n", InstallerResult::Unknown},
        {"not a number", "Result0x0=installed\r\n", InstallerResult::Unknown},
    };
    for (const auto& row : rows) {
        const std::vector<InstallerOutcome> one = ParseInstallerOutcomes(row.text, 1);
        ASSERT_EQ(one.size(), 1u) << row.name;
        EXPECT_EQ(one[0].result, row.result) << row.name;
    }
}

TEST(CancelUpdateFile, WritesExactlyCancelOneOverAnOlderFile)
{
    TempDir dir;
    const std::string f = dir / "CancelUpdate.dat";
    ASSERT_TRUE(WriteCancelUpdate(f));
    // Exactly "Cancel=1" with no line end.
    EXPECT_EQ(ReadFile(f), "Cancel=1");
    WriteFile(f, "Cancel=0 and a much longer older content\r\n");
    // The file is truncated, so nothing of the longer older content survives.
    ASSERT_TRUE(WriteCancelUpdate(f));
    EXPECT_EQ(ReadFile(f), "Cancel=1");
}

// The folder does not exist, so every attempt fails. Five attempts, 50 ms apart, take at least
// about 195 ms, and ENOENT from the last one is kept.
TEST(CancelUpdateFile, GivesUpAfterFiveAttempts)
{
    TempDir dir;
    SetLastSystemError(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteCancelUpdate(dir / "missing/CancelUpdate.dat"));
    EXPECT_EQ(GetLastErrorRecord().code, ENOENT);
    EXPECT_GE(ElapsedMs(start), 4 * 50 - 5);
}

// Words are split as a shell splits them, with quotes and backslashes removed. Dollar signs,
// backquotes, globs, tilde and operators stay literal text. Inside double quotes a backslash only
// escapes '"' and '\\', so "\d" keeps its backslash.
TEST(SplitParams, WordsAsAShellWouldWithoutExpansion)
{
    struct Case {
        const char* name;
        std::string params;
        std::vector<std::string> words;
    } cases[] = {
        {"empty", "", {}},
        {"blanks only", " \t ", {}},
        {"plain words", "/S  /D=x\t-v", {"/S", "/D=x", "-v"}},
        {"single quotes", "'a b' c", {"a b", "c"}},
        {"double quotes", "\"a b\"c", {"a bc"}},
        {"empty quotes make a word", "'' \"\"", {"", ""}},
        {"escaped blank", "a\\ b c", {"a b", "c"}},
        {"escaped quote outside quotes", "it\\'s", {"it's"}},
        {"quote inside the other quote", "\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"backslash in single quotes stays", "'a\\b'", {"a\\b"}},
        {"backslash in double quotes", "\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
        {"trailing backslash stays", "a\\", {"a\\"}},
        {"no expansion or operators",
         "$HOME ; | `id` $(id) *.txt && >out ~",
         {"$HOME", ";", "|", "`id`", "$(id)", "*.txt", "&&", ">out", "~"}},
        {"operators glued to words", "a;b|c&d", {"a;b|c&d"}},
        {"quoted dollar", "\"$HOME\" '$(rm -rf x)'", {"$HOME", "$(rm -rf x)"}},
    };
    for (const Case& c : cases) {
        // The stale values show that a successful split replaces the words and clears the error.
        std::vector<std::string> words{"stale"};
        std::string error = "stale";
        EXPECT_TRUE(SplitParams(c.params, words, error)) << c.name;
        EXPECT_EQ(words, c.words) << c.name;
        EXPECT_EQ(error, "") << c.name;
    }
}

TEST(SplitParams, UnbalancedQuotesAreRefused)
{
    // Each of these strings leaves a quote open, counting an escaped '"' as text. A refusal must
    // set an error and leave the word list empty.
    for (const char* params : {"'abc", "a \"b c", "\"a\\\"", "'a\" b", "ok 'x'y'"}) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(SplitParams(params, words, error)) << params;
        EXPECT_FALSE(error.empty()) << params;
        EXPECT_TRUE(words.empty()) << params;
    }
}

TEST(RunInstaller, RunsWithSplitParamsInItsFolderAndWaits)
{
    TempDir dir;
    const std::string record = dir / "record";
    const std::string installer = dir / "pkg/setup.sh";
    // The script sleeps 0.2 s before it writes, so a complete record just after the call returns
    // shows that the call waited. $0 shows the path as given, each argument appears in brackets,
    // and pwd -P shows the working folder.
    WriteScript(installer,
                "sleep 0.2\n"
                "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; pwd -P; } > '"
                    + record + "'\nexit 3\n");
    int status = 0;
    // The Params include a quoted pair, an unexpanded $HOME, a ';' and backquotes, to show no
    // shell is involved.
    ASSERT_TRUE(RunInstallerAndWait(installer, "one 'two words' \"$HOME\" ; `id`", status));
    // Waited: the record exists as soon as the call returns.
    EXPECT_EQ(ReadFile(record),
              installer + "\n[one]\n[two words]\n[$HOME]\n[;]\n[`id`]\n" + fs::canonical(dir / "pkg").string() + "\n");
    // status is the raw wait status, so the exit code 3 comes out through WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(RunInstaller, RelativePathIsRunFromTheCurrentFolder)
{
    TempDir dir;
    const std::string record = dir / "record";
    WriteScript(dir / "pkg/setup.sh", "pwd -P > '" + record + "'\n");
    const fs::path before = fs::current_path();
    // The test changes the process's current folder, so a relative installer path is resolved from
    // it.
    fs::current_path(dir.Path());
    int status = -1;
    bool ran = RunInstallerAndWait("pkg/setup.sh", "", status);
    // The folder is restored before any assertion, so a failure cannot leave the process inside
    // the temporary folder.
    fs::current_path(before);
    ASSERT_TRUE(ran);
    // A raw wait status of 0 means the script exited with code 0.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(record), fs::canonical(dir / "pkg").string() + "\n");
}

// Each way of failing to start returns false and sets a distinct last error. Both scripts append
// to the record, so the empty record at the end shows that none of them ran, ok.sh with unbalanced
// Params included.
TEST(RunInstaller, FailuresToStartSetTheLastError)
{
    TempDir dir;
    const std::string record = dir / "record";
    WriteScript(dir / "ok.sh", "echo ran >> '" + record + "'\n");
    WriteFile(dir / "plain.txt", "echo ran >> '" + record + "'\n");
    struct Case {
        const char* name;
        std::string path;
        std::string params;
        int error;
    } cases[] = {
        {"missing file", dir / "missing.sh", "", ENOENT},
        {"missing folder", dir / "none/setup.sh", "", ENOENT},
        {"not executable", dir / "plain.txt", "", EACCES},
        {"unbalanced params", dir / "ok.sh", "'x", EINVAL},
    };
    for (const Case& c : cases) {
        SetLastSystemError(0);
        int status = 0;
        EXPECT_FALSE(RunInstallerAndWait(c.path, c.params, status)) << c.name;
        EXPECT_EQ(GetLastErrorRecord().code, c.error) << c.name;
    }
    EXPECT_EQ(ReadFile(record), "");
}

} // namespace
