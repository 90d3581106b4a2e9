/*
 * Tests how CollectUpdates builds the list of offered items when an information file repeats a
 * section name, and how CountAvailableUpdates totals a registration list that names one
 * application twice. Each test writes its files under a temporary directory, and environment
 * variables point the application's common and user folders there before SetUp creates the
 * application. FileInPlace reports an already written file as fetched, so CollectUpdates reads it
 * without any transfer or folder configuration. The parameterised test takes one DuplicateCase row
 * at a time and compares the resulting sections, counts, verdicts and first item name with the
 * row.
 */
#include "catalogue/ProductFile.h"
#include "catalogue/Retrieval.h"
#include "catalogue/UpdateInfoFile.h"
#include "config/FreshtrackApp.h"
#include "platform/TextCodec.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// Gives the CP932 bytes of UTF-8 test text, so the files hold double-byte names in that encoding.
// A failed conversion fails the test, but the function still returns whatever was written to out.
std::string Cp932(const std::string& utf8)
{
    std::string out;
    EXPECT_TRUE(Utf8ToCp932(utf8, out)) << utf8;
    return out;
}

// An information file that is already where it is read: the source of a folder, without the
// folder's configuration.
class FileInPlace : public CUpdateInfoFile {
public:
    FileInPlace(const CFreshtrackApp& app, std::string rplId, std::string path)
        : CUpdateInfoFile(app.Folders(), std::move(rplId))
    {
        m_path = std::move(path);
    }
    // No transfer takes place: the base class's read path is set to the given file and the item is
    // marked fetched, so collection reads the file directly. errorText is cleared because success
    // leaves no message.
    bool Fetch(std::string& errorText) override
    {
        errorText.clear();
        m_strPath = m_path;
        m_bFetched = true;
        return true;
    }
    bool IsCurrent() override { return false; }

private:
    std::string m_path;
};

class Collection : public testing::Test {
protected:
    void SetUp() override
    {
        m_app = std::make_unique<CFreshtrackApp>();
        m_app->InitAppState();
    }
    TempDir m_dir;
    // These members are constructed with the fixture, before SetUp runs. The application therefore
    // finds its common and user data folders inside m_dir, and FRESHTRACK_WINVER holds a fixed
    // value.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_winver{"FRESHTRACK_WINVER", "5.1"};
    std::unique_ptr<CFreshtrackApp> m_app;
};

// One row of the parameterised test: the information file's text and the expected outcome.
// mandatory is the value CollectUpdates must write. verdicts is the expected number of
// SectionVerdict entries. firstName is the Name of the first listed item, and it is empty when the
// list is empty.
struct DuplicateCase {
    const char* name;
    std::string info;
    std::vector<std::string> items; // sections of the offered items, in list order
    std::uint32_t mandatory;
    std::size_t verdicts;
    const char* firstName; // Name of the first item
};

class RepeatedSections : public Collection, public testing::WithParamInterface<DuplicateCase> {};

TEST_P(RepeatedSections, ANameIsOneItemWithTheFirstSectionsValues)
{
    const DuplicateCase& c = GetParam();
    // The product file has sections Studio, ア and ヂ, each with a Version, so information sections
    // with those names can become items. It is written in CP932, like the double-byte row.
    WriteFile(m_dir / "app/FRM.DAT",
              Cp932("[Studio]\r\nVersion=1.0\r\nMaindir=/opt/studio\r\n"
                    "[ア]\r\nVersion=1\r\n[ヂ]\r\nVersion=1\r\n"));
    WriteFile(m_dir / "site/STUDIO.DAT", c.info);
    FileInPlace info(*m_app, "STUDIO", m_dir / "site/STUDIO.DAT");
    CProductFile products(CProductFile::PathFor(m_dir / "app"));
    UpdateItemList list;
    // The value starts at 99 so the test shows that CollectUpdates overwrites it. For example,
    // repeated_header has Default=2 in two Studio sections but expects 1, because the name counts
    // once.
    std::uint32_t mandatory = 99;
    std::string message;
    std::vector<SectionVerdict> verdicts;
    const std::uint32_t count = CollectUpdates(info, products, &list, &mandatory, &message, &verdicts);

    std::vector<std::string> sections;
    for (const auto& item : list)
        sections.push_back(item->GetSection());
    EXPECT_EQ(sections, c.items);
    EXPECT_EQ(count, c.items.size()) << "counted once per name";
    EXPECT_EQ(mandatory, c.mandatory);
    EXPECT_EQ(verdicts.size(), c.verdicts) << "one verdict per name";
    if (!list.empty()) {
        EXPECT_EQ(list.front()->GetName(), c.firstName);
        EXPECT_EQ(list.front()->GetRplId(), "STUDIO") << "texts about the item name its information file";
    }
}

