#include "tests/app/MainWindowFixture.h"

#include "app/WindowChannel.h"

#include "app/AutomationService.h"
#include "catalogue/SignedInfo.h"
#include "install/ElevationFailure.h"
#include "platform/UserLog.h"
#include "resources/StringTable.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/DataFiles.h"
#include "transfer/Crc32.h"
#include "transfer/FileDigest.h"
#include "wizard/PageFile.h"
#include "wizard/WizardPage.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <sys/socket.h>

using namespace ft;
using namespace ft::test;

namespace {

class MainWindow : public MainWindowFixture {
protected:
    // Application "one" with two products; the site offers an update for each. The Core
    // installer really updates the product file, as a real one would.
    void Publish(const std::string& docsFile = "pkg/docs-setup.sh")
    {
        m_log = m_dir / "installed.log";
        TwoProductSite site(AppKey("one"), m_site.Path(), Common("FRC.DAT"), m_log);
        site.docsFile = docsFile;
        site.coreUpdatesProductFile = true;
        site.Publish();
    }
    std::string WorkFrc() const { return m_app->GetWorkDir() + "FRC.DAT"; }
    std::vector<std::string> InstallLog() const { return ReadLines(m_log); }
    // Runs a script in the shown document's application world (page scripts are off).
    QVariant RunInPage(const QString& script) { return m_dlg->Browser()->RunScript(script); }
    std::string m_log;
};

struct StartMode {
    const char* name;
    std::vector<std::string> args;
    bool hidden;
    bool quiet;
    int settingsRuns;
};

class StartModes : public MainWindow, public testing::WithParamInterface<StartMode> {};

TEST_P(StartModes, FlagsWindowTrayAndSettingsAtStart)
{
    const StartMode& mode = GetParam();
    StartApp();
    WriteFile(AppKey("one") + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n");
    std::vector<std::string> args;
    for (const std::string& a : mode.args)
        args.push_back(a == "FOLDER" ? AppKey("one") : a);
    bool visibleDuringSettings = true;
    m_onSettings = [&](QWidget*) { visibleDuringSettings = m_dlg->isVisible(); };
    CDlgFreshtrack& dlg = Open(args);
    EXPECT_EQ(dlg.IsHiddenToTray(), mode.hidden);
    EXPECT_EQ(dlg.isVisible(), !mode.hidden);
    EXPECT_EQ(dlg.IsQuiet(), mode.quiet);
    EXPECT_EQ(m_tray.events.empty(), mode.quiet) << "a quiet program never shows an icon";
    EXPECT_EQ(m_settingsRuns, mode.settingsRuns);
    if (mode.settingsRuns) {
        EXPECT_FALSE(visibleDuringSettings) << "the settings dialog comes before the main dialog";
    }
    // The engine starts only for a dialog on screen.
    EXPECT_EQ(dlg.Browser() != nullptr, !mode.hidden);
    EXPECT_TRUE(dlg.HourlyTimer().isActive());
    EXPECT_EQ(dlg.HourlyTimer().interval(), 3600000);
    // The browser's room is 621 x 406 pixels from the template, so the layout leaves it alone.
    EXPECT_EQ(dlg.Control(1001)->size(), QSize(621, 406));
    EXPECT_EQ(dlg.size(), QSize(621, 450));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, StartModes,
                         testing::Values(StartMode{"plain", {}, false, false, 0},
                                         StartMode{"autorun", {"-autorun"}, true, false, 0},
                                         StartMode{"config", {"/CONFIG"}, false, false, 1},
                                         StartMode{"autorun_config", {"-AutoRun", "-config"}, true, false, 1},
                                         StartMode{"folder", {"FOLDER"}, false, true, 0},
                                         StartMode{"folder_config", {"FOLDER", "-config"}, false, true, 0},
                                         StartMode{"automation", {"-Automation"}, true, true, 0},
                                         StartMode{"embedding", {"-Embedding"}, true, true, 0}),
                         RowName());

TEST_F(MainWindow, BrowserExistsOnlyWhileTheDialogIsOnScreen)
{
    CDlgFreshtrack& dlg = Open({"-autorun"});
    EXPECT_FALSE(WaitUntil([&] { return dlg.Browser() != nullptr; }, 300)) << "a browser for a window at rest";
    EXPECT_EQ(dlg.Browser(), nullptr);
    // The page written meanwhile is shown when the browser appears.
    EXPECT_EQ(dlg.CurrentUrl(), PageUrl("Page1.html"));
    EXPECT_TRUE(std::filesystem::exists(Page("Page1.html")));

    dlg.PostCommand(32774); // the tray's "update", as a double click sends it
    ASSERT_TRUE(WaitForPage("Page1.html"));
    ASSERT_NE(dlg.Browser(), nullptr);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(Button(kButtonNext)->text().toStdString(), LoadString(104));

    Button(kButtonCancel)->click();
    EXPECT_TRUE(dlg.IsHiddenToTray());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.Browser(), nullptr) << "released while the dialog rests hidden";
    EXPECT_TRUE(m_finished.empty()) << "Cancel only hides";

    dlg.PostCommand(32774);
    ASSERT_TRUE(WaitUntil([&] { return m_loaded.size() == 2; }));
    EXPECT_EQ(m_loaded.back(), PageUrl("Page1.html"));

    // The close box hides as Cancel does.
    dlg.close();
    EXPECT_TRUE(dlg.IsHiddenToTray());
    EXPECT_EQ(dlg.Browser(), nullptr);
    EXPECT_TRUE(m_finished.empty());
}

TEST_F(MainWindow, WholeUpdateThroughTheDialog)
{
    Publish();
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));
    EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconNoUpdates});

    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page2.html"));
    Button(kButtonNext)->click(); // the one application is ticked: retrieval
    ASSERT_TRUE(WaitForNextEnabled());
    ASSERT_TRUE(WaitForPage("Page3.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page4.html"));
    // The user unticks Docs in the real document.
    EXPECT_EQ(RunInPage(QStringLiteral(
                            "var n = 0; for (const e of document.getElementsByTagName('input'))"
                            " if (e.closest('p').textContent.indexOf('Docs 1.1') >= 0) { e.checked = false; ++n; } n"))
                  .toInt(),
              1);
    Button(kButtonNext)->click(); // download and check
    ASSERT_EQ(dlg.Wizard().m_nPage, 5);
    ASSERT_EQ(dlg.Wizard().m_chosenUpdates.size(), 1u);
    ASSERT_TRUE(WaitForNextEnabled());
    Button(kButtonNext)->click(); // installation through the helper
    ASSERT_EQ(dlg.Wizard().m_nPage, 6);
    ASSERT_TRUE(WaitForNextEnabled());
    EXPECT_EQ(InstallLog(), std::vector<std::string>{"core "});
    EXPECT_EQ(m_launches.size(), 1u);
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page7.html"));
    EXPECT_NE(ReadFile(Page("Page7.html")).find(EncodePageText(LoadString(129))), std::string::npos);
    EXPECT_EQ(Button(kButtonNext)->text().toStdString(), LoadString(106));

    // Finish: the dialog hides, everything is checked anew, and Docs is still to come.
    Button(kButtonNext)->click();
    EXPECT_TRUE(dlg.IsHiddenToTray());
    EXPECT_TRUE(m_finished.empty());
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(profile::GetString(AppKey("one") + "/FRM.DAT", "Core", "Version"), "2.0");
    EXPECT_EQ(profile::GetString(WorkFrc(), AppKey("one"), "UpdatesAvailable"), "1");
    EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconUpdates});
    EXPECT_EQ(dlg.Wizard().m_nPage, 1) << "the wizard starts over";
}

