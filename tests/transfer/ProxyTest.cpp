/*
 * Tests downloads through proxies. The ProxyDownload fixture publishes T1.DAT and points the proxy
 * settings at a local proxy peer. Its tests check how the proxy is reached and how its credential
 * demands are met: from stored settings, from a prompt, or not at all. They also check the error
 * text that names an unreachable proxy, and that each download uses the settings record as it
 * stood when it started. Session-level tests open an internet session directly to check which
 * proxy a URL gets and how FetchUrl handles a stall or an empty body. A second fixture makes the
 * HTTP peer itself act as a proxy that keeps demanding credentials, to show that the retries end.
 */
#include "platform/CredentialPrompt.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/DownloadDriver.h"
#include "transfer/ErrorText.h"
#include "transfer/InternetSession.h"
#include "transfer/TransferRegistry.h"

#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <thread>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

// Prompt that records each proxy it is asked about in `asked`. It then either fills in its fixed
// user and password and returns true, or leaves both untouched and returns false, so a test can
// count the prompts and see what follows a dismissal.
class AnsweringPrompt : public ICredentialPrompt {
public:
    AnsweringPrompt(bool answer, std::string user, std::string password)
        : m_answer(answer), m_user(std::move(user)), m_password(std::move(password))
    {
    }
    bool AskProxyCredentials(const std::string& proxy, std::string& user, std::string& password) override
    {
        // Recorded before the answer is chosen, so a dismissed prompt still counts as asked.
        asked.push_back(proxy);
        if (!m_answer)
            return false;
        user = m_user;
        password = m_password;
        return true;
    }
    std::vector<std::string> asked;

private:
    bool m_answer;
    std::string m_user, m_password;
};

// Counts the lines that begin with `prefix` (rfind at 0 is a starts-with test); e.g. lines {"GET
// a", "CONNECT b", "GET c"} with prefix "GET " give 2.
int Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class ProxyDownload : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        WriteFile(m_site / "T1.DAT", "[Core]\r\nVersion=1\r\n");
        StartApp();
    }
    // `type` is cast straight to ProxyType; these tests pass 2 where the proxy comes from these
    // settings and 1 where it comes from the environment, as the cases in
    // UnreachableProxyIsNamedWithTheCause show.
    void UseProxy(int type, const ft::test::ProxyPeer& proxy, int usePwd)
    {
        EditProxy([&](CProxySettings& p) {
            p.m_nType = static_cast<ProxyType>(type);
            p.m_strAddress = proxy.Address();
            p.m_strPort = std::to_string(proxy.Port());
            p.m_nUsePwd = usePwd;
        });
    }
    // Fetches T1.DAT from the configured RPL_URL as update information; on failure `error` holds
    // the text the tests compare.
    bool Get(std::string& error) { return DownloadFile(*m_transfers, "T1.DAT", FetchPurpose::UpdateInfo, error); }
};

TEST_F(ProxyDownload, NamedProxyCarriesHttp)
{
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer proxy;
    SetConfig("RPL_URL", http.BaseUrl());
    UseProxy(2, proxy, 0);
    std::string error;
    ASSERT_TRUE(Get(error)) << error << proxy.ErrorOutput();
    // The request line carries the full site URL, which is what a request sent through a named
    // proxy looks like; a count of exactly one shows no retry happened.
    EXPECT_EQ(Count(proxy.Requests(), "GET " + http.BaseUrl() + "T1.DAT"), 1);
    EXPECT_EQ(ReadFile(Work("T1.DAT")), "[Core]\r\nVersion=1\r\n");
}

