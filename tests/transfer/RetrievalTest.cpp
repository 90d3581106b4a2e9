#include "config/AppListFile.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "resources/StringFormat.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/UpdateCheck.h"
#include "transfer/UpdateInfoSource.h"

#include <chrono>
#include <future>
#include <sstream>
#include <sys/stat.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

class Retrieval : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        m_one = m_dir / "apps/one";
        m_two = m_dir / "apps/two";
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_one
                      + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n"
                        "["
                      + m_two
                      + "]\r\nVersion=2.0\r\nName=Two\r\nRPL_ID=TWO\r\nUpdatesEnable=False\r\n"
                        "UpdatesAvailable=4\r\nMandatoryUpdates=1\r\n"
                        "["
                      + m_dir / "apps/half" + "]\r\nName=Half\r\nRPL_ID=HALF\r\n");
        WriteFile(m_one + "/FRM.DAT",
                  "[Core]\r\nVersion=1.9\r\nMaindir=/opt/one/core\r\nSupplements=SP1\r\n"
                  "[Docs]\r\nVersion=R2\r\nMaindir=/opt/one/docs\r\n");
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=1.10\r\nName=Core 1.10\r\nDefault=2\r\n"
                  "[Core|SP1]\r\nVersion=1.9\r\nName=SP1\r\n"
                  "[Core|SP2]\r\nVersion=1.9\r\nName=SP2\r\nAlternativeUpdater=Core\r\n"
                  "[Docs]\r\nVersion=R10\r\nName=Docs\r\n"
                  "[Extra]\r\nVersion=1\r\nName=Extra Pack\r\n"
                  "[Lang]\r\nVersion=3\r\nName=Lang\r\nSuppressOS=WinVista,WinXP\r\n"
                  "[Note]\r\nName=no version here\r\n");
        WriteFile(m_site / "TWO.DAT", "[Core]\r\nVersion=9\r\n");
    }
    void UseFolder()
    {
        SetConfig("UseLocal", "1");
        SetConfig("RPL_Path", m_site.Path());
    }
    std::string AppList() const { return m_app->GetWorkDir() + "FRC.DAT"; }
    // The result every source gives for application one.
    void ExpectApplicationOne(std::uint32_t count, const UpdateItemList& items, const std::string& message)
    {
        EXPECT_EQ(count, 2u) << "Core and Core|SP2 are offered; the alternative still counts";
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->GetSection(), "Core");
        EXPECT_EQ(items[0]->GetInstallFolder(), "/opt/one/core");
        EXPECT_EQ(message, FormatString(167, "Extra Pack"));
        EXPECT_EQ(profile::GetInt(AppList(), m_one, "UpdatesAvailable", 99), 2u);
        EXPECT_EQ(profile::GetInt(AppList(), m_one, "MandatoryUpdates", 99), 1u);
    }
    std::string m_one, m_two;
};

TEST_F(Retrieval, FolderSource)
{
    StartApp("6.0");
    UseFolder();
    UpdateItemList items;
    std::string message;
    std::uint32_t count = CheckApplication(*m_transfers, m_one, &items, &message);
    ExpectApplicationOne(count, items, message);
    EXPECT_FALSE(std::filesystem::exists(Work("ONE.DAT"))) << "read in place";
    EXPECT_FALSE(profile::Snapshot(m_app->GetUserIni())->HasSection("ONE"));
}

TEST_F(Retrieval, WebSourceFromVistaOnRecordsTheReferenceTimePerUser)
{
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    UpdateItemList items;
    std::string message;
    ExpectApplicationOne(CheckApplication(*m_transfers, m_one, &items, &message), items, message);
    struct stat st {};
    ASSERT_EQ(stat(Work("ONE.DAT").c_str(), &st), 0);
    EXPECT_EQ(profile::GetInt(m_app->GetUserIni(), "ONE", "CurrentRefTime", 0),
              static_cast<std::uint32_t>(st.st_mtime));
    EXPECT_EQ(profile::GetString(m_app->GetCommonIni(), "ONE", "CurrentRefTime", "absent"), "absent");
    EXPECT_TRUE(TempFiles().empty());

    CWebUpdateInfo web(*m_transfers, "ONE");
    EXPECT_FALSE(web.IsCurrent());
}

