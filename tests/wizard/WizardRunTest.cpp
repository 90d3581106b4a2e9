/*
 * End-to-end tests of the update wizard, driven page by page through a fixture that records each
 * page it writes and each navigation. A real web engine page stands in for the screen: it loads
 * the page the wizard last navigated to and reads the check boxes and text back, as the dialog and
 * the user would. A local HTTP peer serves a published site, and a bound but unlistening loopback
 * port supplies refused connections. Most tests publish a site, call Start, point RPL_URL or
 * RPL_Path at it, and then either press Next through every page or jump to a page by setting
 * m_nPage and calling ShowCurrent. Background stages are awaited with the dialog's WaitForNext.
 * Outcomes are checked in the written pages, the log the fake installers append to, the hand-off
 * file ExecUpdater.dat and the user's log.
 */
#include "catalogue/Retrieval.h"
#include "catalogue/Rollout.h"
#include "install/ElevationFailure.h"
#include "install/Page5.h"
#include "install/Page6.h"
#include "platform/TextCodec.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/DataFiles.h"
#include "tests/wizard/WizardFixture.h"
#include "transfer/Crc32.h"
#include "transfer/DeltaPatch.h"
#include "transfer/FileDigest.h"
#include "transfer/KeptInstaller.h"
#include "transfer/UpdateCheck.h"
#include "wizard/CheckboxMark.h"
#include "wizard/PageFile.h"
#include "wizard/SizeText.h"
#include "wizard/WebPageDocument.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::ReadLines;
using ft::test::TwoProductSite;
using ft::test::WriteFile;

namespace {

// The browser side: shows the page the wizard navigated to, with page scripts off, and reads
// the check boxes back from it.
class Browser {
public:
    // The profile is built before the page, so it exists when the page is given its address. With
    // page scripts off, nothing on a shown page can change what it shows. Reads go through
    // RunApplicationScript instead.
    Browser() : m_page(&m_profile) { m_page.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false); }
    CWebPageDocument& Show(const std::string& url)
    {
        QEventLoop loop;
        bool ok = false;
        // The connection is kept so it can be dropped after the load. Left connected, a later load
        // of the same page would run this lambda against a loop and a flag that no longer exist.
        auto connection = QObject::connect(&m_page, &QWebEnginePage::loadFinished, [&](bool done) {
            ok = done;
            loop.quit();
        });
        // The loop is the timer's context, so a timer still pending when the loop is destroyed is
        // dropped rather than fired.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        m_page.load(QUrl::fromLocalFile(QString::fromStdString(url.substr(std::string("file://").size()))));
        loop.exec();
        QObject::disconnect(connection);
        EXPECT_TRUE(ok) << url;
        return m_document;
    }

    // What the page shown says and the classes of its bar's cells, as the browser has them.
    struct View {
        std::string text;
        std::vector<std::string> cells;
    };
    // Shows the page, then runs two scripts in it. The selector takes cells nested inside a cell
    // of the progress table, in document order, so a bar for three applications reads, for
    // example, {"done", "fail", "load"}. If the second script fails, answer holds no list and
    // cells stays empty.
    View Read(const std::string& url)
    {
        Show(url);
        View view;
        QVariant answer;
        EXPECT_TRUE(RunApplicationScript(m_page, "document.body.innerText", answer));
        view.text = answer.toString().toStdString();
        EXPECT_TRUE(RunApplicationScript(
            m_page,
            "Array.from(document.querySelectorAll('table.progress td td')).map(function (e) { return e.className; })",
            answer));
        for (const QVariant& cell : answer.toList())
            view.cells.push_back(cell.toString().toStdString());
        return view;
    }

private:
    // Declaration order matters. Each of these three members is built from the one above it, and
    // they are destroyed in reverse, so the document and page go before the profile.
    QWebEngineProfile m_profile;
    QWebEnginePage m_page;
    CWebPageDocument m_document{m_page};
};

// A port on 127.0.0.1 bound but not listening: connecting to it is refused.
class ClosedPort {
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one, which getsockname
    // then reports. Because the socket is never put to listen, connections to that port are
    // refused. Holding it bound keeps any other socket from taking the port. Any failure aborts
    // the test binary.
    ClosedPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // len serves as the input size for bind and as the in/out size for getsockname.
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        m_port = ntohs(addr.sin_port);
    }
    // Closing the descriptor releases the port.
    ~ClosedPort() { close(m_fd); }
    // Copying is deleted, so the descriptor is closed exactly once.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A page text as the browser renders it: markup gone, line breaks as they fall.
std::string Plain(const std::string& html)
{
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            out += c;
    }
    return out;
}

// The first paragraph of a page text, as the browser renders it.
std::string Lead(const std::string& html)
{
    // Ends at whichever comes first of "</p>", "<br>" and "<BR>". A missing marker gives npos,
    // which min ignores. With none found, substr takes the whole string. Example: "<p>Failed:
    // One<br>cause</p>" gives "Failed: One".
    std::size_t end = html.find("</p>");
    for (const char* lineBreak : {"<br>", "<BR>"})
        end = std::min(end, html.find(lineBreak));
    return Plain(html.substr(0, end));
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The accumulator yields a CRC along with the SHA-256. The CRC is discarded here, and the hash is
// returned in Sha256Text's form, the same form the site files and the hand-off file carry.
std::string Sha256Hex(const std::string& content)
{
    DigestAccumulator digest;
    digest.Update(content.data(), content.size());
    Sha256 hash{};
    std::uint32_t crc = 0;
    digest.Finish(hash, crc);
    return Sha256Text(hash);
}

// m_log is set by Publish, or directly by a test that builds its own installers, and InstallLog
// reads it.
class Run : public ft::test::WizardFixture {
protected:
    // Application one with two products; the site offers an installer for each.
    void Publish(bool badCrc = false, bool failingInstaller = false, const std::string& coreName = "Core 2.0")
    {
        // The installers append to this file, so InstallLog can show which ran, with what
        // arguments and in which folder.
        m_log = m_dir / "installed.log";
        TwoProductSite site(AppKey("one"), m_site.Path(), Common("FRC.DAT"), m_log);
        site.coreName = coreName;
        // The quotes group two words into one argument, so Core's installer logs an argument count
        // of 2: "--quiet" and "two words".
        site.coreParams = "--quiet \"two words\"";
        // A wrong CRC for Core makes its download fail verification.
        site.badCoreCrc = badCrc;
        // With failingInstaller, Docs' installer is left off the site, so fetching it fails (the
        // tests expect a 404).
        site.docsOnSite = !failingInstaller;
        // This makes the stage run Core before Docs, whatever order they were chosen in.
        site.docsRequiresCore = true;
        // Each installer then logs its argument count and arguments, then its working folder, as
        // the install log expectations show.
        site.logCountAndFolder = true;
        site.Publish();
    }
    std::vector<std::string> InstallLog() const { return ReadLines(m_log); }
    // Presses Next the way the dialog does: read the document on screen, then show the page.
    bool Next(Browser& browser)
    {
        // The document is the page the dialog last navigated to, so the boxes Next reads are the
        // ones on screen. Next returns false on Finish, and then nothing new is shown.
        IPageDocument& document = browser.Show(m_dialog.LastUrl());
        bool more = m_wizard->Next(&document);
        if (more)
            m_wizard->ShowCurrent();
        return more;
    }
    // The user's log without its time column: kind, tool, object, outcome.
    std::vector<std::string> UserLogLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(LogPath()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find('\t') + 1));
        return lines;
    }
    std::string m_log;
};