TEST_F(ProxyDownload, StoredCredentialsFromTheSettingsFile)
{
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer proxy("proxyuser", "Secret-pass.9");
    SetConfig("RPL_URL", http.BaseUrl());
    // The scrambled forms of "proxyuser" and "Secret-pass.9", worked out apart from the program
    // (a separate model of the scrambler, not this code base).
    const std::string ini = m_app->GetCommonIni();
    // Writing the settings file and reading it back through ReadProxySettings tests the stored
    // form, not only a record built in memory.
    ASSERT_TRUE(profile::WriteString(ini, "Proxy", "Type", "2"));
    ASSERT_TRUE(profile::WriteString(ini, "Proxy", "UsePwd", "1"));
    ASSERT_TRUE(profile::WriteString(ini, "Proxy", "Address", proxy.Address()));
    ASSERT_TRUE(profile::WriteString(ini, "Proxy", "Port", std::to_string(proxy.Port())));
    ASSERT_TRUE(profile::WriteString(ini, "Proxy", "Username", "ff97bfdfa4509d6d4a"));
    ASSERT_TRUE(profile::WriteString(ini, "Proxy", "Password", "dcc2e299cbdf2a6519bea49196"));
    CProxySettings stored;
    stored.ReadProxySettings(ini);
    m_app->SetProxySettings(stored);
    std::string error;
    ASSERT_TRUE(Get(error)) << error;
    // Asked without credentials first, then with the stored ones.
    EXPECT_EQ(Count(proxy.Requests(), "GET "), 2);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ProxyDownload, WrongStoredCredentialsEndAfterOneRetry)
{
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer proxy("proxyuser", "Secret-pass.9");
    SetConfig("RPL_URL", http.BaseUrl());
    // Stored credentials are switched on but hold a wrong password, so the proxy refuses both the
    // plain request and the single retry that carries them.
    UseProxy(2, proxy, 1);
    EditProxy([](CProxySettings& p) {
        p.m_strUsername = "proxyuser";
        p.m_strPassword = "wrong";
    });
    std::string error;
    EXPECT_FALSE(Get(error));
    EXPECT_EQ(error.find("wrong"), std::string::npos) << "no secret in messages";
    // Without credentials, then once with the stored ones, which this proxy answers with 401.
    EXPECT_EQ(Count(proxy.Requests(), "GET "), 2);
    // The site's own log stays empty: no request got past the proxy to the HTTP server.
    EXPECT_TRUE(http.LogLines().empty());
    EXPECT_FALSE(std::filesystem::exists(Work("T1.DAT")));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ProxyDownload, PromptAnsweredOrDismissed)
{
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer proxy("proxyuser", "Secret-pass.9");
    SetConfig("RPL_URL", http.BaseUrl());
    UseProxy(2, proxy, 0);

    // A prompt that answers correctly is asked once, and it names the proxy as host:port.
    AnsweringPrompt answers(true, "proxyuser", "Secret-pass.9");
    m_transfers->SetCredentialPrompt(&answers);
    std::string error;
    ASSERT_TRUE(Get(error)) << error;
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0], "127.0.0.1:" + std::to_string(proxy.Port()));

    // The earlier file is removed so that the check below shows a dismissed prompt writes none.
    std::filesystem::remove(Work("T1.DAT"));
    AnsweringPrompt dismisses(false, "", "");
    m_transfers->SetCredentialPrompt(&dismisses);
    EXPECT_FALSE(Get(error));
    EXPECT_EQ(dismisses.asked.size(), 1u);
    EXPECT_NE(error.find("none was given"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Work("T1.DAT"))) << "a dismissed prompt is no empty download";

    // With no prompt set the download fails as well, and it leaves no temporary files.
    m_transfers->SetCredentialPrompt(nullptr);
    EXPECT_FALSE(Get(error));
    EXPECT_TRUE(TempFiles().empty());
}