TEST_F(Retrieval, WebSourceBeforeVistaKeepsEverythingCommon)
{
    StartApp("5.1");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    UpdateItemList items;
    std::string message;
    ExpectApplicationOne(CheckApplication(*m_transfers, m_one, &items, &message), items, message);
    EXPECT_EQ(AppList(), m_dir / "common/Veltrax/Freshtrack/FRC.DAT");
    EXPECT_GT(profile::GetInt(m_app->GetCommonIni(), "ONE", "CurrentRefTime", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_app->GetUserIni()));
}

// The configured addresses as written by hand: a folder without its final '/', a site given
// by its server alone, and a site address that is a prefix of the names.
TEST_F(Retrieval, SourceAddressesAreJoinedAsTheyAreMeant)
{
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    const std::string server = http.BaseUrl().substr(0, http.BaseUrl().size() - 1); // no path at all
    WriteFile(m_site / "pre-ONE.DAT", ReadFile(m_site / "ONE.DAT"));
    const std::string note = " (RPL_URL does not end with /)";
    struct Case {
        const char* name;
        bool local;
        std::string base;
        std::string failure; // empty: application one's updates are found
    } cases[] = {
        {"folder without a final /", true, m_site.Path().substr(0, m_site.Path().size() - 1), {}},
        {"server without a path", false, server, {}},
        {"a prefix of the names", false, http.BaseUrl() + "pre-", {}},
        {"a prefix that names nothing", false, http.BaseUrl() + "none-",
         "The server refused the download (404 Not Found): " + http.BaseUrl() + "none-ONE.DAT" + note},
        {"a folder of the site without its /", false, http.BaseUrl() + "sub",
         "The server refused the download (404 Not Found): " + http.BaseUrl() + "subONE.DAT" + note},
        {"a missing folder of the site", false, http.BaseUrl() + "sub/",
         "The server refused the download (404 Not Found): " + http.BaseUrl() + "sub/ONE.DAT"},
    };
    for (const Case& c : cases) {
        SetConfig("UseLocal", c.local ? "1" : "0");
        SetConfig(c.local ? "RPL_Path" : "RPL_URL", c.base);
        UpdateItemList items;
        std::string message;
        CheckOutcome outcome;
        const std::uint32_t count = CheckApplication(*m_transfers, m_one, &items, &message, nullptr, &outcome);
        if (c.failure.empty()) {
            EXPECT_FALSE(outcome.failed) << c.name << ": " << outcome.failure;
            EXPECT_EQ(count, 2u) << c.name;
            EXPECT_EQ(items.size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(outcome.failed) << c.name;
            EXPECT_EQ(outcome.failure, c.failure) << c.name;
            EXPECT_EQ(count, 0u) << c.name;
        }
    }
}

TEST_F(Retrieval, MissingFolderFileNamesThePathWithTheSystemTextAndKeepsTheCounts)
{
    StartApp("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_dir / "empty/");
    ASSERT_TRUE(profile::WriteInt(AppList(), m_one, "UpdatesAvailable", 7));
    UpdateItemList items;
    std::string message;
    EXPECT_EQ(CheckApplication(*m_transfers, m_one, &items, &message), 0u);
    EXPECT_EQ(message, "Cannot read " + m_dir / "empty/ONE.DAT" + ": No such file or directory");
    EXPECT_TRUE(items.empty());
    // A failed check leaves the counts of the last one that succeeded.
    EXPECT_EQ(profile::GetInt(AppList(), m_one, "UpdatesAvailable", 99), 7u);
}

TEST_F(Retrieval, DisabledUnregisteredAndHalfRegisteredAreNeitherFetchedNorChanged)
{
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    const std::string before = ReadFile(AppList());
    for (const std::string& key : {m_two, m_dir / "apps/half", m_dir / "apps/unknown"}) {
        UpdateItemList items;
        std::string message = "untouched";
        EXPECT_EQ(CheckApplication(*m_transfers, key, &items, &message), 0u) << key;
        EXPECT_EQ(message, "untouched");
    }
    EXPECT_EQ(ReadFile(AppList()), before);
    EXPECT_TRUE(http.LogLines().empty());

    // The disabled one reports nothing available but keeps its mandatory count.
    std::uint32_t available = 77, mandatory = 77;
    EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), &m_two, &available, &mandatory), 0u);
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(mandatory, 1u);
    const std::string unknown = m_dir / "apps/unknown";
    available = mandatory = 77;
    EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), &unknown, &available, &mandatory), 0u);
    EXPECT_EQ(available, 77u) << "outputs untouched for an unknown key";
    EXPECT_EQ(mandatory, 77u);
}