// The part of a page text before its first conversion or line break, as the page file holds it.
std::string PageSentence(unsigned id)
{
    std::string text = LoadString(id);
    text = text.substr(0, std::min(text.find('%'), text.find("<BR>")));
    return EncodePageText(text);
}

// A tool whose Studio installer fails with exit status 3, a Samples update that requires the
// new Studio, and a Docs update of its own: run the installers itself (before Vista) or
// through the helper.
class InstallOutcomes : public MainWindow, public testing::WithParamInterface<const char*> {
protected:
    void PublishStudio(const std::string& docsFile = "pkg/docs-setup.sh")
    {
        m_log = m_dir / "installed.log";
        WriteFile(AppKey("tool") + "/FRM.DAT",
                  "[Studio]\r\nVersion=1.0\r\n[Samples]\r\nVersion=1.0\r\n[Docs]\r\nVersion=1.0\r\n");
        const std::string studio = "#!/bin/sh\necho studio >> '" + m_log + "'\nexit 3\n";
        const std::string samples = "#!/bin/sh\necho samples >> '" + m_log + "'\n";
        const std::string docs = "#!/bin/sh\necho docs >> '" + m_log + "'\n";
        WriteFile(m_site / "pkg/studio-setup.sh", studio);
        WriteFile(m_site / "pkg/samples-setup.sh", samples);
        WriteFile(m_site / "pkg/docs-setup.sh", docs);
        WriteFile(
            m_site / "TOOL.DAT",
            "[Studio]\r\nVersion=2.0\r\nName=Studio 2.0\r\nFile=pkg/studio-setup.sh\r\nCRC=" + CrcText(studio)
                + "\r\n"
                  "[Samples]\r\nVersion=1.1\r\nName=Samples 1.1\r\nRequiredApp=Studio,2.0\r\nFile=pkg/samples-setup.sh\r\nCRC="
                + CrcText(samples)
                + "\r\n"
                  "[Docs]\r\nVersion=1.1\r\nName=Docs 1.1\r\nFile="
                + docsFile + "\r\nCRC=" + CrcText(docs) + "\r\n");
        WriteFile(Common("FRC.DAT"), "[" + AppKey("tool") + "]\r\nVersion=1.0\r\nName=Tool\r\nRPL_ID=TOOL\r\n");
    }
    // Through the wizard's pages to the end of page 6, every update ticked.
    void RunToTheEndOfPage6()
    {
        CDlgFreshtrack& dlg = Open();
        ASSERT_TRUE(WaitForPage("Page1.html"));
        Button(kButtonNext)->click();
        ASSERT_TRUE(WaitForPage("Page2.html"));
        Button(kButtonNext)->click();
        ASSERT_TRUE(WaitForNextEnabled());
        ASSERT_TRUE(WaitForPage("Page3.html"));
        Button(kButtonNext)->click();
        ASSERT_TRUE(WaitForPage("Page4.html"));
        Button(kButtonNext)->click();
        ASSERT_EQ(dlg.Wizard().m_nPage, 5);
        ASSERT_TRUE(WaitForNextEnabled());
        Button(kButtonNext)->click();
        ASSERT_EQ(dlg.Wizard().m_nPage, 6);
        ASSERT_TRUE(WaitForNextEnabled());
    }
    std::string LogLines() const { return ReadFile(UserLogPath()); }
};

TEST_P(InstallOutcomes, AFailedInstallerIsAFailureAndWhatRequiresItIsNotRun)
{
    PublishStudio();
    StartApp(GetParam());
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    RunToTheEndOfPage6();
    std::vector<std::string> ran = InstallLog();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"docs", "studio"})) << "Samples requires the Studio that failed";

    // Page 6: no sentence of success; what failed, what was not run and what was installed,
    // each with its name and version, and the failure with its status.
    const std::string page6 = ReadFile(Page("Page6.html"));
    EXPECT_EQ(page6.find(PageSentence(151)), std::string::npos) << page6;
    EXPECT_NE(page6.find(PageSentence(187)), std::string::npos) << page6;
    const std::size_t failed = page6.find(PageSentence(189));
    const std::size_t notRun = page6.find(PageSentence(190));
    const std::size_t installed = page6.find(PageSentence(188));
    ASSERT_NE(failed, std::string::npos) << page6;
    ASSERT_NE(notRun, std::string::npos) << page6;
    ASSERT_NE(installed, std::string::npos) << page6;
    EXPECT_LT(failed, page6.find("Studio 2.0"));
    EXPECT_LT(page6.find("Studio 2.0"), notRun);
    EXPECT_LT(notRun, page6.find("Samples 1.1"));
    EXPECT_LT(page6.find("Samples 1.1"), installed);
    EXPECT_LT(installed, page6.find("Docs 1.1"));
    EXPECT_NE(page6.find("exit code 3"), std::string::npos) << page6;

    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page7.html"));
    const std::string page7 = ReadFile(Page("Page7.html"));
    EXPECT_EQ(page7.find(EncodePageText(LoadString(129))), std::string::npos) << page7;
    EXPECT_NE(page7.find(EncodePageText(LoadString(161))), std::string::npos) << page7;
    EXPECT_LT(page7.find(EncodePageText(LoadString(161))), page7.find("Studio 2.0"));
    for (const char* name : {"Studio 2.0", "Samples 1.1", "Docs 1.1"})
        EXPECT_NE(page7.find(name), std::string::npos) << name;

    // The user's log records both as failures, the Docs update as done.
    const std::string log = LogLines();
    EXPECT_NE(log.find("\tfailure\tStudio 2.0\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\tfailure\tSamples 1.1\t"), std::string::npos) << log;
    EXPECT_EQ(log.find("\tfailure\tDocs 1.1\t"), std::string::npos) << log;
}

