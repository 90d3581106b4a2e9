/*
 * Drives DownloadFile through the transfer fixture against local HTTP and FTP peers serving the
 * fixture's site folder, checking that files land under the work folder, that no temporary files
 * remain, and what error text each failure gives. Back-off after a connection failure is held by
 * m_transfers and lasts across calls, so the tests that exercise it inject a tick source, set
 * FTP_Timeout and depend on the order of their calls. Cancellation and the per-thread progress
 * callback are tested with a download on a second thread; State reads 0 when idle, 1 while a
 * transfer runs and 2 once a cancel is requested.
 */
#include "transfer/DownloadDriver.h"
#include "platform/CredentialPrompt.h"
#include "platform/Folders.h"
#include "resources/StringTable.h"
#include "tests/transfer/TransferFixture.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <curl/curl.h>
#include <future>
#include <mutex>
#include <thread>

using namespace ft;
using namespace std::chrono_literals;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

class Download : public ft::test::TransferFixture {
protected:
    // The site gets a nested installer and a small T1.DAT before the app starts; each test picks
    // its own peer and RPL_URL.
    void SetUp() override
    {
        WriteFile(m_site / "tools/v2/setup.bin", "installer bytes\n");
        WriteFile(m_site / "T1.DAT", "[Core]\r\nVersion=1\r\n");
        StartApp();
    }
    bool Get(const std::string& relative, std::string& error)
    {
        // Every download here uses the Installer purpose; the path is relative to RPL_URL and to
        // the work folder.
        return DownloadFile(*m_transfers, relative, FetchPurpose::Installer, error);
    }
};

TEST_F(Download, HttpIntoNestedFolders)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // Preset to a non-empty text so the test shows that a success clears it.
    std::string error = "stale";
    ASSERT_TRUE(Get("tools/v2/setup.bin", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(Work("tools/v2/setup.bin")), "installer bytes\n");
    // Backslash separators name the same file, on the server and on disk.
    std::filesystem::remove(Work("tools/v2/setup.bin"));
    // The file was removed first, so this second fetch must really write it again.
    ASSERT_TRUE(Get("tools\\v2\\setup.bin", error)) << error;
    EXPECT_EQ(ReadFile(Work("tools/v2/setup.bin")), "installer bytes\n");
    EXPECT_TRUE(TempFiles().empty());
    // 0 means no transfer is running or being cancelled.
    EXPECT_EQ(m_transfers->State(), 0);

    auto log = http.LogLines();
    // Exactly two GET lines, one for each fetch.
    ASSERT_EQ(log.size(), 2u);
    // Sites see who asks (the version is checked with the polite-client tests).
    EXPECT_EQ(log[0].rfind("GET\t/tools/v2/setup.bin\tFreshtrack/", 0), 0u) << log[0];
}

TEST_F(Download, FtpIntoNestedFolders)
{
    ft::test::FtpPeer ftp(m_site.Path());
    SetConfig("RPL_URL", ftp.BaseUrl());
    std::string error;
    ASSERT_TRUE(Get("tools/v2/setup.bin", error)) << error;
    EXPECT_EQ(ReadFile(Work("tools/v2/setup.bin")), "installer bytes\n");
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Download, FtpFailureCarriesTheServersReply)
{
    ft::test::FtpPeer ftp(m_site.Path());
    SetConfig("RPL_URL", ftp.BaseUrl());
    std::string error;
    EXPECT_FALSE(Get("missing.bin", error));
    // The reply follows the message after a separator, not glued to its last word.
    const auto reply = error.find("550");
    ASSERT_NE(reply, std::string::npos) << error;
    ASSERT_GE(reply, 3u) << error;
    EXPECT_EQ(error.substr(reply - 2, 2), ": ") << error;
    // The character before the separator is not a space, so no blank sits between the message and
    // ': '.
    EXPECT_NE(error[reply - 3], ' ') << error;
    EXPECT_FALSE(std::filesystem::exists(Work("missing.bin")));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Download, RefusedStatusIsAFailureThatNamesItButNoBackOff)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    for (const char* path : {"status/500", "no-such-file.bin", "status/403"}) {
        std::string error;
        EXPECT_FALSE(Get(path, error)) << path;
        // The expected code comes from the path: "status/500".substr(7) gives "500"; the missing
        // file gives 404.
        std::string code = std::string(path) == "no-such-file.bin" ? "404" : std::string(path).substr(7);
        EXPECT_NE(error.find(code), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(Work(path)));
    }
    // No back-off: a server that answers is reachable.
    std::string error;
    // An answering server is reachable, so three refusals in a row do not hold back the next
    // request.
    EXPECT_TRUE(Get("T1.DAT", error)) << error;
    EXPECT_TRUE(TempFiles().empty());
}

