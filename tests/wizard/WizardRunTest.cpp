#include "install/Page6.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "tests/wizard/WizardFixture.h"
#include "transfer/Crc32.h"
#include "wizard/CheckboxMark.h"
#include "wizard/PageFile.h"
#include "wizard/WebPageDocument.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <sys/stat.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

// The browser side: shows the page the wizard navigated to, with page scripts off, and reads
// the check boxes back from it.
class Browser {
public:
    Browser() : m_page(&m_profile)
    {
        m_page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    }
    CWebPageDocument& Show(const std::string& url)
    {
        QEventLoop loop;
        bool ok = false;
        auto connection = QObject::connect(&m_page, &QWebEnginePage::loadFinished, [&](bool done) {
            ok = done;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        m_page.load(QUrl::fromLocalFile(QString::fromStdString(url.substr(std::string("file://").size()))));
        loop.exec();
        QObject::disconnect(connection);
        EXPECT_TRUE(ok) << url;
        return m_document;
    }

private:
    QWebEngineProfile m_profile;
    QWebEnginePage m_page;
    CWebPageDocument m_document{m_page};
};

std::string Crc(const std::string& content)
{
    return std::to_string(Crc32(content.data(), content.size()));
}

// An installer script that records its arguments and where it ran.
std::string Installer(const std::string& log, const std::string& name)
{
    return "#!/bin/sh\necho \"" + name + " $# $*\" >> '" + log + "'\npwd >> '" + log + "'\n";
}

class Run : public ft::test::WizardFixture {
protected:
    // Application one with two products; the site offers an installer for each.
    void Publish(bool badCrc = false, bool failingInstaller = false, const std::string& coreName = "Core 2.0")
    {
        m_log = m_dir / "installed.log";
        WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one/core\r\n"
                                              "[Docs]\r\nVersion=1.0\r\nMaindir=/opt/one/docs\r\n");
        const std::string core = Installer(m_log, "core");
        const std::string docs = failingInstaller ? std::string() : Installer(m_log, "docs");
        WriteFile(m_site / "pkg/core-setup.sh", core);
        if (!failingInstaller)
            WriteFile(m_site / "pkg/docs-setup.sh", docs);
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=" + coreName + "\r\nFile=pkg/core-setup.sh\r\nParams=--quiet \"two words\"\r\n"
                  "CRC=" + (badCrc ? std::string("1") : Crc(core)) + "\r\nSize=1 KB\r\n"
                  "[Docs]\r\nVersion=1.1\r\nName=Docs 1.1\r\nFile=pkg/docs-setup.sh\r\nCRC=" + Crc(docs) + "\r\n"
                  "RequiredApp=Core,2.0\r\n");
        WriteFile(Common("FRC.DAT"), "[" + AppKey("one") + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
    }
    std::vector<std::string> InstallLog() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Presses Next the way the dialog does: read the document on screen, then show the page.
    bool Next(Browser& browser)
    {
        IPageDocument& document = browser.Show(m_dialog.LastUrl());
        bool more = m_wizard->Next(&document);
        if (more)
            m_wizard->ShowCurrent();
        return more;
    }
    std::string m_log;
};

TEST(PageReader, ReadsOnlyThePagesOwnBoxesThatAreShown)
{
    // Whatever else a page holds (inputs of other kinds, boxes without the mark or with
    // another, hidden ones, elements named after the document's methods), only the boxes
    // the page wrote with its mark and shows are the user's choice.
    ft::test::TempDir dir;
    const std::string mark = NewCheckboxMark();
    const std::string own = "data-ft-box=" + mark;
    WriteFile(dir / "Page.html",
              "<html><body><img name=getElementsByTagName><img name=querySelectorAll><form class=list>"
              "<input type=checkbox " + own + " name=0 checked>"
              "<input type=hidden " + own + " name=1 checked value=on>"
              "<input type=checkbox name=1 checked>"
              "<input type=checkbox data-ft-box=" + NewCheckboxMark() + " name=1 checked>"
              "<input type=checkbox " + own + "0 name=1 checked>"
              "<input type=checkbox " + own + " name=1 checked style='display:none'>"
              "<span style='visibility:hidden'><input type=checkbox " + own + " name=1 checked></span>"
              "<input type=radio " + own + " name=1 checked>"
              "<input type=checkbox " + own + " name='1'>"
              "<input type=checkbox " + own + " name=2 checked disabled>"
              "</form></body></html>");
    Browser browser;
    CWebPageDocument& document = browser.Show("file://" + dir / "Page.html");
    EXPECT_EQ(document.ReadCheckboxes(mark), (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, true}}));
    EXPECT_TRUE(document.ReadCheckboxes(NewCheckboxMark()).empty()) << "another page write's mark";
    EXPECT_TRUE(document.ReadCheckboxes("') || true || ('").empty()) << "only a mark goes into the script";
}

