/*
 * Tests the freshtrack-tool command line by calling RunTool in this process with its output in
 * string streams, and, where a real process, user or file-size limit matters, by running the built
 * executable or a forked child. The ToolCheck fixture builds a private tree of common settings, a
 * registration list, one installed product list and a folder site, and points the tool at it
 * through environment variables. The ToolVerify fixture makes minisign key pairs and a folder site
 * whose update information comes from the tool's own hash command. Each test compares exact
 * standard output, parts of standard error or the log, and the exit status kToolOk, kToolUsage or
 * kToolFailed.
 */
#include "app/tool/ToolCommands.h"
#include "catalogue/Policy.h"
#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "resources/Language.h"
#include "tests/support/Peers.h"
#include "tests/support/TestSupport.h"
#include "transfer/KeptInstaller.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp in RunProgram, so a spawned program sees the variables the ScopedEnv
// members and locals have set.
extern char** environ;

using namespace ft;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// Outcome of one run of the tool. ToolInChild leaves out empty and uses status -1 when the child
// could not prepare or did not exit normally.
struct ToolRun {
    int status;
    std::string out, err;
};

// The vector holds the arguments after the program name, so args[0] is the command; the run shares
// this process's environment and working folder.
ToolRun Tool(std::vector<std::string> args)
{
    std::ostringstream out, err;
    int status = RunTool(args, out, err);
    return {status, out.str(), err.str()};
}

// Lookups match section and key names in any letter case ("/OPT/B" and "name" find "/opt/b" and
// Name), and quotes and the spaces around a value are removed. A missing key with no default
// prints an empty line. getint prints its result unsigned, so the default -1 comes back as
// 4294967295 and a non-numeric value prints 0. sections and keys keep file order, and an unknown
// section prints nothing.
TEST(ToolIni, ReadsAsTheAgentReads)
{
    TempDir dir;
    const std::string f = dir / "FRC.DAT";
    // CRLF line ends throughout, a quoted value with spaces around it, and the largest 32-bit
    // unsigned value to show that getint does not cut it short.
    WriteFile(f, "[/opt/b]\r\nVersion=1\r\nName= \"Bee\" \r\nUpdatesAvailable=4294967295\r\n[/opt/a]\r\nVersion=2\r\n");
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
    // c.args[1] is the ini subcommand and names the failing case in the message.
    for (const Case& c : cases) {
        ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, kToolOk) << c.args[1] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args.back();
    }
}

// set creates the file and its missing "sub" folder. delete takes names in any letter case, and
// delete with no key removes the whole section.
TEST(ToolIni, WritesAndDeletes)
{
    TempDir dir;
    const std::string f = dir / "sub/Freshtrack.INI";
    // Three sets in a row into a file that does not exist yet; each must succeed on its own.
    EXPECT_EQ(Tool({"ini", "set", f, "Config", "RPL_URL", "http://x/"}).status, kToolOk);
    EXPECT_EQ(Tool({"ini", "set", f, "Config", "CheckPeriod", "1"}).status, kToolOk);
    EXPECT_EQ(Tool({"ini", "set", f, "T1", "CurrentRefTime", "5"}).status, kToolOk);
    EXPECT_EQ(Tool({"ini", "delete", f, "config", "checkperiod"}).status, kToolOk);
    // The key is gone even though it was named "config"/"checkperiod", and a blank CRLF line
    // separates the two sections.
    EXPECT_EQ(ReadFile(f), "[Config]\r\nRPL_URL=http://x/\r\n\r\n[T1]\r\nCurrentRefTime=5\r\n");
    EXPECT_EQ(Tool({"ini", "delete", f, "T1"}).status, kToolOk);
    // Deleting T1 drops the section with its key but keeps the blank line after [Config].
    EXPECT_EQ(ReadFile(f), "[Config]\r\nRPL_URL=http://x/\r\n\r\n");
}