// A proxy that cannot be reached is named as host:port, whether the settings or the
// environment (the system's settings) give it, and never with its password; a host that
// no_proxy names is fetched directly.
TEST_F(ProxyDownload, UnreachableProxyIsNamedWithTheCause)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // Each connection failure would hold back the next fetch; a clock that runs on does not.
    std::uint32_t now = 1000000;
    // Each read of the clock advances it by 100000 ticks, so the failure recorded by one case lies
    // far behind the next case's fetch.
    m_transfers->SetTickSource([&now] { return now += 100000; });
    int deadPort = 0;
    {
        ft::test::HttpPeer gone(m_site.Path());
        deadPort = gone.Port();
    }
    const std::string dead = "127.0.0.1:" + std::to_string(deadPort);
    const std::string url = http.BaseUrl() + "T1.DAT";
    const std::string unreachable =
        "Cannot reach the proxy server " + dead + " to fetch " + url + ": " + curl_easy_strerror(CURLE_COULDNT_CONNECT);
    struct Case {
        const char* name;
        int type;
        std::string environment, noProxy;
        std::string expected; // empty: fetched
    } cases[] = {
        {"settings", 2, "", "", unreachable},
        {"environment", 1, "http://" + dead, "", unreachable},
        {"environment with credentials", 1, "http://me:Secret-pass.9@" + dead + "/", "", unreachable},
        {"unknown proxy name", 1, "http://proxy.invalid:3128", "",
         "Cannot reach the proxy server proxy.invalid:3128 to fetch " + url + ": "
             + curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY)},
        {"host that no_proxy names", 1, "http://" + dead, "localhost, 127.0.0.1", ""},
    };
    // Both variables are set per case and restored at the end of scope. In every case the settings
    // point at the dead port, so the "unknown proxy name" case shows that a type-1 record takes
    // the environment's proxy, not the settings' address.
    for (const Case& c : cases) {
        ft::test::ScopedEnv env("http_proxy", c.environment);
        ft::test::ScopedEnv noProxy("no_proxy", c.noProxy);
        EditProxy([&](CProxySettings& p) {
            p.m_nType = static_cast<ProxyType>(c.type);
            p.m_strAddress = "127.0.0.1";
            p.m_strPort = std::to_string(deadPort);
        });
        std::string error;
        // Success is expected exactly where the case's expected text is empty, and in that case
        // the error must be empty too.
        EXPECT_EQ(Get(error), c.expected.empty()) << c.name << ": " << error;
        EXPECT_EQ(error, c.expected) << c.name;
    }
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ProxyDownload, FtpThroughTheProxyAsATunnel)
{
    ft::test::FtpPeer ftp(m_site.Path());
    ft::test::ProxyPeer proxy("proxyuser", "Secret-pass.9");
    SetConfig("RPL_URL", ftp.BaseUrl());
    UseProxy(2, proxy, 1);
    EditProxy([](CProxySettings& p) {
        p.m_strUsername = "proxyuser";
        p.m_strPassword = "Secret-pass.9";
    });
    std::string error;
    ASSERT_TRUE(Get(error)) << error << proxy.ErrorOutput();
    EXPECT_EQ(ReadFile(Work("T1.DAT")), "[Core]\r\nVersion=1\r\n");
    // An FTP URL goes through the HTTP proxy as a CONNECT tunnel to the FTP server's port; the
    // check uses GE because more than one tunnel may be opened.
    EXPECT_GE(Count(proxy.Requests(), "CONNECT 127.0.0.1:" + std::to_string(ftp.Port())), 1);
}

// The proxy dialog replaces the record on the dialog thread while downloads run on a worker.
// Two proxies each take only their own credentials, and the record keeps switching between
// them: a download that reached one proxy and then offered the record's credentials as they
// stood after a change would be refused. Each download must use the record it started with.
TEST_F(ProxyDownload, RecordReplacedDuringDownloadsIsUsedWholeByEach)
{
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer alpha("alpha", "alpha-pass");
    ft::test::ProxyPeer beta("beta", "beta-pass");
    SetConfig("RPL_URL", http.BaseUrl());
    // Builds a complete manual record with credentials switched on; each proxy accepts only its
    // own pair, so a download that mixed two records would be refused.
    auto stored = [](const ft::test::ProxyPeer& proxy, const char* user, const char* password) {
        CProxySettings p;
        p.m_nType = ProxyType::Manual;
        p.m_nUsePwd = 1;
        p.m_strAddress = proxy.Address();
        p.m_strPort = std::to_string(proxy.Port());
        p.m_strUsername = user;
        p.m_strPassword = password;
        return p;
    };
    const CProxySettings records[] = {stored(alpha, "alpha", "alpha-pass"), stored(beta, "beta", "beta-pass")};
    m_app->SetProxySettings(records[0]);

    std::atomic<bool> stop{false};
    // Switches the shared record between beta and alpha (i starts at 1) as fast as the thread
    // runs, until every download has ended.
    std::thread dialog([&] {
        for (unsigned i = 1; !stop; ++i) {
            m_app->SetProxySettings(records[i % 2]);
            std::this_thread::yield();
        }
    });
    constexpr int kDownloads = 30;
    std::vector<std::string> failures;
    for (int i = 0; i < kDownloads; ++i) {
        std::string error;
        if (!Get(error))
            failures.push_back(error);
    }
    stop = true;
    dialog.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kDownloads
                                  << " downloads failed, the first with: " << failures.front();
    // Each download asked its proxy once without and once with the credentials.
    const int atAlpha = Count(alpha.Requests(), "GET "), atBeta = Count(beta.Requests(), "GET ");
    // Two proxy requests per download: e.g. 30 downloads give 60 GET lines in all, however they
    // split between the two proxies.
    EXPECT_EQ(atAlpha + atBeta, 2 * kDownloads);
    EXPECT_GT(atAlpha, 0) << "a change reaches the downloads that start after it";
    EXPECT_GT(atBeta, 0) << "a change reaches the downloads that start after it";
    // Every download reached the site exactly once, whichever proxy carried it.
    EXPECT_EQ(Count(http.LogLines(), "GET\t/T1.DAT"), kDownloads);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ProxyDownload, SystemProxyFromTheEnvironmentAndDirectIgnoringIt)
{
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer proxy;
    SetConfig("RPL_URL", http.BaseUrl());
    {
        // The System type takes its proxy from http_proxy.
        ft::test::ScopedEnv env("http_proxy", "http://" + proxy.Address() + ":" + std::to_string(proxy.Port()));
        EditProxy([](CProxySettings& p) { p.m_nType = ProxyType::System; });
        std::string error;
        ASSERT_TRUE(Get(error)) << error;
        EXPECT_EQ(Count(proxy.Requests(), "GET "), 1);
    }
    {
        // Direct: a proxy named by the environment (here one that does not exist) is not used.
        ft::test::ScopedEnv env("http_proxy", "http://127.0.0.1:1");
        EditProxy([](CProxySettings& p) { p.m_nType = ProxyType::Direct; });
        std::string error;
        ASSERT_TRUE(Get(error)) << error;
    }
    // Still one: the direct fetch added nothing at the proxy.
    EXPECT_EQ(Count(proxy.Requests(), "GET "), 1);
}