TEST_F(Retrieval, CheckNowPicksUpNewRegistrationsAndSumsTheCounts)
{
    StartApp("6.0");
    UseFolder();
    // Registered for all users after the agent started.
    const std::string three = m_dir / "apps/three";
    ASSERT_TRUE(profile::WriteString(m_dir / "common/Veltrax/Freshtrack/FRC.DAT", three, "Version", "1"));
    ASSERT_TRUE(profile::WriteString(m_dir / "common/Veltrax/Freshtrack/FRC.DAT", three, "RPL_ID", "THREE"));
    WriteFile(three + "/FRM.DAT", "[Tool]\r\nVersion=1\r\n");
    WriteFile(m_site / "THREE.DAT", "[Tool]\r\nVersion=2\r\n[Tool|Fix]\r\nVersion=1\r\nDefault=2\r\n");

    EXPECT_EQ(CheckNow(*m_transfers), 4u);
    EXPECT_GT(profile::GetInt(m_app->GetUserIni(), "Config", "LastCheckTime", 0), 0u);
    EXPECT_EQ(profile::GetInt(AppList(), three, "UpdatesAvailable", 0), 2u);

    std::uint32_t available = 0, mandatory = 0;
    // One: 2 available, 1 mandatory; two: disabled, 0 available, 1 mandatory; three: 2 and 1.
    EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), nullptr, &available, &mandatory), 4u);
    EXPECT_EQ(available, 4u);
    EXPECT_EQ(mandatory, 3u);
}

TEST_F(Retrieval, RepeatedSectionsAndRegistrationsCountOnceThroughTheWeb)
{
    // The information file repeats its Core item many times and the tool is registered twice:
    // one Core item with the first section's values, one tool, one count.
    std::string info = "[Core]\r\nVersion=1.10\r\nName=Core first\r\n";
    for (int i = 0; i < 2000; ++i)
        info += "[Core]\r\nVersion=9." + std::to_string(i) + "\r\nName=Core again\r\n";
    WriteFile(m_site / "ONE.DAT", info);
    WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
              "[" + m_one
                  + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n"
                    "["
                  + m_one + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    UpdateItemList items;
    std::string message;
    EXPECT_EQ(CheckApplication(*m_transfers, m_one, &items, &message), 1u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetName(), "Core first");
    EXPECT_EQ(CheckNow(*m_transfers), 1u) << "a tool registered twice is checked and counted once";
    std::uint32_t available = 0, mandatory = 0;
    EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), nullptr, &available, &mandatory), 1u);
}

TEST_F(Retrieval, AlternativesAcrossApplicationsInOneList)
{
    StartApp("6.0");
    UseFolder();
    const std::string three = m_dir / "apps/three";
    ASSERT_TRUE(profile::WriteString(AppList(), three, "Version", "1"));
    ASSERT_TRUE(profile::WriteString(AppList(), three, "RPL_ID", "THREE"));
    WriteFile(three + "/FRM.DAT", "[Tool]\r\nVersion=1\r\n");
    // Three's update gives way to one's Core, collected before it.
    WriteFile(m_site / "THREE.DAT", "[Tool]\r\nVersion=2\r\nAlternativeUpdater=Core\r\n");
    m_app->GetAppList(true);
    UpdateItemList items;
    CheckApplication(*m_transfers, m_one, &items, nullptr);
    EXPECT_EQ(CheckApplication(*m_transfers, three, &items, nullptr), 1u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetSection(), "Core");
}

TEST_F(Retrieval, LocalFileIsCurrentWhenTheReferenceTimeMatches)
{
    StartApp("6.0");
    UseFolder();
    CLocalUpdateInfo local(*m_transfers, "ONE");
    EXPECT_FALSE(local.IsCurrent());
    struct stat st {};
    ASSERT_EQ(stat((m_site / "ONE.DAT").c_str(), &st), 0);
    ASSERT_TRUE(
        profile::WriteInt(m_app->GetUserIni(), "ONE", "CurrentRefTime", static_cast<std::uint32_t>(st.st_mtime)));
    EXPECT_TRUE(local.IsCurrent());
}

