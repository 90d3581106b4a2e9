// The agent over a data folder it cannot write (read-only, or its disk full): said once, with
// the folder and the system's cause; every page shown, with why its file is missing, never an
// empty window; and once the folder can be written again the agent goes on as before.
#include "tests/app/MainWindowFixture.h"
#include "tests/support/PrivateMounts.h"

#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/Crc32.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

using namespace ft;
using namespace ft::test;

namespace {

struct BrokenFolder {
    const char* name;
    bool fullDisk;     // else read-only
    const char* cause; // the system's text
    std::vector<std::string> args;
};

void PrintTo(const BrokenFolder& c, std::ostream* os)
{
    *os << c.name;
}

class DataFolder : public MainWindowFixture, public testing::WithParamInterface<BrokenFolder> {
protected:
    void SetUp() override
    {
        m_userDir = m_dir / "user/Veltrax/Freshtrack/";
        std::filesystem::create_directories(m_userDir);
        std::string error;
        const bool mounted = GetParam().fullDisk ? ScopedMount::Tmpfs(m_userDir, 256 * 1024, m_mount, error)
                                                 : ScopedMount::Bind(m_userDir, m_mount, error);
        if (!mounted)
            GTEST_SKIP() << "the test mounts over the user's data folder: " << error;
        // One application whose site offers two updates.
        const std::string setup = "#!/bin/sh\n";
        const std::string crc = std::to_string(Crc32(setup.data(), setup.size()));
        WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n[Docs]\r\nVersion=1.0\r\n");
        WriteFile(m_site / "setup.sh", setup);
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=Core 2.0\r\nFile=setup.sh\r\nCRC=" + crc
                      + "\r\n[Docs]\r\nVersion=1.1\r\nName=Docs 1.1\r\nFile=setup.sh\r\nCRC=" + crc + "\r\n");
        WriteFile(Common("FRC.DAT"), "[" + AppKey("one") + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
        m_http = std::make_unique<HttpPeer>(m_site.Path());
        // The agent has run here before: the user's copies exist.
        m_winver = std::make_unique<ScopedEnv>("FRESHTRACK_WINVER", "6.0");
        CFreshtrackApp before;
        ASSERT_TRUE(before.InitAppState());
        ASSERT_TRUE(profile::WriteString(before.GetCommonIni(), "Config", "RPL_URL", m_http->BaseUrl()));
        ASSERT_TRUE(profile::WriteString(before.GetCommonIni(), "Config", "CheckPeriod", "1"));
    }
    void TearDown() override
    {
        m_boxTimer.stop();
        MainWindowFixture::TearDown();
    }

    void Break() { ASSERT_TRUE(GetParam().fullDisk ? m_mount->Fill("filler") : m_mount->SetReadOnly(true)); }
    void Repair()
    {
        if (GetParam().fullDisk)
            ASSERT_EQ(unlink((m_userDir + "filler").c_str()), 0);
        else
            ASSERT_TRUE(m_mount->SetReadOnly(false));
    }
    // Every message box is read and closed as soon as it is up.
    void WatchBoxes()
    {
        QObject::connect(&m_boxTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_boxes.push_back(box->text().toStdString());
                box->accept();
            }
        });
        m_boxTimer.start(20);
    }
    std::string WriteFailure(const std::string& page) const
    {
        return "Freshtrack cannot write the page file " + Page(page) + ": " + GetParam().cause;
    }
    // The text of the page on screen once it is `page` shown from memory: its file not written.
    std::string WaitForUnwrittenPage(const std::string& page)
    {
        const std::string folderUrl = "file://" + m_app->GetCommonDir();
        std::string text;
        WaitUntil([&] {
            if (m_loaded.empty() || m_loaded.back() != folderUrl || !m_dlg->Browser())
                return false;
            text = m_dlg->Browser()
                       ->RunScript(QStringLiteral("document.body ? document.body.innerText : ''"))
                       .toString()
                       .toStdString();
            return text.find(WriteFailure(page)) != std::string::npos;
        });
        return text;
    }
    std::string InPage(const char* script)
    {
        return m_dlg->Browser()->RunScript(QString::fromUtf8(script)).toString().toStdString();
    }

    std::string m_userDir;
    std::unique_ptr<HttpPeer> m_http;
    std::unique_ptr<ScopedMount> m_mount; // goes before the folders it lies over
    QTimer m_boxTimer;
    std::vector<std::string> m_boxes;
};