TEST(InternetSession, ProxyListFollowsTheBaseUrlsScheme)
{
    CProxySettings proxy;
    proxy.m_nType = ProxyType::Manual;
    proxy.m_strAddress = "proxy.example";
    proxy.m_strPort = "3128";
    // A manual proxy is listed only under the base URL's scheme, so with an FTP base an http URL
    // gets no proxy.
    auto ftp = OpenInternetSession(proxy, "ftp://updates.example/tools/");
    ASSERT_TRUE(ftp);
    EXPECT_EQ(ftp->ProxyList(), "ftp=ftp://proxy.example:3128");
    EXPECT_EQ(ftp->ProxyFor("ftp://updates.example/tools/T1.DAT"), "http://proxy.example:3128");
    EXPECT_EQ(ftp->ProxyFor("http://updates.example/"), "") << "no entry for the scheme: direct";

    // A base URL without a scheme gives an empty scheme on both sides of the entry, and an http
    // URL then matches nothing.
    auto bare = OpenInternetSession(proxy, "updates.example/tools/");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->ProxyList(), "=://proxy.example:3128");
    EXPECT_EQ(bare->ProxyFor("http://updates.example/"), "");

    proxy.m_nType = ProxyType::System;
    // System gives nullopt, which leaves the choice to the environment as the System test above
    // shows; Direct gives an empty string.
    EXPECT_EQ(OpenInternetSession(proxy, "http://x/")->ProxyFor("http://x/"), std::nullopt);
    proxy.m_nType = ProxyType::Direct;
    EXPECT_EQ(OpenInternetSession(proxy, "http://x/")->ProxyFor("http://x/"), "");
    // Values outside the known types make OpenInternetSession return null instead of a session.
    for (int type : {-1, 3, 7}) {
        proxy.m_nType = static_cast<ProxyType>(type);
        EXPECT_EQ(OpenInternetSession(proxy, "http://x/"), nullptr) << type;
    }
}