// A download that failed is not installed and is said on page 7 with its cause; what was
// downloaded is installed.
TEST_P(InstallOutcomes, WhatWasNotDownloadedIsNotInstalledAndPage7SaysWhy)
{
    PublishStudio("pkg/no-such-setup.sh");
    StartApp(GetParam());
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    RunToTheEndOfPage6();
    const std::string page5 = ReadFile(Page("Page5.html"));
    EXPECT_EQ(page5.find(PageSentence(146)), std::string::npos) << "no \"downloaded\" above a failed download";
    EXPECT_NE(page5.find(PageSentence(203)), std::string::npos) << page5;
    const std::vector<std::string> ran = InstallLog();
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "docs"), 0);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "studio"), 1);
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page7.html"));
    const std::string page7 = ReadFile(Page("Page7.html"));
    EXPECT_NE(page7.find(EncodePageText(LoadString(161))), std::string::npos) << page7;
    const std::string notDownloaded = EncodePageText(LoadString(194).substr(0, LoadString(194).find('%')));
    const std::size_t docs = page7.find("Docs 1.1");
    ASSERT_NE(docs, std::string::npos) << page7;
    EXPECT_NE(page7.find(notDownloaded, docs), std::string::npos) << page7;
    EXPECT_NE(page7.find("404", docs), std::string::npos) << "the cause of the failed download: " << page7;
}

INSTANTIATE_TEST_SUITE_P(Paths, InstallOutcomes, testing::Values("5.1", "6.0"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param) == "5.1" ? "itself" : "helper";
                         });

// Administrator rights that cannot be had are said on page 6 and page 7 in one sentence with
// what to do, with no sentence of success: a missing helper, and the real pkexec without a
// system bus where there is none.
TEST_F(InstallOutcomes, ElevationThatCannotBeHadIsSaidWithWhatToDo)
{
    struct Case {
        const char* name;
        bool throughPkexec;
        std::string helper;
        ElevationFailure failure;
    } cases[] = {
        {"missing helper", false, m_dir / "none/freshtrack-elv", ElevationFailure::HelperMissing},
        {"pkexec without a system bus", true, {}, ElevationFailure::NoSystemBus},
    };
    PublishStudio();
    StartApp("6.0");
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throughPkexec && (SystemBusReachable() || !std::filesystem::exists("/usr/bin/pkexec"))) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs /usr/bin/pkexec and no system bus\n";
            continue;
        }
        m_helperPath = c.helper;
        m_throughPkexec = c.throughPkexec;
        m_loaded.clear();
        RunToTheEndOfPage6();
        EXPECT_TRUE(InstallLog().empty());
        const std::string sentence = ElevationFailureText(c.failure, "CAUSE");
        const std::string shown = EncodePageText(sentence.substr(0, sentence.find("CAUSE")));
        const std::string page6 = ReadFile(Page("Page6.html"));
        EXPECT_EQ(page6.find(PageSentence(151)), std::string::npos) << page6;
        EXPECT_NE(page6.find(shown), std::string::npos) << page6;
        Button(kButtonNext)->click();
        ASSERT_TRUE(WaitForPage("Page7.html"));
        const std::string page7 = ReadFile(Page("Page7.html"));
        EXPECT_EQ(page7.find(EncodePageText(LoadString(129))), std::string::npos) << page7;
        EXPECT_NE(page7.find(EncodePageText(LoadString(161))), std::string::npos) << page7;
        EXPECT_NE(page7.find(shown), std::string::npos) << page7;
        Button(kButtonNext)->click(); // Finish
        m_dlg.reset();
    }
}

TEST_F(MainWindow, WholeSignedUpdateThroughTheDialog)
{
    Publish();
    // The maker signs the information, and the tool's installer registered the maker's key.
    const std::string core = ReadFile(m_site / "pkg/core-setup.sh");
    const std::string docs = ReadFile(m_site / "pkg/docs-setup.sh");
    const auto hashLines = [](const std::string& bytes) {
        DigestAccumulator digest;
        digest.Update(bytes.data(), bytes.size());
        Sha256 hash{};
        std::uint32_t crc = 0;
        digest.Finish(hash, crc);
        return "SHA256=" + Sha256Text(hash) + "\r\nBytes=" + std::to_string(bytes.size()) + "\r\n";
    };
    WriteFile(m_site / "ONE.DAT",
              "[Core]\r\nVersion=2.0\r\nName=Core 2.0\r\nFile=pkg/core-setup.sh\r\nCRC=" + CrcText(core)
                  + "\r\nSize=1 KB\r\n" + hashLines(core)
                  + "[Docs]\r\nVersion=1.1\r\nName=Docs 1.1\r\nFile=pkg/docs-setup.sh\r\nCRC=" + CrcText(docs) + "\r\n"
                  + hashLines(docs));
    TempDir keyDir;
    const MinisignKeyPair keys = MakeMinisignKeys(keyDir, "maker");
    MinisignSign(keys, m_site / "ONE.DAT", "file:ONE.DAT serial:3 " + ft::test::ExpiresInDays(30));
    WriteFile(Common("FRC.DAT"),
              "[" + AppKey("one") + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nPublicKey=" + keys.PublicLine()
                  + "\r\n");
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page2.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForNextEnabled());
    ASSERT_TRUE(WaitForPage("Page3.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page4.html"));
    Button(kButtonNext)->click(); // both updates
    ASSERT_EQ(dlg.Wizard().m_nPage, 5);
    ASSERT_EQ(dlg.Wizard().m_chosenUpdates.size(), 2u);
    ASSERT_TRUE(WaitForNextEnabled());
    Button(kButtonNext)->click(); // the helper runs the sealed copies of the verified bytes
    ASSERT_EQ(dlg.Wizard().m_nPage, 6);
    ASSERT_TRUE(WaitForNextEnabled());
    EXPECT_EQ(m_launches.size(), 1u);
    const std::string list = ReadFile(m_app->GetWorkDir() + "ExecUpdater.dat");
    EXPECT_NE(list.find("SHA256000="), std::string::npos) << list;
    EXPECT_NE(list.find("SHA256001="), std::string::npos) << list;
    std::vector<std::string> installed = InstallLog();
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{"core ", "docs "}));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page7.html"));
    EXPECT_NE(ReadFile(Page("Page7.html")).find(EncodePageText(LoadString(129))), std::string::npos);
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), 3u);
}

