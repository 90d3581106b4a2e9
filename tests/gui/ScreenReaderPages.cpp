// The wizard's pages and the settings dialog, shown one after the other for a screen reader's
// check (tests/gui/atspi_check.py). Each stage is announced on stdout as one line of JSON with
// the names the reader must find; the program goes on when a line arrives on stdin.
#include "catalogue/UpdateItem.h"
#include "gui/PageAccessibility.h"
#include "resources/DialogTemplates.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "settings/DlgSettings.h"
#include "tests/wizard/WizardFixture.h"
#include "wizard/PageFile.h"
#include "wizard/ProgressPage.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace ft;
using ft::test::WriteFile;

namespace {

QString Q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Tells the checker what is on screen and waits for its line on stdin.
void Announce(const char* stage, const QJsonObject& expected)
{
    QJsonObject line = expected;
    line.insert(QStringLiteral("stage"), QString::fromLatin1(stage));
    line.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
    std::cout << QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char buf[256];
        // Anything, the end of input or an error lets the program go on: the checker decides.
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0)
            std::cerr << "stdin ended" << std::endl;
        loop.quit();
    });
    loop.exec();
}

class ScreenReader : public ft::test::WizardFixture {
protected:
    // The page in a window like the wizard's browser, loaded before it returns.
    void Show(QWebEngineView& view, const std::string& file)
    {
        view.setWindowTitle(QStringLiteral("Freshtrack pages"));
        view.resize(DialogUnitsToPixelsX(414), DialogUnitsToPixelsY(250));
        view.show();
        QEventLoop loop;
        bool ok = false;
        auto connection = QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool done) {
            ok = done;
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        view.load(QUrl::fromLocalFile(Q(file)));
        loop.exec();
        QObject::disconnect(connection);
        ASSERT_TRUE(ok) << file;
    }
    std::string ShownFile()
    {
        const std::string url = m_dialog.LastUrl();
        return url.rfind("file://", 0) == 0 ? url.substr(7) : url;
    }
};

TEST_F(ScreenReader, ShowsEachPageAndTheSettingsDialogInTurn)
{
    // As the agent does before its first page.
    ASSERT_TRUE(FollowDesktopAccessibility()) << "the checker runs this with the accessibility bridge on";
    Start("6.0");
    SetConfig("RPL_URL", "http://updates.example/tools/");
    QWebEngineView view;

    // 1: welcome. The logo is the one picture a reader names; the brand icon is decoration.
    m_wizard->ShowCurrent();
    Show(view, ShownFile());
    Announce("welcome",
             {{"heading", Q(LoadString(ids::kWelcomeTitle))},
              {"images", QJsonArray{QStringLiteral("Veltrax")}},
              {"checkboxes", QJsonArray{}}});

    // 4: choose updates, each box named by its item.
    WriteFile(m_dir / "T.DAT",
              "[Viewer]\r\nVersion=1\r\nName=Viewer 2.1\r\nSize=786\r\nReadme=viewer.html\r\n"
              "[Driver]\r\nVersion=1\r\nName=Print driver\r\nSize=2 KB\r\nDefault=1\r\n");
    for (const char* section : {"Viewer", "Driver"}) {
        auto item = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(section, m_dir / "T.DAT"));
        item->SetInstallFolder("/opt/tools");
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    m_wizard->m_nPage = 4;
    m_wizard->ShowCurrent();
    Show(view, ShownFile());
    Announce("choose updates",
             {{"heading", Q(LoadString(ids::kChooseUpdatesTitle))},
              {"images", QJsonArray{QStringLiteral("Veltrax")}},
              {"checkboxes", QJsonArray{QStringLiteral("Viewer 2.1"), QStringLiteral("Print driver")}}});

    // A stage's progress: the bar is a progress bar with its value.
    const ProgressPageTexts texts{ids::kRetrievalRunning, ids::kRetrievalDone, ids::kRetrievalCell,
                                  ids::kRetrievalTail};
    const std::string progress = Page("Progress.html");
    WriteFile(progress,
              EncodePageText(m_wizard->FormatHeader(ids::kRetrievalTitle) + RunningProgressBody(texts, 1, 4, "")
                             + m_wizard->FormatFooter(ids::kBlankHint)));
    Show(view, progress);
    Announce("progress",
             {{"heading", Q(LoadString(ids::kRetrievalTitle))},
              {"images", QJsonArray{QStringLiteral("Veltrax")}},
              {"checkboxes", QJsonArray{}},
              {"progress", QJsonArray{1, 0, 4}}});

    // 7: completion.
    m_wizard->m_nCompletionMsg = ids::kCompletedOk;
    m_wizard->m_nPage = 7;
    m_wizard->ShowCurrent();
    Show(view, ShownFile());
    Announce("completion",
             {{"heading", Q(LoadString(ids::kCompletionTitle))},
              {"images", QJsonArray{QStringLiteral("Veltrax")}},
              {"checkboxes", QJsonArray{}}});
    view.hide();

    // The settings dialog, as a member of the administrators sees it: everything enabled.
    SettingsDialogServices services;
    services.isGroupMember = [](std::uint32_t) { return true; };
    CDlgSettings dialog(*m_app, m_dialog, services);
    dialog.show();
    QApplication::processEvents();
    Announce("settings",
             {{"window", dialog.windowTitle()}, {"buttons", QJsonArray{Q(LoadString(ids::kBrowseFolderName))}}});
}

} // namespace