TEST_P(DataFolder, SaidOnceWithFolderAndCausePagesShowWhyAndTheAgentGoesOnOnceWritable)
{
    const BrokenFolder& c = GetParam();
    Break();
    m_app = std::make_unique<CFreshtrackApp>();
    m_transfers = std::make_unique<TransferContext>(*m_app);
    std::string failure;
    EXPECT_FALSE(m_app->InitAppState(failure));
    // The folder once, with the cause: not again for each file in it.
    EXPECT_EQ(failure, FormatString(ids::kCannotWriteDataFolder, m_userDir.c_str(), c.cause));
    ASSERT_EQ(m_app->GetInitFailures().size(), 1u);
    EXPECT_EQ(m_app->GetInitFailures()[0].object, m_userDir);

    WatchBoxes();
    CDlgFreshtrack& dlg = Open(c.args);
    if (dlg.IsHiddenToTray()) {
        // At login the agent rests in the tray and waits for no one; the box comes with the window.
        EXPECT_FALSE(WaitUntil([&] { return !m_boxes.empty(); }, 500));
        EXPECT_TRUE(m_boxes.empty());
        dlg.PostCommand(ids::kCommandUpdate);
    }
    std::string text = WaitForUnwrittenPage("Page1.html");
    ASSERT_NE(text.find(WriteFailure("Page1.html")), std::string::npos) << text;
    EXPECT_NE(text.find(LoadString(ids::kWelcomeTitle)), std::string::npos) << "the page's own text follows";
    EXPECT_TRUE(dlg.ShowsUnwrittenPage());
    // The style sheet and pictures of the common folder still apply.
    EXPECT_EQ(InPage("getComputedStyle(document.querySelector('h1')).color"), "rgb(0, 0, 255)");
    EXPECT_EQ(InPage("String(document.images[0].naturalWidth)"), "104");
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));
    EXPECT_NE(m_boxes[0].find(FormatString(ids::kCannotWriteDataFolder, m_userDir.c_str(), c.cause) + ".\n"),
              std::string::npos)
        << m_boxes[0];
    EXPECT_NE(m_boxes[0].find(FormatString(ids::kFailuresRecordedIn, LogPath().c_str())), std::string::npos)
        << m_boxes[0];

    // Next goes on: the tick is read from the page shown from memory.
    Button(kButtonNext)->click();
    text = WaitForUnwrittenPage("Page2.html");
    ASSERT_NE(text.find(WriteFailure("Page2.html")), std::string::npos) << text;
    EXPECT_NE(text.find("One"), std::string::npos) << text;
    Button(kButtonNext)->click();
    ASSERT_EQ(dlg.Wizard().m_selectedApps, std::vector<std::string>{AppKey("one")});
    // Page 3 writes from its worker.
    text = WaitForUnwrittenPage("Page3.html");
    EXPECT_NE(text.find(WriteFailure("Page3.html")), std::string::npos) << text;
    ASSERT_TRUE(WaitForNextEnabled());
    Button(kButtonNext)->click();
    const std::string next = "Page" + std::to_string(dlg.Wizard().m_nPage) + ".html";
    text = WaitForUnwrittenPage(next);
    EXPECT_NE(text.find(WriteFailure(next)), std::string::npos) << "never an empty page after Next: " << text;
    EXPECT_EQ(m_boxes.size(), 1u) << "said once";

    // Writable again: the pages are files again and a check of all applications is recorded.
    dlg.close(); // the window's close box: to the tray
    ASSERT_TRUE(dlg.IsHiddenToTray());
    Repair();
    dlg.OnTimer();
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(profile::GetString(m_app->GetWorkDir() + "FRC.DAT", AppKey("one"), "UpdatesAvailable"), "2");
    EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconUpdates});
    dlg.PostCommand(ids::kCommandUpdate);
    ASSERT_TRUE(WaitForPage("Page1.html"));
    EXPECT_FALSE(dlg.ShowsUnwrittenPage());
    EXPECT_EQ(m_boxes.size(), 1u);
    // The user's log keeps what the box said.
    EXPECT_NE(ReadFile(LogPath()).find(FormatString(ids::kCannotWriteDataFolder, m_userDir.c_str(), "")),
              std::string::npos);
}

