// Unattended installs as root: the real freshtrack-tool against a site signed with the real
// minisign and served by nginx, with installers that record that they ran and as whom.
#include "app/tool/ToolCommands.h"
#include "catalogue/Policy.h"
#include "platform/ProfileStore.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn is handed this environment, so the tool sees the variables the fixture set with
// ScopedEnv.
extern char** environ;

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

struct ToolResult {
    // status stays -1 unless the tool exited normally.
    int status = -1;
    std::string out, err;
};

std::string ToolPath()
{
    const char* build = std::getenv("FT_BUILD_DIR");
    // Without FT_BUILD_DIR the tool is looked for relative to the current folder.
    return std::string(build ? build : ".") + "/app/freshtrack-tool";
}

// Starts freshtrack-tool with `args`, its output into files of `dir`.
pid_t StartTool(const std::vector<std::string>& args, const std::string& dir)
{
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The char pointers point into argv's strings, which must outlive the spawn. The list ends
    // with a null pointer.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr go to files in dir, truncated at each start, and Finish reads them back.
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/tool.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/tool.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so raw[0] must be a usable path.
    EXPECT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

ToolResult Finish(pid_t pid, const std::string& dir)
{
    ToolResult r;
    int status = 0;
    // A tool ended by a signal leaves status at -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = ReadFile(dir + "/tool.out");
    r.err = ReadFile(dir + "/tool.err");
    return r;
}

class Unattended : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "unattended installs run installers as root: the test must run as root (CI does)";
        // mkdir fails if the cache folder already exists, so each test starts with a fresh,
        // private cache.
        ASSERT_EQ(mkdir(m_cache.c_str(), 0700), 0);
        m_keys = ft::test::MakeMinisignKeys(m_dir, "maker");
        m_nginx = std::make_unique<ft::test::NginxPeer>(m_site.Path());
        m_tool = m_dir / "apps/one";
        m_unsigned = m_dir / "apps/two";
        // Both tools start at 1.0. Only m_tool is listed in FRC.DAT with the maker's public key,
        // so m_unsigned is only used by a row that rewrites FRC.DAT.
        WriteFile(m_tool + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n");
        WriteFile(m_unsigned + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n");
        WriteFile(CommonFile("FRC.DAT"),
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nPublicKey=" + m_keys.PublicLine()
                      + "\r\n");
        // The base settings point at the local site and turn unattended installs on for every
        // tool.
        WriteFile(CommonFile("Freshtrack.INI"),
                  "[Config]\r\nRPL_URL=" + m_nginx->BaseUrl() + "\r\nCheckPeriod=1\r\n[Policy]\r\nUnattended=1\r\n");
        // The installer is published before the item list, because the list carries that
        // installer's hash lines.
        PublishInstaller("setup.sh", Installer(m_tool, "2.0"));
        Publish("ONE", "[Core]\r\nVersion=2.0\r\nName=Core 2\r\nFile=setup.sh\r\n" + HashLines("setup.sh"));
    }

    std::string CommonFile(const std::string& name) const { return m_dir / ("common/Veltrax/Freshtrack/" + name); }

    // A script that records who ran it and brings the tool's product file to `version`.
    std::string Installer(const std::string& tool, const std::string& version, const std::string& extra = {}) const
    {
        // Each run appends the running user's id to ran.log, so "0\n" means exactly one run, as
        // root. The run then rewrites the product file to the new version. The extra text runs
        // before both steps.
        return "#!/bin/sh\n" + extra + "id -u >> '" + m_dir / "ran.log" + "'\nprintf '[Core]\\r\\nVersion=" + version
            + "\\r\\n' > '" + tool + "/FRM.DAT'\n";
    }
    void PublishInstaller(const std::string& name, const std::string& content)
    {
        WriteFile(m_site / name, content);
        chmod((m_site / name).c_str(), 0755);
    }
    // CRC, Bytes and SHA256 lines of a published file, as the maker's tool prints them.
    std::string HashLines(const std::string& name) const
    {
        std::ostringstream out, err;
        // The hash lines come from the maker's tool run in this process.
        EXPECT_EQ(RunTool({"hash", m_site / name}, out, err), kToolOk) << err.str();
        std::string lines;
        std::istringstream in(out.str());
        // Output lines are joined again with CRLF to match the DAT files.
        for (std::string line; std::getline(in, line);)
            lines += line + "\r\n";
        return lines;
    }
    // The update information, signed by the maker with a new serial.
    void Publish(const std::string& rplId, const std::string& content)
    {
        WriteFile(m_site / (rplId + ".DAT"), content);
        // The signature's comment names the file, carries a serial that goes up with each Publish
        // (1 for the first) and sets an expiry 30 days ahead.
        ft::test::MinisignSign(m_keys, m_site / (rplId + ".DAT"),
                               "file:" + rplId + ".DAT serial:" + std::to_string(++m_serial) + " "
                                   + ft::test::ExpiresInDays(30));
    }
    ToolResult Install(std::vector<std::string> keys = {})
    {
        std::vector<std::string> args = {"install", "--unattended"};
        args.insert(args.end(), keys.begin(), keys.end());
        return Finish(StartTool(args, m_dir.Path()), m_dir.Path());
    }
    std::string Ran() const
    {
        struct stat st {};
        // When no installer has run, ran.log does not exist and the result is the empty string.
        return stat((m_dir / "ran.log").c_str(), &st) == 0 ? ReadFile(m_dir / "ran.log") : std::string();
    }

    TempDir m_dir, m_site, m_tmp;
    // m_cache is built from m_dir, so it must stay declared after m_dir, since members are
    // initialised in declaration order.
    const std::string m_cache = m_dir / "cache";
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_state{"XDG_STATE_HOME", m_dir / "state"};
    ScopedEnv m_cacheEnv{"FRESHTRACK_UNATTENDED_CACHE", m_cache};
    ScopedEnv m_tmpdir{"TMPDIR", m_tmp.Path()};
    // The proxy variable is emptied, so requests go straight to the local nginx.
    ScopedEnv m_proxy{"http_proxy", ""};
    ft::test::MinisignKeyPair m_keys;
    std::unique_ptr<ft::test::NginxPeer> m_nginx;
    std::string m_tool, m_unsigned;
    int m_serial = 0;
};

TEST_F(Unattended, InstallsTheSignedUpdateOnceAsRoot)
{
    ToolResult r = Install();
    EXPECT_EQ(r.status, 0) << r.err;
    // The report has one tab-separated line per tool: outcome, tool folder, item section and item
    // name.
    EXPECT_EQ(r.out, "installed\t" + m_tool + "\tCore\tCore 2\n");
    EXPECT_EQ(Ran(), "0\n");
    EXPECT_NE(ReadFile(m_tool + "/FRM.DAT").find("Version=2.0"), std::string::npos);
    // The download stayed in the cache, nowhere in a user's folder.
    EXPECT_EQ(ReadFile(m_cache + "/setup.sh"), ReadFile(m_site / "setup.sh"));

    r = Install();
    EXPECT_EQ(r.status, 0) << r.err;
    // With nothing due, the item field is empty and the installer does not run a second time.
    EXPECT_EQ(r.out, "current\t" + m_tool + "\t\tnothing is due\n");
    EXPECT_EQ(Ran(), "0\n") << "a second run installed again";
}

// Each way an update must not run unattended, with the line that says so and the exit status.
struct Refusal {
    const char* name;
    std::function<void(Unattended&)> arrange;
    int status;
    std::string line; // with KEY for the tool's key
};

// These using declarations make the fixture's protected members public, so the row lambdas can
// reach them. The lambdas receive an Unattended& and cast it to this type, which is valid because
// the object passed is always an UnattendedRefusals.
class UnattendedRefusals : public Unattended, public testing::WithParamInterface<Refusal> {
public:
    using Unattended::CommonFile;
    using Unattended::HashLines;
    using Unattended::Installer;
    using Unattended::m_site;
    using Unattended::m_tool;
    using Unattended::m_unsigned;
    using Unattended::Publish;
    using Unattended::PublishInstaller;
};

std::string Hour(int h)
{
    // Wraps an hour into 0..23: 23 + 2 gives 1, and -1 gives 23.
    return std::to_string((h + 24) % 24);
}

const Refusal kRefusals[] = {
    {"unsigned_tool",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         // The new FRC.DAT lists only m_unsigned, with no PublicKey, and TWO.DAT is published
         // without a signature.
         WriteFile(u.CommonFile("FRC.DAT"), "[" + u.m_unsigned + "]\r\nVersion=1.0\r\nRPL_ID=TWO\r\n");
         WriteFile(u.m_site / "TWO.DAT", "[Core]\r\nVersion=2.0\r\nFile=setup.sh\r\n" + u.HashLines("setup.sh"));
     },
     1,
     "refused\tTWO_KEY\t\tthe tool has no trusted key, so its updates are not signed; nothing unsigned is installed unattended\n"},
    {"changed_installer",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         // Replaced on the site after the maker signed its hash.
         u.PublishInstaller("setup.sh", u.Installer(u.m_tool, "2.0", "echo changed\n"));
     },
     1, "failed\tKEY\tCore\t"},
    {"item_without_sha256",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         // The list is signed, but the item has no SHA256 line.
         u.Publish("ONE", "[Core]\r\nVersion=2.0\r\nFile=setup.sh\r\nBytes=10\r\n");
     },
     1, "refused\tKEY\tCore\tthe item gives no SHA256 and Bytes\n"},
    {"quiet_hour",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         // The quiet hours run from the current local hour to two hours later, so the run falls
         // inside them. It is held with status 0, not failed.
         const std::time_t now = std::time(nullptr);
         struct tm parts {};
         localtime_r(&now, &parts);
         ASSERT_TRUE(profile::WriteString(u.CommonFile("Freshtrack.INI"), "Policy", "QuietHours",
                                          Hour(parts.tm_hour) + "-" + Hour(parts.tm_hour + 2)));
     },
     0, "held\tKEY\t\tquiet hours (QuietHours="},
    {"version_prefix",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         // The prefix is set in the per-tool section, and version 2.0 does not start with "1.".
         ASSERT_TRUE(profile::WriteString(u.CommonFile("Freshtrack.INI"), "Policy:ONE", "VersionPrefix", "1."));
     },
     0, "held\tKEY\tCore\tpolicy: version 2.0 does not start with 1. (VersionPrefix=1. in [Policy:ONE] of "},
    {"unattended_off_for_the_tool",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         // A per-tool Unattended=0 holds the tool even though [Policy] turns unattended installs
         // on.
         ASSERT_TRUE(profile::WriteString(u.CommonFile("Freshtrack.INI"), "Policy:ONE", "Unattended", "0"));
     },
     0, "held\tKEY\t\tUnattended=0 (Unattended=0 in [Policy:ONE] of "},
    {"installer_past_its_time",
     [](Unattended& t) {
         auto& u = static_cast<UnattendedRefusals&>(t);
         ASSERT_TRUE(profile::WriteString(u.CommonFile("Freshtrack.INI"), "Config", "UnattendedInstallerTimeout", "1"));
         // The slow installer is republished and signed with fresh hashes, so it passes
         // verification and is only stopped by the 1 s limit. It writes no ran.log, so Ran() stays
         // empty.
         u.PublishInstaller("setup.sh", "#!/bin/sh\nsleep 30\n");
         u.Publish("ONE", "[Core]\r\nVersion=2.0\r\nFile=setup.sh\r\n" + u.HashLines("setup.sh"));
     },
     1, "failed\tKEY\tCore\tdid not end within 1 s (UnattendedInstallerTimeout) and was ended\n"},
};