TEST(InternetSession, StalledTransferEndsWithAnInternetError)
{
    ft::test::TempDir site, out;
    ft::test::HttpPeer http(site.Path());
    CProxySettings proxy;
    auto session = OpenInternetSession(proxy, http.BaseUrl());
    // With these timeouts the stall is expected to end after at least 2 and under 10 seconds.
    session->SetTimeouts(5, 2);
    TransferControl control;
    auto started = std::chrono::steady_clock::now();
    try {
        // stall-headers is a path this peer does not finish answering; the fetch must throw
        // InternetError with curl's timeout code instead of returning.
        FetchUrl(proxy, *session, http.BaseUrl() + "stall-headers", out / "f", control, nullptr);
        FAIL() << "a stalled transfer returned";
    } catch (const InternetError& e) {
        EXPECT_EQ(e.Code(), CURLE_OPERATION_TIMEDOUT);
    }
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(InternetSession, EmptyBodyGivesAnEmptyFile)
{
    ft::test::TempDir site, out;
    WriteFile(site / "empty", "");
    ft::test::HttpPeer http(site.Path());
    CProxySettings proxy;
    auto session = OpenInternetSession(proxy, http.BaseUrl());
    TransferControl control;
    // Old content is written first, so the check shows the file was truncated rather than left as
    // it was.
    WriteFile(out / "f", "old content");
    EXPECT_TRUE(FetchUrl(proxy, *session, http.BaseUrl() + "empty", out / "f", control, nullptr));
    EXPECT_EQ(ReadFile(out / "f"), "");
}

} // namespace

namespace {

// The HTTP peer serves as a proxy that demands credentials again and again.
class EndlessDemand : public ft::test::TransferFixture {
protected:
    // Points the proxy settings at the HTTP peer itself, with a stored user and secret; each test
    // then decides whether those are sent through m_nUsePwd.
    void SetUp() override
    {
        StartApp();
        m_peer = std::make_unique<ft::test::HttpPeer>(m_site.Path());
        SetConfig("RPL_URL", m_peer->BaseUrl());
        EditProxy([this](CProxySettings& p) {
            p.m_nType = ProxyType::Manual;
            p.m_strAddress = "127.0.0.1";
            p.m_strPort = std::to_string(m_peer->Port());
            p.m_strUsername = "user";
            p.m_strPassword = "secret";
        });
    }
    // Collects the text after "AUTH\t" up to the next tab, or to the end of the line if no tab
    // follows; e.g. "AUTH\t/demand-auth with credentials\t..." gives "/demand-auth with
    // credentials".
    std::vector<std::string> Demands() const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_peer->LogLines())
            if (line.rfind("AUTH\t", 0) == 0)
                out.push_back(line.substr(5, line.find('\t', 5) - 5));
        return out;
    }
    std::unique_ptr<ft::test::HttpPeer> m_peer;
};

class CountingPrompt : public ICredentialPrompt {
public:
    // Fills in user and secret on every call but returns true only for the first `answers` calls;
    // the call after that is a dismissal, which ends the download.
    explicit CountingPrompt(int answers) : m_answers(answers) {}
    bool AskProxyCredentials(const std::string&, std::string& user, std::string& password) override
    {
        ++asked;
        user = "user";
        password = "secret";
        // E.g. with 3, calls one to three answer and the fourth returns false, so `asked` ends at
        // 4.
        return asked <= m_answers;
    }
    int asked = 0;

private:
    int m_answers;
};

TEST_F(EndlessDemand, StoredCredentialsAreSentOnce)
{
    EditProxy([](CProxySettings& p) { p.m_nUsePwd = 1; });
    std::string error;
    // The peer demands credentials again after the stored ones were sent; the download gives up
    // after that single retry and reports the rejection without the password.
    EXPECT_FALSE(DownloadFile(*m_transfers, "demand-auth", FetchPurpose::UpdateInfo, error));
    EXPECT_NE(error.find("rejected the stored user name and password"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos);
    EXPECT_EQ(Demands(),
              (std::vector<std::string>{"/demand-auth without credentials", "/demand-auth with credentials"}));
    EXPECT_FALSE(std::filesystem::exists(Work("demand-auth")));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(EndlessDemand, ThePromptIsAskedAsLongAsTheUserAnswers)
{
    EditProxy([](CProxySettings& p) { p.m_nUsePwd = 0; });
    CountingPrompt prompt(3);
    m_transfers->SetCredentialPrompt(&prompt);
    std::string error;
    EXPECT_FALSE(DownloadFile(*m_transfers, "demand-auth", FetchPurpose::UpdateInfo, error));
    // Four prompts for four requests: the first request goes without credentials, each answered
    // prompt adds one that carries them, and the fourth prompt is dismissed.
    EXPECT_EQ(prompt.asked, 4);
    EXPECT_EQ(Demands().size(), 4u) << "one request without, three with credentials";
    EXPECT_NE(error.find("none was given"), std::string::npos) << error;
}

} // namespace