// One RPL_URL form and whether DownloadFile must accept it.
struct UrlCase {
    const char* name;
    const char* url; // "$" stands for the peer's "127.0.0.1:port"
    bool ok;
};

TEST_F(Download, BaseUrlMustNameAServer)
{
    ft::test::HttpPeer http(m_site.Path());
    const std::string hostPort = "127.0.0.1:" + std::to_string(http.Port());
    const UrlCase cases[] = {
        {"empty", "", false},
        {"no_slashes", "http:$/", false},
        {"server_without_a_path_means_its_root", "http://$", true},
        {"slash_appended", "http://$/", true},
        {"no_server", "http:///T1.DAT", false},
    };
    for (const UrlCase& c : cases) {
        std::string url = c.url;
        // Only the first '$' is replaced, which is all any case has.
        if (auto pos = url.find('$'); pos != std::string::npos)
            url.replace(pos, 1, hostPort);
        SetConfig("RPL_URL", url);
        std::string error;
        EXPECT_EQ(Get("T1.DAT", error), c.ok) << c.name;
        if (!c.ok) {
            // The system's sentence, then the setting it is about.
            EXPECT_EQ(error, LoadString(163) + " (Config RPL_URL: \"" + url + "\")") << c.name;
        }
    }
    EXPECT_TRUE(TempFiles().empty());
    // Only the two valid cases made a request; the rejected URLs never connected.
    EXPECT_EQ(http.LogLines().size(), 2u) << "only the valid URLs reached the server";
}

TEST_F(Download, PathsThatLeaveTheDataFolderAreRefusedBeforeAnyAccess)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // Parent steps with either separator, an absolute path and the empty path are all refused.
    for (const char* bad : {"../escape.bin", "a/../../x", "/etc/passwd", "..\\x", ""}) {
        std::string error;
        EXPECT_FALSE(Get(bad, error)) << bad;
        EXPECT_NE(error.find("inside the update source"), std::string::npos) << error;
    }
    // The server saw no request at all, so the check comes before any connection.
    EXPECT_TRUE(http.LogLines().empty());
    EXPECT_TRUE(TempFiles().empty());
}

// A tick counter that only the test moves; the back-off tests read it as milliseconds.
class FakeTicks {
public:
    std::uint32_t now = 1000000;
};

TEST_F(Download, BackOffAfterAConnectionFailure)
{
    FakeTicks ticks;
    // All back-off timing now reads ticks.now instead of the clock.
    m_transfers->SetTickSource([&ticks] { return ticks.now; });
    SetConfig("FTP_Timeout", "2");
    ft::test::HttpPeer http(m_site.Path());

    // Nothing listens on this port: a connection failure.
    int deadPort = 0;
    {
        ft::test::HttpPeer gone(m_site.Path());
        deadPort = gone.Port();
    }
    SetConfig("RPL_URL", "http://127.0.0.1:" + std::to_string(deadPort) + "/");
    std::string error;
    EXPECT_FALSE(Get("T1.DAT", error));
    // The connection failure text is the URL followed by libcurl's own message for
    // CURLE_COULDNT_CONNECT.
    EXPECT_EQ(error,
              "Cannot fetch http://127.0.0.1:" + std::to_string(deadPort)
                  + "/T1.DAT: " + curl_easy_strerror(CURLE_COULDNT_CONNECT));

    // Within FTP_Timeout seconds every call fails at once, without a connection or a temp file.
    SetConfig("RPL_URL", http.BaseUrl());
    // With FTP_Timeout 2 the back-off covers 2000 ticks: calls at +0, +1 and +2000 are refused and
    // the call at +2001 passes, so the end is inclusive.
    for (std::uint32_t later : {0u, 1u, 2000u}) {
        ticks.now = 1000000 + later;
        EXPECT_FALSE(Get("T1.DAT", error)) << later;
        ExpectBackOffText(error, http.BaseUrl() + "T1.DAT");
    }
    // The reachable server saw nothing during the back-off.
    EXPECT_TRUE(http.LogLines().empty());
    ticks.now = 1000000 + 2001;
    EXPECT_TRUE(Get("T1.DAT", error)) << error;
    EXPECT_TRUE(TempFiles().empty());
}