TEST_F(MainWindow, CancelDuringADownloadCountsDownInTheCancelButton)
{
    Publish("endless");
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("CancelDelay", "5");
    CDlgFreshtrack& dlg = Open();
    dlg.Wizard().StartFolder(AppKey("one"));
    ASSERT_TRUE(WaitForPage("Page4.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitUntil([&] { return m_transfers->State() != 0; }));

    // What the user sees in the Cancel button while the dialog winds the transfer down.
    std::vector<std::string> labels;
    std::vector<bool> enabled;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        labels.push_back(Button(kButtonCancel)->text().toStdString());
        enabled.push_back(Button(kButtonCancel)->isEnabled());
    });
    sample.start(10);
    Button(kButtonCancel)->click();
    sample.stop();

    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "5");
    EXPECT_EQ(enabled.front(), false);
    EXPECT_EQ(m_transfers->State(), 0) << "the download stopped before the countdown ran out";
    EXPECT_TRUE(dlg.IsHiddenToTray());
    EXPECT_EQ(dlg.Wizard().m_nPage, 1);
    EXPECT_TRUE(m_finished.empty());
}

TEST_F(MainWindow, ExitIsRefusedWhileATransferRuns)
{
    Publish("endless");
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("CancelDelay", "30");
    CDlgFreshtrack& dlg = Open();
    dlg.Wizard().StartFolder(AppKey("one"));
    ASSERT_TRUE(WaitForPage("Page4.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitUntil([&] { return m_transfers->State() != 0; }));
    dlg.OnOK(); // the tray menu's exit entry
    EXPECT_TRUE(m_finished.empty());
    dlg.OnCancel();
    dlg.OnOK();
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Accepted});
    EXPECT_FALSE(dlg.HourlyTimer().isActive());
}

TEST_F(MainWindow, FolderArgumentOpensTheUpdateSelectionAndCancelEnds)
{
    Publish();
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    CDlgFreshtrack& dlg = Open({AppKey("one")});
    ASSERT_TRUE(WaitForPage("Page4.html"));
    EXPECT_EQ(dlg.Wizard().m_foundUpdates.size(), 2u);
    // Select Nothing shows the page again with every box clear, once.
    const std::size_t before = m_loaded.size();
    Button(kButtonSelectNothing)->click();
    ASSERT_TRUE(WaitUntil([&] { return m_loaded.size() > before; }));
    EXPECT_EQ(RunInPage(QStringLiteral("Array.from(document.getElementsByTagName('input')).map(e => e.checked).join()"))
                  .toString(),
              QStringLiteral("false,false"));
    EXPECT_FALSE(dlg.Wizard().m_bSelectNothing);
    EXPECT_TRUE(m_finished.empty());
    Button(kButtonCancel)->click();
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Rejected});
}

// The window fits the screen's free area, whatever the scale factor (CTest runs this once more at
// scale factor 2 on a 1024 x 768 screen, in English): the browser area gives way, no button
// leaves the window, and the buttons shown together on a page never overlap.
TEST_F(MainWindow, TheWindowAndItsButtonsFitTheScreen)
{
    CDlgFreshtrack& dlg = Open({});
    ASSERT_TRUE(WaitForPage("Page1.html"));
    const QRect room = dlg.screen()->availableGeometry();
    EXPECT_LE(dlg.width(), room.width());
    EXPECT_LE(dlg.height(), room.height());
    QWidget* browser = dlg.ControlAs<QWidget>(1001);
    ASSERT_NE(browser, nullptr);
    for (int id : {kButtonShowAll, kButtonSelectAll, kButtonSelectNothing, kButtonConfigure, kButtonBack, kButtonNext,
                   kButtonCancel}) {
        const QRect r = Button(id)->geometry();
        EXPECT_TRUE(dlg.rect().contains(r)) << id;
        EXPECT_FALSE(r.intersects(browser->geometry())) << id;
    }
    const std::vector<std::vector<int>> together = {
        {kButtonConfigure, kButtonBack, kButtonNext, kButtonCancel},
        {kButtonShowAll, kButtonBack, kButtonNext, kButtonCancel},
        {kButtonSelectAll, kButtonSelectNothing, kButtonBack, kButtonNext, kButtonCancel},
    };
    for (const std::vector<int>& page : together)
        for (std::size_t i = 0; i < page.size(); ++i)
            for (std::size_t j = i + 1; j < page.size(); ++j)
                EXPECT_FALSE(Button(page[i])->geometry().intersects(Button(page[j])->geometry()))
                    << page[i] << " and " << page[j];
    // The page itself is laid out in what is left.
    EXPECT_EQ(dlg.CurrentUrl(), PageUrl("Page1.html"));
    EXPECT_GE(browser->width(), 320);
}

// Where a tray shows the orange icon, the counts found at start need no balloon; where there is
// none, the first count after start is announced.
TEST_F(MainWindow, TheFirstCountAtStartIsAnnouncedOnlyWithoutATray)
{
    Publish();
    StartApp();
    ASSERT_TRUE(profile::WriteString(WorkFrc(), AppKey("one"), "UpdatesAvailable", "2"));
    for (const bool tray : {true, false}) {
        m_tray = RecordingTray();
        m_tray.showsIcons = tray;
        Open({"-autorun"});
        EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconUpdates}) << tray;
        EXPECT_EQ(m_tray.balloons, tray ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{kIconUpdates})
            << tray;
    }
}

