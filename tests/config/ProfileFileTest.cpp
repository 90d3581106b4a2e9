/*
 * Exercises CProfileFile and the free profile helpers against real files in a TempDir. Section
 * listing is checked past a first fixed-size buffer, with case-insensitive de-duplication that
 * keeps the first spelling, and on an empty path. CProfileSection::Open is checked to succeed only
 * when a non-empty Version key exists, while reads and writes work either way. CopyKey and
 * CopySection are checked for the exact bytes they leave in the destination: CRLF in a newly
 * created file, and LF kept in an existing one.
 */
#include "config/ProfileFile.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

TEST(ProfileFile, ListsMoreSectionsThanFitTheOriginalBuffer)
{
    TempDir dir;
    std::string content;
    std::vector<std::string> expected;
    // 300 names of about 30 bytes: several times the first 2,048-byte buffer.
    for (int i = 0; i < 300; ++i) {
        std::string name = "/opt/veltrax/tool-number-" + std::to_string(i);
        expected.push_back(name);
        // Every section gets a Version key, so each name is a complete section and none is skipped
        // for lacking one.
        content += "[" + name + "]\r\nVersion=1.0\r\n";
    }
    WriteFile(dir / "FRC.DAT", content);
    CProfileFile file(dir / "FRC.DAT");
    EXPECT_EQ(file.GetSectionNames(), expected);

    // Listing appends to what the array already holds.
    std::vector<std::string> names = {"earlier"};
    file.ListSectionsInto(names);
    // The 301 entries are the one existing entry plus the 300 sections; front and back show the
    // new names were appended after it, not inserted before it.
    ASSERT_EQ(names.size(), 301u);
    EXPECT_EQ(names.front(), "earlier");
    EXPECT_EQ(names.back(), expected.back());
}

TEST(ProfileFile, NameListedTwiceIsOneSection)
{
    // A tool registered twice (or an item repeated) is one entry, the first: lookups read
    // only that one, and counting it twice would offer or check it twice.
    TempDir dir;
    WriteFile(dir / "FRC.DAT", "[/opt/one]\r\nVersion=1\r\n[/opt/two]\r\n[/OPT/ONE]\r\nVersion=2\r\n[/opt/one]\r\n");
    CProfileFile file(dir / "FRC.DAT");
    // "/OPT/ONE" matches "/opt/one" ignoring case, and the last header repeats it exactly; both
    // fold into the first spelling, and order follows first appearance.
    EXPECT_EQ(file.GetSectionNames(), (std::vector<std::string>{"/opt/one", "/opt/two"}));
}

TEST(ProfileFile, EmptyPathListsNothing)
{
    CProfileFile file("");
    EXPECT_TRUE(file.GetSectionNames().empty());
}

TEST(ProfileSection, OpensOnlyWithAVersionButReadsEitherWay)
{
    TempDir dir;
    WriteFile(dir / "F.DAT",
              "[WithVersion]\nVersion=2.1\nName=a\n[NoVersion]\nName=b\n[EmptyVersion]\nVersion=\nName=c\n");
    CProfileSection with, without, empty;
    EXPECT_TRUE(with.Open("WithVersion", dir / "F.DAT"));
    EXPECT_EQ(with.GetVersion(), "2.1");
    // Open returns false both with no Version key and with an empty one, yet the object stays
    // bound to the section, so later reads still find its keys.
    EXPECT_FALSE(without.Open("NoVersion", dir / "F.DAT"));
    EXPECT_EQ(without.ReadString("Name"), "b");
    EXPECT_FALSE(empty.Open("EmptyVersion", dir / "F.DAT"));
    EXPECT_EQ(empty.ReadString("Name"), "c");
    // ReadInt returns the given default when the key is missing.
    EXPECT_EQ(empty.ReadInt("Missing", 9), 9u);

    ASSERT_TRUE(with.WriteInt("UpdatesAvailable", 3));
    ASSERT_TRUE(with.WriteString("UpdatesEnable", "False"));
    EXPECT_EQ(with.ReadInt("UpdatesAvailable", 0), 3u);
    EXPECT_EQ(with.ReadString("UpdatesEnable"), "False");
}

TEST(ProfileCopy, CopyKeyWritesAnAbsentKeyAsEmpty)
{
    TempDir dir;
    WriteFile(dir / "src.ini", "[Config]\nInstall=abc\n");
    ASSERT_TRUE(CopyKey(dir / "dst.ini", dir / "src.ini", "Config", "Install"));
    ASSERT_TRUE(CopyKey(dir / "dst.ini", dir / "src.ini", "Config", "LastCheckTime"));
    std::string fallback = "7";
    ASSERT_TRUE(CopyKey(dir / "dst.ini", dir / "src.ini", "Config", "Other", &fallback));
    // The absent key with no fallback is written with an empty value, and the fallback pointer
    // supplies "7" for Other; the file CopyKey creates uses CRLF endings.
    EXPECT_EQ(ReadFile(dir / "dst.ini"), "[Config]\r\nInstall=abc\r\nLastCheckTime=\r\nOther=7\r\n");
}

TEST(ProfileCopy, CopySectionCopiesEveryKeyInOrderIntoAnExistingFile)
{
    TempDir dir;
    WriteFile(dir / "src.ini", "[App]\nVersion=1\nName=Tool\nRPL_ID=T1\n[Other]\nx=1\n");
    WriteFile(dir / "dst.ini", "[Keep]\nVersion=9\n");
    ASSERT_TRUE(CopySection(dir / "dst.ini", dir / "src.ini", "App"));
    // The existing LF file keeps its LF endings and gains a blank separator line; the App keys
    // follow in source order, and the Other section is not copied.
    EXPECT_EQ(ReadFile(dir / "dst.ini"), "[Keep]\nVersion=9\n\n[App]\nVersion=1\nName=Tool\nRPL_ID=T1\n");
    std::vector<std::string> keys;
    // The lower-case "app" still finds the "App" section, so ListKeys matches section names
    // ignoring case.
    ListKeys(dir / "dst.ini", "app", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"Version", "Name", "RPL_ID"}));
}

} // namespace