// The text of a failure is one language: ours follows the choice as the system's sentence
// does; only the URL, the setting's name and the library's own words stay as they are.
TEST_F(Download, FailureTextsAreInTheChosenLanguage)
{
    // Puts the previous language back when the test ends, whatever the assertions did.
    struct Restore {
        Language before = CurrentLanguage();
        ~Restore() { SetCurrentLanguage(before); }
    } restore;
    FakeTicks ticks;
    m_transfers->SetTickSource([&ticks] { return ticks.now; });
    SetConfig("FTP_Timeout", "30");
    ft::test::HttpPeer http(m_site.Path());
    for (const Language language : {Language::Japanese, Language::English}) {
        SCOPED_TRACE(language == Language::Japanese ? "Japanese" : "English");
        SetCurrentLanguage(language);
        // Starts a back-off directly at the current tick, without a dead server.
        m_transfers->Registry().RecordConnectFailure(ticks.now);
        SetConfig("RPL_URL", http.BaseUrl());
        std::string backOff, refused;
        // Refused by the back-off just recorded.
        EXPECT_FALSE(Get("TWO.DAT", backOff));
        // 31 s is past the 30 s FTP_Timeout, so the next call reaches the server and is refused
        // with 404.
        ticks.now += 31 * 1000;
        EXPECT_FALSE(Get("missing.DAT", refused));
        ticks.now += 31 * 1000;
        // What is left of each text without the URL, the setting and the library's words.
        for (std::string text : {backOff, refused}) {
            for (const std::string& kept : {http.BaseUrl() + "TWO.DAT", http.BaseUrl() + "missing.DAT",
                                            std::string("Config FTP_Timeout"), std::string("404 Not Found")})
                if (const std::size_t at = text.find(kept); at != std::string::npos)
                    text.erase(at, kept.size());
            // Counts the ASCII letters left: Japanese text must have none, English more than ten.
            std::size_t letters = 0;
            for (char c : text)
                letters += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
            if (language == Language::Japanese)
                EXPECT_EQ(letters, 0u) << text;
            else
                EXPECT_GT(letters, 10u) << text;
        }
        // The back-off text starts with string 169 in that language and names the 30-second
        // timeout.
        EXPECT_EQ(backOff.rfind(LoadString(language, 169), 0), 0u) << backOff;
        EXPECT_NE(backOff.find("30"), std::string::npos) << backOff;
    }
}

TEST_F(Download, ZeroTimeoutRefusesOnlyTheSameMillisecondAndNothingBeforeTheFirstFailure)
{
    FakeTicks ticks;
    ticks.now = 5; // just after boot: no failure has happened, so no back-off
    m_transfers->SetTickSource([&ticks] { return ticks.now; });
    // With a zero timeout the back-off lasts only the tick of the failure itself.
    SetConfig("FTP_Timeout", "0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    std::string error;
    EXPECT_TRUE(Get("T1.DAT", error)) << error;

    // A connection failure recorded at tick 5.
    SetConfig("RPL_URL", "http://127.0.0.1:1/");
    EXPECT_FALSE(Get("T1.DAT", error));
    SetConfig("RPL_URL", http.BaseUrl());
    // Same tick as the failure: refused even with a zero timeout.
    EXPECT_FALSE(Get("T1.DAT", error));
    ExpectBackOffText(error, http.BaseUrl() + "T1.DAT");
    // One tick later the request goes through.
    ticks.now += 1;
    EXPECT_TRUE(Get("T1.DAT", error)) << error;
}

TEST_F(Download, ResetMidBodyIsAnInternetError)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    std::string error;
    // The transfer breaks off mid-body; no file may be left under its name.
    EXPECT_FALSE(Get("reset", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(Work("reset")));
    EXPECT_TRUE(TempFiles().empty());
    // It started the back-off.
    EXPECT_FALSE(Get("T1.DAT", error));
    ExpectBackOffText(error, http.BaseUrl() + "T1.DAT");
}

TEST_F(Download, CancelStopsAStalledAndAnEndlessTransfer)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // Three endpoints that do not finish on their own; each must stop once cancelled.
    for (const char* path : {"stall", "stall-headers", "endless"}) {
        std::string error;
        bool cancelled = false;
        auto started = std::chrono::steady_clock::now();
        auto result = std::async(std::launch::async, [&] {
            return DownloadFile(*m_transfers, path, FetchPurpose::Installer, error, &cancelled);
        });
        // Waits until the transfer has started (State leaves 0) or already ended.
        while (m_transfers->State() == 0 && result.wait_for(1ms) != std::future_status::ready) {
        }
        // 300 ms in, the transfer must still be running.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(m_transfers->State(), 1);
        m_transfers->RequestCancel();
        // State is 2 right after the request: the cancel is pending until the transfer unwinds.
        EXPECT_EQ(m_transfers->State(), 2);
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << path << " did not stop";
        EXPECT_FALSE(result.get()) << path;
        // Told apart from a failure, and said without the library's callback text.
        EXPECT_TRUE(cancelled) << path;
        EXPECT_EQ(error, "The download of " + http.BaseUrl() + path + " was cancelled.");
        // Under 5 s from the start, the 300 ms wait included.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(m_transfers->State(), 0);
        EXPECT_FALSE(std::filesystem::exists(Work(path)));
    }
    EXPECT_TRUE(TempFiles().empty());
    // A cancel while nothing runs changes nothing.
    m_transfers->RequestCancel();
    EXPECT_EQ(m_transfers->State(), 0);
    std::string error;
    // The next download runs normally, so the idle cancel was not carried over.
    EXPECT_TRUE(Get("T1.DAT", error)) << error;
}

