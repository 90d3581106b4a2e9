// The agent as a polite client of update sites: it names itself and its version, and a server
// that answers 429 or 503 with Retry-After is not asked again before that time (at most an
// hour), while other servers still are.
#include "catalogue/UpdateItem.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/NginxRequests.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/DownloadDriver.h"
#include "transfer/InstallerDownload.h"
#include "transfer/InternetSession.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <optional>

using namespace ft;
using ft::test::NginxPeer;
using ft::test::ReadFile;
using ft::test::RequestsUntil;
using ft::test::WaitForRequests;
using ft::test::WriteFile;

namespace {

constexpr const char* kInfo = "[Core]\r\nVersion=2.0\r\nName=Core 2.0\r\n";

// An HTTP date (IMF-fixdate) `offset` seconds from now.
std::string HttpDateFromNow(long offset)
{
    const std::time_t when = std::time(nullptr) + offset;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

class Polite : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        WriteFile(m_site / "ONE.DAT", kInfo);
        WriteFile(m_site / "LATER.DAT", kInfo);
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_key + "]\r\nVersion=1\r\nName=One\r\nRPL_ID=ONE\r\n");
        WriteFile(m_key + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one\r\n");
        StartApp();
        // The driver's clock for waits, moved by the test instead of by sleeping.
        m_transfers->SetTickSource([this] { return m_ticks.load(); });
    }
    bool Get(std::string& error, FetchResult* result = nullptr, const std::string& file = "ONE.DAT")
    {
        DownloadOptions options;
        options.result = result;
        return DownloadFile(*m_transfers, m_transfers->Snapshot(), file, FetchPurpose::UpdateInfo, error, nullptr,
                            options);
    }
    static std::size_t CountUri(const std::vector<NginxPeer::Request>& requests, const std::string& uri)
    {
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.uri == uri; }));
    }
    const std::string m_key = m_dir / "apps/one";
    std::atomic<std::uint32_t> m_ticks{5'000'000};
};

TEST_F(Polite, EveryRequestNamesTheAgentAndItsVersion)
{
    WriteFile(m_site / "tools/setup.bin", "abc");
    // CRC-32 of "abc".
    WriteFile(m_dir / "T1.DAT", "[Core]\r\nVersion=2\r\nName=Core\r\nFile=tools/setup.bin\r\nCRC=891568578\r\n");
    NginxPeer nginx(m_site.Path());
    SetConfig("RPL_URL", nginx.BaseUrl());

    UpdateItemList items;
    std::string message;
    EXPECT_EQ(CheckApplication(*m_transfers, m_key, &items, &message), 1u) << message;
    CUpdateItem installer;
    ASSERT_TRUE(installer.LoadItem("Core", m_dir / "T1.DAT"));
    std::string error;
    ASSERT_TRUE(DownloadAndVerify(*m_transfers, installer, error)) << error;

    const auto requests = WaitForRequests(nginx, 2);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests)
        EXPECT_EQ(r.userAgent, std::string("Freshtrack/") + FT_PROJECT_VERSION) << r.uri;
}

// A server's answer and what the agent makes of it.
struct Answer {
    const char* name;
    std::string serverLines;  // nginx lines for every request of ONE.DAT
    const char* status;       // as the text gives it
    std::optional<long> wait; // the seconds the agent waits; nullopt: it does not
    long waitSlack = 0;       // an HTTP date counts down while the test runs
};

class RetryAfter : public Polite, public testing::WithParamInterface<Answer> {};