TEST_F(MainWindow, HourlyTimerRecountsOrChecksAndTheTrayFollows)
{
    Publish();
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("CheckPeriod", "3");
    CDlgFreshtrack& dlg = Open({"-autorun"});
    EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconNoUpdates});

    // Counts recorded by the last check go 0 -> 2 -> 3 -> 0 -> 1 between timer messages.
    std::vector<std::vector<std::uint32_t>> shown;
    for (const char* count : {"2", "3", "0", "1"}) {
        ASSERT_TRUE(profile::WriteString(WorkFrc(), AppKey("one"), "UpdatesAvailable", count));
        dlg.OnTimer();
        ASSERT_TRUE(WaitForChecks());
        shown.push_back(m_tray.shown);
    }
    EXPECT_EQ(
        shown,
        (std::vector<std::vector<std::uint32_t>>{{kIconUpdates}, {kIconUpdates}, {kIconNoUpdates}, {kIconUpdates}}));
    EXPECT_EQ(m_tray.balloons, (std::vector<std::uint32_t>{kIconUpdates, kIconUpdates}));
    EXPECT_TRUE(http.LogLines().empty()) << "a manual schedule never retrieves";

    // Daily with no check recorded yet: the timer checks anew.
    SetConfig("CheckPeriod", "1");
    dlg.OnTimer();
    ASSERT_TRUE(WaitForChecks());
    ASSERT_FALSE(http.LogLines().empty());
    EXPECT_NE(http.LogLines().front().find("/ONE.DAT"), std::string::npos);
    EXPECT_EQ(profile::GetString(WorkFrc(), AppKey("one"), "UpdatesAvailable"), "2");
    EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconUpdates});
}

// A check that failed finds nothing, which is no "up to date": the tray says the check failed
// until a check succeeds, and the completion page says which check failed, why, and since when
// nothing is known of the tool.
TEST_F(MainWindow, AFailedCheckIsNeitherUpToDateInTheTrayNorOnTheCompletionPage)
{
    Publish();
    StartApp();
    HttpPeer http(m_site.Path());
    const std::string bad = http.BaseUrl() + "missing/";
    SetConfig("RPL_URL", bad);
    SetConfig("CheckPeriod", "1"); // daily, never checked: due
    constexpr std::int64_t kChecked = 1765000000;
    m_app->SetClock([] { return kChecked; });
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));
    const auto tip = [&] {
        const TrayIconRecord* r = m_tray.shown.size() == 1 ? dlg.Tray().Find(m_tray.shown[0]) : nullptr;
        return r ? r->tip : std::string("(not one icon)");
    };
    const std::string failedTip = "アップデートを確認できませんでした";

    // The scheduled check fails; a recount keeps saying so; a check that succeeds ends it.
    dlg.OnTimer();
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(tip(), failedTip);
    EXPECT_NE(m_tray.shown, std::vector<std::uint32_t>{kIconNoUpdates});
    dlg.OnTimer(); // not due now: a recount
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(tip(), failedTip);
    SetConfig("RPL_URL", http.BaseUrl());
    ASSERT_TRUE(profile::DeleteKey(m_app->GetStateIni(), "Config", "LastCheckTime"));
    dlg.OnTimer();
    ASSERT_TRUE(WaitForChecks());
    EXPECT_EQ(m_tray.shown, std::vector<std::uint32_t>{kIconUpdates});

    // The wizard: the check of One fails again, and Next does not say "up to date".
    SetConfig("RPL_URL", bad);
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page2.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForNextEnabled());
    ASSERT_TRUE(WaitForPage("Page3.html"));
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page7.html"));
    const std::string page = ReadFile(Page("Page7.html"));
    EXPECT_EQ(page.find(EncodePageText(LoadString(131))), std::string::npos) << page;
    EXPECT_NE(page.find(EncodePageText("次のアプリケーションのアップデートを確認できませんでした")), std::string::npos)
        << page;
    EXPECT_NE(page.find("404 Not Found"), std::string::npos) << page;
    const std::time_t when = kChecked;
    struct tm parts {};
    char text[32] = "";
    ASSERT_TRUE(localtime_r(&when, &parts));
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    EXPECT_NE(page.find(EncodePageText("One の確認に最後に成功した日時: " + std::string(text))), std::string::npos)
        << page;
}

TEST_F(MainWindow, StartOnAFolderEndsOnlyOnceTheCheckAfterTheWizardIsRecorded)
{
    Publish();
    StartApp();
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    CDlgFreshtrack& dlg = Open({AppKey("one")});
    ASSERT_TRUE(WaitForPage("Page4.html"));
    EXPECT_EQ(profile::GetString(WorkFrc(), AppKey("one"), "UpdatesAvailable"), "2");
    RunInPage(QStringLiteral("for (const e of document.getElementsByTagName('input')) e.checked = false; 0"));
    Button(kButtonNext)->click(); // nothing ticked: the completion page
    ASSERT_TRUE(WaitForPage("Page7.html"));

    // The site now answers slowly, with nothing to offer (a comment line).
    SetConfig("RPL_URL", http.BaseUrl() + "drip?bytes=20&interval=100&fill=%3B&x=");
    std::string recordedAtTheEnd;
    QObject::connect(&dlg, &QDialog::finished,
                     [&] { recordedAtTheEnd = profile::GetString(WorkFrc(), AppKey("one"), "UpdatesAvailable"); });
    Button(kButtonNext)->click(); // Finish
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !m_finished.empty(); }, 30000));
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Rejected});
    EXPECT_EQ(recordedAtTheEnd, "0") << "the program ended before the check was recorded";
}

// A 100 ms timer on the window's thread, counting its ticks from its start.
class Beat {
public:
    Beat()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_timer.start(100);
        m_clock.start();
    }
    // At least a quarter of the ticks due so far (and some): the thread was never held long.
    bool KeptUp() const { return m_ticks >= 5 && m_ticks >= m_clock.elapsed() / 400; }
    std::string Report() const
    {
        return std::to_string(m_ticks) + " ticks in " + std::to_string(m_clock.elapsed()) + " ms";
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_ticks = 0;
};

// A site that takes the request for the update information and never answers: a fetch from it
// would last the stall time-out (a minute).
class StalledSite : public MainWindow {
protected:
    void SetUp() override
    {
        Publish();
        StartApp();
        SetConfig("RPL_URL", m_http.BaseUrl() + "stall-headers?");
    }
    std::size_t Requests() const
    {
        std::size_t n = 0;
        for (const std::string& line : m_http.LogLines())
            n += line.find("/stall-headers") != std::string::npos;
        return n;
    }
    bool WaitForRequests(std::size_t n)
    {
        return WaitUntil([&] { return Requests() >= n; }, 30000);
    }
    bool WaitForTransfersToEnd()
    {
        return WaitUntil([&] { return m_transfers->State() == 0; }, 20000);
    }

    HttpPeer m_http{m_site.Path()};
};

