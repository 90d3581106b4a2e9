/*
 * Checks the About dialog in four ways. Its text must come from the version record of the
 * executable that the application's help file path points at. It must stay listed among the open
 * dialogs for as long as it exists. It must show the user's log folder, shortened against the home
 * folder. It must show an icon only when the icon resource is present. RenamedCopy patches the
 * record inside a copy of this test binary, so the tests can read both an unchanged record and a
 * changed one.
 */
#include "app/DlgAbout.h"
#include "config/FreshtrackApp.h"
#include "gui/ContextHelp.h"
#include "gui/OpenDialogs.h"
#include "platform/Folders.h"
#include "platform/UserLog.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ft;
using ft::test::TempDir;

namespace {

// The version comes from the build's FT_PROJECT_VERSION macro, so this expectation follows the
// project version without edits.
const std::string kOwnText =
    "Veltrax TestProgram\nVersion: " FT_PROJECT_VERSION "\n\nCopyright (c) 2026 The Freshtrack developers";

// A copy of this test program whose record names another program, under another file name.
std::string RenamedCopy(const TempDir& dir)
{
    std::string bytes = test::ReadFile(ExecutablePath());
    // The same text also sits among this test's own constants: replace every copy.
    const std::string from = "InternalName=TestProgram";
    // Without the record text the function returns an empty path, and the test turns that into a
    // failed assertion with its own message.
    std::size_t at = bytes.find(from);
    if (at == std::string::npos)
        return {};
    // Both names have eleven letters, so each replacement keeps the file's size and every later
    // offset. The search resumes at `at`, which now holds the new text and cannot match again.
    for (; at != std::string::npos; at = bytes.find(from, at))
        bytes.replace(at, from.size(), "InternalName=RenamedProg");
    // The dot in the folder name checks that deriving the help file path does not cut at the
    // folder's dot.
    const std::string path = dir / "folder.v2/agent";
    test::WriteFile(path, bytes);
    // Mode 0755 gives the copy the execute bits of a normal program file.
    chmod(path.c_str(), 0755);
    return path;
}

TEST(DlgAbout, TextFromTheVersionRecordOfTheProgramsOwnFile)
{
    TempDir dir;
    const std::string renamed = RenamedCopy(dir);
    ASSERT_FALSE(renamed.empty()) << "this test program carries no version record";
    test::WriteFile(dir / "plain", "not an executable");
    struct Row {
        const char* name;
        std::string helpFile;
        std::string text;
    } rows[] = {
        {"own executable", HelpFilePath(ExecutablePath()), kOwnText},
        {"renamed executable with a dot in its folder", HelpFilePath(renamed),
         "Veltrax RenamedProg\nVersion: " FT_PROJECT_VERSION "\n\nCopyright (c) 2026 The Freshtrack developers"},
        {"file without a record", HelpFilePath(dir / "plain"), "Veltrax \nVersion: \n\n"},
        {"no such file", dir / "missing.chm", "Veltrax \nVersion: \n\n"},
        {"no help file path", "", "Veltrax \nVersion: \n\n"},
    };
    for (const Row& r : rows) {
        CFreshtrackApp app;
        app.m_strHelpFilePath = r.helpFile;
        CDlgAbout dialog(app);
        EXPECT_EQ(dialog.Text(), r.text) << r.name;
        // The text label must carry exactly what Text() returns.
        EXPECT_EQ(dialog.ControlText(CDlgAbout::kText), r.text) << r.name;
    }
}

TEST(DlgAbout, RegisteredWhileItExistsAndClosedByOk)
{
    CFreshtrackApp app;
    app.m_strHelpFilePath = HelpFilePath(ExecutablePath());
    COpenDialogs open;
    EXPECT_EQ(open.Find(COpenDialogs::kAbout), nullptr);
    {
        CDlgAbout dialog(app, &open);
        EXPECT_EQ(open.Find(COpenDialogs::kAbout), static_cast<QWidget*>(&dialog));
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Freshtrackについて");
        dialog.show();
        auto* text = dialog.ControlAs<QLabel>(CDlgAbout::kText);
        EXPECT_LE(text->heightForWidth(text->width()), text->height()) << "all four lines fit";
        dialog.ControlAs<QPushButton>(1)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        // OK only hides the dialog; it leaves the list when its destructor runs at the end of the
        // block.
        EXPECT_EQ(open.Find(COpenDialogs::kAbout), static_cast<QWidget*>(&dialog)) << "closed is not destroyed";
    }
    EXPECT_EQ(open.Find(COpenDialogs::kAbout), nullptr);
}

TEST(DlgAbout, TellsWhereTheUsersLogIs)
{
    struct Row {
        const char* name;
        std::string home;
        std::string stateHome;
        std::string shown;
    } rows[] = {
        {"default under the home folder", "/home/ann", "", "~/.local/state/Veltrax/Freshtrack/"},
        {"state folder set", "/home/ann", "/var/tmp/st", "/var/tmp/st/Veltrax/Freshtrack/"},
        {"a relative state folder is not used", "/home/ann", "rel", "~/.local/state/Veltrax/Freshtrack/"},
        {"a home that only begins alike", "/home/an", "/home/ann/st", "/home/ann/st/Veltrax/Freshtrack/"},
    };
    CFreshtrackApp app;
    app.m_strHelpFilePath = HelpFilePath(ExecutablePath());
    // Each dialog is built while that row's HOME and XDG_STATE_HOME are in effect. A state folder
    // under HOME is shown with "~". A relative state folder falls back to the default. "/home/an"
    // is a prefix of "/home/ann/st" as text but not as a folder, so no "~" is used.
    for (const Row& r : rows) {
        test::ScopedEnv home("HOME", r.home);
        test::ScopedEnv state("XDG_STATE_HOME", r.stateHome);
        CDlgAbout dialog(app);
        dialog.show();
        auto* log = dialog.ControlAs<QLabel>(CDlgAbout::kLogFolder);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->text().toStdString(), r.shown) << r.name;
        // The tooltip keeps the full log path from UserLogPath, while the label may be shortened.
        EXPECT_EQ(log->toolTip().toStdString(), UserLogPath()) << r.name;
        EXPECT_LE(log->fontMetrics().horizontalAdvance(log->text()), log->width()) << r.name << ": the folder fits";
    }
}

TEST(DlgAbout, ShowsTheApplicationIconWhenTheProgramHasOne)
{
    CFreshtrackApp app;
    CDlgAbout dialog(app);
    const QLabel* icon = nullptr;
    // The icon is taken to be a label with no text other than the text label; if several match,
    // the last one found wins.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().isEmpty() && label != dialog.Control(CDlgAbout::kText))
            icon = label;
    ASSERT_NE(icon, nullptr);
    // Whether the icon resource was built into the program decides which expectation applies.
    if (QFile::exists(":/freshtrack/icons/128.png")) {
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_LE(icon->pixmap().width(), icon->width());
    } else {
        EXPECT_TRUE(icon->pixmap().isNull());
    }
}

} // namespace