TEST_P(RetryAfter, IsHonouredForThatServerOnly)
{
    const Answer& row = GetParam();
    NginxPeer busy(m_site.Path(), {std::nullopt, true, "location = /ONE.DAT { " + row.serverLines + " }"});
    NginxPeer other(m_site.Path());
    SetConfig("RPL_URL", busy.BaseUrl());
    const std::string url = busy.BaseUrl() + "ONE.DAT";

    std::string error;
    FetchResult result;
    EXPECT_FALSE(Get(error, &result));
    EXPECT_FALSE(std::filesystem::exists(Work("ONE.DAT")));
    EXPECT_TRUE(TempFiles().empty());
    ASSERT_EQ(WaitForRequests(busy, 1).size(), 1u);
    if (!row.wait) {
        EXPECT_EQ(error, "The server refused the download (" + std::string(row.status) + "): " + url);
        EXPECT_EQ(result.retryAfterSeconds, 0);
        // Nothing to wait for: the next download asks again.
        EXPECT_FALSE(Get(error));
        EXPECT_EQ(WaitForRequests(busy, 2).size(), 2u);
        return;
    }
    const std::string prefix = "The server at " + url + " asked to wait ";
    ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
    const std::string suffix = " s before the next try (" + std::string(row.status) + ").";
    ASSERT_GT(error.size(), prefix.size() + suffix.size()) << error;
    ASSERT_EQ(error.substr(error.size() - suffix.size()), suffix) << error;
    const long said = std::stol(error.substr(prefix.size(), error.size() - prefix.size() - suffix.size()));
    EXPECT_LE(said, *row.wait);
    EXPECT_GE(said, *row.wait - row.waitSlack);
    EXPECT_EQ(result.retryAfterSeconds, said);

    // Not asked again before its time; the text says how long is left.
    m_ticks += static_cast<std::uint32_t>(said - 1) * 1000;
    EXPECT_FALSE(Get(error));
    EXPECT_EQ(error, url + " was not fetched: the server asked to wait before the next try, 1 s are left.");
    EXPECT_EQ(busy.Requests().size(), 1u) << "no request while the server asked to wait";

    // Another server is still asked.
    SetConfig("RPL_URL", other.BaseUrl());
    ASSERT_TRUE(Get(error)) << error;
    EXPECT_EQ(ReadFile(Work("ONE.DAT")), kInfo);
    EXPECT_EQ(WaitForRequests(other, 1).size(), 1u);

    // Once the time is over, the busy server is asked again (for a file it serves).
    SetConfig("RPL_URL", busy.BaseUrl());
    m_ticks += 1000;
    EXPECT_TRUE(Get(error, nullptr, "LATER.DAT")) << error;
    // A request of the refused download would be logged before that one.
    const auto requests = RequestsUntil(busy, "/LATER.DAT");
    EXPECT_EQ(CountUri(requests, "/LATER.DAT"), 1u);
    EXPECT_EQ(CountUri(requests, "/ONE.DAT"), 1u);
}

// nginx's reason phrase for 503 is "Service Temporarily Unavailable"; the text carries the
// server's own.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetryAfter,
    testing::Values(
        Answer{"ServiceUnavailableInSeconds", "add_header Retry-After 120 always; return 503;",
               "503 Service Temporarily Unavailable", 120},
        Answer{"TooManyRequestsInSeconds", "add_header Retry-After 45 always; return 429;", "429 Too Many Requests",
               45},
        Answer{"ServiceUnavailableUntilADate",
               "add_header Retry-After \"" + HttpDateFromNow(600) + "\" always; return 503;",
               "503 Service Temporarily Unavailable", 600, 60},
        Answer{"TooManyRequestsUntilADate",
               "add_header Retry-After \"" + HttpDateFromNow(900) + "\" always; return 429;", "429 Too Many Requests",
               900, 60},
        Answer{"HugeSecondsAreCappedAtAnHour", "add_header Retry-After 864000 always; return 503;",
               "503 Service Temporarily Unavailable", kMaxRetryAfterSeconds},
        Answer{"DistantDateIsCappedAtAnHour",
               "add_header Retry-After \"" + HttpDateFromNow(30 * 86400) + "\" always; return 429;",
               "429 Too Many Requests", kMaxRetryAfterSeconds},
        Answer{"NoRetryAfterKeepsThePlainRefusal", "return 503;", "503 Service Temporarily Unavailable", std::nullopt},
        Answer{"UnreadableRetryAfterKeepsThePlainRefusal", "add_header Retry-After soon always; return 503;",
               "503 Service Temporarily Unavailable", std::nullopt},
        // Other refusals carry no wait even when they name one.
        Answer{"NotFoundIgnoresRetryAfter", "add_header Retry-After 120 always; return 404;", "404 Not Found",
               std::nullopt}),
    ft::test::RowName());