TEST_F(StalledSite, CheckForOneApplicationLeavesTheWindowAnsweringAndCancelOrExitStopsIt)
{
    CDlgFreshtrack& dlg = Open({"-autorun"});
    const std::string key = AppKey("one");
    std::optional<Beat> beat(std::in_place);
    dlg.Automation().UpdateForApplication(&key); // UpdateNow with a key
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_TRUE(WaitForRequests(1)) << m_http.ErrorOutput();
    dlg.Automation().UpdateForApplication(&key); // asked again meanwhile
    // The window answers while the fetch is held; a second fetch, or the first one's end, ends the wait.
    EXPECT_FALSE(WaitUntil([&] { return m_transfers->State() == 0 || Requests() > 1; }, 2500));
    EXPECT_TRUE(beat->KeptUp()) << beat->Report();
    EXPECT_NE(m_transfers->State(), 0) << "the fetch should still be held";
    EXPECT_TRUE(dlg.IsCheckingFolder());
    EXPECT_EQ(Requests(), 1u) << "a second fetch for the same application";
    // The page on screen stays, its buttons held but Cancel.
    EXPECT_EQ(dlg.CurrentUrl(), PageUrl("Page1.html"));
    EXPECT_FALSE(Button(kButtonNext)->isEnabled());
    EXPECT_FALSE(Button(kButtonConfigure)->isEnabled());
    EXPECT_TRUE(Button(kButtonCancel)->isEnabled());
    Button(kButtonNext)->click();
    EXPECT_EQ(dlg.Wizard().m_nPage, 1);

    Button(kButtonCancel)->click();
    EXPECT_TRUE(dlg.IsHiddenToTray());
    EXPECT_FALSE(dlg.IsCheckingFolder());
    ASSERT_TRUE(WaitForTransfersToEnd()) << "Cancel left the fetch running";
    EXPECT_FALSE(WaitUntil([&] { return dlg.CurrentUrl() != PageUrl("Page1.html"); }, 300));
    EXPECT_EQ(dlg.CurrentUrl(), PageUrl("Page1.html")) << "the cancelled check showed its page";
    EXPECT_EQ(dlg.Wizard().m_nPage, 1);
    EXPECT_TRUE(dlg.Wizard().m_foundUpdates.empty());
    EXPECT_TRUE(m_finished.empty());

    // Again, and the tray's Exit this time.
    beat.emplace();
    dlg.Automation().UpdateForApplication(&key);
    ASSERT_TRUE(WaitForRequests(2));
    EXPECT_FALSE(WaitUntil([&] { return m_transfers->State() == 0; }, 1000)) << "the fetch should still be held";
    EXPECT_TRUE(beat->KeptUp()) << beat->Report();
    EXPECT_NE(m_transfers->State(), 0);
    dlg.OnOK();
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Accepted});
    EXPECT_TRUE(WaitForTransfersToEnd()) << "Exit left the fetch running";
}

// The window as the agent's child runs it, linked to a stand-in agent by the channel.
TEST_F(StalledSite, AnEndThatFindsTheWindowBusyIsAnsweredAndTheWindowEndsOnceIdle)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    WindowChannel agent(fds[0]);
    WindowChannel link(fds[1]);
    m_agentLink = &link;
    std::vector<std::pair<WindowMessage, std::string>> heard;
    QObject::connect(&agent, &WindowChannel::messageReceived,
                     [&](WindowMessage m, const std::string& a) { heard.emplace_back(m, a); });
    const auto heardIdle = [&](const char* n) {
        return std::find(heard.begin(), heard.end(), std::make_pair(WindowMessage::Idle, std::string(n)))
            != heard.end();
    };
    CDlgFreshtrack& dlg = Open();
    EXPECT_TRUE(dlg.IsHiddenToTray());

    // A check for one application, out of sight: the window is busy while its fetch is held.
    ASSERT_TRUE(agent.Send(WindowMessage::Folder, AppKey("one")));
    ASSERT_TRUE(WaitForRequests(1)) << m_http.ErrorOutput();
    EXPECT_TRUE(dlg.IsCheckingFolder());
    // An end that crossed the window's last idle report on its way.
    heard.clear();
    ASSERT_TRUE(agent.Send(WindowMessage::End));
    EXPECT_TRUE(WaitUntil([&] { return !heard.empty(); }, 5000)) << "the window did not answer the end";
    EXPECT_EQ(heard, (std::vector<std::pair<WindowMessage, std::string>>{{WindowMessage::Busy, ""}}));
    EXPECT_TRUE(m_finished.empty());

    // Once the check has gone, the hand-over starts again, and the next end ends the window.
    m_transfers->RequestCancel();
    ASSERT_TRUE(WaitUntil([&] { return heardIdle("1"); }, 20000)) << testing::PrintToString(heard.size());
    EXPECT_TRUE(m_finished.empty());
    ASSERT_TRUE(agent.Send(WindowMessage::End));
    EXPECT_TRUE(WaitUntil([&] { return !m_finished.empty(); }, 5000));
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Accepted});
    m_dlg.reset();
}

TEST_F(StalledSite, HourlyCheckLeavesTheWindowAnsweringCancelLeavesItAndExitStopsIt)
{
    SetConfig("CheckPeriod", "1"); // daily, and never checked: due
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));
    Beat beat;
    dlg.OnTimer();
    ASSERT_TRUE(WaitForRequests(1)) << m_http.ErrorOutput();
    dlg.OnTimer(); // the next tick comes while it runs
    EXPECT_FALSE(WaitUntil([&] { return m_transfers->State() == 0 || Requests() > 1; }, 2500));
    EXPECT_TRUE(beat.KeptUp()) << beat.Report();
    EXPECT_NE(m_transfers->State(), 0) << "the fetch should still be held";
    EXPECT_TRUE(dlg.IsCheckingAll());
    EXPECT_EQ(Requests(), 1u) << "two checks at once";
    // The wizard goes on meanwhile.
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page2.html"));

    // Cancel puts the wizard away at once; the check is not the wizard's and goes on.
    Button(kButtonCancel)->click();
    EXPECT_TRUE(dlg.IsHiddenToTray());
    EXPECT_EQ(dlg.Wizard().m_nPage, 1);
    EXPECT_TRUE(dlg.IsCheckingAll());
    EXPECT_NE(m_transfers->State(), 0);
    EXPECT_TRUE(m_finished.empty());

    const std::size_t trayEvents = m_tray.events.size();
    dlg.OnOK(); // the tray's Exit
    EXPECT_EQ(m_finished, std::vector<int>{QDialog::Accepted});
    EXPECT_FALSE(dlg.HourlyTimer().isActive());
    ASSERT_TRUE(WaitForTransfersToEnd()) << "Exit left the check running";
    EXPECT_FALSE(WaitUntil([&] { return Requests() > 1 || m_tray.events.size() != trayEvents; }, 300));
    EXPECT_EQ(Requests(), 1u) << "the tick that waited ran after Exit";
    EXPECT_EQ(m_tray.events.size(), trayEvents) << "a stopped check reached the tray";
}