// Collects progress reports with their times; Record runs on the downloading thread, so reports is
// guarded by the mutex.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> reports;
    // Static with a void* context so it fits the SetTransferCallback form; context must point to a
    // ProgressLog.
    static void Record(void* context, std::uint32_t bytes)
    {
        auto* self = static_cast<ProgressLog*>(context);
        std::lock_guard lock(self->mutex);
        self->reports.emplace_back(std::chrono::steady_clock::now(), bytes);
    }
};

TEST_F(Download, ProgressGoesOnlyToTheThreadThatAskedForIt)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    ProgressLog log;
    // A slow download of 6 s on a worker, with progress; meanwhile other downloads on this thread.
    std::string workerError;
    std::atomic<bool> workerDone{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread worker([&] {
        // The callback is set on the worker thread only; the main thread's downloads below must
        // not reach it.
        m_transfers->SetTransferCallback(&log, &ProgressLog::Record);
        EXPECT_TRUE(Get("drip?bytes=60&interval=100", workerError)) << workerError;
        // Cleared before the worker ends, so log outlives every call made into it.
        m_transfers->SetTransferCallback(nullptr, nullptr);
        workerDone = true;
    });
    int mine = 0;
    // Keeps downloading the 16-byte installer every 200 ms on this thread until the worker is
    // done.
    while (!workerDone) {
        std::string error;
        EXPECT_TRUE(Get("tools/v2/setup.bin", error)) << error;
        ++mine;
        std::this_thread::sleep_for(200ms);
    }
    worker.join();
    // More than three downloads here show that both threads downloaded at once.
    EXPECT_GT(mine, 3);
    // Reports at most every 5 s, counting only the worker's bytes (never the 16-byte files here).
    ASSERT_FALSE(log.reports.empty());
    auto previous = started;
    std::uint32_t previousBytes = 0;
    for (const auto& [when, bytes] : log.reports) {
        // Each report comes at least 5 s after the previous one (the first after the start); bytes
        // rise strictly and never pass the worker's 60.
        EXPECT_GE(when - previous, 5s);
        EXPECT_GT(bytes, previousBytes);
        EXPECT_LE(bytes, 60u);
        previous = when;
        previousBytes = bytes;
    }
    // The query string is part of the saved file name.
    EXPECT_EQ(ReadFile(Work("drip?bytes=60&interval=100")).size(), 60u);
    EXPECT_EQ(m_transfers->State(), 0);
}

TEST_F(Download, FailedCopyIntoTheDataFolderIsAFailure)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // The destination folder cannot exist: a file has its name.
    WriteFile(Work("tools"), "in the way");
    std::string error;
    EXPECT_FALSE(Get("tools/v2/setup.bin", error));
    // The error names the destination path that could not be written.
    EXPECT_NE(error.find(Work("tools/v2/setup.bin")), std::string::npos) << error;
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Download, UnknownConnectionTypeOpensNothing)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // The proxy type is set to 3 by a cast; the download must stop before connecting and name that
    // value.
    EditProxy([](CProxySettings& p) { p.m_nType = static_cast<ProxyType>(3); });
    std::string error;
    EXPECT_FALSE(Get("T1.DAT", error));
    EXPECT_EQ(error,
              "The proxy settings in " + m_app->GetCommonIni() + " name an unknown connection type (Proxy Type=3).");
    EXPECT_TRUE(http.LogLines().empty());
    EXPECT_TRUE(TempFiles().empty());
}

} // namespace