// Each bad command line pairs with a piece of text its standard error must hold. The last two use
// a section holding ']' and a key holding '=', which the file format cannot store as written.
TEST(ToolIni, BadUsageExitsWithTwo)
{
    TempDir dir;
    WriteFile(dir / "plain", "x");
    // Each with what its line says is wrong.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{}, "a command is missing"},
        {{"frobnicate"}, "unknown command: frobnicate"},
        {{"ini"}, "ini takes a command"},
        {{"ini", "get"}, "ini get takes FILE SECTION KEY [DEFAULT]"},
        {{"ini", "frob"}, "unknown ini command: frob"},
        {{"ini", "get", "f", "s"}, "ini get takes FILE SECTION KEY [DEFAULT]"},
        {{"ini", "getint", "f", "s", "k"}, "ini getint takes"},
        {{"ini", "getint", "f", "s", "k", "12x"}, "DEFAULT must be a decimal number"},
        {{"ini", "set", "f", "s", "k"}, "ini set takes"},
        {{"ini", "delete", "f"}, "ini delete takes"},
        {{"ini", "sections"}, "ini sections takes FILE"},
        {{"ini", "rename", "f", "s"}, "unknown ini command: rename"},
        // Names the file cannot hold as written.
        {{"ini", "set", dir / "F.INI", "a]b", "k", "v"}, "cannot hold"},
        {{"ini", "set", dir / "F.INI", "s", "k=1", "v"}, "cannot hold"},
    };
    // Every row must exit with kToolUsage, name its own problem, and print nothing on standard
    // output.
    for (const auto& [args, why] : bad) {
        ToolRun r = Tool(args);
        EXPECT_EQ(r.status, kToolUsage) << testing::PrintToString(args);
        EXPECT_NE(r.err.find(why), std::string::npos) << testing::PrintToString(args) << ": " << r.err;
        // Only a missing command may give the generic message; any other row must get its own,
        // more specific one.
        if (!args.empty()) {
            EXPECT_EQ(r.err.find("a command is missing"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(r.out.empty());
    }
    // The refused sets into F.INI must not have created the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "F.INI"));
}

// The installed program: UTF-8 on the command line, CP932 in the file.
TEST(ToolIni, ExecutableKeepsFilesInTheirCodePage)
{
    // The test runner sets FT_BUILD_DIR; without it the test fails rather than skips, since the
    // executable lies under it at app/freshtrack-tool.
    const char* build = std::getenv("FT_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string tool = std::string(build) + "/app/freshtrack-tool";
    TempDir dir;
    const std::string f = dir / "FRC.DAT";
    // The shell gets the arguments in single quotes, in UTF-8 as a terminal would pass them, and
    // the section and value hold full-width and half-width Japanese text.
    std::string cmd = "'" + tool + "' ini set '" + f + "' '/opt/ツール' Name 'テスト ｱﾌﾟﾘ'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The expected bytes are the CP932 form of the UTF-8 arguments, with CRLF line ends; the file
    // holds no UTF-8.
    EXPECT_EQ(ReadFile(f), "[/opt/\x83\x63\x81\x5b\x83\x8b]\r\nName=\x83\x65\x83\x58\x83\x67 \xb1\xcc\xdf\xd8\r\n");

    // The key is asked for as "name", so the lookup must match letter case on the converted text
    // as well.
    std::string get = "'" + tool + "' ini get '" + f + "' '/opt/ツール' name";
    FILE* p = popen(get.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    std::string out;
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    // pclose gives a wait status, so the exit code is read with WIFEXITED and WEXITSTATUS.
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "テスト ｱﾌﾟﾘ\n");

    // getint without DEFAULT is a usage error; the executable exits with 2, the code kToolUsage
    // stands for.
    std::string usage = "'" + tool + "' ini getint '" + f + "' s k >/dev/null 2>&1";
    int rc = std::system(usage.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2);
}

} // namespace

namespace {

using ft::test::ScopedEnv;

// One registered application with an update folder whose file exercises every rule.
class ToolCheck : public testing::Test {
protected:
    // The causes these tests compare are the English ones.
    struct EnglishTexts {
        // Constructed first because it is the first member, so every check runs with English
        // texts, and its destructor restores the language held before.
        Language before = CurrentLanguage();
        EnglishTexts() { SetCurrentLanguage(Language::English); }
        ~EnglishTexts() { SetCurrentLanguage(before); }
    } m_english;
    // Runs after all members are built, so m_dir and the environment variables are already in
    // place. The common settings set UseLocal=1 and RPL_Path to the site folder, so checks read
    // update information from there. The common FRC.DAT registers two applications keyed by their
    // paths, and the second has UpdatesEnable=False.
    void SetUp() override
    {
        // The registration keys are full paths inside the temporary folder, so each run has keys
        // of its own.
        m_one = m_dir / "apps/one";
        m_two = m_dir / "apps/two";
        // RPL_Path ends with a slash; the tool reads ONE.DAT from that folder because application
        // one's RPL_ID is ONE.
        WriteFile(m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI",
                  "[Config]\r\nUseLocal=1\r\nRPL_Path=" + m_dir / "site/" + "\r\n");
        // Application two is registered with updates switched off and MandatoryUpdates=1, so a
        // check reports it as not checked.
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_one
                      + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n"
                        "["
                      + m_two + "]\r\nVersion=2.0\r\nRPL_ID=TWO\r\nUpdatesEnable=False\r\nMandatoryUpdates=1\r\n");
        // The installed products of application one: Core at 1.9 with supplement SP1, and Docs at
        // R2.
        WriteFile(m_one + "/FRM.DAT", "[Core]\r\nVersion=1.9\r\nSupplements=SP1\r\n[Docs]\r\nVersion=R2\r\n");
        // One section per rule: Core 1.10 beats the installed 1.9 as a number, not as text;
        // Core|SP1 is installed already; Core|SP2 names Core as its alternative; Docs R10 is not
        // newer than R2 here; Extra is not installed; Lang is suppressed on this system's class;
        // Note has no Version.
        WriteFile(m_dir / "site/ONE.DAT",
                  "[Core]\r\nVersion=1.10\r\nName=Core 1.10\r\nDefault=2\r\n"
                  "[Core|SP1]\r\nVersion=1.9\r\n"
                  "[Core|SP2]\r\nVersion=1.9\r\nAlternativeUpdater=Core\r\n"
                  "[Docs]\r\nVersion=R10\r\n"
                  "[Extra]\r\nVersion=1\r\nName=Extra Pack\r\n"
                  "[Lang]\r\nVersion=3\r\nSuppressOS=WinVista\r\n"
                  "[Note]\r\nName=no version\r\n");
    }
    // Declared before the ScopedEnv members because their initializers read it, and members are
    // built in declaration order.
    TempDir m_dir;
    // Points the common (all-users) folder into the temporary tree; XDG_DATA_HOME and
    // XDG_STATE_HOME below do the same for the user's data and state folders.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    // With this value the check reports this system's class as WinVista, which Lang's SuppressOS
    // names.
    ScopedEnv m_winver{"FRESHTRACK_WINVER", "6.0"};
    ScopedEnv m_state{"XDG_STATE_HOME", m_dir / "state"};
    // Cleared so a proxy from the environment running the tests plays no part in the web fetches.
    ScopedEnv m_proxy{"http_proxy", ""};
    std::string m_one, m_two;
};

// With --explain, one "why" line per section of ONE.DAT, in the reverse of the file's order, gives
// each decision and its cause. The app line carries the two counts for the key, the item line the
// offered Core, and a message line reports Extra Pack, whose product is not installed.
TEST_F(ToolCheck, ExplainsEverySection)
{
    ToolRun r = Tool({"check", "--explain", m_one});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    const std::string k = m_one;
    // Compared whole, so an added, dropped or reordered line fails the test.
    EXPECT_EQ(r.out,
              "app\t" + k
                  + "\t2\t1\n"
                    "item\t"
                  + k
                  + "\tCore\t2\tCore 1.10\n"
                    "why\t"
                  + k
                  + "\tNote\tskipped: the section has no Version\n"
                    "why\t"
                  + k
                  + "\tLang\tnot offered: SuppressOS names this system's class WinVista\n"
                    "why\t"
                  + k
                  + "\tExtra\tnot offered: product Extra is not installed\n"
                    "why\t"
                  + k
                  + "\tDocs\tnot offered: installed version R2 is not older than R10\n"
                    "why\t"
                  + k
                  + "\tCore|SP2\twithdrawn: an alternative of Core, which is offered too\n"
                    "why\t"
                  + k
                  + "\tCore|SP1\tnot offered: supplement SP1 is already installed\n"
                    "why\t"
                  + k
                  + "\tCore\toffered: installed version 1.9 is older than 1.10\n"
                    "message\t"
                  + k
                  + "\t Cannot check the update information for 'Extra Pack'.\n"
                    "total\t2\n");
}

// Items held back on this machine (a rollout not begun, another channel) are not offered or
// counted, and --explain says why; count agrees with the check.
TEST_F(ToolCheck, ExplainsHeldBackItemsAndCountAgrees)
{
    // Replaces the site file: Core's rollout share is 0 until a step far ahead, and Core|SP2 is
    // for the beta channel only.
    WriteFile(m_dir / "site/ONE.DAT",
              "[Core]\r\nVersion=1.10\r\nName=Core 1.10\r\n"
              "Rollout=0@2000-01-01T00:00:00Z,100@2099-01-01T00:00:00Z\r\n"
              "[Core|SP2]\r\nVersion=1.9\r\nName=Beta fix\r\nChannel=beta\r\n");
    const std::string k = m_one;
    ToolRun r = Tool({"check", "--explain", m_one});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    EXPECT_EQ(r.out,
              "app\t" + k
                  + "\t0\t0\n"
                    "why\t"
                  + k
                  + "\tCore|SP2\tchannel: the update is for beta, this machine is on stable (no Channel is set)\n"
                    "why\t"
                  + k
                  + "\tCore\trollout: the update is offered to 0 % (100 % from 2099-01-01T00:00:00Z)\n"
                    "total\t0\n");
    // count must agree with the check: nothing held back is counted.
    EXPECT_EQ(Tool({"count", m_one}).out, "0\t0\n");

    // A Channel value in the user's settings moves this machine to beta, so Core|SP2 is offered
    // while Core stays held back by its rollout.
    ASSERT_TRUE(profile::WriteString(m_dir / "user/Veltrax/Freshtrack/Freshtrack.INI", "Config", "Channel", "beta"));
    r = Tool({"check", m_one});
    EXPECT_EQ(r.out, "app\t" + k + "\t1\t0\nitem\t" + k + "\tCore|SP2\t1\tBeta fix\ntotal\t1\n");
    EXPECT_EQ(Tool({"count", m_one}).out, "1\t0\n");
}

// The rollout command prints, for each section, its version, the share at --at, the next step and
// how many of a number of made-up machines would be offered it. Core's plain 25 has no steps; Beta
// stands on its 50 % step at noon on the 11th, with 100 % due on the 13th; Plain has no Rollout
// and is offered to all.
TEST(ToolRollout, ShowsTheShareTheNextStepAndTheMachinesReached)
{
    TempDir dir;
    const std::string info = dir / "ONE.DAT";
    WriteFile(info,
              "[Core]\r\nVersion=2.0\r\nRollout=25\r\n"
              "[Beta]\r\nVersion=3.0\r\nChannel=beta\r\n"
              "Rollout=5@2027-01-10T00:00:00Z,50@2027-01-11T00:00:00Z,100@2027-01-13T00:00:00Z\r\n"
              "[Plain]\r\nVersion=1.0\r\n");
    // Counts of the 10,000 made-up machines: a quarter, within 1.5 points.
    ToolRun r = Tool({"rollout", info, "--at", "2027-01-11T12:00:00Z"});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    std::istringstream lines(r.out);
    std::string core, beta, plain;
    std::getline(lines, core);
    std::getline(lines, beta);
    std::getline(lines, plain);
    // sscanf returns 1 only when the whole text before %u matched, with %% standing for a literal
    // percent sign.
    unsigned offered = 0;
    ASSERT_EQ(
        std::sscanf(core.c_str(), "Core\t2.0\tshare 25 %%\tno next step\toffered to %u of 10000 machines", &offered), 1)
        << core;
    // The machines are made up, so the count only has to come within 150 of 2500, a quarter of
    // 10000.
    EXPECT_NEAR(offered, 2500, 150);
    ASSERT_EQ(
        std::sscanf(beta.c_str(),
                    "Beta\t3.0\tshare 50 %%\tnext 100 %% from 2027-01-13T00:00:00Z\toffered to %u of 10000 machines",
                    &offered),
        1)
        << beta;
    EXPECT_NEAR(offered, 5000, 150);
    // A section with no Rollout gives the exact count, all 10000 machines.
    EXPECT_EQ(plain, "Plain\t1.0\tshare 100 %\tno next step\toffered to 10000 of 10000 machines");

    // Before Beta's first step the share is 0 and the next step is 5 %; --machines 200 changes the
    // number of made-up machines.
    r = Tool({"rollout", info, "--at", "2027-01-09T00:00:00Z", "--machines", "200"});
    EXPECT_NE(r.out.find("Beta\t3.0\tshare 0 %\tnext 5 % from 2027-01-10T00:00:00Z\toffered to 0 of 200 machines\n"),
              std::string::npos)
        << r.out;

    // A value the agent would hold back is said, and the run fails.
    WriteFile(info,
              "[Core]\r\nVersion=2.0\r\nRollout=25@2027-01-11T00:00:00Z,5@2027-01-10T00:00:00Z\r\n"
              "[Beta]\r\nVersion=3.0\r\nChannel=beta 2\r\n");
    // Steps that go back in time and a channel name with a space are printed as "bad" lines on
    // standard output, and the run fails.
    r = Tool({"rollout", info});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_EQ(r.out,
              "bad Core: Rollout \"25@2027-01-11T00:00:00Z,5@2027-01-10T00:00:00Z\" cannot be read: the step at "
              "2027-01-10T00:00:00Z does not come after the one at 2027-01-11T00:00:00Z\n"
              "bad Beta: Channel \"beta 2\" is not a channel name (letters, digits and - only)\n");

    // No file, an --at that is no time, a machine count of 0 or below, and an unknown option are
    // usage errors.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"rollout"},
                                               {"rollout", info, "--at", "tomorrow"},
                                               {"rollout", info, "--machines", "0"},
                                               {"rollout", info, "--machines", "-5"},
                                               {"rollout", info, "--bogus"}}) {
        EXPECT_EQ(Tool(bad).status, kToolUsage) << bad.back();
    }
    // A file that cannot be read is a failure, not a usage error.
    EXPECT_EQ(Tool({"rollout", dir / "none.DAT"}).status, kToolFailed);
}