TEST(PageReader, ReadsOnlyThePagesOwnBoxesThatAreShown)
{
    // Whatever else a page holds (inputs of other kinds, boxes without the mark or with
    // another, hidden ones, elements named after the document's methods), only the boxes
    // the page wrote with its mark and shows are the user's choice.
    ft::test::TempDir dir;
    // Each call gives a new mark, and only boxes carrying this one count as this page's.
    const std::string mark = NewCheckboxMark();
    const std::string own = "data-ft-box=" + mark;
    // Expected result: box 0 (marked, shown, checked) is true. For name 1, the only shown checkbox
    // with exactly this mark is the unchecked name='1', so it reads false. The hidden input, the
    // unmarked box, the other mark, the mark with a trailing "0", the display:none box, the box
    // under visibility:hidden and the radio are all ignored. Box 2 is disabled but checked, and it
    // still reads true. The named imgs shadow same-named document properties, so a reader that
    // looked those up on document would reach the images.
    WriteFile(dir / "Page.html",
              "<html><body><img name=getElementsByTagName><img name=querySelectorAll><form class=list>"
              "<input type=checkbox "
                  + own
                  + " name=0 checked>"
                    "<input type=hidden "
                  + own
                  + " name=1 checked value=on>"
                    "<input type=checkbox name=1 checked>"
                    "<input type=checkbox data-ft-box="
                  + NewCheckboxMark()
                  + " name=1 checked>"
                    "<input type=checkbox "
                  + own
                  + "0 name=1 checked>"
                    "<input type=checkbox "
                  + own
                  + " name=1 checked style='display:none'>"
                    "<span style='visibility:hidden'><input type=checkbox "
                  + own
                  + " name=1 checked></span>"
                    "<input type=radio "
                  + own
                  + " name=1 checked>"
                    "<input type=checkbox "
                  + own
                  + " name='1'>"
                    "<input type=checkbox "
                  + own
                  + " name=2 checked disabled>"
                    "</form></body></html>");
    Browser browser;
    CWebPageDocument& document = browser.Show("file://" + dir / "Page.html");
    EXPECT_EQ(document.ReadCheckboxes(mark), (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, true}}));
    // A fresh mark matches nothing on the page.
    EXPECT_TRUE(document.ReadCheckboxes(NewCheckboxMark()).empty()) << "another page write's mark";
    // Pasted into a quoted comparison, this text would make the test always true. An empty result
    // shows the argument is only matched as a mark.
    EXPECT_TRUE(document.ReadCheckboxes("') || true || ('").empty()) << "only a mark goes into the script";
}

// Runs every page in order on the helper path (Start "6.0"), pressing Next through the browser the
// way the dialog does.
TEST_F(Run, WholeUpdateFromWelcomeToCompletion)
{
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    Browser browser;

    m_wizard->ShowCurrent();    // welcome
    // The welcome page has no boxes. Next moves to the application list, page 2.
    ASSERT_TRUE(Next(browser)); // applications, read back from the real page
    EXPECT_EQ(m_wizard->m_nPage, 2);
    // The boxes read back from page 2 become m_selectedApps, and retrieval starts on a worker
    // thread.
    ASSERT_TRUE(Next(browser)); // retrieval
    EXPECT_EQ(m_wizard->m_selectedApps, std::vector<std::string>{AppKey("one")});
    // WaitForNext returns once the retrieval worker has enabled Next.
    ASSERT_TRUE(m_dialog.WaitForNext());
    EXPECT_EQ(m_wizard->m_foundUpdates.size(), 2u);
    // The retrieval summary is string 141 formatted with 1 and 1, encoded as the pages are
    // written.
    EXPECT_EQ(ReadFile(Page("Page3.html")).find(EncodePageText(FormatString(141, 1, 1))) != std::string::npos, true);
    // Both found updates are preselected, so the boxes read back choose both of them.
    ASSERT_TRUE(Next(browser)); // update selection: both ticked by default
    EXPECT_EQ(m_wizard->m_nPage, 4);
    ASSERT_TRUE(Next(browser)); // download and check
    EXPECT_EQ(m_wizard->m_nPage, 5);
    ASSERT_EQ(m_wizard->m_chosenUpdates.size(), 2u);
    ASSERT_TRUE(m_dialog.WaitForNext());
    // Page 5 carries string 146 with 2 and 2, and it must not contain the download-failure phrase.
    EXPECT_NE(ReadFile(Page("Page5.html")).find(EncodePageText(FormatString(146, 2, 2))), std::string::npos);
    EXPECT_EQ(ReadFile(Page("Page5.html")).find(EncodePageText("ダウンロードは失敗しました")), std::string::npos)
        << "no download failed";
    // Moving to page 6 hands both installers to the elevated helper, which the fixture runs in
    // place of a real one.
    ASSERT_TRUE(Next(browser)); // installation through the helper
    EXPECT_EQ(m_wizard->m_nPage, 6);
    ASSERT_TRUE(m_dialog.WaitForNext());
    // Core first: Docs requires it.
    EXPECT_EQ(InstallLog(),
              (std::vector<std::string>{"core 2 --quiet two words", Page("pkg"), "docs 0 ", Page("pkg")}));
    // Exactly one launch, with the hand-off file's path quoted as its single argument.
    EXPECT_EQ(m_dialog.Launches(), std::vector<std::string>{"\"" + Page("ExecUpdater.dat") + "\""});
    EXPECT_EQ(profile::GetString(Page("ExecUpdater.dat"), "UpdaterInfo", "Count"), "2");
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 129u);
    // Each download and each hand-off, in order, in the user's log.
    std::vector<std::string> logged;
    // rfind(prefix, 0) == 0 is a prefix test. Only download and hand-off lines are kept.
    for (const std::string& line : UserLogLines())
        if (line.rfind("download\t", 0) == 0 || line.rfind("hand-off\t", 0) == 0)
            logged.push_back(line);
    // Sizes come from the served files, so the expected byte counts follow whatever Publish wrote.
    const auto size = [&](const char* name) { return std::to_string(ReadFile(m_site / name).size()); };
    const std::string handed = "handed to the elevated helper";
    EXPECT_EQ(
        logged,
        (std::vector<std::string>{
            "download\tCore 2.0\t" + http.BaseUrl() + "pkg/core-setup.sh\tdownloaded and verified, "
                + size("pkg/core-setup.sh") + " bytes",
            "download\tDocs 1.1\t" + http.BaseUrl() + "pkg/docs-setup.sh\tdownloaded and verified, "
                + size("pkg/docs-setup.sh") + " bytes",
            "hand-off\tCore 2.0\t" + Page("pkg/core-setup.sh") + "\t" + handed,
            "hand-off\tDocs 1.1\t" + Page("pkg/docs-setup.sh") + "\t" + handed,
            "hand-off\tCore 2.0\t" + Page("pkg/core-setup.sh") + "\tinstalled, the installer ended with exit code 0",
            "hand-off\tDocs 1.1\t" + Page("pkg/docs-setup.sh") + "\tinstalled, the installer ended with exit code 0",
        }));
    // Leaving page 6 shows page 7 with the message the install stage chose, string 129.
    ASSERT_TRUE(Next(browser)); // completion
    EXPECT_EQ(m_wizard->m_nPage, 7);
    EXPECT_NE(ReadFile(Page("Page7.html")).find(EncodePageText(LoadString(129))), std::string::npos);
    // Next on the last page returns false, sends the wizard back to page 1 and clears the found
    // updates.
    EXPECT_FALSE(Next(browser)); // Finish
    EXPECT_EQ(m_wizard->m_nPage, 1);
    EXPECT_TRUE(m_wizard->m_foundUpdates.empty());
}