TEST_F(Retrieval, UpdateIdentifiersThatLeaveTheSourceAreRefused)
{
    StartApp("6.0");
    WriteFile(m_dir / "secret.DAT", "[Core]\r\nVersion=9\r\n");
    ASSERT_TRUE(profile::WriteString(AppList(), m_one, "RPL_ID", "../../../secret"));
    m_app->GetAppList(true);
    for (bool local : {true, false}) {
        SetConfig("UseLocal", local ? "1" : "0");
        SetConfig("RPL_Path", m_site.Path());
        SetConfig("RPL_URL", "http://127.0.0.1:1/");
        std::string message;
        EXPECT_EQ(CheckApplication(*m_transfers, m_one, nullptr, &message), 0u);
        EXPECT_NE(message.find("does not name a file inside the update source"), std::string::npos) << message;
    }
    EXPECT_TRUE(TempFiles().empty());
}

// A file with content in which no update item is found says what it is instead; an empty one
// means no updates. Read in place and through the web alike.
TEST_F(Retrieval, WhatIsNoUpdateInformationFileSaysSo)
{
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("RPL_Path", m_site.Path());
    const std::string nul = "it holds NUL bytes (binary data or UTF-16 text)";
    struct Case {
        const char* name;
        std::string content;
        std::string reason; // empty: no updates, no failure
    } cases[] = {
        {"empty", "", {}},
        {"blank lines and comments", "\r\n; nothing published yet\r\n\r\n", {}},
        {"web page", "\r\n  <!doctype html>\n<html><body><p>[Core]</p>Version=2</body></html>\n",
         "it holds HTML markup"},
        {"page head after junk", "\xEF\xBB\xBFHTTP/1.1 200 OK\r\n\r\n<HTML><BODY>Sign in</BODY></HTML>",
         "it holds HTML markup"},
        {"binary", std::string("PK\x03\x04\0\0[Core]", 12), nul},
        {"sections without Version", "[Core]\r\nName=Core\r\n[Docs]\r\nVersion=\r\n", "no section has a Version"},
        {"plain text", "Service temporarily unavailable\r\nPlease try again later.\r\n", "it has no section header"},
        {"JSON", "{\"Core\": {\"Version\": \"2.0\"}}\n", "it has no section header"},
        {"names and values without a section", "; list\r\nVersion=2.0\r\n", "it has no section header"},
    };
    for (bool local : {true, false}) {
        SetConfig("UseLocal", local ? "1" : "0");
        const std::string where = local ? m_site / "ONE.DAT" : http.BaseUrl() + "ONE.DAT";
        for (const Case& c : cases) {
            WriteFile(m_site / "ONE.DAT", c.content);
            ASSERT_TRUE(profile::WriteInt(AppList(), m_one, "UpdatesAvailable", 7));
            UpdateItemList items;
            std::string message;
            CheckOutcome outcome;
            EXPECT_EQ(CheckApplication(*m_transfers, m_one, &items, &message, nullptr, &outcome), 0u) << c.name;
            EXPECT_TRUE(items.empty());
            EXPECT_EQ(outcome.source, where);
            EXPECT_EQ(outcome.failed, !c.reason.empty()) << c.name << " " << local;
            const std::string expected =
                c.reason.empty() ? "" : where + " is not an update-information file: " + c.reason;
            EXPECT_EQ(outcome.failure, expected) << c.name;
            EXPECT_EQ(message, expected) << c.name;
            // Only a check that succeeded records its counts (an empty file is one).
            EXPECT_EQ(profile::GetInt(AppList(), m_one, "UpdatesAvailable", 99), c.reason.empty() ? 0u : 7u) << c.name;
        }
    }
}

// The file fetched is sound, so its items count; the reference time that could not be written
// is reported beside them.
TEST_F(Retrieval, FailedReferenceTimeIsReportedAndTheItemsStillCount)
{
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    std::filesystem::remove(m_app->GetUserIni());
    std::filesystem::create_directories(m_app->GetUserIni());
    UpdateItemList items;
    std::string message;
    CheckOutcome outcome;
    ExpectApplicationOne(CheckApplication(*m_transfers, m_one, &items, &message, nullptr, &outcome), items, message);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failure, "Cannot write CurrentRefTime to " + m_app->GetUserIni() + ": Is a directory");
}