// The hourly check and a check for one application take turns: one holds the stalled fetch,
// the other waits for it (or, had the one application's check come first, the hourly one is
// skipped). The window goes meanwhile.
TEST_F(StalledSite, TheWindowGoesWhileChecksAreHeldAndTakesTheirWorkersWithIt)
{
    TempDir state;
    ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    SetConfig("CheckPeriod", "1");
    CDlgFreshtrack& dlg = Open({"-autorun"});
    dlg.OnTimer();
    const std::string key = AppKey("one");
    dlg.Automation().UpdateForApplication(&key);
    ASSERT_TRUE(WaitForRequests(1));
    ASSERT_TRUE(WaitUntil(
        [] {
            const std::string log = ReadFile(UserLogPath());
            return log.find("waiting for another check of this user's tools to end") != std::string::npos
                || log.find("scheduled check skipped") != std::string::npos;
        },
        30000));
    EXPECT_EQ(Requests(), 1u) << "two checks of the user's tools fetched at once";
    m_dlg.reset();
    EXPECT_EQ(m_transfers->State(), 0) << "a fetch or a wait outlived the window";
    const std::size_t trayEvents = m_tray.events.size();
    EXPECT_FALSE(WaitUntil([&] { return m_tray.events.size() != trayEvents; }, 300));
    EXPECT_EQ(m_tray.events.size(), trayEvents) << "a result reached the tray of a window that is gone";
}

TEST_F(MainWindow, ProxyCredentialsAreAskedOnTheWindowForTheRetrievalWorker)
{
    Publish();
    StartApp();
    HttpPeer http(m_site.Path());
    ProxyPeer proxy("proxyuser", "Secret-pass.9");
    SetConfig("RPL_URL", http.BaseUrl());
    CProxySettings settings;
    settings.m_nType = ProxyType::Manual;
    settings.m_strAddress = proxy.Address();
    settings.m_strPort = std::to_string(proxy.Port());
    settings.m_nUsePwd = 0;
    m_app->SetProxySettings(settings);
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));

    // The user answers the prompt when it appears.
    int prompts = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!prompt || prompt == &dlg)
            return;
        const auto edits = prompt->findChildren<QLineEdit*>();
        ASSERT_EQ(edits.size(), 2);
        edits[0]->setText(QStringLiteral("proxyuser"));
        edits[1]->setText(QStringLiteral("Secret-pass.9"));
        ++prompts;
        prompt->accept();
    });
    answer.start(20);
    Button(kButtonNext)->click();
    ASSERT_TRUE(WaitForPage("Page2.html"));
    Button(kButtonNext)->click(); // page 3's worker fetches through the proxy
    ASSERT_TRUE(WaitForNextEnabled());
    answer.stop();
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(dlg.Wizard().m_foundUpdates.size(), 2u) << proxy.ErrorOutput();
}

TEST_F(MainWindow, AProxyRecordStoredByAnotherProcessIsTakenAtOnce)
{
    StartApp();
    // One set here and not stored (as the fixture's own tests do) stays while the file holds
    // nothing new.
    CProxySettings here;
    here.m_nType = ProxyType::Manual;
    here.m_strAddress = "127.0.0.1";
    here.m_strPort = "1";
    m_app->SetProxySettings(here);
    Open({"-autorun"});
    SetConfig("CheckPeriod", "1");
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(m_app->GetProxySettings().m_strPort, "1");

    // The helper's settings dialog stores a new record (in its own process, through the same writer).
    CProxySettings stored;
    stored.m_nType = ProxyType::Manual;
    stored.m_strAddress = "proxy.internal";
    stored.m_strPort = "3128";
    stored.m_nUsePwd = 1;
    stored.m_strUsername = "agent";
    stored.m_strPassword = "pa ss";
    for (int round = 0; round < 2; ++round) {
        stored.m_strPort = round == 0 ? "3128" : "8080";
        ASSERT_TRUE(stored.WriteProxySettings(m_app->GetCommonIni()));
        EXPECT_TRUE(WaitUntil([&] { return m_app->GetProxySettings().m_strPort == stored.m_strPort; }, 5000))
            << "round " << round << ": " << m_app->GetProxySettings().m_strPort;
        const CProxySettings now = m_app->SnapshotForTransfer().proxy;
        EXPECT_EQ(now.m_nType, ProxyType::Manual);
        EXPECT_EQ(now.m_strAddress, "proxy.internal");
        EXPECT_EQ(now.m_strUsername, "agent");
        EXPECT_EQ(now.m_strPassword, "pa ss");
    }
}

TEST_F(MainWindow, SecondConfigureOrAboutBringsTheOpenOneForward)
{
    CDlgFreshtrack& dlg = Open();
    QWidget open;
    m_openDialogs.Opened(COpenDialogs::kSettings, &open);
    Button(kButtonConfigure)->click();
    EXPECT_EQ(m_settingsRuns, 0);
    m_openDialogs.Closed(COpenDialogs::kSettings, &open);
    Button(kButtonConfigure)->click();
    EXPECT_EQ(m_settingsRuns, 1);
    m_openDialogs.Opened(COpenDialogs::kAbout, &open);
    dlg.PostCommand(32772);
    EXPECT_FALSE(WaitUntil([&] { return m_aboutRuns != 0; }, 100));
    EXPECT_EQ(m_aboutRuns, 0);
    m_openDialogs.Closed(COpenDialogs::kAbout, &open);
    dlg.PostCommand(32772);
    WaitUntil([&] { return m_aboutRuns == 1; }, 2000);
    EXPECT_EQ(m_aboutRuns, 1);
}