TEST_F(Run, WholeUpdateFromWelcomeToCompletion)
{
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    Browser browser;

    m_wizard->ShowCurrent();                 // welcome
    ASSERT_TRUE(Next(browser));              // applications, read back from the real page
    EXPECT_EQ(m_wizard->m_nPage, 2);
    ASSERT_TRUE(Next(browser));              // retrieval
    EXPECT_EQ(m_wizard->m_selectedApps, std::vector<std::string>{AppKey("one")});
    ASSERT_TRUE(m_dialog.WaitForNext());
    EXPECT_EQ(m_wizard->m_foundUpdates.size(), 2u);
    EXPECT_EQ(ReadFile(Page("Page3.html")).find(EncodePageText(FormatString(141))) != std::string::npos, true);
    ASSERT_TRUE(Next(browser));              // update selection: both ticked by default
    EXPECT_EQ(m_wizard->m_nPage, 4);
    ASSERT_TRUE(Next(browser));              // download and check
    EXPECT_EQ(m_wizard->m_nPage, 5);
    ASSERT_EQ(m_wizard->m_chosenUpdates.size(), 2u);
    ASSERT_TRUE(m_dialog.WaitForNext());
    EXPECT_NE(ReadFile(Page("Page5.html")).find(EncodePageText(FormatString(146))), std::string::npos);
    EXPECT_EQ(ReadFile(Page("Page5.html")).find(EncodePageText("ダウンロードは失敗しました")), std::string::npos)
        << "no download failed";
    ASSERT_TRUE(Next(browser));              // installation through the helper
    EXPECT_EQ(m_wizard->m_nPage, 6);
    ASSERT_TRUE(m_dialog.WaitForNext());
    // Core first: Docs requires it.
    EXPECT_EQ(InstallLog(), (std::vector<std::string>{"core 2 --quiet two words", Page("pkg"), "docs 0 ", Page("pkg")}));
    EXPECT_EQ(m_dialog.Launches(), std::vector<std::string>{"\"" + Page("ExecUpdater.dat") + "\""});
    EXPECT_EQ(profile::GetString(Page("ExecUpdater.dat"), "UpdaterInfo", "Count"), "2");
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 129u);
    ASSERT_TRUE(Next(browser));              // completion
    EXPECT_EQ(m_wizard->m_nPage, 7);
    EXPECT_NE(ReadFile(Page("Page7.html")).find(EncodePageText(LoadString(129))), std::string::npos);
    EXPECT_FALSE(Next(browser));             // Finish
    EXPECT_EQ(m_wizard->m_nPage, 1);
    EXPECT_TRUE(m_wizard->m_foundUpdates.empty());
}

TEST_F(Run, CheckForOneApplicationLeavesTheWizardAloneUntilItsUpdatesAreShown)
{
    // The dialog checks on a worker while its own thread goes on; only ShowFolder, back on
    // that thread, may change what the wizard shows.
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    struct Case {
        std::string key;
        std::size_t found;
        int page;
        unsigned message;
    } cases[] = {{AppKey("one"), 2, 4, 129}, {AppKey("nowhere"), 0, 7, 131}};
    for (const Case& c : cases) {
        m_wizard->m_nPage = 2;
        m_wizard->m_nCompletionMsg = 132;
        m_wizard->BeginFolder();
        const std::size_t navigations = m_dialog.Urls().size();
        UpdateItemList found;
        std::thread worker([&] { found = m_wizard->CheckFolder(c.key); });
        worker.join();
        EXPECT_EQ(found.size(), c.found) << c.key;
        EXPECT_EQ(m_wizard->m_nPage, 2) << c.key;
        EXPECT_EQ(m_wizard->m_nCompletionMsg, 132u) << c.key;
        EXPECT_TRUE(m_wizard->m_foundUpdates.empty()) << c.key;
        EXPECT_EQ(m_dialog.Urls().size(), navigations) << c.key;

        m_wizard->ShowFolder(std::move(found));
        EXPECT_EQ(m_wizard->m_nPage, c.page) << c.key;
        EXPECT_EQ(m_wizard->m_nCompletionMsg, c.message) << c.key;
        EXPECT_EQ(m_wizard->m_foundUpdates.size(), c.found) << c.key;
        EXPECT_EQ(m_dialog.LastUrl(), "file://" + Page("Page" + std::to_string(c.page) + ".html")) << c.key;
    }
    EXPECT_EQ(profile::GetString(m_app->GetWorkDir() + "FRC.DAT", AppKey("one"), "UpdatesAvailable"), "2");
}