// A signed update, once installed, is kept; the next release lists a patch from it, and page 5
// brings only the patch, says so, and the rebuilt installer is what runs and is kept next.
TEST_F(Run, AnInstalledSignedUpdateIsKeptAndTheNextComesAsAPatch)
{
    // This test builds its own installers instead of calling Publish, so it sets the log path
    // itself.
    m_log = m_dir / "installed.log";
    ft::test::TempDir keyDir;
    // FRC.DAT below names this public key, so the update information for ONE must carry a valid
    // signature.
    const ft::test::MinisignKeyPair keys = ft::test::MakeMinisignKeys(keyDir, "maker");
    // Core is installed at 1.0, so each published release is an update.
    WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one/core\r\n");
    WriteFile(Common("FRC.DAT"),
              "[" + AppKey("one") + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nPublicKey=" + keys.PublicLine()
                  + "\r\n");
    // Installers that carry a payload after the script's end, as self-extracting ones do.
    std::string payload(400 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The script exits before the shell reaches the payload, so the trailing bytes never run.
    // extra is appended after the payload, which is where the two releases differ.
    const auto installer = [&](const std::string& name, const std::string& extra) {
        return "#!/bin/sh\necho \"" + name + " $# $*\" >> '" + m_log + "'\npwd >> '" + m_log + "'\n" + "exit 0\n"
            + payload + extra;
    };
    // Writes the installer and ONE.DAT with its CRC, SHA-256 and byte count, plus any delta keys,
    // then signs ONE.DAT. The trusted comment carries the file name, a serial and an expiry 30
    // days out. The serial rises from 1 to 2 between the two releases.
    const auto publish = [&](const std::string& version, const std::string& file, const std::string& content,
                             const std::string& deltaKeys, int serial) {
        WriteFile(m_site / file, content);
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=" + version + "\r\nName=Core " + version + "\r\nFile=" + file
                      + "\r\nCRC=" + ft::test::CrcText(content) + "\r\nSHA256=" + Sha256Hex(content)
                      + "\r\nBytes=" + std::to_string(content.size()) + "\r\n" + deltaKeys);
        ft::test::MinisignSign(keys, m_site / "ONE.DAT",
                               "file:ONE.DAT serial:" + std::to_string(serial) + " " + ft::test::ExpiresInDays(30));
    };
    const std::string second = installer("core2", "");
    // The third release differs from the second in its logged name and in a 20 KiB tail after the
    // payload.
    const std::string third = installer("core3", std::string(20 * 1024, 'x'));
    publish("2.0", "pkg/core-2.sh", second, "", 1);
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    Browser browser;
    // ASSERT failures inside a lambda only return from the lambda, so each call is followed by a
    // HasFatalFailure check.
    const auto runToCompletion = [&] {
        m_wizard->ShowCurrent();
        ASSERT_TRUE(Next(browser)); // applications
        ASSERT_TRUE(Next(browser)); // retrieval
        ASSERT_TRUE(m_dialog.WaitForNext());
        ASSERT_EQ(m_wizard->m_foundUpdates.size(), 1u);
        ASSERT_TRUE(Next(browser)); // selection
        ASSERT_TRUE(Next(browser)); // download
        ASSERT_TRUE(m_dialog.WaitForNext());
        ASSERT_TRUE(Next(browser)); // installation
        ASSERT_TRUE(m_dialog.WaitForNext());
        ASSERT_EQ(m_wizard->m_nCompletionMsg, 129u);
        ASSERT_TRUE(Next(browser));  // completion
        EXPECT_FALSE(Next(browser)); // Finish
    };
    runToCompletion();
    if (HasFatalFailure())
        return;
    // After the signed install, the installer is kept in the work folder under the update ID
    // "ONE", with its digest.
    KeptInstaller kept;
    ASSERT_TRUE(FindKeptInstaller(m_app->GetWorkDir(), "ONE", kept));
    EXPECT_EQ(kept.sha256, Sha256Hex(second));
    EXPECT_TRUE(ReadFile(kept.path) == second);

    // The next release, with a patch from the installer users now have.
    WriteFile(m_dir / "core-2.sh", second);
    WriteFile(m_dir / "core-3.sh", third);
    DeltaPatchResult made;
    std::string error;
    ASSERT_TRUE(MakeDeltaPatch(m_dir / "core-2.sh", m_dir / "core-3.sh", m_site / "pkg/core-2-to-3.zst",
                               kDefaultPatchLevel, made, error))
        << error;
    const std::string patch = ReadFile(m_site / "pkg/core-2-to-3.zst");
    // Delta1From is the digest of the kept installer, which ties the patch to what this machine
    // holds.
    publish("3.0", "pkg/core-3.sh", third,
            "Delta1From=" + Sha256Hex(second) + "\r\nDelta1File=pkg/core-2-to-3.zst\r\nDelta1Bytes="
                + std::to_string(patch.size()) + "\r\nDelta1SHA256=" + Sha256Hex(patch) + "\r\n",
            2);
    runToCompletion();
    if (HasFatalFailure())
        return;
    // String 372 names the update, then the size of the patch fetched, then the size of the full
    // installer.
    EXPECT_NE(ReadFile(Page("Page5.html"))
                  .find(EncodePageText(FormatString(372, "Core 3.0", SizeText(std::to_string(patch.size())).c_str(),
                                                    SizeText(std::to_string(third.size())).c_str()))),
              std::string::npos)
        << "page 5 says what really came";
    // Both runs appear: core2 from the first, then core3 from the rebuilt installer, each run in
    // the pkg folder.
    EXPECT_EQ(InstallLog(), (std::vector<std::string>{"core2 0 ", Page("pkg"), "core3 0 ", Page("pkg")}));
    // The peer's request log must not show core-3.sh, even though the user log below names that
    // URL for the rebuilt file.
    for (const std::string& line : http.LogLines())
        EXPECT_EQ(line.find("core-3.sh"), std::string::npos) << "the full installer was fetched: " << line;
    ASSERT_TRUE(FindKeptInstaller(m_app->GetWorkDir(), "ONE", kept));
    EXPECT_EQ(kept.sha256, Sha256Hex(third)) << "the rebuilt installer is the one kept next";
    // One matching line is enough. It must give the full size and the patch size.
    bool rebuiltLogged = false;
    for (const std::string& line : UserLogLines())
        rebuiltLogged = rebuiltLogged
            || line
                == "download\tCore 3.0\t" + http.BaseUrl()
                    + "pkg/core-3.sh\trebuilt from the kept installer and verified, " + std::to_string(third.size())
                    + " bytes, with a patch of " + std::to_string(patch.size()) + " bytes";
    EXPECT_TRUE(rebuiltLogged);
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
        // These values serve as sentinels: if the check on the worker touched the wizard's state,
        // they would change before ShowFolder runs.
        m_wizard->m_nPage = 2;
        m_wizard->m_nCompletionMsg = 132;
        m_wizard->BeginFolder();
        // Recorded so the test can prove the check itself navigates nowhere.
        const std::size_t navigations = m_dialog.Urls().size();
        UpdateItemList found;
        // Joined right away: CheckFolder runs on another thread, and only its return value carries
        // the result.
        std::thread worker([&] { found = m_wizard->CheckFolder(c.key); });
        worker.join();
        EXPECT_EQ(found.size(), c.found) << c.key;
        EXPECT_EQ(m_wizard->m_nPage, 2) << c.key;
        EXPECT_EQ(m_wizard->m_nCompletionMsg, 132u) << c.key;
        EXPECT_TRUE(m_wizard->m_foundUpdates.empty()) << c.key;
        EXPECT_EQ(m_dialog.Urls().size(), navigations) << c.key;

        // ShowFolder, on the test's thread, is what moves the list into the wizard and navigates.
        m_wizard->ShowFolder(std::move(found));
        EXPECT_EQ(m_wizard->m_nPage, c.page) << c.key;
        EXPECT_EQ(m_wizard->m_nCompletionMsg, c.message) << c.key;
        EXPECT_EQ(m_wizard->m_foundUpdates.size(), c.found) << c.key;
        EXPECT_EQ(m_dialog.LastUrl(), "file://" + Page("Page" + std::to_string(c.page) + ".html")) << c.key;
    }
    // The check for "one" records its count of 2 in the user's copy of FRC.DAT.
    EXPECT_EQ(profile::GetString(m_app->GetWorkDir() + "FRC.DAT", AppKey("one"), "UpdatesAvailable"), "2");
}