// The common profile's policy holds items back, says why, and counts from the first sight kept
// in the state profile; the user's own copy decides nothing.
TEST_F(ToolCheck, PolicyHoldsBackAndExplainsUntilTheDeferralEnds)
{
    // The common settings defer new items by 7 days and allow only versions beginning with "1."
    // for ONE. Both 1.10 and 1.9 pass the prefix, so the deferral holds Core and Core|SP2.
    const std::string commonIni = m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI";
    const std::string userIni = m_dir / "user/Veltrax/Freshtrack/Freshtrack.INI";
    // Appended to the common file, the one whose policy the agent takes.
    WriteFile(commonIni, ReadFile(commonIni) + "[Policy]\r\nDeferDays=7\r\n[Policy:ONE]\r\nVersionPrefix=1.\r\n");
    const std::string k = m_one;
    char due[32] = "";
    // The expected end of the deferral: now plus 7 days of 86400 seconds, as a local date.
    const std::time_t inAWeek = std::time(nullptr) + 7 * 86400;
    struct tm parts {};
    std::strftime(due, sizeof due, "%Y-%m-%d", localtime_r(&inAWeek, &parts));
    const std::string deferred = std::string("policy: deferred until ") + due + " (DeferDays=7 in " + commonIni + ")";

    // The items rejected for other reasons keep those reasons; only Core and Core|SP2 are held by
    // the policy, and the total drops to 0.
    ToolRun r = Tool({"check", "--explain", m_one});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    EXPECT_EQ(r.out,
              "app\t" + k
                  + "\t0\t0\n"
                    "why\t"
                  + k
                  + "\tNote\tskipped: the section has no Version\n"
                    "why\t"
                  + k
                  + "\tLang\tnot offered: SuppressOS names this system's class WinVista\n"
                    "why\t"
                  + k
                  + "\tExtra\tnot offered: product Extra is not installed\n"
                    "why\t"
                  + k
                  + "\tDocs\tnot offered: installed version R2 is not older than R10\n"
                    "why\t"
                  + k + "\tCore|SP2\t" + deferred
                  + "\n"
                    "why\t"
                  + k
                  + "\tCore|SP1\tnot offered: supplement SP1 is already installed\n"
                    "why\t"
                  + k + "\tCore\t" + deferred
                  + "\n"
                    "message\t"
                  + k
                  + "\t Cannot check the update information for 'Extra Pack'.\n"
                    "total\t0\n");

    // Eight days later, as far as the state profile knows: offered, and the same in a user's copy
    // that asks for a longer wait or another major version changes nothing.
    const std::string key = FirstSeenKey("ONE", "Core", "1.10");
    // The first check recorded when it first saw Core 1.10, in the user's Freshtrack.INI under
    // kFirstSeenSection.
    ASSERT_FALSE(profile::GetString(userIni, kFirstSeenSection, key).empty());
    // Sets both first-sight times to 8 days ago, one day past the 7-day deferral.
    for (const auto& [section, version] : {std::pair{"Core", "1.10"}, std::pair{"Core|SP2", "1.9"}})
        ASSERT_TRUE(profile::WriteString(userIni, kFirstSeenSection, FirstSeenKey("ONE", section, version),
                                         std::to_string(std::time(nullptr) - 8 * 86400)));
    // The user's copy asks for 30 days and another major version; the results below show that
    // neither decides anything.
    ASSERT_TRUE(profile::WriteString(userIni, "Policy", "DeferDays", "30"));
    ASSERT_TRUE(profile::WriteString(userIni, "Policy:ONE", "VersionPrefix", "9."));
    r = Tool({"check", "--explain", m_one});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    // Core is offered again, and Core|SP2 is withdrawn because Core is offered, as without any
    // policy.
    EXPECT_NE(r.out.find("item\t" + k + "\tCore\t2\tCore 1.10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("why\t" + k + "\tCore|SP2\twithdrawn:"), std::string::npos) << r.out;

    // Another major version is held with the value that holds it.
    WriteFile(commonIni, ReadFile(commonIni) + "[Policy:ONE]\r\n");
    // A prefix of "2." in the common file holds Core 1.10, and the explanation gives the value,
    // its section and its file.
    ASSERT_TRUE(profile::WriteString(commonIni, "Policy:ONE", "VersionPrefix", "2."));
    r = Tool({"check", "--explain", m_one});
    EXPECT_NE(r.out.find("why\t" + k
                         + "\tCore\tpolicy: version 1.10 does not start with 2. (VersionPrefix=2. in "
                           "[Policy:ONE] of "
                         + commonIni + ")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("total\t0\n"), std::string::npos) << r.out;
}

// The policy command prints each policy value in effect as section, KEY=VALUE and the file it came
// from, with the keys of a section in alphabetical order rather than file order. DeferDays=soon
// cannot be read: it is left out, warned about on standard error, and the run fails.
TEST_F(ToolCheck, PolicyCommandPrintsWhatIsInEffectAndWhereFrom)
{
    const std::string commonIni = m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI";
    WriteFile(commonIni,
              ReadFile(commonIni)
                  + "[Policy]\r\nQuietHours=22-06\r\nUnattended=1\r\nDeferDays=soon\r\n"
                    "[Policy:ONE]\r\nVersionPrefix=1.\r\nUnattended=0\r\n");
    // No key given: the values of [Policy] and of every [Policy:...] section are printed.
    ToolRun r = Tool({"policy"});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_EQ(r.out,
              "policy\tPolicy\tQuietHours=22-06\t" + commonIni
                  + "\n"
                    "policy\tPolicy\tUnattended=1\t"
                  + commonIni
                  + "\n"
                    "policy\tPolicy:ONE\tUnattended=0\t"
                  + commonIni
                  + "\n"
                    "policy\tPolicy:ONE\tVersionPrefix=1.\t"
                  + commonIni + "\n");
    // The warning names the file, the section, the value and the range a day count may have.
    EXPECT_EQ(r.err,
              "freshtrack-tool: " + commonIni
                  + ": [Policy] DeferDays=soon cannot be read "
                    "(a number of days from 0 to 3650); ignored\n");
    // For one tool: everything that applies to it, the common values it does not replace too.
    r = Tool({"policy", "TWO"});
    // TWO has no section of its own, so only the shared [Policy] values apply to it.
    EXPECT_EQ(r.out,
              "policy\tPolicy\tQuietHours=22-06\t" + commonIni
                  + "\n"
                    "policy\tPolicy\tUnattended=1\t"
                  + commonIni + "\n");
    // --all is not an option of policy.
    EXPECT_EQ(Tool({"policy", "--all"}).status, kToolUsage);
}

// RPL_URL may carry a password the installer wrote unescaped: whatever the fetch makes of it,
// neither the user's log nor standard error shows it.
TEST_F(ToolCheck, PasswordsInTheSiteAddressReachNoLogAndNoMessage)
{
    // The site is served over HTTP from a copy of ONE.DAT, and UseLocal=0 makes the check fetch
    // from RPL_URL.
    const std::string commonIni = m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI";
    const std::string log = m_dir / "state/Veltrax/Freshtrack/freshtrack.log";
    TempDir webSite;
    WriteFile(webSite / "ONE.DAT", ReadFile(m_dir / "site/ONE.DAT"));
    // HttpPeer serves the files of webSite; BaseUrl ends in a slash, as the expected log text
    // shows.
    ft::test::HttpPeer http(webSite.Path());
    // The host and port of the server with its trailing slash, so a user name and password can be
    // put in front.
    const std::string authority = http.BaseUrl().substr(std::string("http://").size());
    // Without this the check would still read the folder site and never use RPL_URL.
    ASSERT_TRUE(profile::WriteString(commonIni, "Config", "UseLocal", "0"));
    // Every password holds "Zq7" and none of its parts may be seen.
    const std::string passwords[] = {"Zq7secret", "Zq7#frag",    "Zq7 blank",  "Zq7/slash",
                                     "Zq7@at",    "Zq7?q=1&Zq7", "a/b#c d@Zq7"};
    // The passwords hold the characters #, space, /, @, ? and &, each of which can change how the
    // URL is split. The log is removed first so ReadFile sees only this run's lines.
    for (const std::string& password : passwords) {
        std::filesystem::remove(log);
        ASSERT_TRUE(
            profile::WriteString(commonIni, "Config", "RPL_URL", "http://updater:" + password + "@" + authority));
        // The status is not checked: whether or not the fetch works with such a URL, nothing may
        // show the user name or password.
        const ToolRun r = Tool({"check", m_one});
        const std::string logged = ReadFile(log);
        // The logged address must be the plain one, with the user name and password taken out.
        EXPECT_NE(logged.find("\tOne\thttp://" + authority + "ONE.DAT\t"), std::string::npos)
            << password << ": the log names the file without the password: " << logged;
        // "Zq7" is in every password and "updater" is the user name, so either one found anywhere
        // means the credentials got through.
        for (const std::string& text : {r.out, r.err, logged}) {
            EXPECT_EQ(text.find("Zq7"), std::string::npos) << password << ": " << text;
            EXPECT_EQ(text.find("updater"), std::string::npos) << password << ": " << text;
        }
    }
}

// Where the kept installers are and how much space they take, as the README promises.
TEST_F(ToolCheck, KeptListsEachToolsInstallerWithItsSizeAndTheFolder)
{
    // work is the user's data folder; kept installers lie in its KeptInstallers folder.
    const std::string work = m_dir / "user/Veltrax/Freshtrack/";
    ToolRun r = Tool({"kept"});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    // Even with nothing kept, the total line gives 0 bytes and the folder.
    EXPECT_EQ(r.out, "total\t0\t\t" + work + "KeptInstallers/\n") << "nothing kept yet";
    WriteFile(m_dir / "setup.bin", "abc");
    std::string error;
    // The hash given matches setup.bin's three bytes, so KeepInstaller keeps a copy under the key
    // ONE.
    ASSERT_TRUE(KeepInstaller(work, "ONE", m_dir / "setup.bin",
                              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", error))
        << error;
    // A hash that does not match the file's bytes: the call fails and nothing is kept for TWO.
    EXPECT_FALSE(KeepInstaller(work, "TWO", m_dir / "setup.bin", std::string(64, '0'), error))
        << "bytes other than those verified are not kept";
    // A key with a parent-folder step is refused, so nothing is written outside KeptInstallers.
    EXPECT_FALSE(KeepInstaller(work, "../x", m_dir / "setup.bin", std::string(64, '0'), error));
    r = Tool({"kept"});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    // One line per kept installer, giving key, size, hash and path, then the total of the sizes
    // and the folder.
    EXPECT_EQ(r.out,
              "ONE\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\t" + work
                  + "KeptInstallers/ONE\ntotal\t3\t\t" + work + "KeptInstallers/\n");
    // An argument limits the list to that key; TWO has nothing kept.
    EXPECT_EQ(Tool({"kept", "TWO"}).out, "total\t0\t\t" + work + "KeptInstallers/\n");
}

// check with no key checks every registered application and ends with the total line.
TEST_F(ToolCheck, AllApplicationsThenTheRecordedCounts)
{
    ToolRun r = Tool({"check"});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    EXPECT_NE(r.out.find("app\t" + m_one + "\t2\t1\n"), std::string::npos) << r.out;
    // Application two has updates switched off: its counts are 0 and a message says it was not
    // checked.
    EXPECT_NE(r.out.find("app\t" + m_two + "\t0\t0\nmessage\t" + m_two + "\tnot checked"), std::string::npos) << r.out;
    // The last eight characters are the total line, "total\t2\n".
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "total\t2\n");
    // The check time was recorded, as the scheduled check does.
    EXPECT_GT(profile::GetInt(m_dir / "user/Veltrax/Freshtrack/Freshtrack.INI", "Config", "LastCheckTime", 0), 0u);

    // count without a key adds up all the applications; count of an unknown path prints zeros.
    EXPECT_EQ(Tool({"count"}).out, "2\t2\n");
    EXPECT_EQ(Tool({"count", m_two}).out, "0\t1\n");
    EXPECT_EQ(Tool({"count", m_dir / "apps/none"}).out, "0\t0\n");
    // count takes at most one key, and check rejects an option it does not know.
    EXPECT_EQ(Tool({"count", "a", "b"}).status, kToolUsage);
    EXPECT_EQ(Tool({"check", "--verbose"}).status, kToolUsage);
}

// The installed program, a process of its own, waits while another check of the user's tools
// holds the lock (here a descriptor of this process, as the agent or its window would), says
// so on standard error and in the log, and checks once the lock is free.
TEST_F(ToolCheck, AnotherProcessWaitsForTheLockAndSaysSo)
{
    // The built executable is run as a separate process, so the lock held here is taken by another
    // process.
    const char* build = std::getenv("FT_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string work = m_dir / "user/Veltrax/Freshtrack/";
    std::filesystem::create_directories(work);
    // O_CLOEXEC keeps the descriptor from the spawned tool, so this process alone holds the lock
    // and closing it releases it.
    int fd = open((work + "Checks.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // flock with LOCK_EX blocks until the lock is taken; nothing else holds it yet.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const std::string log = m_dir / "state/Veltrax/Freshtrack/freshtrack.log";
    // Standard error goes to tool.err and standard output is captured for ReadLine below.
    ft::test::detail::ChildProcess tool({std::string(build) + "/app/freshtrack-tool", "check", m_one},
                                        m_dir / "tool.err", {.captureStdout = true});
    // Polls every 10 ms until the tool logs that it waits; the loop also ends if the tool exits,
    // which the next line then reports.
    while (tool.Running()
           && ReadFile(log).find("waiting for another check of this user's tools to end") == std::string::npos)
        usleep(10 * 1000);
    // Still running means it waited rather than checking or exiting at once.
    EXPECT_TRUE(tool.Running()) << "the tool did not wait: " << tool.ExitDescription();
    // 99 is a default no real count gives, so it shows nothing was recorded while the lock was
    // held.
    EXPECT_EQ(profile::GetInt(work + "FRC.DAT", m_one, "UpdatesAvailable", 99), 99u)
        << "counts were recorded while another check held the lock";
    // Releasing the lock lets the waiting tool go on with its check.
    close(fd);
    while (tool.Running())
        usleep(10 * 1000);
    // ExitDescription gives the way the process ended as text; a normal end with code 0 is
    // expected.
    EXPECT_EQ(tool.ExitDescription(), "exit status 0");
    // Its output is in the pipe already.
    EXPECT_EQ(tool.ReadLine(1000), "app\t" + m_one + "\t2\t1");
    EXPECT_NE(
        ReadFile(m_dir / "tool.err").find("freshtrack-tool: waiting for another check of this user's tools to end"),
        std::string::npos)
        << ReadFile(m_dir / "tool.err");
    // The waiting line comes before the result line in the log.
    EXPECT_LT(ReadFile(log).find("waiting for another check"), ReadFile(log).find("2 updates offered"))
        << ReadFile(log);
}

// What a command could not start with, a key that names no tool and a body that is no
// update information: each said on standard error with its object and cause, and exit 1, where
// a total of 0 or an empty file would otherwise pass.
TEST_F(ToolCheck, StartFailuresUnknownKeysAndHeaderlessFilesFail)
{
    // Each case's stderr must name the object and give the cause, and the status must be
    // kToolFailed where a total of 0 or an empty result could otherwise pass.
    const std::string notRegistered = "not a registered application (no section with a Version in FRC.DAT)\n";
    const std::string dataFolder = m_dir / "blocked/Veltrax/Freshtrack/";
    // The data folder lies under a path whose parent "blocked" is a plain file, so making it fails
    // with "Not a directory".
    const std::string cannotCreate =
        "freshtrack-tool: Cannot create the data folder " + dataFolder + ": Not a directory\n";
    // Held in a unique_ptr so that reset puts XDG_DATA_HOME back to the fixture's value.
    std::unique_ptr<ScopedEnv> blockedData;
    // The data folder's parent is a file: the folder can be made by nobody, root included.
    auto blockData = [&] {
        // A file where the folder would go blocks it for any user, root too.
        WriteFile(m_dir / "blocked", "not a folder\n");
        blockedData = std::make_unique<ScopedEnv>("XDG_DATA_HOME", m_dir / "blocked");
    };
    // Restores the user data folder the fixture set up.
    auto unblockData = [&] { blockedData.reset(); };
    // Returns a closure that writes the body to the site file; body is captured by copy, since the
    // argument is gone by the time the case runs.
    auto publish = [&](const std::string& body) { return [&, body] { WriteFile(m_dir / "site/ONE.DAT", body); }; };
    // Kept so the undo of the body cases can put the working site file back.
    const std::string good = ReadFile(m_dir / "site/ONE.DAT");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> prepare, undo;
        int status;
        std::string out; // whole, when given
        std::string errHas;
    } cases[] = {
        {"count without a data folder", {"count"}, blockData, unblockData, kToolFailed, "0\t0\n", cannotCreate},
        {"check without a data folder", {"check"}, blockData, unblockData, kToolFailed, {}, cannotCreate},
        {"check of a key without a data folder",
         {"check", m_one},
         blockData,
         unblockData,
         kToolFailed,
         {},
         cannotCreate},
        {"verify without a data folder",
         {"verify", m_dir / "site/ONE.DAT"},
         blockData,
         unblockData,
         kToolFailed,
         {},
         cannotCreate},
        {"check of a key that is not registered",
         {"check", m_dir / "apps/none"},
         [] {},
         [] {},
         kToolFailed,
         {},
         "freshtrack-tool: " + m_dir / "apps/none" + ": " + notRegistered},
        {"check of a path that does not exist",
         {"check", "/no/such/tool"},
         [] {},
         [] {},
         kToolFailed,
         {},
         "freshtrack-tool: /no/such/tool: " + notRegistered},
        {"count of a key that is not registered",
         {"count", m_dir / "apps/none"},
         [] {},
         [] {},
         kToolFailed,
         "0\t0\n",
         "freshtrack-tool: " + m_dir / "apps/none" + ": " + notRegistered},
        {"check of a tool switched off", {"check", m_two}, [] {}, [] {}, kToolOk, {}, {}},
        {"plain text body",
         {"check", m_one},
         publish("Service unavailable\r\nTry again later.\r\n"),
         publish(good),
         kToolFailed,
         {},
         m_dir / "site/ONE.DAT" + " is not an update-information file: it has no section header\n"},
        {"JSON body",
         {"check"},
         publish("{\"Core\": {\"Version\": \"2.0\"}}\n"),
         publish(good),
         kToolFailed,
         {},
         m_dir / "site/ONE.DAT" + " is not an update-information file: it has no section header\n"},
        {"comments only", {"check", m_one}, publish("; nothing yet\r\n\r\n"), publish(good), kToolOk, {}, {}},
    };
    // Each case is prepared, run and undone before its expectations are checked, so a failed
    // expectation leaves no change behind for the next case.
    for (const Case& c : cases) {
        c.prepare();
        const ToolRun r = Tool(c.args);
        // Undone right after the run, so the next case sees the fixture's setup again.
        c.undo();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // An empty out means standard output is not compared for that case.
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << c.name;
        }
        // An empty errHas means standard error must be empty.
        if (c.errHas.empty()) {
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << "\n" << r.err;
        }
    }
}

// A port on 127.0.0.1 bound but not listening: connecting to it is refused.
class ClosedPort {
public:
    // Binding to port 0 lets the system choose a free port, and getsockname reads it back. With no
    // listen, a connection to it is refused.
    ClosedPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // len is both the size passed in and the size getsockname writes back.
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        // sin_port is in network byte order, hence ntohs.
        m_port = ntohs(addr.sin_port);
    }
    // The socket stays open for the object's lifetime, so the port stays bound and is not handed
    // to anyone else.
    ~ClosedPort() { close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Runs the tool in a forked child after `prepare` (which returns why it could not, or "").
ToolRun ToolInChild(const std::vector<std::string>& args, const std::function<std::string()>& prepare)
{
    // Runs prepare and the tool in a forked child, so a changed user or file-size limit never
    // reaches the test process. The child sends its status and standard error through a pipe as
    // "STATUS\nTEXT"; its standard output is dropped.
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    pid_t pid = fork();
    // In the child: the read end is not needed here.
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        // A non-empty reason from prepare is reported as status -1, and the tool is not run.
        if (std::string why = prepare(); !why.empty()) {
            report = "-1\n" + why;
        } else {
            ToolRun r = Tool(args);
            report = std::to_string(r.status) + "\n" + r.err;
        }
        // A short or failed write is not handled; the parent then finds no newline or a cut text.
        ssize_t ignored = write(fds[1], report.data(), report.size());
        (void)ignored;
        // _exit ends the child without running the test framework's exit handlers in this copy of
        // the process.
        _exit(0);
    }
    // The parent closes its write end, so read sees end of file once the child exits; otherwise
    // the loop below would never end.
    close(fds[1]);
    std::string report;
    char buf[512];
    // Reads until end of file, however many pieces the report arrives in.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child; its wait status tells whether it exited normally.
    waitpid(pid, &status, 0);
    std::size_t nl = report.find('\n');
    // A child that died by a signal, or a report without a newline, gives status -1 with the raw
    // text in err.
    if (!WIFEXITED(status) || nl == std::string::npos)
        return {-1, {}, report};
    // The first line is the status and the rest is the tool's standard error.
    return {std::stoi(report.substr(0, nl)), {}, report.substr(nl + 1)};
}

// The tool in a child whose files may grow to `maxFileSize` bytes (a full disk).
ToolRun ToolWithFileLimit(const std::vector<std::string>& args, rlim_t maxFileSize)
{
    // A limit of N bytes stands for a full disk: a write past it fails.
    return ToolInChild(args, [maxFileSize]() -> std::string {
        // Ignoring SIGXFSZ makes a write past the limit fail with "File too large" instead of
        // ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            maxFileSize, maxFileSize
        };
        // Both the soft and the hard limit get the value.
        return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "cannot limit the file size";
    });
}

// Another user than the one running the tests, for folders root could write all the same.
constexpr uid_t kNobody = 65534;

// Gives a tree to `uid` (all of it, with the ".lock" companions the writers leave).
void ChownTree(const std::string& root, uid_t uid)
{
    // lchown changes the link itself, not what a link points to. The first failure ends the walk
    // with no report to the caller.
    std::error_code ec;
    // If the root itself cannot be given, nothing below it is tried.
    if (lchown(root.c_str(), uid, uid) != 0)
        return;
    // With an error code given, an error while iterating ends the loop instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (lchown(it->path().c_str(), uid, uid) != 0)
            return;
}

// A user other than root (a member of the all-users folder's group) may change settings but
// not trusted keys: setting one, or changing a file that holds one, is refused with the reason.
TEST(ToolIni, OnlyRootChangesTrustedKeys)
{
    // Only root can switch to another user in the child, so other users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "another user can only be taken on as root";
    TempDir dir;
    // Lets the other user create and replace files in the folder.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0); // as the group's all-users folder lets it
    const std::string withKeys = dir / "FRC.DAT";
    const std::string plain = dir / "Freshtrack.INI";
    // The list holds a PublicKey, which makes it a file of trusted keys.
    const std::string listText = "[/opt/tool]\r\nVersion=1\r\nPublicKey=RWQkey\r\n";
    WriteFile(withKeys, listText);
    WriteFile(plain, "[Config]\r\nCheckPeriod=1\r\n");
    // The settings file holds no key and may be written by the other user.
    ASSERT_EQ(chmod(plain.c_str(), 0666), 0);
    // Drops the supplementary groups, then the group, then the user; once the user is changed, the
    // group could no longer be changed.
    const auto asOther = []() -> std::string {
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0)
            return "";
        return std::string("cannot become user ") + std::to_string(kNobody) + ": " + std::strerror(errno);
    };
    // Shared by the expected messages of the refused cases.
    const std::string rule = "trusted keys are taken only from a file that root owns and only root can write";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err; // empty: done
    } cases[] = {
        {"a setting beside no key", {"ini", "set", plain, "Config", "CheckPeriod", "2"}, ""},
        {"a maker-wide key",
         {"ini", "set", plain, "Config", "TrustedKeys", "RWQother"},
         "freshtrack-tool: Only root can set TrustedKeys in " + plain + ": " + rule + ".\n"},
        {"a tool's key in other letter case",
         {"ini", "set", plain, "/opt/x", "publickey", "RWQother"},
         "freshtrack-tool: Only root can set publickey in " + plain + ": " + rule + ".\n"},
        {"a setting beside a key",
         {"ini", "set", withKeys, "/opt/tool", "Name", "Tool"},
         "freshtrack-tool: Only root can change " + withKeys + ": it holds trusted keys (TrustedKeys, PublicKey), and "
             + rule
             + "; changed by another user, its keys would be refused and every check of a signed tool would "
               "fail.\n"},
        {"a key deleted",
         {"ini", "delete", withKeys, "/opt/tool", "PublicKey"},
         "freshtrack-tool: Only root can change " + withKeys + ": it holds trusted keys (TrustedKeys, PublicKey), and "
             + rule
             + "; changed by another user, its keys would be refused and every check of a signed tool would "
               "fail.\n"},
    };
    // The cases run in order, so the first one's CheckPeriod=2 is what the final check of plain
    // expects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = ToolInChild(c.args, asOther);
        // rfind at position 0 tests whether err starts with "cannot become"; that happens only
        // when the child could not switch users.
        if (r.status == -1 && r.err.rfind("cannot become", 0) == 0)
            GTEST_SKIP() << r.err;
        EXPECT_EQ(r.status, c.err.empty() ? kToolOk : kToolFailed);
        EXPECT_EQ(r.err, c.err);
    }
    // Both refused changes left the file of keys as root wrote it.
    EXPECT_EQ(ReadFile(withKeys), listText) << "a file with keys stays root's";
    // The one permitted change, from the first case, is in the file.
    EXPECT_EQ(ReadFile(plain), "[Config]\r\nCheckPeriod=2\r\n");
    // Root may.
    EXPECT_EQ(Tool({"ini", "set", withKeys, "/opt/tool", "PublicKey", "RWQnew"}).status, kToolOk);
    EXPECT_EQ(Tool({"ini", "set", plain, "Config", "TrustedKeys", "RWQnew"}).status, kToolOk);
}

// A file that cannot be written is a failure of the file, not of the command line.
TEST(ToolIni, UnwritableFilesExitWithOneNamingPathAndCause)
{
    // Each case fails on writing the file, so the status must be kToolFailed (not kToolUsage) and
    // stderr must name the path and the system's error text.
    TempDir dir;
    WriteFile(dir / "plain", "x");
    // A folder named like an INI file: opening it for writing fails with "Is a directory".
    std::filesystem::create_directories(dir / "folder.INI");
    const std::string full = dir / "full.INI";
    // The file has more than one byte, so any rewrite fails under a 1-byte limit, even a delete
    // that makes it shorter.
    WriteFile(full, "[s]\r\nk=v\r\n[t]\r\nk=v\r\n");
    struct Case {
        std::vector<std::string> args;
        rlim_t fileLimit; // 0: none; else a full disk
        std::string path, cause;
    } cases[] = {
        {{"ini", "set", dir / "plain/F.INI", "s", "k", "v"}, 0, dir / "plain/F.INI", "Not a directory"},
        {{"ini", "set", dir / "folder.INI", "s", "k", "v"}, 0, dir / "folder.INI", "Is a directory"},
        {{"ini", "set", full, "s", "k2", "v"}, 1, full, "File too large"},
        {{"ini", "delete", full, "s", "k"}, 1, full, "File too large"},
        {{"ini", "delete", full, "s"}, 1, full, "File too large"},
    };
    for (const Case& c : cases) {
        // A limit of 0 runs the tool in this process; any other value runs it in a child under
        // that limit.
        ToolRun r = c.fileLimit ? ToolWithFileLimit(c.args, c.fileLimit) : Tool(c.args);
        EXPECT_EQ(r.status, kToolFailed) << testing::PrintToString(c.args) << r.err;
        // The message names the path and the cause, with nothing on standard output.
        EXPECT_EQ(r.err, "freshtrack-tool: cannot write " + c.path + ": " + c.cause + "\n");
        EXPECT_TRUE(r.out.empty());
    }
    // The failed runs left both existing files as they were.
    EXPECT_EQ(ReadFile(dir / "plain"), "x");
    EXPECT_EQ(ReadFile(full), "[s]\r\nk=v\r\n[t]\r\nk=v\r\n");
}

// Every failure of a check or count exits with 1 and names its object and cause on standard
// error and in one line of the user's log; bad usage exits with 2; and a good check works right
// after.
TEST_F(ToolCheck, FailuresNameObjectAndCauseAndTheNextCheckSucceeds)
{
    // Each case sets up one failure, runs the tool, checks the message and the one log line,
    // undoes it, and then needs a good check to succeed.
    const std::string commonIni = m_dir / "common/Veltrax/Freshtrack/Freshtrack.INI";
    const std::string userDir = m_dir / "user/Veltrax/Freshtrack";
    const std::string userIni = userDir + "/Freshtrack.INI";
    const std::string userList = userDir + "/FRC.DAT";
    const std::string commonList = m_dir / "common/Veltrax/Freshtrack/FRC.DAT";
    std::string commonListBefore;
    const std::string site = m_dir / "site/ONE.DAT";
    const std::string log = m_dir / "state/Veltrax/Freshtrack/freshtrack.log";
    TempDir webSite;
    ft::test::HttpPeer http(webSite.Path());
    // The served folder starts empty, so this file gives 404 until a case writes it.
    const std::string webFile = http.BaseUrl() + "ONE.DAT";
    // Connections to this port are refused for as long as the object lives.
    ClosedPort closed;
    const std::string closedHost = "127.0.0.1:" + std::to_string(closed.Port());
    const std::string refusedFile = "http://" + closedHost + "/ONE.DAT";
    // Names under .invalid never resolve.
    const std::string unknownFile = "http://freshtrack-test.invalid/ONE.DAT";
    // The first check creates the user's data folder and its copy of the list, which several cases
    // change.
    ASSERT_EQ(Tool({"check"}).status, kToolOk) << "the data folders exist";

    // ASSERT in a lambda only ends the lambda; the row goes on.
    auto useWeb = [&](const std::string& url) {
        ASSERT_TRUE(profile::WriteString(commonIni, "Config", "UseLocal", "0"));
        ASSERT_TRUE(profile::WriteString(commonIni, "Config", "RPL_URL", url));
    };
    auto useFolder = [&] { ASSERT_TRUE(profile::WriteString(commonIni, "Config", "UseLocal", "1")); };
    // "/" stands for making the user's list a folder; any other text becomes its bytes.
    auto listIs = [&](const std::string& bytes) {
        std::filesystem::remove_all(userList);
        if (bytes == "/")
            std::filesystem::create_directories(userList);
        else
            WriteFile(userList, bytes);
    };
    // The list is removed and a check copies it back from the common list.
    auto listIsFile = [&] {
        std::filesystem::remove_all(userList);
        ASSERT_EQ(Tool({"check"}).status, kToolOk); // reconciliation copies it back
    };
    // Whatever the check finds, it has to write: a new check time and counts that differ.
    auto mustWrite = [&] {
        ASSERT_TRUE(profile::WriteInt(userIni, "Config", "LastCheckTime", 1));
        ASSERT_TRUE(profile::WriteInt(userList, m_one, "UpdatesAvailable", 7));
    };
    // Root may write any folder, so the read-only case runs as another user when the tests run as
    // root.
    const bool root = geteuid() == 0;
    // The counts are changed first, while the folder can still be written.
    auto readOnlyFolder = [&] {
        mustWrite();
        if (root) {
            // The other user may reach every file and write the log, but not the data folder.
            ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
            ChownTree(m_dir / "state", kNobody);
        } else {
            ASSERT_EQ(chmod(userDir.c_str(), 0555), 0);
        }
    };
    // As root nothing was made read-only, so there is nothing to restore.
    auto writableFolder = [&] {
        if (!root) {
            ASSERT_EQ(chmod(userDir.c_str(), 0755), 0);
        }
    };
    const std::string denied = "Permission denied";
    // A sign-in page a web server might give instead of the file.
    const std::string html = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>[x]</body></html>\n";

    // Plain runs in this process, FullDisk in a child with a 1-byte file limit, OtherUser as the
    // other user when root.
    enum class Run { Plain, FullDisk, OtherUser };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> prepare, undo;
        Run run;
        int status;
        std::vector<std::string> errHas; // object and cause
        std::string logLine;             // a whole line but its time: kind, tool, object, outcome
    } cases[] = {
        {"good folder check",
         {"check"},
         [] {},
         [] {},
         Run::Plain,
         kToolOk,
         {},
         "\tcheck\tOne\t" + site + "\t2 updates offered\n"},
        {"read-only data folder",
         {"check"},
         readOnlyFolder,
         writableFolder,
         Run::OtherUser,
         kToolFailed,
         {"freshtrack-tool: " + userIni + ": cannot record the check time: " + denied + "\n",
          "freshtrack-tool: " + m_one + ": " + site + ": cannot record the counts in " + userList + ": " + denied
              + "\n"},
         "\tfailure\tOne\t" + site + "\tcannot record the counts in " + userList + ": " + denied + "\n"},
        // A recorded count that differs: the check has to rewrite the list.
        {"full disk",
         {"check"},
         mustWrite,
         [] {},
         Run::FullDisk,
         kToolFailed,
         {"freshtrack-tool: " + m_one + ": " + site + ": cannot record the counts in " + userList
              + ": File too large\n",
          "freshtrack-tool: cannot write the log " + log + ": File too large\n"},
         {}},
        {"unreachable host",
         {"check", m_one},
         [&] { useWeb("http://" + closedHost + "/"); },
         useFolder,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + m_one + ": Cannot fetch " + refusedFile + ": Couldn't connect to server\n"},
         "\tfailure\tOne\t" + refusedFile + "\tCannot fetch " + refusedFile + ": Couldn't connect to server\n"},
        {"unknown host",
         {"check"},
         [&] { useWeb("http://freshtrack-test.invalid/"); },
         useFolder,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + m_one + ": Cannot fetch " + unknownFile + ": Couldn't resolve host name\n"},
         "\tfailure\tOne\t" + unknownFile + "\tCannot fetch " + unknownFile + ": Couldn't resolve host name\n"},
        {"unreachable proxy",
         {"check"},
         [&] {
             // The server is reachable, but the proxy it must go through is not.
             useWeb(http.BaseUrl());
             // The address and port of the closed port become the proxy, so reaching the proxy
             // fails, and the message must name it rather than the server.
             ASSERT_TRUE(profile::WriteString(commonIni, "Proxy", "Type", "2"));
             ASSERT_TRUE(profile::WriteString(commonIni, "Proxy", "Address", "127.0.0.1"));
             ASSERT_TRUE(profile::WriteString(commonIni, "Proxy", "Port", std::to_string(closed.Port())));
         },
         [&] {
             ASSERT_TRUE(profile::WriteString(commonIni, "Proxy", "Type", "0"));
             useFolder();
         },
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + m_one + ": Cannot reach the proxy server " + closedHost + " to fetch " + webFile
          + ": Couldn't connect to server\n"},
         "\tfailure\tOne\t" + webFile + "\tCannot reach the proxy server " + closedHost + " to fetch " + webFile
             + ": Couldn't connect to server\n"},
        {"404",
         {"check"},
         [&] { useWeb(http.BaseUrl()); },
         useFolder,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + m_one + ": The server refused the download (404 Not Found): " + webFile + "\n"},
         "\tfailure\tOne\t" + webFile + "\tThe server refused the download (404 Not Found): " + webFile + "\n"},
        {"HTML instead of update information",
         {"check"},
         [&] {
             // Served over HTTP, so the check sees the markup in the fetched body.
             WriteFile(webSite / "ONE.DAT", html);
             useWeb(http.BaseUrl());
         },
         [&] {
             std::filesystem::remove(webSite / "ONE.DAT");
             useFolder();
         },
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + m_one + ": " + webFile + " is not an update-information file: it holds HTML markup\n"},
         "\tfailure\tOne\t" + webFile + "\t" + webFile + " is not an update-information file: it holds HTML markup\n"},
        {"registration list is a folder",
         {"check"},
         [&] { listIs("/"); },
         listIsFile,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + userList + ": cannot read: Is a directory\n"},
         "\tfailure\t\t" + userList + "\tcannot read: Is a directory\n"},
        {"count of a list that is a folder",
         {"count"},
         [&] { listIs("/"); },
         listIsFile,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + userList + ": cannot read: Is a directory\n"},
         "\tfailure\t\t" + userList + "\tcannot read: Is a directory\n"},
        {"binary registration list",
         {"check"},
         [&] {
             // The length is given because the bytes hold NULs; without it the string would stop
             // at the first one.
             listIs(std::string("\x7f"
                                "ELF\x02\x01\x01\0\0\0",
                                10));
         },
         listIsFile,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + userList
          + ": not a registration list: it holds NUL bytes (binary data or UTF-16 text)\n"},
         "\tfailure\t\t" + userList + "\tnot a registration list: it holds NUL bytes (binary data or UTF-16 text)\n"},
        // Tool installers write the common list; the agent takes registrations from it.
        {"binary common registration list",
         {"check"},
         [&] {
             // Saved so the undo can put the common list back exactly.
             commonListBefore = ReadFile(commonList);
             WriteFile(commonList, std::string("\0\0\0\0", 4));
         },
         [&] { WriteFile(commonList, commonListBefore); },
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + commonList + ": not a registration list: it holds NUL bytes"},
         "\tfailure\t\t" + commonList + "\tnot a registration list: it holds NUL bytes (binary data or UTF-16 text)\n"},
        {"count of a binary list",
         {"count"},
         [&] { listIs(std::string("\0\0\0\0", 4)); },
         listIsFile,
         Run::Plain,
         kToolFailed,
         {"freshtrack-tool: " + userList + ": not a registration list: it holds NUL bytes"},
         "\tfailure\t\t" + userList + "\tnot a registration list: it holds NUL bytes (binary data or UTF-16 text)\n"},
        {"bad usage",
         {"check", "--nonsense"},
         [] {},
         [] {},
         Run::Plain,
         kToolUsage,
         {"freshtrack-tool: unknown option: --nonsense\n"},
         {}},
    };
    // Each case: prepare, note the log, run the chosen way, check, undo, then a good check must
    // follow.
    for (const Case& c : cases) {
        c.prepare();
        // Read after prepare, so only the lines this run adds are compared below.
        const std::string logBefore = ReadFile(log);
        ToolRun r;
        switch (c.run) {
        case Run::Plain:
            r = Tool(c.args);
            break;
        case Run::FullDisk:
            r = ToolWithFileLimit(c.args, 1);
            break;
        case Run::OtherUser:
            // As root, the run switches to the other user in a child; otherwise the folder's mode
            // already keeps this user out.
            r = root ? ToolInChild(c.args,
                                   []() -> std::string {
                                       if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0)
                                           return "";
                                       return std::string("cannot become user ") + std::to_string(kNobody) + ": "
                                           + std::strerror(errno);
                                   })
                     : Tool(c.args);
            break;
        }
        // The other user is not available here: only this row is skipped, after its undo.
        if (r.status == -1 && r.err.rfind("cannot become", 0) == 0) {
            // Root in a namespace without that user: the row cannot be met here.
            std::cout << "[  SKIPPED ] row \"" << c.name << "\": " << r.err << "\n";
            c.undo();
            continue;
        }
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string& part : c.errHas)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << part << "\n" << r.err;
        if (c.status == kToolOk) {
            EXPECT_EQ(r.err, "") << c.name;
        }
        // The part of the log this run added.
        const std::string logged = ReadFile(log).substr(logBefore.size());
        if (!c.logLine.empty()) {
            // One line per failure or check, and this one among them.
            EXPECT_NE(logged.find(c.logLine), std::string::npos) << c.name << "\n" << logged;
            // The first and last match at the same place means the line was logged once.
            EXPECT_EQ(logged.find(c.logLine), logged.rfind(c.logLine)) << c.name << ": logged twice\n" << logged;
        }
        c.undo();
        // After the undo a check must succeed again with the fixture's total of 2, so the failure
        // left nothing behind.
        ToolRun next = Tool({"check"});
        EXPECT_EQ(next.status, kToolOk) << "after " << c.name << "\n" << next.err;
        // The final eight characters are the total line.
        EXPECT_EQ(next.out.substr(next.out.size() - 8), "total\t2\n") << "after " << c.name;
    }
}