TEST_P(UnattendedRefusals, NothingRunsAndTheLineSaysWhy)
{
    // An ASSERT inside a row's lambda only returns from the lambda, so the install still runs
    // afterwards.
    GetParam().arrange(*this);
    const ToolResult r = Install();
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    std::string line = GetParam().line;
    // TWO_KEY is tried before KEY because "KEY" also occurs inside "TWO_KEY".
    for (const auto& [from, to] :
         {std::pair{std::string("TWO_KEY"), m_unsigned}, std::pair{std::string("KEY"), m_tool}})
        if (auto at = line.find(from); at != std::string::npos)
            line.replace(at, from.size(), to);
    // rfind at position 0 is a prefix check. Several expected lines stop before a path or a tail
    // that the row cannot know.
    EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
    EXPECT_EQ(Ran(), "");
    EXPECT_NE(ReadFile(m_tool + "/FRM.DAT").find("Version=1.0"), std::string::npos);
}

// Each instantiated test is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, UnattendedRefusals, testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

// The elevated helper and an unattended run take turns through one lock: an unattended run
// while the lock is held (as the helper holds it for a wizard's list) installs nothing until
// it is free.
TEST_F(Unattended, WaitsForAnInstallationInProgress)
{
    const int fd = open(CommonFile("Install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The test holds the exclusive lock on Install.lock in the common folder before the tool
    // starts.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const pid_t pid = StartTool({"install", "--unattended"}, m_dir.Path());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(Ran(), "") << "an installer ran while another installation held the lock";
    // Downloaded and verified meanwhile: only the installers wait.
    EXPECT_EQ(ReadFile(m_cache + "/setup.sh"), ReadFile(m_site / "setup.sh"));
    // Closing the descriptor releases the flock, so the waiting tool can run its installer.
    close(fd);
    const ToolResult r = Finish(pid, m_dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Ran(), "0\n");
}

TEST(UnattendedUsage, BadUsageAndNotRoot)
{
    std::ostringstream out, err;
    // A usage error comes before the root check, so these run as any user: install without
    // --unattended, or with an extra --now, is refused.
    EXPECT_EQ(RunTool({"install"}, out, err), kToolUsage);
    EXPECT_EQ(RunTool({"install", "--unattended", "--now"}, out, err), kToolUsage);
}

} // namespace