TEST_F(Run, CheckForOneApplicationThatFailsIsNoUpToDate)
{
    Publish();
    Start("6.0");
    ClosedPort closed;
    const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    // Pointing at the closed port makes the fetch of ONE.DAT fail with a refused connection.
    SetConfig("RPL_URL", closedUrl);
    // A zero timeout keeps the failed connection from holding off the next fetch.
    SetConfig("FTP_Timeout", "0");
    // Gives the application a display name, so the failure sentence names "One".
    ASSERT_TRUE(profile::WriteString(m_app->GetWorkDir() + "FRC.DAT", AppKey("one"), "Name", "One"));
    Browser browser;
    // StartFolder checks and shows in one call, so the page is set as soon as it returns.
    m_wizard->StartFolder(AppKey("one"));
    EXPECT_EQ(m_wizard->m_nPage, 7);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u) << "a failed check is not reported as up to date";
    const Browser::View view = browser.Read(m_dialog.LastUrl());
    // Only the first paragraph of string 164, up to its break, is compared. The cause follows on
    // the next line.
    EXPECT_TRUE(Contains(view.text, Lead(FormatString(164, "One")))) << view.text;
    // The failed URL is the site URL followed by the update ID's file, ONE.DAT.
    EXPECT_TRUE(Contains(view.text, closedUrl + "ONE.DAT")) << view.text;
    EXPECT_TRUE(Contains(view.text, "Couldn't connect to server")) << view.text;
    EXPECT_FALSE(Contains(view.text, Lead(LoadString(131)))) << view.text;

    // Finish forgets the reason; the same start against the site then offers the updates.
    EXPECT_FALSE(Next(browser));
    EXPECT_TRUE(m_wizard->m_strCompletionDetail.empty());
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    m_wizard->StartFolder(AppKey("one"));
    EXPECT_EQ(m_wizard->m_nPage, 4);
    EXPECT_EQ(m_wizard->m_foundUpdates.size(), 2u);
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
    // Choosing every found update and jumping straight to page 5 skips the selection page.
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    const std::string page5 = ReadFile(Page("Page5.html"));
    EXPECT_NE(page5.find(EncodePageText("ダウンロードは失敗しました")), std::string::npos);
    // The page quotes the expected checksum value.
    EXPECT_NE(page5.find("expected 0x00000001"), std::string::npos);
    for (const char* banned : {"http-equiv=refresh", "<input"})
        EXPECT_EQ(page5.find(banned), std::string::npos) << banned;
    // Page 5 has no boxes to read, so no document is passed.
    ASSERT_TRUE(m_wizard->Next(nullptr));
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    // Core was not downloaded, so it is not installed, and Docs, which requires it, is not run;
    // the page says both, with nothing asked of the helper.
    EXPECT_TRUE(InstallLog().empty());
    EXPECT_TRUE(m_dialog.Launches().empty());
    const std::string page6 = ReadFile(Page("Page6.html"));
    EXPECT_NE(page6.find(EncodePageText("Core 2.0")), std::string::npos) << page6;
    // Only the fixed text of string 194, before its first '%' placeholder, is looked for.
    EXPECT_NE(page6.find(EncodePageText(LoadString(194).substr(0, LoadString(194).find('%')))), std::string::npos)
        << page6;
    EXPECT_NE(page6.find("Docs 1.1"), std::string::npos) << page6;
    for (const char* banned : {"http-equiv=refresh", "<input"})
        EXPECT_EQ(page6.find(banned), std::string::npos) << banned << "\n" << page6;
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
}