// Each line gives the CRC-32 in eight upper-case hex digits, the size and the path; the empty file
// gives 00000000.
TEST(ToolCrc, PrintsChecksumSizeAndPath)
{
    TempDir dir;
    WriteFile(dir / "abc", "abc");
    WriteFile(dir / "empty", "");
    ToolRun r = Tool({"crc", dir / "abc", dir / "empty"});
    EXPECT_EQ(r.status, kToolOk);
    // The CRC-32 of "abc" and that of an empty file.
    EXPECT_EQ(r.out, "352441C2\t3\t" + dir / "abc" + "\n00000000\t0\t" + dir / "empty" + "\n");
    // A missing file fails the run, but the files after it are still printed.
    r = Tool({"crc", dir / "missing", dir / "abc"});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_EQ(r.out, "352441C2\t3\t" + dir / "abc" + "\n");
    EXPECT_NE(r.err.find("missing"), std::string::npos);
    EXPECT_EQ(Tool({"crc"}).status, kToolUsage);
}

// A maker's patch: lines the agent reads back as the item's Delta keys, a patch the zstd
// program itself applies, and no patch at all when it would save nothing.
TEST(ToolDelta, PrintsTheItemsLinesAndRefusesAPatchThatSavesNothing)
{
    // The old file is 256 KiB of pseudo-random bytes, so a patch only saves space because of what
    // it shares with the new file.
    TempDir dir;
    std::string old(256 * 1024, '\0');
    // A linear congruential generator from a fixed seed, keeping the top byte of each state, so
    // every run has the same bytes.
    std::uint32_t x = 7;
    for (char& c : old) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    // The new file is the old one with seven bytes put in at offset 1000.
    const std::string next = old.substr(0, 1000) + "changed" + old.substr(1000);
    WriteFile(dir / "old", old);
    WriteFile(dir / "new", next);
    // --index 3 makes the printed keys Delta3....
    ToolRun r = Tool({"delta", dir / "old", dir / "new", dir / "one.zst", "--index", "3"});
    ASSERT_EQ(r.status, kToolOk) << r.err;
    // The patch's size on disk, which the comment line and the Bytes key must both give.
    const std::uint64_t patchBytes = std::filesystem::file_size(dir / "one.zst");
    std::string info = "[Item]\r\nVersion=1\r\nFile=new\r\n";
    std::istringstream lines(r.out);
    std::string line, share;
    // Lines starting with ";" are the comment on the patch's size; the others become keys of
    // [Item].
    while (std::getline(lines, line))
        (line.rfind(";", 0) == 0 ? share : info) += line + "\r\n";
    // The comment begins with the patch's size and a share starting "0.", under one per cent.
    EXPECT_EQ(share.rfind("; " + std::to_string(patchBytes) + " bytes, 0.", 0), 0u) << share;
    EXPECT_NE(share.find(" % of " + dir / "new" + " (" + std::to_string(next.size()) + " bytes)\r\n"),
              std::string::npos)
        << share;
    WriteFile(dir / "RPL.DAT", info);
    CUpdateItem item;
    // Delta keys numbered from 3 give no list, since the list starts at 1.
    ASSERT_TRUE(item.LoadItem("Item", dir / "RPL.DAT"));
    // Delta3 keys alone are not read as a patch.
    ASSERT_EQ(item.GetDeltas().size(), 0u) << "Delta3 without Delta1 is no list";
    // With a Delta1From the list has one entry.
    WriteFile(dir / "RPL.DAT", info + "Delta1From=x\r\n");
    ASSERT_TRUE(item.LoadItem("Item", dir / "RPL.DAT"));
    EXPECT_EQ(item.GetDeltas().size(), 1u);
    std::string renumbered = info;
    // "Delta3" and "Delta1" are both six characters long, so each replacement keeps the rest of
    // the text in place.
    for (std::size_t at; (at = renumbered.find("Delta3")) != std::string::npos;)
        renumbered.replace(at, 6, "Delta1");
    WriteFile(dir / "RPL.DAT", renumbered);
    ASSERT_TRUE(item.LoadItem("Item", dir / "RPL.DAT"));
    ASSERT_EQ(item.GetDeltas().size(), 1u);
    // The one patch, read back from the keys the tool printed.
    const DeltaSource& delta = item.GetDeltas()[0];
    // From must be the SHA-256 of the old file: the 64 hex digits after "SHA256=" in the hash
    // output.
    EXPECT_EQ(delta.from,
              Tool({"hash", dir / "old"}).out.substr(Tool({"hash", dir / "old"}).out.find("SHA256=") + 7, 64));
    EXPECT_EQ(delta.file, "one.zst");
    EXPECT_TRUE(delta.hasBytes);
    EXPECT_EQ(delta.bytes, patchBytes);
    // The rest of the hash output after "SHA256=" is the digest and its newline, hence the "\n".
    EXPECT_EQ(delta.sha256 + "\n",
              Tool({"hash", dir / "one.zst"}).out.substr(Tool({"hash", dir / "one.zst"}).out.find("SHA256=") + 7));
    // The zstd program rebuilds NEW from it.
    const std::string command =
        "zstd -d -q -f --patch-from='" + dir / "old" + "' '" + dir / "one.zst" + "' -o '" + dir / "out" + "'";
    // The zstd program must be on the path, and must rebuild the new file from the old one and the
    // patch.
    ASSERT_EQ(std::system(command.c_str()), 0) << "zstd (scripts/install-deps.sh) cannot apply the patch";
    EXPECT_TRUE(ReadFile(dir / "out") == next);

    // Unrelated bytes: the patch would be as large as the file. Nothing is written.
    std::string unrelated(old.rbegin(), old.rend());
    WriteFile(dir / "unrelated", unrelated);
    // The reversed bytes share no runs with the old file, so a patch would save nothing.
    r = Tool({"delta", dir / "old", dir / "unrelated", dir / "two.zst"});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("none was written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("over 90 %"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "two.zst"));
    // No file, finished or not, with "two.zst" in its name remains.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find("two.zst"), std::string::npos) << "a temporary patch was left";

    // No patch path, an index of 0, and a level that is no number are usage errors.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"delta", dir / "old", dir / "new"},
                                                {"delta", dir / "old", dir / "new", dir / "p", "--index", "0"},
                                                {"delta", dir / "old", dir / "new", dir / "p", "--level", "x"}})
        EXPECT_EQ(Tool(bad).status, kToolUsage);
    // An old file that does not exist is a failure.
    EXPECT_EQ(Tool({"delta", dir / "missing", dir / "new", dir / "p"}).status, kToolFailed);
}