// In order_of_first_sections, the first section of each name comes in the order Studio|SP1, then
// Studio. The list holds them reversed, so firstName is "plain". The later studio|sp1 and
// Studio|SP1 sections add nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, RepeatedSections,
    testing::Values(
        DuplicateCase{"repeated_header",
                      "[Studio]\r\nVersion=2\r\nName=first\r\nDefault=2\r\n[Studio]\r\nVersion=3\r\nName=second\r\n"
                      "[Studio]\r\nVersion=4\r\nName=third\r\nDefault=2\r\n",
                      {"Studio"},
                      1,
                      1,
                      "first"},
        // Names match without regard to ASCII case and surrounding blanks, as lookups do.
        DuplicateCase{"spelt_differently",
                      "[Studio]\r\nVersion=2\r\nName=first\r\n[STUDIO]\r\nVersion=3\r\n [ studio ] \r\nVersion=4\r\n",
                      {"Studio"},
                      0,
                      1,
                      "first"},
        // The first section of the name is the one read: without a Version there is no item.
        DuplicateCase{"first_without_version",
                      "[Studio]\r\nName=first\r\n[Studio]\r\nVersion=2\r\nName=second\r\n",
                      {},
                      0,
                      1,
                      ""},
        // Last first section first, as without repetitions.
        DuplicateCase{"order_of_first_sections",
                      "[Studio|SP1]\r\nVersion=1.0\r\nName=sp\r\n[Studio]\r\nVersion=2\r\nName=plain\r\n"
                      "[studio|sp1]\r\nVersion=1.0\r\n[Studio|SP1]\r\nVersion=1.0\r\n",
                      {"Studio", "Studio|SP1"},
                      0,
                      2,
                      "plain"},
        // Double-byte characters are compared exactly: these two differ only in a trail byte's case.
        DuplicateCase{"double_byte_names_apart",
                      Cp932("[ア]\r\nVersion=2\r\nName=a\r\n[ヂ]\r\nVersion=2\r\nName=di\r\n[ア]\r\nVersion=3\r\n"),
                      {"ヂ", "ア"},
                      0,
                      2,
                      "di"}),
    ft::test::RowName());

// FRC.DAT lists "one" twice. The expected 5 available is 3 from the first "one" entry plus 2 from
// "two", and mandatory is 1 from the first "one" entry. The repeated entry's 5 and 5 are not
// added.
TEST_F(Collection, ARegistrationListedTwiceIsCountedOnce)
{
    const std::string one = m_dir / "apps/one", two = m_dir / "apps/two";
    WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
              "[" + one
                  + "]\r\nVersion=1\r\nRPL_ID=ONE\r\nUpdatesAvailable=3\r\nMandatoryUpdates=1\r\n"
                    "["
                  + two
                  + "]\r\nVersion=1\r\nRPL_ID=TWO\r\nUpdatesAvailable=2\r\n"
                    "["
                  + one + "]\r\nVersion=1\r\nRPL_ID=ONE\r\nUpdatesAvailable=5\r\nMandatoryUpdates=5\r\n");
    m_app->GetAppList(true);
    std::uint32_t available = 0, mandatory = 0;
    EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), nullptr, &available, &mandatory), 5u);
    EXPECT_EQ(available, 5u);
    EXPECT_EQ(mandatory, 1u);
}

} // namespace
