#include "platform/UserLog.h"
#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs `body` in a forked child and returns what it returned; the child may change its limits
// or its user without touching the test process.
std::string InChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string result = body();
        ssize_t ignored = write(fds[1], result.data(), result.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += " (child ended abnormally)";
    return result;
}

TEST(UserLogLocation, FollowsTheStateHomeRules)
{
    TempDir dir;
    ScopedEnv home("HOME", dir / "home");
    const std::string byHome = dir / "home/.local/state/Veltrax/Freshtrack/freshtrack.log";
    struct Case {
        const char* name;
        const char* stateHome; // null: unset
        std::string expected;
    } cases[] = {
        {"absolute", "/srv/state", "/srv/state/Veltrax/Freshtrack/freshtrack.log"},
        {"trailing slash", "/srv/state/", "/srv/state/Veltrax/Freshtrack/freshtrack.log"},
        {"empty", "", byHome},
        {"relative is ignored", "rel/state", byHome},
        {"unset", nullptr, byHome},
    };
    for (const Case& c : cases) {
        if (c.stateHome)
            setenv("XDG_STATE_HOME", c.stateHome, 1);
        else
            unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(UserLogPath(), c.expected) << c.name;
    }
    unsetenv("XDG_STATE_HOME");
}

TEST(UserLogText, RemovesCredentialsFromUrls)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://user:secret@example.test/a/ONE.DAT", "http://example.test/a/ONE.DAT"},
        {"ftp://anon@ftp.test:21/x", "ftp://ftp.test:21/x"},
        {"http://u:p@ss@host", "http://host"},
        {"cannot fetch ftp://u:pw@h/x.DAT: Login denied; retried http://a:b@c?q=1",
         "cannot fetch ftp://h/x.DAT: Login denied; retried http://c?q=1"},
        // Passwords written unescaped, as they stand in RPL_URL.
        {"ftp://user:pa#ss@ftp.test/updates/ONE.DAT", "ftp://ftp.test/updates/ONE.DAT"},
        {"http://user:pa ss@host/ONE.DAT: Couldn't connect", "http://host/ONE.DAT: Couldn't connect"},
        {"ftp://user:pa/ss@ftp.test/ONE.DAT", "ftp://ftp.test/ONE.DAT"},
        {"http://u:a/b#c d?e@f@host:8080/x/", "http://host:8080/x/"},
        {"(Config RPL_URL: \"ftp://u:p w/x@h/\")", "(Config RPL_URL: \"ftp://h/\")"},
        {"at ftp://u:p#1@h/A.DAT\nthen http://v:q/2@k/B.DAT", "at ftp://h/A.DAT\nthen http://k/B.DAT"},
        {"ftp://u:p/1@h/A.DAT and http://k/B.DAT", "ftp://h/A.DAT and http://k/B.DAT"},
        // An '@' after the host cannot be told from one in a password: more goes, never less.
        {"http://host/path@with-at", "http://with-at"},
        {"http://host/ONE.DAT\nmail me at a@b.test", "http://host/ONE.DAT\nmail me at a@b.test"},
        {"mail me at a@b.test, /opt/tool", "mail me at a@b.test, /opt/tool"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoveUrlCredentials(c.in), c.out) << c.in;
}