TEST_F(Run, BeforeVistaThePageRunsTheInstallersItselfAndReportsFailures)
{
    // With failingInstaller, Docs' installer is missing from the site. Start "5.1" takes the path
    // where page 6 runs installers itself.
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
    // Only Core ran, with its two arguments, and no helper was launched.
    EXPECT_EQ(InstallLog(), (std::vector<std::string>{"core 2 --quiet two words", Page("pkg")}));
    EXPECT_TRUE(m_dialog.Launches().empty());
    // The fixed lead of string 194, up to its placeholder, is reused below to match the log.
    const std::string notDownloaded = LoadString(194).substr(0, LoadString(194).find('%'));
    EXPECT_NE(ReadFile(Page("Page6.html")).find(EncodePageText(notDownloaded)), std::string::npos);
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
    // The installer's exit status and the one that was not downloaded, in the user's log.
    const std::vector<std::string> log = UserLogLines();
    // The last two lines of the user's log are the Docs failure and Core's result.
    const std::vector<std::string> handOffs(log.end() - 2, log.end());
    EXPECT_EQ(
        handOffs,
        (std::vector<std::string>{
            "failure\tDocs 1.1\t" + Page("pkg/docs-setup.sh") + "\tfailed: " + notDownloaded
                + handOffs[0].substr(handOffs[0].find(notDownloaded) + notDownloaded.size()),
            "hand-off\tCore 2.0\t" + Page("pkg/core-setup.sh") + "\tinstalled, the installer ended with exit code 0",
        }));
    EXPECT_TRUE(Contains(handOffs[0], "404")) << handOffs[0];
    // The download that failed before, with its URL and cause.
    const auto failedDownload = std::find_if(
        log.begin(), log.end(), [](const std::string& l) { return l.rfind("failure\tDocs 1.1\t", 0) == 0; });
    ASSERT_NE(failedDownload, log.end());
    EXPECT_EQ(failedDownload->rfind("failure\tDocs 1.1\t" + http.BaseUrl() + "pkg/docs-setup.sh\t", 0), 0u)
        << *failedDownload;
    EXPECT_TRUE(Contains(*failedDownload, "404")) << *failedDownload;
    m_wizard->m_nPage = 7;
    m_wizard->ShowCurrent();
    EXPECT_NE(ReadFile(Page("Page7.html")).find(EncodePageText(LoadString(161))), std::string::npos);
}

TEST_F(Run, ListThatCannotBeWrittenStartsNoHelper)
{
    Publish();
    Start("6.0");
    // Local mode reads the site folder directly, with no HTTP peer.
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    // A helper that would leave a mark if it were started.
    WriteFile(m_dir / "mark-helper.sh", "#!/bin/sh\ntouch '" + m_dir / "helper-ran" + "'\n");
    chmod((m_dir / "mark-helper.sh").c_str(), 0755);
    m_dialog.SetHelper(m_dir / "mark-helper.sh");
    // A directory at the hand-off file's path makes writing the file fail.
    std::filesystem::create_directories(Page("ExecUpdater.dat")); // a folder in the way
    m_wizard->StartFolder(AppKey("one"));
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    // The stage must end, with Next enabled, within 10 seconds, even though nothing was started.
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(10)));
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
    const std::string page6 = ReadFile(Page("Page6.html"));
    // The page gives the path and the system's reason for the failed write.
    EXPECT_TRUE(Contains(page6, "Cannot write " + Page("ExecUpdater.dat") + ": Is a directory")) << page6;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "helper-ran"));
}

TEST_F(Run, HelperThatCannotStartEndsTheStageWith161)
{
    Publish();
    Start("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    // A helper path that does not exist makes starting the helper fail.
    m_dialog.SetHelper(m_dir / "no-such-helper");
    m_wizard->StartFolder(AppKey("one"));
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(10)));
    EXPECT_EQ(m_wizard->m_nCompletionMsg, 161u);
    // The page must carry the same sentence ElevationFailureText builds for a missing helper, with
    // the system's reason.
    const std::string sentence = ElevationFailureText(ElevationFailure::HelperMissing, "No such file or directory");
    EXPECT_NE(ReadFile(Page("Page6.html")).find(EncodePageText(sentence)), std::string::npos);
    // The hand-off file lists both installers, in place from the update folder, in the order
    // of the list (page 5, which would reorder it, was not passed here).
    const std::string exec = Page("ExecUpdater.dat");
    // Docs is listed at index 000 and Core at 001. In local mode, the files are named where they
    // lie in the site folder.
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Count"), "2");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "File000"), m_site / "pkg/docs-setup.sh");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Params000"), "");
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "File001"), m_site / "pkg/core-setup.sh");
    // Parameters are written as configured, quotes included.
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Params001"), "--quiet \"two words\"");
    // Unsigned and used in place, each still names the digest of the bytes there, which the
    // helper then runs a private copy of.
    for (const auto& [index, name] : {std::pair{"000", "pkg/docs-setup.sh"}, std::pair{"001", "pkg/core-setup.sh"}}) {
        const std::string bytes = ReadFile(m_site / name);
        EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", std::string("SHA256") + index), Sha256Hex(bytes)) << name;
        EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", std::string("Bytes") + index), std::to_string(bytes.size()))
            << name;
    }
}