// What the check of a tool says while its server asks to wait: the same text, and no request.
TEST_F(Polite, ACheckDuringTheWaitSaysSoWithoutAsking)
{
    NginxPeer busy(m_site.Path(),
                   {std::nullopt, true, "location = /ONE.DAT { add_header Retry-After 300 always; return 503; }"});
    SetConfig("RPL_URL", busy.BaseUrl());
    const std::string url = busy.BaseUrl() + "ONE.DAT";
    for (const char* expected : {"asked to wait 300 s before the next try (503 Service Temporarily Unavailable).",
                                 "was not fetched: the server asked to wait before the next try, 300 s are left."}) {
        UpdateItemList items;
        std::string message;
        CheckOutcome outcome;
        EXPECT_EQ(CheckApplication(*m_transfers, m_key, &items, &message, nullptr, &outcome), 0u);
        EXPECT_TRUE(outcome.failed);
        EXPECT_NE(outcome.failure.find(url), std::string::npos) << outcome.failure;
        EXPECT_NE(outcome.failure.find(expected), std::string::npos) << outcome.failure;
    }
    m_ticks += 300 * 1000;
    std::string error;
    EXPECT_TRUE(Get(error, nullptr, "LATER.DAT")) << error;
    EXPECT_EQ(CountUri(RequestsUntil(busy, "/LATER.DAT"), "/ONE.DAT"), 1u);
}

struct RetryAfterValue {
    const char* name;
    const char* value;
    std::optional<long> seconds;
};

// 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
constexpr long long kNow = 784111777;

class ParseRetryAfterValue : public testing::TestWithParam<RetryAfterValue> {};

TEST_P(ParseRetryAfterValue, GivesTheSecondsToWait)
{
    EXPECT_EQ(ParseRetryAfter(GetParam().value, kNow), GetParam().seconds) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseRetryAfterValue,
    testing::Values(RetryAfterValue{"Seconds", "120", 120}, RetryAfterValue{"Zero", "0", 0},
                    RetryAfterValue{"Padded", " 7 ", 7}, RetryAfterValue{"TheCap", "3600", 3600},
                    RetryAfterValue{"OverTheCap", "3601", 3600},
                    // HTTP sets no bound on the digits of delay-seconds: a wait past any integer is
                    // still the longest wait, not an unreadable one.
                    RetryAfterValue{"MoreDigitsThanAnyInteger", "99999999999999999999999", 3600},
                    RetryAfterValue{"ImfDate", "Sun, 06 Nov 1994 08:51:07 GMT", 90},
                    RetryAfterValue{"Rfc850Date", "Sunday, 06-Nov-94 08:51:07 GMT", 90},
                    RetryAfterValue{"AsctimeDate", "Sun Nov  6 08:51:07 1994", 90},
                    RetryAfterValue{"PastDate", "Sun, 06 Nov 1994 08:00:00 GMT", 0},
                    RetryAfterValue{"DateADayAhead", "Mon, 07 Nov 1994 08:49:37 GMT", 3600},
                    RetryAfterValue{"Negative", "-5", std::nullopt}, RetryAfterValue{"Fraction", "1.5", std::nullopt},
                    RetryAfterValue{"Empty", "", std::nullopt}, RetryAfterValue{"Word", "soon", std::nullopt}),
    ft::test::RowName());

} // namespace