TEST(UserLogText, LineHasLocalTimeWithOffsetAndOneFieldPerColumn)
{
    ScopedEnv tz("TZ", "IST-5:30");
    tzset();
    std::string line =
        FormatUserLogLine(LogKind::HandOff, "Tool\tOne", "http://u:pw@host/ONE.DAT", "Couldn't connect\r\nto server");
    tzset();
    const std::regex shape(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30\thand-off\tTool One\thttp://host/ONE\.DAT\tCouldn't connect  to server\n)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // The time is the local time of the moment the line was made.
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ScopedEnv tz2("TZ", "IST-5:30");
    tzset();
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(line.substr(0, 10), day) << line;
    for (LogKind kind : {LogKind::Check, LogKind::Download, LogKind::Failure})
        EXPECT_NE(FormatUserLogLine(kind, "t", "o", "r").find(std::string("\t") + LogKindName(kind) + "\tt\to\tr\n"),
                  std::string::npos);
}

TEST(UserLogFile, AppendsCreatesPrivateFoldersAndRotatesAtTheSize)
{
    TempDir dir;
    const std::string path = dir / "state/Veltrax/Freshtrack/freshtrack.log";
    UserLog log(path, 300);
    ASSERT_TRUE(log.Append(LogKind::Check, "One", "ftp://me:pw@site/ONE.DAT", "2 updates")) << log.TakeFailure();
    struct stat st {};
    ASSERT_EQ(stat((dir / "state/Veltrax/Freshtrack").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first = ReadFile(path);
    EXPECT_NE(first.find("\tcheck\tOne\tftp://site/ONE.DAT\t2 updates\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("pw"), std::string::npos);

    // Each line is about 70 bytes: the fifth would pass 300, so it starts a new file.
    for (int i = 2; i <= 5; ++i)
        ASSERT_TRUE(log.Append(LogKind::Download, "One", "/opt/one/setup" + std::to_string(i), "done"));
    std::vector<std::string> older = Lines(ReadFile(path + ".1")), current = Lines(ReadFile(path));
    ASSERT_EQ(older.size(), 4u);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(current[0].find("setup5"), std::string::npos);
    EXPECT_LE(ReadFile(path + ".1").size(), 300u);

    // The next rotation replaces the older file.
    for (int i = 6; i <= 10; ++i)
        ASSERT_TRUE(log.Append(LogKind::Download, "One", "/opt/one/setup" + std::to_string(i), "done"));
    older = Lines(ReadFile(path + ".1"));
    ASSERT_FALSE(older.empty());
    EXPECT_NE(older[0].find("setup5"), std::string::npos);
    EXPECT_TRUE(log.TakeFailure().empty());
}

// Writers of 1000-byte lines: any interleaving or half line breaks the pattern.
void ExpectWholeLines(const std::string& text, std::size_t expected)
{
    const std::regex shape(R"([0-9T:+\-]{25}\tcheck\tw\d+\t/opt/(\w)\tx*\n?)");
    std::size_t n = 0;
    for (const std::string& line : Lines(text)) {
        ++n;
        ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 120);
        ASSERT_EQ(line.size(), line.find("\tx") + 1 + 1000) << line.substr(0, 120);
    }
    if (expected) {
        EXPECT_EQ(n, expected);
    }
}

TEST(UserLogFile, ConcurrentWritersLeaveWholeLines)
{
    TempDir dir;
    const std::string path = dir / "freshtrack.log";
    const std::string payload(1000, 'x');
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                UserLog log(path);
                for (int i = 0; i < 100; ++i)
                    log.Append(LogKind::Check, "w" + std::to_string(t), std::string("/opt/") + char('a' + t), payload);
            });
        }
        for (auto& th : threads)
            th.join();
    }
    ExpectWholeLines(ReadFile(path), 600);

    // Two processes, with rotations under way.
    const std::string small = dir / "small.log";
    pid_t child = fork();
    if (child == 0) {
        UserLog log(small, 64 * 1024);
        for (int i = 0; i < 300; ++i)
            log.Append(LogKind::Check, "w1", "/opt/c", payload);
        _exit(0);
    }
    UserLog log(small, 64 * 1024);
    for (int i = 0; i < 300; ++i)
        log.Append(LogKind::Check, "w2", "/opt/p", payload);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectWholeLines(ReadFile(small), 0);
    ExpectWholeLines(ReadFile(small + ".1"), 0);
    EXPECT_FALSE(ReadFile(small + ".1").empty());
}

TEST(UserLogFile, UnwritableLogIsReportedOnceWithPathAndCause)
{
    TempDir dir;
    WriteFile(dir / "plain", "a file, not a folder");
    WriteFile(dir / "full/freshtrack.log", "earlier line\n");
    // Open to others, so that another user meets the read-only folder itself.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string cause;
        bool asNobody;  // root ignores modes: the case runs as another user then
        bool fileLimit; // a full disk, as a file-size limit
    } cases[] = {
        {"folder is a file", dir / "plain/Veltrax/Freshtrack/freshtrack.log", "Not a directory", false, false},
        {"read-only folder", dir / "locked/Veltrax/freshtrack.log",
         "cannot create the folder " + dir / "locked/Veltrax: Permission denied", true, false},
        {"full disk", dir / "full/freshtrack.log", "File too large", false, true},
    };
    for (const Case& c : cases) {
        std::string result = InChild([&]() -> std::string {
            if (c.asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return "cannot become nobody";
            if (c.fileLimit) {
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {
                    13, 13
                };
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return "cannot limit the file size";
            }
            UserLog log(c.path);
            if (log.Append(LogKind::Check, "One", "/opt/one", "ok"))
                return "appended";
            std::string out = log.TakeFailure();
            out += GetLastErrorRecord().code != 0 ? "|error set" : "|no error set";
            log.Append(LogKind::Check, "One", "/opt/one", "ok");
            out += log.TakeFailure().empty() ? "|once" : "|twice";
            return out;
        });
        EXPECT_EQ(result.find("cannot write the log " + c.path + ": "), 0u) << c.name << ": " << result;
        EXPECT_NE(result.find(c.cause), std::string::npos) << c.name << ": " << result;
        EXPECT_NE(result.find("|error set|once"), std::string::npos) << c.name << ": " << result;
    }
    // What was there stays whole.
    EXPECT_EQ(ReadFile(dir / "full/freshtrack.log"), "earlier line\n");
}

} // namespace