// The helper is told the SHA-256 of the very bytes the download stage checked, signed or not:
// an installer changed between that check and the helper's run does not run.
TEST_F(Run, HandOffNamesTheDigestOfTheCheckedBytes)
{
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    m_wizard->StartFolder(AppKey("one"));
    ASSERT_EQ(m_wizard->m_foundUpdates.size(), 2u);
    for (auto& item : m_wizard->m_foundUpdates)
        m_wizard->m_chosenUpdates.push_back(item.get());
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    // This is the downloaded copy under the pages folder, which the download stage checked against
    // the site.
    const std::string core = Page("pkg/core-setup.sh");
    const std::string checked = ReadFile(core);
    ASSERT_EQ(checked, ReadFile(m_site / "pkg/core-setup.sh")) << "downloaded and checked";
    // Changed after the check, as anything of the user's could: same size, other bytes.
    std::string changed = checked;
    // Replacing the first "core" keeps the size and changes the bytes, so only the digest can tell
    // the two apart.
    changed.replace(changed.find("core"), 4, "evil");
    WriteFile(core, changed);
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(30)));
    const std::string exec = Page("ExecUpdater.dat");
    std::string coreIndex;
    // The index is found by path rather than assumed, so the check does not depend on list order.
    for (const char* index : {"000", "001"})
        if (profile::GetString(exec, "UpdaterInfo", std::string("File") + index) == core)
            coreIndex = index;
    ASSERT_FALSE(coreIndex.empty()) << ReadFile(exec);
    // The hand-off names the digest and size of the checked bytes, not of the file as it is now.
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "SHA256" + coreIndex), Sha256Hex(checked));
    EXPECT_EQ(profile::GetString(exec, "UpdaterInfo", "Bytes" + coreIndex), std::to_string(checked.size()));
    // A run of the changed file is looked for as a log line starting with the replacement word.
    for (const std::string& line : InstallLog())
        EXPECT_EQ(line.rfind("evil", 0), std::string::npos) << "the changed installer ran";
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
    // The page carries the helper-ended outcome with the exit code given as "exit code 0".
    const std::string ended = FormatString(ids::kOutcomeHelperEnded, "exit code 0");
    EXPECT_NE(ReadFile(Page("Page6.html")).find(EncodePageText(ended)), std::string::npos);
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
    // b has no display name: its folder names it, followed by the cause.
    const std::vector<std::string> shown = m_dialog.Shown();
    // One page per application as its retrieval starts, then a final page: four in all.
    ASSERT_EQ(shown.size(), 4u);
    const std::string sentence = FormatString(164, AppKey("b").c_str());
    // The sentence with its closing "</p>" replaced by "<br>", so the cause is expected right
    // after a break in the same paragraph.
    const std::string opening =
        EncodePageText(sentence.substr(0, sentence.size() - std::string("</p>").size()) + "<br>");
    const std::size_t at = shown.back().find(opening);
    ASSERT_NE(at, std::string::npos) << shown.back();
    const std::size_t end = shown.back().find("</p>", at);
    ASSERT_NE(end, std::string::npos);
    // The page holds it in the page's code page; the pages below are put together in UTF-8.
    const std::string cause = Cp932ToUtf8(shown.back().substr(at + opening.size(), end - at - opening.size()));
    EXPECT_NE(cause.find("No such file or directory"), std::string::npos) << cause;
    // size() - 4 drops the "</p>", the same cut as above.
    const std::string failed = sentence.substr(0, sentence.size() - 4) + "<br>" + cause + "</p>";
    // Builds one bar cell per class from string 139.
    auto cells = [](std::vector<const char*> classes) {
        std::string out;
        for (const char* c : classes)
            out += FormatString(139, c);
        return out;
    };
    // A full page as the wizard writes it: header 137, the progress, string 140, any errors, and
    // footer 127, all encoded.
    auto page = [&](const std::string& progress, const std::string& errors) {
        return EncodePageText(m_wizard->FormatHeader(137) + progress + LoadString(140) + errors
                              + m_wizard->FormatFooter(127));
    };
    // Pages 1 to 3 pass the running index 1..3 and the done count 0..2 to string 138, with cells
    // moving load → done. b's failure appears from page 3 on. The final page uses string 176 with
    // 3 and 3.
    const std::vector<std::string> expected = {
        page(FormatString(138, 1, 3, 3, 0) + cells({"load", "todo", "todo"}), ""),
        page(FormatString(138, 2, 3, 3, 1) + cells({"done", "load", "todo"}), ""),
        page(FormatString(138, 3, 3, 3, 2) + cells({"done", "fail", "load"}), failed),
        page(FormatString(176, 3, 3) + cells({"done", "fail", "done"}), failed),
    };
    EXPECT_EQ(shown, expected);
    ASSERT_FALSE(m_dialog.Trays().empty());
    // The tray is last given a count of 2, one update each for a and c.
    EXPECT_EQ(m_dialog.Trays().back(), 2u) << "one update each for a and c";
    EXPECT_EQ(m_wizard->m_foundUpdates.size(), 2u);
}

// Who gets what is decided once, in the check: the wizard lists exactly what a check offers,
// and the counts it records are what count and IsUpdateAvailable answer.
TEST_F(Run, RetrievalOffersWhatTheCheckOffersAndTheCountsSayIt)
{
    // A fixed machine ID makes this machine's rollout place the same on every run.
    ft::test::ScopedEnv machine("FRESHTRACK_MACHINE_ID", "5f3c0a9b7d2e41c68a0f9e3b2d7c6a15");
    Start("6.0");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    const std::string key = AppKey("a");
    WriteFile(Common("FRC.DAT"), "[" + key + "]\r\nVersion=1\r\nName=A\r\nRPL_ID=a\r\n");
    WriteFile(key + "/FRM.DAT", "[P]\r\nVersion=1\r\n[Q]\r\nVersion=1\r\n[R]\r\nVersion=1\r\n[S]\r\nVersion=1\r\n");
    // Halted, for another channel, begun long ago, and a quarter of machines: this one's place
    // decides the last.
    WriteFile(m_site / "a.DAT",
              "[P]\r\nVersion=2\r\nRollout=0\r\n[Q]\r\nVersion=2\r\nChannel=beta\r\n"
              "[R]\r\nVersion=2\r\nRollout=100@2000-01-01T00:00:00Z\r\n"
              "[S]\r\nVersion=2\r\nRollout=25\r\n");
    // S's outcome is computed from this machine's place rather than fixed, so the expected set
    // holds for any ID.
    const bool sOffered = MachinePlace("5f3c0a9b7d2e41c68a0f9e3b2d7c6a15", "a", "S", "2") < 25;
    std::set<std::string> expected = {"R"};
    if (sOffered)
        expected.insert("S");

    m_wizard->m_selectedApps = {key};
    m_wizard->m_nPage = 3;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    std::set<std::string> listed;
    for (const auto& item : m_wizard->m_foundUpdates)
        listed.insert(item->GetSection());
    EXPECT_EQ(listed, expected);
    // Both counters start at 99, so a count the call fails to write would show.
    std::uint32_t available = 99, mandatory = 99;
    EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), &key, &available, &mandatory), expected.size());

    UpdateItemList checked;
    std::string message;
    // A direct check must offer the same sections the wizard listed.
    EXPECT_EQ(CheckApplication(*m_transfers, key, &checked, &message), expected.size());
    std::set<std::string> offered;
    for (const auto& item : checked)
        offered.insert(item->GetSection());
    EXPECT_EQ(offered, listed);
}