// Every check goes to the user's log once, whoever asks for it, and so does a check time that
// could not be written.
TEST_F(Retrieval, CheckNowLogsEachCheckAndAFailedCheckTime)
{
    ft::test::TempDir state;
    ft::test::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    StartApp("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_dir / "nowhere/");
    std::filesystem::remove(m_app->GetUserIni());
    std::filesystem::create_directories(m_app->GetUserIni());
    EXPECT_EQ(CheckNow(*m_transfers), 0u);
    UseFolder();
    EXPECT_EQ(CheckNow(*m_transfers), 2u);

    std::vector<std::string> lines;
    std::istringstream log(ReadFile(state / "Veltrax/Freshtrack/freshtrack.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(line.find('\t')));
    const std::string ini = m_app->GetUserIni();
    const std::vector<std::string> expected = {
        "\tfailure\t\t" + ini + "\tcannot record the check time: Is a directory",
        "\tfailure\t\t" + ini + "\tcannot copy the common registrations and settings: Is a directory",
        "\tfailure\tOne\t" + m_dir / "nowhere/ONE.DAT" + "\tCannot read " + m_dir / "nowhere/ONE.DAT"
            + ": No such file or directory",
        "\tfailure\t\t" + ini + "\tcannot record the check time: Is a directory",
        "\tfailure\t\t" + ini + "\tcannot copy the common registrations and settings: Is a directory",
        "\tcheck\tOne\t" + m_site / "ONE.DAT" + "\t2 updates offered",
    };
    EXPECT_EQ(lines, expected);
}

// Checks through a proxy with credentials, stored or in the environment's proxy URL, that
// succeed or fail: the user's log names the proxy and the URL, never the user name or password.
TEST_F(Retrieval, ProxyCredentialsNeverReachTheLog)
{
    ft::test::TempDir state;
    ft::test::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    ft::test::ProxyPeer proxy("Log-user.7", "Log-secret.9");
    SetConfig("RPL_URL", http.BaseUrl());
    std::uint32_t now = 1000000;
    m_transfers->SetTickSource([&now] { return now += 100000; }); // no back-off between the checks
    const auto useProxy = [&](int type, const std::string& password) {
        EditProxy([&](CProxySettings& p) {
            p.m_nType = static_cast<ProxyType>(type);
            p.m_strAddress = proxy.Address();
            p.m_strPort = std::to_string(proxy.Port());
            p.m_nUsePwd = 1;
            p.m_strUsername = "Log-user.7";
            p.m_strPassword = password;
        });
    };
    useProxy(2, "Log-secret.9");
    EXPECT_EQ(CheckApplication(*m_transfers, m_one, nullptr, nullptr, nullptr, nullptr), 2u);
    useProxy(2, "Log-wrong.9");
    CheckOutcome outcome;
    EXPECT_EQ(CheckApplication(*m_transfers, m_one, nullptr, nullptr, nullptr, &outcome), 0u);
    EXPECT_TRUE(outcome.failed);
    {
        // The system's proxy, from the environment, with credentials in its URL; none listens.
        ft::test::ScopedEnv env("http_proxy", "http://Log-user.7:Log-secret.9@127.0.0.1:1/");
        useProxy(1, "");
        EXPECT_EQ(CheckApplication(*m_transfers, m_one, nullptr, nullptr, nullptr, &outcome), 0u);
        EXPECT_TRUE(outcome.failed);
    }
    const std::string log = ReadFile(state / "Veltrax/Freshtrack/freshtrack.log");
    EXPECT_NE(log.find("\tcheck\tOne\t" + http.BaseUrl() + "ONE.DAT\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\tfailure\tOne\t"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1:1"), std::string::npos) << log;
    for (const char* secret : {"Log-secret.9", "Log-wrong.9", "Log-user.7"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
}

// A check whose download the user cancelled says so, is told apart, and is no failure in the log.
TEST_F(Retrieval, CancelledCheckIsToldApart)
{
    ft::test::TempDir state;
    ft::test::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    StartApp("6.0");
    ft::test::HttpPeer http(m_site.Path());
    // The peer's stalling path, whatever file name follows it.
    SetConfig("RPL_URL", http.BaseUrl() + "stall?file=");
    CheckOutcome outcome;
    std::string message;
    auto check = std::async(std::launch::async, [&] {
        return CheckApplication(*m_transfers, m_one, nullptr, &message, nullptr, &outcome);
    });
    while (m_transfers->State() == 0 && check.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    m_transfers->RequestCancel();
    ASSERT_EQ(check.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(check.get(), 0u);
    const std::string url = http.BaseUrl() + "stall?file=ONE.DAT";
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.failure, "The download of " + url + " was cancelled.");
    EXPECT_EQ(message, outcome.failure);
    const std::string log = ReadFile(state / "Veltrax/Freshtrack/freshtrack.log");
    EXPECT_NE(log.find("\tcheck\tOne\t" + url + "\tThe download of " + url + " was cancelled.\n"), std::string::npos)
        << log;
}

} // namespace
