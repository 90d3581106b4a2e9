/*
 * Checks that the command-line parser turns switch arguments, written with a dash or a slash in
 * any letter case, into four flags, and takes an argument naming an existing folder as the folder.
 * The parameterised test first makes real folders in a temporary directory and swaps them in for
 * the placeholder arguments. It then parses and compares every flag and the folder with the row's
 * expectation. Two further tests call switch splitting directly and parse the argc/argv form.
 */
#include "app/CommandLineInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::TempDir;

namespace {

// The default value, as used by the "none" and ignored-switch rows, means all four flags false and
// an empty folder.
struct Expect {
    bool autorun = false, config = false, embedded = false, automated = false;
    std::string folder;
};

struct LineCase {
    const char* name;
    // The loop below also maps "$DIR/" to the first folder with a slash appended, which the
    // trailing-slash row relies on.
    std::vector<std::string> args; // "$DIR" stands for an existing folder, "$DIR2" for another
    Expect expected;
};

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, Parses)
{
    TempDir dir;
    // Both folders must exist, and the first has a space in its name; creating the sub folder
    // creates its parent too.
    std::filesystem::create_directories(dir / "Tool Dir/Sub");
    const std::string d1 = dir / "Tool Dir", d2 = dir / "Tool Dir/Sub";
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a == "$DIR" ? d1 : a == "$DIR/" ? d1 + "/" : a == "$DIR2" ? d2 : a);
    CFreshtrackCommandLineInfo info;
    info.Parse(args);
    const Expect& e = GetParam().expected;
    // Only the bare placeholders are mapped here, because the trailing-slash row expects "$DIR/"
    // in and plain d1 out.
    std::string folder = e.folder == "$DIR" ? d1 : e.folder == "$DIR2" ? d2 : e.folder;
    EXPECT_EQ(info.m_bAutorun, e.autorun);
    EXPECT_EQ(info.m_bConfig, e.config);
    EXPECT_EQ(info.m_bRunEmbedded, e.embedded);
    EXPECT_EQ(info.m_bRunAutomated, e.automated);
    EXPECT_EQ(info.m_strFolder, folder);
}

// The last row shows that switches placed before and after a folder still set their flags and
// leave the folder as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        LineCase{"none", {}, {}}, LineCase{"autorun_dash", {"-autorun"}, {true, false, false, false, ""}},
        LineCase{"autorun_slash_mixed_case", {"/AutoRun"}, {true, false, false, false, ""}},
        LineCase{"config_upper", {"-CONFIG"}, {false, true, false, false, ""}},
        LineCase{"both", {"/autorun", "-Config"}, {true, true, false, false, ""}},
        LineCase{"embedding", {"-Embedding"}, {false, false, true, false, ""}},
        LineCase{"automation_any_case", {"/AUTOMATION"}, {false, false, false, true, ""}},
        LineCase{"unknown_switch_ignored", {"-verbose"}, {}},
        LineCase{"switch_name_without_switch_char_is_plain", {"autorun"}, {}},
        // Folder arguments keep their letters: this file system tells cases apart.
        LineCase{"folder_kept_as_given", {"$DIR"}, {false, false, false, false, "$DIR"}},
        LineCase{"folder_trailing_slash_dropped", {"$DIR/"}, {false, false, false, false, "$DIR"}},
        LineCase{"last_folder_wins", {"$DIR", "$DIR2"}, {false, false, false, false, "$DIR2"}},
        LineCase{"non_directory_ignored", {"$DIR", "/no/such/folder"}, {false, false, false, false, "$DIR"}},
        LineCase{"folder_with_switches", {"-autorun", "$DIR", "/config"}, {true, true, false, false, "$DIR"}}),
    ft::test::RowName());

TEST(CommandLine, SlashArgumentThatIsAFolderIsNotASwitch)
{
    // "/tmp" is an existing folder with no further slash: a folder, not the switch "tmp".
    std::string name;
    EXPECT_FALSE(SplitSwitch("/tmp", name));
    EXPECT_TRUE(SplitSwitch("/autorun", name));
    EXPECT_EQ(name, "autorun");
    // A second slash makes the argument a path, even though its last part names a switch; "-"
    // alone has no name after the switch character.
    EXPECT_FALSE(SplitSwitch("/opt/autorun", name));
    EXPECT_FALSE(SplitSwitch("-", name));
    CFreshtrackCommandLineInfo info;
    info.Parse({"/tmp"});
    EXPECT_EQ(info.m_strFolder, "/tmp");
}

TEST(CommandLine, ArgvFormSkipsTheProgramName)
{
    // The count 2 covers both entries, so the parser must skip argv[0] and read only "-autorun".
    const char* argv[] = {"freshtrack", "-autorun"};
    CFreshtrackCommandLineInfo info;
    info.Parse(2, argv);
    EXPECT_TRUE(info.m_bAutorun);
}

} // namespace