TEST_F(Run, RetrievalThatFailsNamesTheToolAndTheCauseAndTheNextRunSucceeds)
{
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    ClosedPort closed;
    const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    Browser browser;
    const auto useProxy = [&](int type, int port) {
        CProxySettings proxy = m_app->GetProxySettings();
        proxy.m_nType = static_cast<ProxyType>(type);
        proxy.m_strAddress = "127.0.0.1";
        proxy.m_strPort = std::to_string(port);
        m_app->SetProxySettings(proxy);
    };
    // Runs retrieval for "one" from page 3 and returns what the browser shows once it ends.
    const auto retrieve = [&] {
        m_wizard->m_selectedApps = {AppKey("one")};
        m_wizard->m_nPage = 3;
        m_wizard->ShowCurrent();
        EXPECT_TRUE(m_dialog.WaitForNext());
        return browser.Read(m_dialog.LastUrl());
    };
    // Each failed connection would otherwise hold off the next fetch for a while.
    SetConfig("FTP_Timeout", "0");
    const std::string someFailed = Lead(LoadString(176));
    const std::string allRetrieved = Lead(LoadString(141));
    struct Row {
        const char* name;
        std::string url;
        int proxyPort; // 0: no proxy
        std::string registeredName;
        std::string shownName; // the display name, or the folder when there is none
        std::string cause;     // the library's or the server's text
        std::string object;    // the URL or proxy the text names, where the transfer names it
    } rows[] = {
        {"unreachable host", closedUrl, 0, "One", "One", "Couldn't connect to server", closedUrl + "ONE.DAT"},
        {"not found", http.BaseUrl() + "missing/", 0, "", AppKey("one"), "404", http.BaseUrl() + "missing/ONE.DAT"},
        {"unreachable proxy", http.BaseUrl(), closed.Port(), "One", "One", "Couldn't connect to server",
         "127.0.0.1:" + std::to_string(closed.Port())},
        {"HTML instead of update information", http.BaseUrl() + "html/", 0, "One", "One",
         "is not an update-information file", http.BaseUrl() + "html/ONE.DAT"},
    };
    // An HTML page served where the update information is expected.
    WriteFile(m_site / "html/ONE.DAT", "<!DOCTYPE html><html><body>x</body></html>");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetConfig("RPL_URL", r.url);
        useProxy(r.proxyPort ? 2 : 0, r.proxyPort);
        // The name is written to both the common list and the user's copy, so either source gives
        // the same display name. An empty name makes the page show the folder instead.
        for (const std::string& list : {Common("FRC.DAT"), m_app->GetWorkDir() + "FRC.DAT"})
            ASSERT_TRUE(profile::WriteString(list, AppKey("one"), "Name", r.registeredName));
        const Browser::View view = retrieve();
        const std::string sentence = Lead(FormatString(164, r.shownName.c_str()));
        const std::size_t at = view.text.find(sentence);
        ASSERT_NE(at, std::string::npos) << view.text;
        // The cause follows the system's sentence, on its own line of the same paragraph.
        const std::string after = view.text.substr(at + sentence.size());
        // innerText renders the paragraph's break as a newline, so the text after the sentence
        // must start with one.
        EXPECT_EQ(after.rfind("\n", 0), 0u) << view.text;
        // The cause line runs up to the next newline after the leading one.
        const std::string causeLine = after.substr(0, after.find("\n", 1));
        EXPECT_TRUE(Contains(causeLine, r.cause)) << view.text;
        EXPECT_TRUE(Contains(causeLine, r.object)) << view.text;
        // One application, so one cell, and it failed.
        EXPECT_EQ(view.cells, std::vector<std::string>{"fail"});
        EXPECT_TRUE(Contains(view.text, someFailed)) << view.text;
        EXPECT_FALSE(Contains(view.text, allRetrieved)) << "does not claim all was retrieved";
        EXPECT_TRUE(m_wizard->m_foundUpdates.empty());
    }

    // The agent keeps working: with the site and no proxy the same tool is retrieved.
    SetConfig("RPL_URL", http.BaseUrl());
    useProxy(0, 0);
    const Browser::View view = retrieve();
    EXPECT_TRUE(Contains(view.text, allRetrieved)) << view.text;
    EXPECT_FALSE(Contains(view.text, Lead(FormatString(164, "One")))) << view.text;
    EXPECT_EQ(view.cells, std::vector<std::string>{"done"});
    EXPECT_EQ(m_wizard->m_foundUpdates.size(), 2u);
}