TEST_F(Run, BadChecksumEndsWith161)
{
    // The failed item's name carries markup that would add a box and move the view: the
    // download and install pages show the name without it.
    Publish(true, false, "Core 2.0<meta http-equiv=refresh content='0;url=Page1.html'><input type=checkbox checked>");
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    m_wizard->StartFolder(AppKey("one"));
    ASSERT_EQ(m_wizard->m_nPage, 4);
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    const std::string page5 = ReadFile(Page("Page5.html"));
    EXPECT_NE(page5.find(EncodePageText("ダウンロードは失敗しました")), std::string::npos);
    EXPECT_NE(page5.find("expected 0x00000001"), std::string::npos);
    for (const char* banned : {"http-equiv=refresh", "<input"})
        EXPECT_EQ(page5.find(banned), std::string::npos) << banned;
    ASSERT_TRUE(m_wizard->Next(nullptr));
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    // The helper skips the missing installer and runs the other; the page reports the gap.
    EXPECT_EQ(InstallLog(), (std::vector<std::string>{"docs 0 ", Page("pkg")}));
    const std::string page6 = ReadFile(Page("Page6.html"));
    EXPECT_NE(page6.find(EncodePageText("Core 2.0 のアップデートは失敗しました")), std::string::npos);
    for (const char* banned : {"http-equiv=refresh", "<input"})
        EXPECT_EQ(page6.find(banned), std::string::npos) << banned;
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
}

TEST_F(Run, BeforeVistaThePageRunsTheInstallersItselfAndReportsFailures)
{
    Publish(false, true);
    Start("5.1");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    m_wizard->StartFolder(AppKey("one"));
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    ASSERT_TRUE(m_wizard->Next(nullptr));
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    EXPECT_EQ(InstallLog(), (std::vector<std::string>{"core 2 --quiet two words", Page("pkg")}));
    EXPECT_TRUE(m_dialog.Launches().empty());
    EXPECT_NE(ReadFile(Page("Page6.html")).find(EncodePageText("Docs 1.1 のアップデートは失敗しました")), std::string::npos);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
    m_wizard->m_nPage = 7;
    m_wizard->ShowCurrent();
    EXPECT_NE(ReadFile(Page("Page7.html")).find(EncodePageText(LoadString(161))), std::string::npos);
}

TEST_F(Run, HelperThatCannotStartEndsTheStageWith161)
{
    Publish();
    Start("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    m_dialog.SetHelper(m_dir / "no-such-helper");
    m_wizard->StartFolder(AppKey("one"));
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(10)));
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
    EXPECT_NE(ReadFile(Page("Page6.html")).find("No such file or directory"), std::string::npos);
    // The hand-off file lists both installers, in place from the update folder, in the order
    // of the list (page 5, which would reorder it, was not passed here).
    const std::string exec = Page("ExecUpdater.dat");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Count"), "2");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "File000"), m_site / "pkg/docs-setup.sh");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Params000"), "");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "File001"), m_site / "pkg/core-setup.sh");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Params001"), "--quiet \"two words\"");
}

TEST_F(Run, HelperThatEndsEarlyEndsTheStageWith161)
{
    Publish();
    Start("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    // A "helper" that ends at once without reporting any progress.
    m_dialog.SetHelper("/bin/true");
    m_wizard->StartFolder(AppKey("one"));
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(10)));
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
    EXPECT_NE(ReadFile(Page("Page6.html")).find("helper ended before"), std::string::npos);
}

