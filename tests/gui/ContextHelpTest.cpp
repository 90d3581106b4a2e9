/*
 * Tests how help topics and help-file paths are derived, and how a help presenter behaves on good,
 * damaged and missing files. The presenter tests write help files with the HelpFileFixture
 * helpers, point a presenter at them, and request the pop-up for control 1002 of dialog 10001.
 * After each request they read LastRequest to see what was asked and shown. A presenter that has
 * failed on a file is expected to stay off even after a good file replaces it. Group membership is
 * checked under the native and 9x settings of FRESHTRACK_WINVER.
 */
#include "gui/ContextHelp.h"
#include "gui/HelpPresenter.h"
#include "platform/Folders.h"
#include "platform/GroupMembership.h"
#include "tests/platform/HelpFileFixture.h"
#include "tests/support/TestSupport.h"

#include <QWhatsThis>
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ft;

namespace {

TEST(ContextHelp, TopicNumbers)
{
    // Across these expectations the low 16 bits equal the control id (1009 is 0x3F1, 1002 is
    // 0x3EA, 1014 is 0x3F6), and the high half steps by one per dialog id (0xA711, 0xA712, 0xA713
    // for 10001 to 10003).
    EXPECT_EQ(HelpTopic(10002, 1009), 0xA71203F1u); // Next on the main dialog
    EXPECT_EQ(HelpTopic(10001, 1002), 0xA71103EAu); // port edit of the proxy dialog
    EXPECT_EQ(HelpTopic(10003, 1014), 0xA71303F6u);
    EXPECT_EQ(HelpTopic(10002, 1) - HelpTopic(10002, 0), 1u);
}

TEST(ContextHelp, HelpFileBesideTheExecutable)
{
    // A trailing ".HLP" is replaced, but ".bin" is kept and ".chm" is appended after it; a dot in
    // a folder name does not count as an extension.
    EXPECT_EQ(HelpFilePath("/opt/freshtrack/bin/freshtrack"), "/opt/freshtrack/bin/freshtrack.chm");
    EXPECT_EQ(HelpFilePath("/opt/x/Freshtrack.HLP"), "/opt/x/Freshtrack.chm");
    EXPECT_EQ(HelpFilePath("/opt/x.d/freshtrack"), "/opt/x.d/freshtrack.chm");
    EXPECT_EQ(HelpFilePath("/opt/x/tool.bin"), "/opt/x/tool.bin.chm");
}

TEST(ContextHelp, ExecutableBackFromItsHelpFile)
{
    // Each path must come back unchanged from its help file, including a bare name with no folder.
    for (const char* exe : {"/opt/freshtrack/bin/freshtrack", "/opt/x.d/freshtrack", "/opt/x/tool.bin", "freshtrack"})
        EXPECT_EQ(ExecutablePathFromHelpFile(HelpFilePath(exe)), exe);
    // Only the file name's extension is cut.
    EXPECT_EQ(ExecutablePathFromHelpFile("/opt/x.d/freshtrack"), "/opt/x.d/freshtrack");
    // Empty input gives empty output rather than a bare extension or a failure.
    EXPECT_EQ(ExecutablePathFromHelpFile(""), "");
}

TEST(ContextHelp, PresenterHelpFileDefaultsToTheOneBesideTheExecutable)
{
    CHelpPresenter presenter;
    EXPECT_EQ(presenter.GetHelpFilePath(), HelpFilePath(ExecutablePath()));
    presenter.SetHelpFilePath("/srv/help/agent.chm");
    EXPECT_EQ(presenter.GetHelpFilePath(), "/srv/help/agent.chm");
    presenter.SetHelpFilePath("");
    EXPECT_EQ(presenter.GetHelpFilePath(), "") << "an empty path set at start-up means no help";
    EXPECT_EQ(CHelpPresenter("/srv/help/agent.chm").GetHelpFilePath(), "/srv/help/agent.chm");
}

// A help file whose compressed section is bad switches the presenter off, whether the fault is
// found when the file is opened or only when its stream is decoded; a good file shows its text.
TEST(ContextHelp, PresenterSwitchedOffByADamagedCompressedSection)
{
    using namespace ft::test;
    TempDir dir;
    const std::string good = ReadFile(MakeHelpFile(dir, "good.chm", {{"/CONTEXT.TXT", Popups()}}));
    ASSERT_FALSE(good.empty());
    const std::size_t stream = HelpObjectAt(good, kContent);
    struct Row {
        const char* name;
        std::string content;
        bool fails;
    } rows[] = {
        {"good", good, false},
        {"window size zero", Patched(good, HelpObjectAt(good, kControlData) + 0x10, Le32(0)), true},
        {"reset point past the stream", Patched(good, HelpObjectAt(good, kResetTable) + 0x28, Le64(1ull << 40)), true},
        {"stream of 0xFF bytes", Patched(good, stream, std::string(FindHelpEntry(good, kContent).length, '\xFF')),
         true},
    };
    QWidget caller;
    caller.setProperty(kControlIdProperty, 1002);
    // Pairs of control id and topic, ended by a pair of zeros, as HH_TP_HELP_WM_HELP expects.
    const std::uint32_t ids[] = {1002, HelpTopic(10001, 1002), 0, 0};
    for (const Row& r : rows) {
        const std::string path = dir / (std::string(r.name) + ".chm");
        WriteFile(path, r.content);
        CHelpPresenter presenter(path);
        // The pop-up call returns null exactly for the damaged rows; the good row must show the
        // port text.
        EXPECT_EQ(presenter.HtmlHelp(&caller, path + "::/CONTEXT.TXT", HH_TP_HELP_WM_HELP, ids) == nullptr, r.fails)
            << r.name;
        EXPECT_EQ(presenter.EngineFailed(), r.fails) << r.name;
        EXPECT_EQ(presenter.LastRequest().text, r.fails ? "" : kPortText) << r.name;
        // Hides the pop-up so that it does not carry over into the next row.
        QWhatsThis::hideText();
        // Lasting: the good file in its place is not looked at any more.
        WriteFile(path, good);
        // Clears the first request, so the second one shows whether the presenter read the
        // restored file at all.
        presenter.ClearLastRequest();
        EXPECT_EQ(presenter.HtmlHelp(&caller, path + "::/CONTEXT.TXT", HH_TP_HELP_WM_HELP, ids) == nullptr, r.fails)
            << r.name;
        EXPECT_EQ(presenter.LastRequest().file.empty(), r.fails) << r.name;
        QWhatsThis::hideText();
    }
}

TEST(GroupMembership, OnLinuxTerms)
{
    // An empty FRESHTRACK_WINVER means native Linux terms, where only an effective uid of 0 counts
    // as an administrator and an unknown id is never a member.
    ft::test::ScopedEnv native("FRESHTRACK_WINVER", "");
    EXPECT_EQ(IsGroupMember(kAdministratorsRid), geteuid() == 0);
    EXPECT_FALSE(IsGroupMember(12345));
    // Under the 9x setting every group asked about is reported as a member.
    ft::test::ScopedEnv win9x("FRESHTRACK_WINVER", "4.10:9x");
    EXPECT_TRUE(IsGroupMember(kAdministratorsRid));
    EXPECT_TRUE(IsGroupMember(kPowerUsersRid));
}

} // namespace