// Known values, and lines the agent reads back as the same CRC, size and hash: pasted into an
// update-information file they describe the file they were made from.
TEST(ToolHash, PrintsLinesTheAgentReadsBack)
{
    // "123456789" and the empty file have well-known CRC-32 and SHA-256 values.
    TempDir dir;
    WriteFile(dir / "digits", "123456789");
    WriteFile(dir / "empty", "");
    // The missing file fails the run, but the other two are still printed.
    ToolRun r = Tool({"hash", dir / "digits", dir / "missing", dir / "empty"});
    EXPECT_EQ(r.status, kToolFailed);
    // Each block of several says whose it is, in a comment line.
    EXPECT_EQ(
        r.out,
        "; " + dir / "digits"
            + "\nCRC=3421780262\nBytes=9\nSHA256=15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225\n"
              "\n; "
            + dir / "empty"
            + "\nCRC=0\nBytes=0\nSHA256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
    // The missing file is named on standard error with the system's text, and has no block on
    // standard output.
    EXPECT_EQ(r.err, "freshtrack-tool: cannot read " + dir / "missing" + ": No such file or directory\n");
    EXPECT_EQ(Tool({"hash"}).status, kToolUsage);

    // 0xCBF43926 is above 2^31: the whole value must come back.
    std::string info = "[Item]\r\nVersion=1\r\nFile=digits\r\n";
    // Copies lines up to the first empty one, the block for "digits" with its comment line, and
    // gives them CRLF ends.
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos && end > start;
         start = end + 1)
        info += r.out.substr(start, end - start) + "\r\n";
    WriteFile(dir / "RPL.DAT", info);
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Item", dir / "RPL.DAT"));
    // Read back whole, not cut to a signed 32-bit value.
    EXPECT_EQ(item.GetCrc(), 0xCBF43926u);
    EXPECT_TRUE(item.HasBytes());
    EXPECT_EQ(item.GetBytes(), 9u);
    EXPECT_TRUE(item.HasSha256());
    EXPECT_EQ(item.GetSha256(), "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
}

// Runs a program with its output discarded; its exit code, or -1.
int RunProgram(std::vector<std::string> argv)
{
    // argv is taken by value, so data() gives the non-const char pointers posix_spawnp needs.
    std::vector<char*> ptrs;
    for (std::string& a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    // Standard input and output go to /dev/null, and standard error is made a copy of output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Run after the open of descriptor 1, so 2 also goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0], and the program gets this process's environment.
    const int err = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Spawn failure, a failed wait or an end by a signal all give -1.
    if (err != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The hash output ends lines with LF; update information uses CRLF.
std::string CrLf(const std::string& lines)
{
    std::string out;
    for (char c : lines)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A folder site as a maker prepares it: two installers, their update information made from
// `freshtrack-tool hash`, and two key pairs made by the real minisign.
class ToolVerify : public testing::Test {
protected:
    // Makes the key pairs "old" and "new" in m_dir without a password (-W), two installers, one of
    // them in a subfolder, and update information whose hash lines come from the tool. [Note] has
    // no Version, so it is no item and verify prints nothing for it.
    void SetUp() override
    {
        // A minisign that is missing or fails gives a non-zero code and fails SetUp.
        for (const char* name : {"old", "new"})
            ASSERT_EQ(RunProgram({"minisign", "-G", "-W", "-p", m_dir / (std::string(name) + ".pub"), "-s",
                                  m_dir / (std::string(name) + ".key")}),
                      0)
                << "minisign -G";
        // a.sh is 17 bytes; the "installer longer than Bytes" case adds one.
        WriteFile(m_site + "a.sh", "#!/bin/sh\nexit 0\n");
        WriteFile(m_site + "sub/b.sh", "#!/bin/sh\nexit 1\n");
        // The item names the subfolder with a backslash; verify reads it as sub/b.sh, as the
        // expected paths show.
        m_items = "[Studio]\r\nVersion=2.0\r\nFile=a.sh\r\n" + CrLf(Tool({"hash", m_site + "a.sh"}).out)
            + "[Samples|extra]\r\nVersion=1\r\nFile=sub\\b.sh\r\n" + CrLf(Tool({"hash", m_site + "sub/b.sh"}).out)
            + "[Note]\r\nName=no version, no item\r\n";
        WriteFile(m_info, m_items);
    }

    // The trusted comment gives the file name, serial and expiry that verify checks; minisign
    // writes the signature beside m_info as RPL.DAT.minisig.
    void Sign(const std::string& key, const std::string& comment = kComment)
    {
        // -t sets the trusted comment that goes under the signature.
        ASSERT_EQ(RunProgram({"minisign", "-S", "-s", m_dir / (key + ".key"), "-m", m_info, "-t", comment}), 0);
    }
    // The key id as the public key file's comment gives it, which drops leading zeros, in the
    // sixteen digits the tool prints.
    std::string KeyId(const std::string& key) const
    {
        // The first line of the public key file ends with the key id.
        const std::string pub = ReadFile(m_dir / (key + ".pub"));
        const std::size_t end = pub.find('\n');
        // The text after the last space of the first line.
        const std::string id = pub.substr(pub.rfind(' ', end) + 1, end - pub.rfind(' ', end) - 1);
        // Padded with leading zeros to sixteen digits; an id of 14 digits gets two.
        return std::string(id.size() < 16 ? 16 - id.size() : 0, '0') + id;
    }
    // The base64 line of a public key file.
    std::string KeyLine(const std::string& key) const
    {
        // The second line holds the key itself, as TrustedKeys and PublicKey give it.
        const std::string pub = ReadFile(m_dir / (key + ".pub"));
        const std::size_t start = pub.find('\n') + 1;
        return pub.substr(start, pub.find('\n', start) - start);
    }
    std::string Hash(const std::string& path) const
    {
        // The 64 hex digits after "SHA256=" in the tool's hash output.
        const std::string out = Tool({"hash", path}).out;
        const std::size_t at = out.find("SHA256=") + 7;
        return out.substr(at, 64);
    }
    std::string SignatureLine(const std::string& key) const
    {
        // The first line verify prints for a good signature made with kComment.
        return "ok RPL.DAT.minisig: key " + KeyId(key) + ", file RPL.DAT, serial 7, expires 2027-06-30T00:00:00Z\n";
    }

    // Default trusted comment: file RPL.DAT, serial 7, expiring in 2027.
    static constexpr const char* kComment = "file:RPL.DAT serial:7 expires:2027-06-30T00:00:00Z";
    TempDir m_dir;
    // These in-class initializers depend on m_dir, so m_dir must stay declared before them.
    std::string m_site = m_dir / "site/";
    std::string m_info = m_site + "RPL.DAT";
    std::string m_items;
    const std::string m_itemsOk = "ok Studio a.sh\nok Samples|extra sub\\b.sh\n";
};

// Each case signs or changes files, then verify's whole output or its signature line is compared.
// The signature line comes first, then one line per item; a failing item does not stop the items
// after it.
TEST_F(ToolVerify, SignatureTrustedCommentAndInstallersBesideIt)
{
    const std::string a = m_site + "a.sh";
    const std::string aHash = Hash(a);
    // Builds a verify command line with one --key per named public key file.
    const auto keys = [&](std::initializer_list<const char*> names) {
        std::vector<std::string> args{"verify", m_info};
        for (const char* n : names) {
            args.push_back("--key");
            args.push_back(m_dir / (std::string(n) + ".pub"));
        }
        return args;
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> args;
        int status;
        std::string out;       // the whole output; empty: see `signature`
        std::string signature; // a bad signature line must hold this
    } cases[] = {
        {"good", [&] { Sign("old"); }, keys({"old"}), kToolOk, SignatureLine("old") + m_itemsOk, {}},
        {"a new key while the old one is still listed",
         [&] { Sign("new"); },
         keys({"old", "new"}),
         kToolOk,
         SignatureLine("new") + m_itemsOk,
         {}},
        {"wrong key", [&] { Sign("old"); }, keys({"new"}), kToolFailed, {}, KeyId("old")},
        {"file changed after signing",
         [&] {
             Sign("old");
             WriteFile(m_info, m_items + "[Extra]\r\nVersion=1\r\n");
         },
         keys({"old"}),
         kToolFailed,
         {},
         ""},
        {"signed for another tool's file",
         [&] { Sign("old", "file:OTHER.DAT serial:7 expires:2027-06-30T00:00:00Z"); },
         keys({"old"}),
         kToolFailed,
         {},
         "OTHER.DAT"},
        {"expired",
         [&] { Sign("old", "file:RPL.DAT serial:7 expires:2020-01-01T00:00:00Z"); },
         keys({"old"}),
         kToolFailed,
         {},
         "2020-01-01T00:00:00Z"},
        {"no expiry", [&] { Sign("old", "file:rpl.dat serial:7"); }, keys({"old"}), kToolFailed, {}, "expires:"},
        {"not signed", [] {}, keys({"old"}), kToolFailed, {}, "RPL.DAT.minisig: No such file or directory"},
        {"installer changed beside it",
         [&] {
             Sign("old");
             WriteFile(a, "#!/bin/sh\nexit 9\n");
         },
         keys({"old"}),
         kToolFailed,
         SignatureLine("old") + "bad Studio a.sh: SHA-256 mismatch: expected " + aHash + ", actual "
             + "@actual\nok Samples|extra sub\\b.sh\n",
         {}},
        {"installer longer than Bytes",
         [&] {
             Sign("old");
             WriteFile(a, "#!/bin/sh\nexit 0\n\n");
         },
         keys({"old"}),
         kToolFailed,
         SignatureLine("old") + "bad Studio a.sh: " + a + " has 18 bytes, Bytes says 17\nok Samples|extra sub\\b.sh\n",
         {}},
        // A file published on a web site lies alone: its installers are not beside it.
        {"installer not there",
         [&] {
             Sign("old");
             std::filesystem::remove(a);
         },
         keys({"old"}),
         kToolOk,
         SignatureLine("old") + "skip Studio a.sh: " + a + " is not there (give --installers DIR to check it)\n"
             + "ok Samples|extra sub\\b.sh\n",
         {}},
        {"installer not there, and required",
         [&] {
             Sign("old");
             std::filesystem::remove(a);
         },
         [&] {
             auto args = keys({"old"});
             args.push_back("--require-installers");
             return args;
         }(),
         kToolFailed,
         SignatureLine("old") + "bad Studio a.sh: cannot read " + a
             + ": No such file or directory\nok Samples|extra sub\\b.sh\n",
         {}},
        {"installers in another folder",
         [&] {
             Sign("old");
             std::filesystem::create_directories(m_dir / "elsewhere/sub");
             std::filesystem::copy_file(a, m_dir / "elsewhere/a.sh", std::filesystem::copy_options::overwrite_existing);
             std::filesystem::remove(a);
         },
         [&] {
             auto args = keys({"old"});
             args.insert(args.end(), {"--installers", m_dir / "elsewhere", "--require-installers"});
             return args;
         }(),
         kToolFailed,
         SignatureLine("old") + "ok Studio a.sh\nbad Samples|extra sub\\b.sh: cannot read "
             + m_dir / "elsewhere/sub/b.sh" + ": No such file or directory\n",
         {}},
        {"a CRC that does not match",
         [&] {
             const std::size_t at = m_items.find("CRC=") + 4;
             WriteFile(m_info, m_items.substr(0, at) + "1" + m_items.substr(m_items.find('\r', at)));
             Sign("old");
         },
         keys({"old"}),
         kToolFailed,
         SignatureLine("old") + "@crc",
         {}},
        {"an item without SHA256 and Bytes",
         [&] {
             WriteFile(m_info, m_items + "[Plain]\r\nVersion=1\r\nFile=a.sh\r\nCRC=1\r\n");
             Sign("old");
         },
         keys({"old"}),
         kToolFailed,
         SignatureLine("old") + m_itemsOk + "bad Plain a.sh: a signed file must give SHA256 and Bytes\n",
         {}},
    };
    // Each case starts from the first signed-for state: the update information and a.sh as SetUp
    // wrote them, and no signature file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the update information that earlier cases changed.
        WriteFile(m_info, m_items);
        WriteFile(a, "#!/bin/sh\nexit 0\n");
        std::filesystem::remove(m_info + ".minisig");
        c.arrange();
        // An ASSERT in arrange, such as a failed Sign, ends the test here instead of checking
        // against a missing signature.
        if (HasFatalFailure())
            return;
        ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::string out = c.out;
        // "@actual" stands for the changed a.sh's SHA-256, which is known only after arrange.
        if (const std::size_t at = out.find("@actual"); at != std::string::npos)
            out.replace(at, 7, Hash(a));
        // "@crc" stands for the bad line of Studio, holding the CRC the hash command gives for
        // a.sh, and the good Samples line.
        if (out.find("@crc") != std::string::npos) {
            // The first line of the hash output is "CRC=" and the value, so the value starts at
            // position 4 and ends at the newline.
            const std::string crc = Tool({"hash", a}).out.substr(4, Tool({"hash", a}).out.find('\n') - 4);
            out.replace(out.find("@crc"), 4,
                        "bad Studio a.sh: CRC mismatch: expected 1, actual " + crc + "\nok Samples|extra sub\\b.sh\n");
        }
        // Without a whole expected output, only the signature line and the item lines after it are
        // checked.
        if (!out.empty()) {
            EXPECT_EQ(r.out, out);
        } else {
            // The signature line starts with "bad", and the item lines below still follow it.
            EXPECT_EQ(r.out.rfind("bad RPL.DAT.minisig: ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(c.signature), std::string::npos) << r.out;
            // The lines after the first must begin with the two good item lines.
            EXPECT_EQ(r.out.substr(r.out.find('\n') + 1).substr(0, m_itemsOk.size()), m_itemsOk);
        }
    }
}

TEST_F(ToolVerify, BadUsageExitsWithTwo)
{
    // No file, --key without a value, a second file, an unknown option, --installers without a
    // value, and --installers given twice.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"verify"},
                                               {"verify", m_info, "--key"},
                                               {"verify", m_info, m_info},
                                               {"verify", m_info, "--keys", "x"},
                                               {"verify", m_info, "--installers"},
                                               {"verify", m_info, "--installers", "a", "--installers", "b"}}) {
        ToolRun r = Tool(args);
        EXPECT_EQ(r.status, kToolUsage) << args.back();
        // One line saying what is wrong, then where help is; not the whole usage.
        EXPECT_EQ(r.err.rfind("freshtrack-tool: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nTry 'freshtrack-tool --help' for more information.\n"), std::string::npos) << r.err;
        // Exactly two lines: what is wrong, and where help is.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    // A key file that is no key is a failure naming it.
    WriteFile(m_dir / "bad.pub", "not a key\n");
    // A signature exists, so the failure comes from the key file alone.
    Sign("old");
    ToolRun r = Tool({"verify", m_info, "--key", m_dir / "bad.pub"});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_EQ(r.err.rfind("freshtrack-tool: " + m_dir / "bad.pub" + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // The secret key beside the public one is named for what it is.
    r = Tool({"verify", m_info, "--key", m_dir / "old.key"});
    // The secret key file is refused and named as a secret key.
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_NE(r.err.find("this is a secret key; give the public key"), std::string::npos) << r.err;
}

// Without --key, the keys installed on this machine as the agent takes them, only from the
// common files, and the serial this user accepted last.
TEST_F(ToolVerify, WithoutKeysUsesTheInstalledOnes)
{
    // These variables point the tool at this test's folders for the installed keys and the
    // accepted serials.
    ScopedEnv common("FRESHTRACK_COMMON_APPDATA", m_dir / "common");
    ScopedEnv user("XDG_DATA_HOME", m_dir / "user");
    ScopedEnv state("XDG_STATE_HOME", m_dir / "state");
    ScopedEnv winver("FRESHTRACK_WINVER", "6.0");
    const std::string commonDir = m_dir / "common/Veltrax/Freshtrack/";
    const std::string userDir = m_dir / "user/Veltrax/Freshtrack/";
    Sign("old");
    // The message when no installed key applies; the items are still checked and listed after it.
    const std::string noKey = "bad RPL.DAT.minisig: no key to check it with: give --key PUBLIC-KEY-FILE, or install the"
                              " key (TrustedKeys, or PublicKey of a tool using RPL.DAT)\n"
        + m_itemsOk;
    struct Case {
        const char* name;
        std::string settings, list, userList;
        int status;
        std::string out;
    } cases[] = {
        {"none", "", "", "", kToolFailed, noKey},
        {"maker-wide", "[Config]\r\nTrustedKeys=" + KeyLine("new") + ", " + KeyLine("old") + "\r\n", "", "", kToolOk,
         SignatureLine("old") + m_itemsOk},
        {"the tool's own", "", "[/opt/studio]\r\nVersion=1\r\nRPL_ID=rpl\r\nPublicKey=" + KeyLine("old") + "\r\n", "",
         kToolOk, SignatureLine("old") + m_itemsOk},
        {"another tool's", "", "[/opt/other]\r\nVersion=1\r\nRPL_ID=OTHER\r\nPublicKey=" + KeyLine("old") + "\r\n", "",
         kToolFailed, noKey},
        {"only in the user's copy", "", "[/opt/studio]\r\nVersion=1\r\nRPL_ID=RPL\r\n",
         "[/opt/studio]\r\nVersion=1\r\nRPL_ID=RPL\r\nPublicKey=" + KeyLine("old") + "\r\n", kToolFailed, noKey},
    };
    // Each case wipes both folders and writes the common files anew, and a user copy of the list
    // only when one is given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the previous case's keys would still be installed.
        std::filesystem::remove_all(m_dir / "common");
        std::filesystem::remove_all(m_dir / "user");
        WriteFile(commonDir + "Freshtrack.INI", c.settings);
        WriteFile(commonDir + "FRC.DAT", c.list);
        if (!c.userList.empty())
            WriteFile(userDir + "FRC.DAT", c.userList);
        // No --key, so verify takes the installed keys.
        ToolRun r = Tool({"verify", m_info});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }

    // Serial 7 after this user accepted 8: refused, as the agent would.
    WriteFile(commonDir + "Freshtrack.INI", "[Config]\r\nTrustedKeys=" + KeyLine("old") + "\r\n");
    // An initialized app object supplies the folders where this user's accepted serials are kept.
    CFreshtrackApp app;
    app.InitAppState();
    // Records serial 8 as the last one accepted for RPL, above the signature's serial 7.
    ASSERT_TRUE(RecordAcceptedSerial(app.Folders(), "RPL", 8));
    ToolRun r = Tool({"verify", m_info});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_EQ(r.out.rfind("bad RPL.DAT.minisig: ", 0), 0u) << r.out;
    // The refusal gives both serials.
    EXPECT_NE(r.out.find("serial 7 is lower than 8"), std::string::npos) << r.out;
}

} // namespace