TEST_F(Run, CancelDuringDownloadsSaysSoAndListsWhatFinished)
{
    Publish();
    Start("6.0");
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    m_wizard->StartFolder(AppKey("one"));
    ASSERT_EQ(m_wizard->m_foundUpdates.size(), 2u);
    CUpdateItem* core = nullptr;
    for (auto& item : m_wizard->m_foundUpdates)
        if (item->GetName() == "Core 2.0")
            core = item.get();
    ASSERT_NE(core, nullptr);
    // The server sends the first bytes of this installer, then nothing until the client leaves.
    WriteFile(m_dir / "S.DAT", "[Stalled]\r\nVersion=1\r\nName=Stalled tool\r\nFile=stall\r\nSize=1 KB\r\n");
    auto stalled = std::make_unique<CUpdateItem>();
    ASSERT_TRUE(stalled->LoadItem("Stalled", m_dir / "S.DAT"));
    // The stage downloads Core before the stalled item, as the wait for the second progress page
    // and the log below expect.
    m_wizard->m_chosenUpdates = {stalled.get(), core}; // Core goes first
    m_wizard->m_foundUpdates.push_back(std::move(stalled));
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();

    // Cancel as the dialog does once the stalled download runs: ask the transfers to stop
    // until the stage has ended.
    auto& page5 = static_cast<CPage5&>(m_wizard->Page(5));
    // String 143 with 2, 2, 2 and 1 is the progress page shown while the second download runs.
    const std::string second = EncodePageText(FormatString(143, 2, 2, 2, 1));
    // One 60-second limit covers both waits below.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        const std::vector<std::string> shown = m_dialog.Shown();
        // Both conditions are needed: the page has reached the second download, and the transfers
        // report a state other than 0.
        if (!shown.empty() && Contains(shown.back(), second) && m_transfers->State() != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Contains(m_dialog.Shown().back(), second)) << "the second download never started";
    // The cancel is repeated every 50 ms until the stage ends, as the dialog does.
    while (page5.IsRunning() && std::chrono::steady_clock::now() < limit) {
        m_transfers->RequestCancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(page5.IsRunning()) << "the cancel did not end the stage";
    // Next is disabled after a cancel because nothing was left to install.
    EXPECT_FALSE(m_dialog.Get(kButtonNext).enable) << "nothing to install after a cancel";

    Browser browser;
    const Browser::View view = browser.Read(m_dialog.LastUrl());
    EXPECT_TRUE(Contains(view.text, Lead(LoadString(177)))) << view.text;
    const std::string finished = Plain(FormatString(178, "Core 2.0"));
    // The fixed part of string 178 is the text before the name, with markup removed.
    EXPECT_TRUE(Contains(view.text, finished.substr(0, finished.size() - std::string("Core 2.0").size()))) << view.text;
    EXPECT_TRUE(Contains(view.text, "Core 2.0")) << view.text;
    EXPECT_FALSE(Contains(view.text, "Stalled tool")) << "the item in progress is neither finished nor failed";
    // The download the cancel stopped, by its URL.
    EXPECT_TRUE(Contains(view.text, http.BaseUrl() + "stall")) << view.text;
    // The stopped download is named by its URL through string 400.
    EXPECT_TRUE(Contains(view.text, Plain(FormatString(400, (http.BaseUrl() + "stall").c_str())))) << view.text;
    EXPECT_FALSE(Contains(view.text, "callback")) << view.text;
    EXPECT_FALSE(Contains(view.text, Lead(LoadString(146)))) << "does not claim the downloads are done";
    EXPECT_EQ(view.cells, (std::vector<std::string>{"done", "todo"}));

    const std::string coreSize = std::to_string(ReadFile(m_site / "pkg/core-setup.sh").size());
    const std::vector<std::string> log = UserLogLines();
    // Log lines from the first download line onward.
    const std::vector<std::string> downloads(
        std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("download\t", 0) == 0; }),
        log.end());
    EXPECT_EQ(downloads,
              (std::vector<std::string>{
                  "download\tCore 2.0\t" + http.BaseUrl() + "pkg/core-setup.sh\tdownloaded and verified, " + coreSize
                      + " bytes",
                  "download\tStalled tool\t" + http.BaseUrl() + "stall\tcancelled",
              }));

    // The dialog resets the wizard after a cancel; the page on screen stays the truth.
    m_wizard->Reset();
    EXPECT_EQ(browser.Read("file://" + Page("Page5.html")).text, view.text);

    // The agent keeps working: the next download stage runs to its end.
    m_wizard->StartFolder(AppKey("one"));
    for (auto& item : m_wizard->m_foundUpdates)
        if (item->GetName() == "Docs 1.1")
            m_wizard->m_chosenUpdates.push_back(item.get());
    ASSERT_EQ(m_wizard->m_chosenUpdates.size(), 1u);
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    ASSERT_TRUE(m_dialog.WaitForNext());
    const Browser::View done = browser.Read(m_dialog.LastUrl());
    EXPECT_TRUE(Contains(done.text, Lead(LoadString(146)))) << done.text;
    EXPECT_EQ(done.cells, std::vector<std::string>{"done"});
    EXPECT_TRUE(Contains(UserLogLines().back(),
                         "download\tDocs 1.1\t" + http.BaseUrl() + "pkg/docs-setup.sh\tdownloaded and verified, "));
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
    // Gives the retrieval worker time to start and block.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto started = std::chrono::steady_clock::now();
    m_wizard->Reset();
    // Reset returns within 5 seconds, so it stops the worker instead of waiting out the stall.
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
    // The endless download comes first, so it is running when Reset arrives. The found list owns
    // the item, and the chosen list only points into it.
    m_wizard->m_chosenUpdates = {endless.get(), m_wizard->m_foundUpdates[0].get()};
    m_wizard->m_foundUpdates.push_back(std::move(endless));
    m_wizard->m_nPage = 5;
    m_wizard->ShowCurrent();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    m_wizard->ShowCurrent(); // a second Show neither restarts nor reorders
    started = std::chrono::steady_clock::now();
    m_wizard->Reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // After Reset, no chosen pointer is left into the freed list.
    EXPECT_TRUE(m_wizard->m_chosenUpdates.empty());
    // Stopped by the reset, the stage leaves a page that says it was cancelled.
    const std::string page5 = ReadFile(Page("Page5.html"));
    // A stage stopped by Reset still writes the cancelled page, string 177.
    EXPECT_TRUE(Contains(page5, EncodePageText(Lead(LoadString(177))))) << page5;
    EXPECT_FALSE(Contains(page5, "callback")) << page5;
}

TEST_F(Run, CancelDuringInstallationTellsTheHelper)
{
    // The first installer waits until the test lets it go.
    const std::string gate = m_dir / "gate";
    Start("6.0");
    // Both sections are installed at 1.0, and the items below offer version 2.
    WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n[Docs]\r\nVersion=1.0\r\n");
    WriteFile(Page("slow.sh"),
              "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.1; done\necho slow >> '" + m_dir / "installed.log"
                  + "'\n");
    WriteFile(Page("fast.sh"), "#!/bin/sh\necho fast >> '" + m_dir / "installed.log" + "'\n");
    chmod(Page("slow.sh").c_str(), 0755);
    chmod(Page("fast.sh").c_str(), 0755);
    WriteFile(
        m_dir / "I.DAT",
        "[Core]\r\nVersion=2\r\nName=Slow\r\nFile=slow.sh\r\n[Docs]\r\nVersion=2\r\nName=Fast\r\nFile=fast.sh\r\n");
    // Each item is loaded from I.DAT. The found list owns it, and the chosen list points to it.
    for (const char* s : {"Core", "Docs"}) {
        auto item = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(s, m_dir / "I.DAT"));
        m_wizard->m_chosenUpdates.push_back(item.get());
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    m_wizard->m_nPage = 6;
    m_wizard->ShowCurrent();
    // Gives the helper time to start slow.sh, which is then waiting on the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto& page6 = static_cast<CPage6&>(m_wizard->Page(6));
    // The cancel is passed to the helper through CancelUpdate.dat, whose content must be exactly
    // "Cancel=1".
    page6.CancelInstall();
    EXPECT_EQ(ReadFile(Page("CancelUpdate.dat")), "Cancel=1");
    // The stage ends within 5 seconds, while slow.sh is still waiting.
    ASSERT_TRUE(m_dialog.WaitForNext(std::chrono::seconds(5)));
    // Releasing the gate lets slow.sh finish and log its line.
    WriteFile(gate, "");
    // The helper stops before the next installer once the running one ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Only slow ran. fast.sh, next in line, was never started.
    EXPECT_EQ(ReadFile(m_dir / "installed.log"), "slow\n");
}

} // namespace
