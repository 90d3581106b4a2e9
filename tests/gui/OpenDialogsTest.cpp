// The record of the open settings dialog and about box.
#include "gui/OpenDialogs.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace ft;

namespace {

TEST(OpenDialogs, EachKindKeepsTheDialogThatOpenedLastUntilThatOneCloses)
{
    COpenDialogs open;
    QWidget first, second, about;
    EXPECT_FALSE(open.BringForward(COpenDialogs::kSettings)) << "nothing open";

    open.Opened(COpenDialogs::kSettings, &first);
    open.Opened(COpenDialogs::kAbout, &about);
    open.Opened(COpenDialogs::kSettings, &second);
    EXPECT_EQ(open.Find(COpenDialogs::kSettings), &second);
    EXPECT_EQ(open.Find(COpenDialogs::kAbout), &about);

    // The first dialog goes away after the second opened: the second stays recorded.
    open.Closed(COpenDialogs::kSettings, &first);
    EXPECT_EQ(open.Find(COpenDialogs::kSettings), &second);
    EXPECT_TRUE(open.BringForward(COpenDialogs::kSettings));
    // A window of one kind never clears the other.
    open.Closed(COpenDialogs::kAbout, &second);
    EXPECT_EQ(open.Find(COpenDialogs::kAbout), &about);

    open.Closed(COpenDialogs::kSettings, &second);
    open.Closed(COpenDialogs::kAbout, &about);
    EXPECT_EQ(open.Find(COpenDialogs::kSettings), nullptr);
    EXPECT_EQ(open.Find(COpenDialogs::kAbout), nullptr);
    EXPECT_FALSE(open.BringForward(COpenDialogs::kAbout));
}

} // namespace
