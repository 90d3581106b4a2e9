#include "gui/ContextHelp.h"
#include "gui/HelpPresenter.h"
#include "platform/Folders.h"
#include "platform/GroupMembership.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace ft;

namespace {

TEST(ContextHelp, TopicNumbers)
{
    EXPECT_EQ(HelpTopic(10002, 1009), 0xA71203F1u); // Next on the main dialog
    EXPECT_EQ(HelpTopic(10001, 1002), 0xA71103EAu); // port edit of the proxy dialog
    EXPECT_EQ(HelpTopic(10003, 1014), 0xA71303F6u);
    EXPECT_EQ(HelpTopic(10002, 1) - HelpTopic(10002, 0), 1u);
}

TEST(ContextHelp, HelpFileBesideTheExecutable)
{
    EXPECT_EQ(HelpFilePath("/opt/freshtrack/bin/freshtrack"), "/opt/freshtrack/bin/freshtrack.chm");
    EXPECT_EQ(HelpFilePath("/opt/x/Freshtrack.HLP"), "/opt/x/Freshtrack.chm");
    EXPECT_EQ(HelpFilePath("/opt/x.d/freshtrack"), "/opt/x.d/freshtrack.chm");
    EXPECT_EQ(HelpFilePath("/opt/x/tool.bin"), "/opt/x/tool.bin.chm");
}

TEST(ContextHelp, ExecutableBackFromItsHelpFile)
{
    for (const char* exe : {"/opt/freshtrack/bin/freshtrack", "/opt/x.d/freshtrack", "/opt/x/tool.bin", "freshtrack"})
        EXPECT_EQ(ExecutablePathFromHelpFile(HelpFilePath(exe)), exe);
    // Only the file name's extension is cut.
    EXPECT_EQ(ExecutablePathFromHelpFile("/opt/x.d/freshtrack"), "/opt/x.d/freshtrack");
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

TEST(GroupMembership, OnLinuxTerms)
{
    ft::test::ScopedEnv native("FRESHTRACK_WINVER", "");
    EXPECT_EQ(IsGroupMember(kAdministratorsRid), geteuid() == 0);
    EXPECT_FALSE(IsGroupMember(12345));
    ft::test::ScopedEnv win9x("FRESHTRACK_WINVER", "4.10:9x");
    EXPECT_TRUE(IsGroupMember(kAdministratorsRid));
    EXPECT_TRUE(IsGroupMember(kPowerUsersRid));
}

} // namespace