// The common folder is the package's, read-only for users; only the page assets missing from
// it are written at start, and its cause is said once for all of them.
TEST(CommonDataFolder, ReadOnlyWithItsAssetsMissingIsSaidOnce)
{
    AgentFolders folders;
    ScopedEnv winver("FRESHTRACK_WINVER", "6.0");
    const std::string common = folders.Common("");
    std::filesystem::create_directories(common);
    std::unique_ptr<ScopedMount> mount;
    std::string error;
    if (!ScopedMount::Bind(common, mount, error))
        GTEST_SKIP() << "the test mounts over the common data folder: " << error;
    ASSERT_TRUE(mount->SetReadOnly(true));
    CFreshtrackApp app;
    std::string failure;
    EXPECT_FALSE(app.InitAppState(failure));
    EXPECT_EQ(failure, FormatString(ids::kCannotWriteFile, (common + "logo.bmp").c_str(), "Read-only file system"));

    // Present, as a package leaves them: nothing to write, nothing to say.
    ASSERT_TRUE(mount->SetReadOnly(false));
    ASSERT_TRUE(app.InitAppState());
    ASSERT_TRUE(mount->SetReadOnly(true));
    EXPECT_TRUE(app.InitAppState(failure)) << failure;
}

// The user's data folder cannot even be made (its parent is read-only, as on a first start
// there): the page gives the start box's cause, not that of the folder it could not make, and
// Next says the folder cannot be used rather than that no application is registered.
class MissingDataFolder : public MainWindowFixture {};

TEST_F(MissingDataFolder, PagesGiveTheStartBoxCauseAndNeverSayNothingIsRegistered)
{
    const std::string parent = m_dir / "user/";
    std::filesystem::create_directories(parent);
    std::unique_ptr<ScopedMount> mount;
    std::string error;
    if (!ScopedMount::Bind(parent, mount, error))
        GTEST_SKIP() << "the test mounts over the parent of the user's data folder: " << error;
    WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n");
    WriteFile(Common("FRC.DAT"), "[" + AppKey("one") + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
    ASSERT_TRUE(mount->SetReadOnly(true));
    StartApp("6.0");
    ASSERT_FALSE(m_app->GetInitFailures().empty());
    const std::string cause = m_app->GetInitFailures()[0].cause;
    EXPECT_EQ(cause, "Read-only file system");

    std::vector<std::string> boxes;
    QTimer boxTimer;
    QObject::connect(&boxTimer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(box->text().toStdString());
            box->accept();
        }
    });
    boxTimer.start(20);
    CDlgFreshtrack& dlg = Open();
    const std::string folderUrl = "file://" + m_app->GetCommonDir();
    const auto shown = [&](const std::string& expected) {
        std::string text;
        WaitUntil(
            [&] {
                if (m_loaded.empty() || m_loaded.back() != folderUrl || !dlg.Browser())
                    return false;
                text = dlg.Browser()
                           ->RunScript(QStringLiteral("document.body ? document.body.innerText : ''"))
                           .toString()
                           .toStdString();
                return text.find(expected) != std::string::npos;
            },
            30000);
        return text;
    };
    const std::string banner = "Freshtrack cannot write the page file " + Page("Page1.html") + ": " + cause;
    std::string text = shown(banner);
    EXPECT_NE(text.find(banner), std::string::npos) << text;
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }));
    EXPECT_NE(boxes[0].find(cause), std::string::npos) << "the same cause in the box: " << boxes[0];

    Button(kButtonNext)->click();
    ASSERT_EQ(dlg.Wizard().m_nPage, 7);
    std::string unusable = LoadString(ids::kDataFolderUnusable);
    unusable = unusable.substr(3, unusable.find("<br>") - 3);
    text = shown(unusable);
    EXPECT_NE(text.find(unusable), std::string::npos) << text;
    EXPECT_NE(text.find(m_app->GetInitFailures()[0].text), std::string::npos) << text;
    std::string none = LoadString(ids::kNoAppsRegistered);
    none = none.substr(3, none.find("<p>", 3) - 3);
    EXPECT_EQ(text.find(none), std::string::npos) << text;
    boxTimer.stop();
    EXPECT_TRUE(mount->SetReadOnly(false));
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolder,
                         testing::Values(BrokenFolder{"read_only", false, "Read-only file system", {}},
                                         BrokenFolder{"full_disk", true, "No space left on device", {}},
                                         BrokenFolder{
                                             "read_only_autorun", false, "Read-only file system", {"-autorun"}}),
                         RowName());

} // namespace