TEST_F(Run, RetrievalPagesShowEachApplicationInTurn)
{
    Start("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    // Registered for all users: the retrieval reconciles the user's copy with them first.
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(profile::WriteString(Common("FRC.DAT"), AppKey(name), "Version", "1"));
        ASSERT_TRUE(profile::WriteString(Common("FRC.DAT"), AppKey(name), "RPL_ID", name));
    }
    // b's information cannot be read.
    WriteFile(AppKey("a") + "/FRM.DAT", "[P]\r\nVersion=1\r\n");
    WriteFile(AppKey("c") + "/FRM.DAT", "[P]\r\nVersion=1\r\n");
    WriteFile(m_site / "a.DAT", "[P]\r\nVersion=2\r\n");
    WriteFile(m_site / "c.DAT", "[P]\r\nVersion=2\r\n");
    m_wizard->m_selectedApps = {AppKey("a"), AppKey("b"), AppKey("c")};
    m_wizard->m_nPage = 3;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    const std::string failed = FormatString(164, AppKey("b").c_str());
    auto cells = [](std::vector<const char*> classes) {
        std::string out;
        for (const char* c : classes)
            out += FormatString(139, c);
        return out;
    };
    auto page = [&](const std::string& progress, const std::string& errors) {
        return EncodePageText(m_wizard->FormatHeader(137) + progress + LoadString(140) + errors + m_wizard->FormatFooter(127));
    };
    const std::vector<std::string> expected = {
        page(FormatString(138, 1, 3) + cells({"load", "todo", "todo"}), ""),
        page(FormatString(138, 2, 3) + cells({"done", "load", "todo"}), ""),
        page(FormatString(138, 3, 3) + cells({"done", "done", "load"}), failed),
        page(FormatString(141) + cells({"done", "done", "done"}), failed),
    };
    EXPECT_EQ(m_dialog.Shown(), expected);
    ASSERT_FALSE(m_dialog.Trays().empty());
    EXPECT_EQ(m_dialog.Trays().back(), 2u) << "one update each for a and c";
    EXPECT_EQ(m_wizard->m_foundUpdates.size(), 2u);
}

TEST_F(Run, CancelStopsEachWorkerAndLosesNothing)
{
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    // Retrieval stalls on the server; Reset stops it without waiting for the stall to end.
    SetConfig("RPL_URL", http.BaseUrl() + "stall-headers?");
    m_wizard->m_selectedApps = {AppKey("one")};
    m_wizard->m_nPage = 3;
    m_wizard->ShowCurrent();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto started = std::chrono::steady_clock::now();
    m_wizard->Reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(m_wizard->m_nPage, 1);
    EXPECT_TRUE(m_wizard->m_foundUpdates.empty());

    // Downloads: an endless one is cancelled, and the list is not freed under the worker.
    SetConfig("RPL_URL", http.BaseUrl());
    m_wizard->StartFolder(AppKey("one"));
    ASSERT_EQ(m_wizard->m_foundUpdates.size(), 2u);
    WriteFile(m_dir / "E.DAT", "[Endless]\r\nVersion=1\r\nName=Endless\r\nFile=endless\r\n");
    auto endless = std::make_unique<CUpdateItem>();
    ASSERT_TRUE(endless->LoadItem("Endless", m_dir / "E.DAT"));
    m_wizard->m_chosenUpdates = {endless.get(), m_wizard->m_foundUpdates[0].get()};
    m_wizard->m_foundUpdates.push_back(std::move(endless));
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    m_wizard->ShowCurrent(); // a second Show neither restarts nor reorders
    started = std::chrono::steady_clock::now();
    m_wizard->Reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(m_wizard->m_chosenUpdates.empty());
}

TEST_F(Run, CancelDuringInstallationTellsTheHelper)
{
    // The first installer waits until the test lets it go.
    const std::string gate = m_dir / "gate";
    Start("6.0");
    WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n[Docs]\r\nVersion=1.0\r\n");
    WriteFile(Page("slow.sh"), "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.1; done\necho slow >> '" + m_dir / "installed.log" + "'\n");
    WriteFile(Page("fast.sh"), "#!/bin/sh\necho fast >> '" + m_dir / "installed.log" + "'\n");
    chmod(Page("slow.sh").c_str(), 0755);
    chmod(Page("fast.sh").c_str(), 0755);
    WriteFile(m_dir / "I.DAT", "[Core]\r\nVersion=2\r\nName=Slow\r\nFile=slow.sh\r\n[Docs]\r\nVersion=2\r\nName=Fast\r\nFile=fast.sh\r\n");
    for (const char* s : {"Core", "Docs"}) {
        auto item = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(s, m_dir / "I.DAT"));
        m_wizard->m_chosenUpdates.push_back(item.get());
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto& page6 = static_cast<CPage6&>(m_wizard->Page(6));
    page6.CancelInstall();
    EXPECT_EQ(ReadFile(Page("CancelUpdate.dat")), "Cancel=1");
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(5)));
    WriteFile(gate, "");
    // The helper stops before the next installer once the running one ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ReadFile(m_dir / "installed.log"), "slow\n");
}

} // namespace
