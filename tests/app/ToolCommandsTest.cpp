/*
 * Drives freshtrack-tool's commands in-process through RunTool with string streams, and once as
 * the built executable. The ini subcommands read, write and delete values in files with CRLF
 * lines, matching section and key names without regard to case. Every bad call exits with
 * kToolUsage, writes a message to stderr and nothing to stdout. The last test runs the real
 * program to check that UTF-8 arguments are stored in the file in CP932 and read back as UTF-8.
 */
#include "app/ToolCommands.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <sys/wait.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the tool without a process, capturing both streams, so each case costs one function call.
ToolRun Tool(std::vector<std::string> args)
{
    std::ostringstream out, err;
    int status = RunTool(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(ToolIni, ReadsAsTheAgentReads)
{
    TempDir dir;
    const std::string f = dir / "FRC.DAT";
    // Sections are out of sorted order, the Name value has spaces and quotes around it, and
    // UpdatesAvailable is the largest 32-bit value.
    WriteFile(f, "[/opt/b]\r\nVersion=1\r\nName= \"Bee\" \r\nUpdatesAvailable=4294967295\r\n[/opt/a]\r\nVersion=2\r\n");
    // "/OPT/B" and "name" find "[/opt/b]" and "Name"; " \"Bee\" " reads as Bee; a missing key or
    // file prints its default, or an empty line without one; getint prints the default -1 as
    // 4294967295, so it works in unsigned 32 bits; a non-number reads as 0; sections and keys come
    // in file order.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"ini", "get", f, "/OPT/B", "name"}, "Bee\n"},
        {{"ini", "get", f, "/opt/b", "Missing"}, "\n"},
        {{"ini", "get", f, "/opt/b", "Missing", "dflt"}, "dflt\n"},
        {{"ini", "get", dir / "none", "s", "k", "dflt"}, "dflt\n"},
        {{"ini", "getint", f, "/opt/b", "UpdatesAvailable", "0"}, "4294967295\n"},
        {{"ini", "getint", f, "/opt/b", "Missing", "-1"}, "4294967295\n"},
        {{"ini", "getint", f, "/opt/b", "Name", "5"}, "0\n"},
        {{"ini", "sections", f}, "/opt/b\n/opt/a\n"},
        {{"ini", "keys", f, "/opt/b"}, "Version\nName\nUpdatesAvailable\n"},
        {{"ini", "keys", f, "/opt/none"}, ""},
    };
    for (const Case& c : cases) {
        ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, kToolOk) << c.args[1] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args.back();
    }
}

TEST(ToolIni, WritesAndDeletes)
{
    TempDir dir;
    // The folder "sub" does not exist yet; the first set must create it for ReadFile below to see
    // the file.
    const std::string f = dir / "sub/Freshtrack.INI";
    EXPECT_EQ(Tool({"ini", "set", f, "Config", "RPL_URL", "http://x/"}).status, kToolOk);
    EXPECT_EQ(Tool({"ini", "set", f, "Config", "CheckPeriod", "1"}).status, kToolOk);
    EXPECT_EQ(Tool({"ini", "set", f, "T1", "CurrentRefTime", "5"}).status, kToolOk);
    // The key is matched without regard to case and only that key goes; each section is written
    // followed by a blank CRLF line.
    EXPECT_EQ(Tool({"ini", "delete", f, "config", "checkperiod"}).status, kToolOk);
    EXPECT_EQ(ReadFile(f), "[Config]\r\nRPL_URL=http://x/\r\n\r\n[T1]\r\nCurrentRefTime=5\r\n");
    // Without a key, delete removes the whole section.
    EXPECT_EQ(Tool({"ini", "delete", f, "T1"}).status, kToolOk);
    EXPECT_EQ(ReadFile(f), "[Config]\r\nRPL_URL=http://x/\r\n\r\n");
}

TEST(ToolIni, BadUsageAndUnwritableFilesExitWithTwo)
{
    TempDir dir;
    WriteFile(dir / "plain", "x");
    // Missing or extra arguments, an unknown command or ini subcommand, a getint default that is
    // not wholly a number ("12x"), a file beneath a plain file, and a section name holding ']'.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"ini"},
        {"ini", "get", "f", "s"},
        {"ini", "getint", "f", "s", "k"},
        {"ini", "getint", "f", "s", "k", "12x"},
        {"ini", "set", "f", "s", "k"},
        {"ini", "delete", "f"},
        {"ini", "sections"},
        {"ini", "rename", "f", "s"},
        {"ini", "set", dir / "plain/F.INI", "s", "k", "v"},
        {"ini", "set", dir / "F.INI", "a]b", "k", "v"},
    };
    for (const auto& args : bad) {
        ToolRun r = Tool(args);
        EXPECT_EQ(r.status, kToolUsage) << testing::PrintToString(args);
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(args);
        EXPECT_TRUE(r.out.empty());
    }
    // The rejected section name must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "F.INI"));
}

// The installed program: UTF-8 on the command line, CP932 in the file.
TEST(ToolIni, ExecutableKeepsFilesInTheirCodePage)
{
    const char* build = std::getenv("FT_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string tool = std::string(build) + "/app/freshtrack-tool";
    TempDir dir;
    const std::string f = dir / "FRC.DAT";
    // Single quotes keep each argument, spaces included, as one shell word.
    std::string cmd = "'" + tool + "' ini set '" + f + "' '/opt/ツール' Name 'テスト ｱﾌﾟﾘ'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The section name and value are stored in the file's code page, not as the UTF-8 given.
    EXPECT_EQ(ReadFile(f), "[/opt/\x83\x63\x81\x5b\x83\x8b]\r\nName=\x83\x65\x83\x58\x83\x67 \xb1\xcc\xdf\xd8\r\n");

    std::string get = "'" + tool + "' ini get '" + f + "' '/opt/ツール' name";
    // popen hands back the program's stdout, so the value read back can be compared as UTF-8.
    FILE* p = popen(get.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    std::string out;
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "テスト ｱﾌﾟﾘ\n");

    std::string usage = "'" + tool + "' ini getint '" + f + "' s k >/dev/null 2>&1";
    int rc = std::system(usage.c_str());
    // The real program exits with 2 for getint without a default, the case the in-process test
    // expects kToolUsage for.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2);
}

} // namespace