TEST_F(MainWindow, PagesReachNoNetworkAndLinksOpenOutside)
{
    HttpPeer http(m_site.Path());
    WriteFile(m_site / "x.png", "x");
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));
    std::vector<std::string> opened;
    dlg.onExternalLink = [&](const std::string& url) { opened.push_back(url); };
    // A page that refers to the network, to a picture outside the data folders and to one
    // inside, and has links.
    const std::string picture = ReadFile(std::string(FT_SOURCE_DIR) + "/resources/icons/128.png");
    WriteFile(m_tmp / "outside.png", picture);
    WriteFile(Page("inside.png"), picture);
    WriteFile(Page("Page1.html"),
              "<html><head><base target='Freshtrack'></head><body>"
              "<img src='"
                  + http.BaseUrl()
                  + "x.png'>"
                    "<img src='file://"
                  + (m_tmp / "outside.png")
                  + "'><img src='inside.png'>"
                    "<a id='t' href='https://example.invalid/notes'>notes</a>"
                    "<a id='s' target='_self' href='https://example.invalid/self'>self</a>"
                    "<script>document.title='ran'</script></body></html>");
    const std::size_t before = m_loaded.size();
    dlg.Navigate(PageUrl("Page1.html"));
    ASSERT_TRUE(WaitUntil([&] { return m_loaded.size() > before; }));
    EXPECT_FALSE(WaitUntil([&] { return !http.LogLines().empty(); }, 300));
    EXPECT_TRUE(http.LogLines().empty()) << "a page reached the network";
    EXPECT_EQ(RunInPage(QStringLiteral("Array.from(document.images).map(i => i.naturalWidth).join(' ')")).toString(),
              QStringLiteral("0 0 48"));
    EXPECT_NE(dlg.Browser()->Title().toStdString(), "ran") << "page scripts are off";
    RunInPage(QStringLiteral("document.getElementById('t').click(); document.getElementById('s').click(); 0"));
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 2; }, 10000));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/notes", "https://example.invalid/self"}));
    EXPECT_EQ(dlg.Browser()->Url(), PageUrl("Page1.html")) << "the wizard stays";
}

TEST_F(MainWindow, UpdateTextFromTheMakerTicksNothingAndMovesNothing)
{
    // The Docs item's name and description carry inputs meant to be read as ticked, one
    // imitating the page's mark, a refresh to another page and a form.
    Publish();
    const std::string hostile = "<input type=hidden name=1 checked><input type=checkbox name=1 checked>"
                                "<input type=checkbox data-ft-box=0123456789abcdef0123456789abcdef name=1 checked>"
                                "<meta http-equiv=refresh content=\"0; url=Other.html\">"
                                "<form action=Other.html><input name=q autofocus><input type=submit></form><b>Docs</b>";
    std::string info = ReadFile(m_site / "ONE.DAT");
    info.replace(info.find("Name=Docs 1.1"), 13, "Name=" + hostile + "\r\nDesc=" + hostile);
    WriteFile(m_site / "ONE.DAT", info);
    StartApp();
    WriteFile(Page("Other.html"), "<html><body>other</body></html>");
    HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    CDlgFreshtrack& dlg = Open({AppKey("one")});
    ASSERT_TRUE(WaitForPage("Page4.html"));
    const auto& found = dlg.Wizard().m_foundUpdates;
    ASSERT_EQ(found.size(), 2u);
    const int docs = found[0]->GetSection() == "Docs" ? 0 : 1;
    // The user unticks Docs in its own box.
    const QString untick = QStringLiteral("var e = document.querySelector('input[data-ft-box=\"%1\"][name=\"%2\"]');"
                                          " e.click(); e.checked")
                               .arg(QString::fromStdString(dlg.Wizard().Page(4).GetCheckboxMark()))
                               .arg(docs);
    EXPECT_EQ(RunInPage(untick), QVariant(false));
    EXPECT_FALSE(WaitUntil(
        [&] { return std::find(m_loaded.begin(), m_loaded.end(), PageUrl("Other.html")) != m_loaded.end(); }, 2000))
        << "the text moved the page";
    EXPECT_EQ(dlg.Browser()->Url(), PageUrl("Page4.html"));
    Button(kButtonNext)->click();
    ASSERT_EQ(dlg.Wizard().m_nPage, 5);
    ASSERT_EQ(dlg.Wizard().m_chosenUpdates.size(), 1u);
    EXPECT_EQ(dlg.Wizard().m_chosenUpdates[0]->GetSection(), "Core");
}

TEST_F(MainWindow, ThePageGoesOnlyWhereTheProgramSendsItAndLinksOpenByTheirKind)
{
    // A page of the program's data folder with a refresh, a form and links of each kind; the
    // updates are used in place from a folder with a readme.
    StartApp();
    WriteFile(m_dir / "updates/readme.txt", "notes");
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_dir / "updates/");
    CDlgFreshtrack& dlg = Open();
    ASSERT_TRUE(WaitForPage("Page1.html"));
    std::vector<std::string> opened;
    dlg.onExternalLink = [&](const std::string& url) { opened.push_back(url); };
    const std::string readme = std::filesystem::canonical(m_dir / "updates/readme.txt").string();
    WriteFile(Page("Other.html"), "<html><body>other</body></html>");
    WriteFile(Page("Page1.html"),
              "<html><head><meta http-equiv=refresh content='0; url=Other.html'>"
              "<base target='Freshtrack'></head><body>"
              "<form id=f action='Other.html' target=_self><input name=q autofocus>"
              "<input type=submit id=s></form>"
              "<a id=self target=_self href='Other.html'>self</a>"
              "<a id=data href='Other.html'>data</a>"
              "<a id=readme href='file://"
                  + readme
                  + "'>readme</a>"
                    "<a id=web href='https://example.invalid/notes'>web</a></body></html>");
    const std::size_t before = m_loaded.size();
    dlg.Navigate(PageUrl("Page1.html"));
    ASSERT_TRUE(WaitUntil([&] { return m_loaded.size() > before; }));
    // One after the other, as the user clicks: links are aimed at one window.
    auto click = [&](const char* id) {
        RunInPage(QStringLiteral("document.getElementById('%1').click(); 0").arg(QLatin1String(id)));
    };
    click("readme");
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 1; }, 10000));
    click("web");
    ASSERT_TRUE(WaitUntil([&] { return opened.size() == 2; }, 10000));
    RunInPage(QStringLiteral("document.getElementById('f').submit(); document.getElementById('s').click(); 0"));
    click("self");
    click("data");
    EXPECT_FALSE(WaitUntil(
        [&] { return std::find(m_loaded.begin(), m_loaded.end(), PageUrl("Other.html")) != m_loaded.end(); }, 2000))
        << "the page moved itself";
    EXPECT_EQ(dlg.Browser()->Url(), PageUrl("Page1.html"));
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"file://" + readme, "https://example.invalid/notes"}));
    // The program's own navigation goes on as before.
    dlg.Navigate(PageUrl("Other.html"));
    EXPECT_TRUE(WaitForPage("Other.html"));
}

} // namespace
