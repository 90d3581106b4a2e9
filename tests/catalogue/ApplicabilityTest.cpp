/*
 * Tests how an update item is judged for one machine and one installed product. It covers the
 * operating-system class taken from a version record, letter-case comparison of multibyte text,
 * `DecideItem`'s verdicts against a product's FRM.DAT, `RemoveAlternatives` over a whole list, and
 * `RequiredAppSatisfied` over the chosen applications and the items already found. Each fixture
 * writes its product files and an information file into a `TempDir`, then loads single sections as
 * `CUpdateItem`s and hands them to the function under test.
 */
#include "catalogue/Applicability.h"
#include "catalogue/ProductFile.h"
#include "platform/TextCompare.h"
#include "resources/StringTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

TEST(OsClass, FromTheVersionRecord)
{
    // Only 4.x, 5.0, 5.1 and 6.0 map to named classes; 5.2, 6.1 and 10.0 all fall to OTHER.
    struct Row {
        std::uint32_t major, minor;
        const char* expected;
    } rows[] = {{4, 0, "Win9X_NT"}, {4, 10, "Win9X_NT"}, {4, 90, "Win9X_NT"}, {5, 0, "Win2000"}, {5, 1, "WinXP"},
                {5, 2, "OTHER"},    {6, 0, "WinVista"},  {6, 1, "OTHER"},     {10, 0, "OTHER"}};
    for (const Row& r : rows) {
        OsVersionInfo v;
        v.major = r.major;
        v.minor = r.minor;
        EXPECT_STREQ(OsClassFor(v), r.expected) << r.major << "." << r.minor;
    }
    {
        // An override of 5.1 gives WinXP, the same as the 5.1 row; an empty override gives OTHER,
        // as the check below expects.
        ScopedEnv winver("FRESHTRACK_WINVER", "5.1");
        EXPECT_EQ(GetOsClass(), "WinXP");
    }
    ScopedEnv native("FRESHTRACK_WINVER", "");
    EXPECT_EQ(GetOsClass(), "OTHER");
}

TEST(TextCompare, IgnoresLetterCaseOfWholeCharacters)
{
    EXPECT_TRUE(EqualsIgnoreCaseMb("1.0a", "1.0A"));
    // Full-width letters also fold case, one whole character at a time.
    EXPECT_TRUE(EqualsIgnoreCaseMb("Ｖｅｒ２", "ｖＥＲ２")); // full-width letters
    EXPECT_TRUE(EqualsIgnoreCaseMb("", ""));
    // Hiragana and katakana forms of the same sound stay different.
    EXPECT_FALSE(EqualsIgnoreCaseMb("あ", "ア"));
    EXPECT_FALSE(EqualsIgnoreCaseMb("abc", "ab"));
    EXPECT_FALSE(EqualsIgnoreCaseMb("Ａ", "A")) << "full-width and ASCII are different characters";
    // The literal is split because a hex escape would swallow the following 'a' as another hex
    // digit.
    EXPECT_FALSE(EqualsIgnoreCaseMb("\xFF"
                                    "a",
                                    "\xFF"
                                    "A"))
        << "invalid text compares exactly";
}

// One application whose FRM.DAT and information file exercise every branch of the decision.
class Decision : public testing::Test {
protected:
    // The product holds Core 1.9 with supplements SP1 and HOTFIX12, Docs R2 and Lang 2.0A; each
    // information-file section is aimed at one verdict.
    void SetUp() override
    {
        WriteFile(CProductFile::PathFor(m_dir / "app"),
                  "[Core]\r\nVersion=1.9\r\nSupplements=SP1,HOTFIX12\r\n"
                  "[Docs]\r\nVersion=R2\r\n"
                  "[Lang]\r\nVersion=2.0A\r\n");
        WriteFile(m_dir / "T1.DAT",
                  "[Core]\r\nVersion=1.10\r\nName=Core 1.10\r\n"
                  "[Docs]\r\nVersion=R10\r\n"
                  "[Core|SP1]\r\nVersion=1.9\r\n"
                  "[Core|HOTFIX1]\r\nVersion=1.9\r\n"
                  "[Core|SP2]\r\nVersion=1.9\r\n"
                  "[Core|SP3]\r\nVersion=2.0\r\n"
                  "[Lang|Pack]\r\nVersion=2.0a\r\n"
                  "[Lang]\r\nVersion=2.1\r\nSuppressOS=WinXP,WinVista\r\n"
                  "[Extra]\r\nVersion=1\r\nName=Extra Pack\r\n");
    }
    // Loads one section and judges it against the product file, with OTHER as the default class,
    // so `SuppressOS` only matters when a test names a class.
    ItemDecision Decide(const std::string& section, std::string* message = nullptr, const std::string& os = "OTHER")
    {
        CUpdateItem item;
        EXPECT_TRUE(item.LoadItem(section, m_dir / "T1.DAT"));
        return DecideItem(item, CProductFile(CProductFile::PathFor(m_dir / "app")), os, message);
    }
    TempDir m_dir;
};

TEST_F(Decision, EveryVerdict)
{
    // Core|SP2 is offered because SP2 is not in the installed supplement list. Core|SP3 carries
    // 2.0 while the installed Core is 1.9, which gives SupplementOtherVersion.
    const std::pair<const char*, ItemVerdict> rows[] = {
        {"Core", ItemVerdict::Offered},  // 1.9 is older than 1.10
        {"Docs", ItemVerdict::NotNewer}, // r2 is not older than r10 as text
        {"Core|SP1", ItemVerdict::SupplementInstalled},
        {"Core|HOTFIX1", ItemVerdict::SupplementInstalled}, // a prefix of HOTFIX12
        {"Core|SP2", ItemVerdict::Offered},
        {"Core|SP3", ItemVerdict::SupplementOtherVersion},
        {"Lang|Pack", ItemVerdict::Offered}, // 2.0a equals 2.0A
        {"Lang", ItemVerdict::Offered},      // not suppressed on OTHER
        {"Extra", ItemVerdict::ProductMissing},
    };
    for (const auto& [section, verdict] : rows)
        EXPECT_EQ(Decide(section).verdict, verdict) << section;
    // `installedVersion` carries the product's version from FRM.DAT.
    EXPECT_EQ(Decide("Core").installedVersion, "1.9");
}

TEST_F(Decision, SuppressedForTheNamedClassesOnly)
{
    // Lang's `SuppressOS` lists WinXP and WinVista, so only those two classes suppress it.
    EXPECT_EQ(Decide("Lang", nullptr, "WinXP").verdict, ItemVerdict::OsSuppressed);
    EXPECT_EQ(Decide("Lang", nullptr, "WinVista").verdict, ItemVerdict::OsSuppressed);
    EXPECT_EQ(Decide("Lang", nullptr, "Win2000").verdict, ItemVerdict::Offered);
}

TEST_F(Decision, MissingProductAddsALineWithTheItemsName)
{
    // A missing product appends a `<br>` line naming the item's Name; an offered item (Core)
    // appends nothing, so the text keeps its earlier content.
    std::string message = "before";
    Decide("Extra", &message);
    Decide("Core", &message);
    EXPECT_EQ(message, "before<br> 'Extra Pack' のアップデート情報を調べることができません。");
}

// Loads `section` from the ALT.DAT file in `dir`; a missing section fails the test through
// EXPECT_TRUE.
std::unique_ptr<CUpdateItem> Item(const std::string& dir, const std::string& section)
{
    auto item = std::make_unique<CUpdateItem>();
    EXPECT_TRUE(item->LoadItem(section, dir + "ALT.DAT")) << section;
    return item;
}

std::vector<std::string> Sections(const UpdateItemList& list)
{
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item->GetSection());
    return out;
}

TEST(RemoveAlternatives, ComparesTheWholeListBeforeRemoving)
{
    TempDir dir;
    // Self names itself; Lower names core|sp1 in lower case; Orphan names a section that is not in
    // the list.
    WriteFile(dir / "ALT.DAT",
              "[Self]\r\nVersion=1\r\nAlternativeUpdater=Self\r\n"
              "[A]\r\nVersion=1\r\nAlternativeUpdater=B\r\n"
              "[B]\r\nVersion=1\r\nAlternativeUpdater=C\r\n"
              "[C]\r\nVersion=1\r\n"
              "[X]\r\nVersion=1\r\nAlternativeUpdater=Core|SP1\r\n"
              "[Y]\r\nVersion=1\r\nAlternativeUpdater=Core|SP1\r\n"
              "[Core|SP1]\r\nVersion=1\r\n"
              "[Lower]\r\nVersion=1\r\nAlternativeUpdater=core|sp1\r\n"
              "[Orphan]\r\nVersion=1\r\nAlternativeUpdater=NotInList\r\n");
    UpdateItemList list;
    // B comes first: removing it before A is compared would wrongly keep A.
    for (const char* s : {"Self", "B", "A", "C", "X", "Y", "Core|SP1", "Lower", "Orphan"})
        list.push_back(Item(dir.Path(), s));
    // The same section twice, as when two applications name it: the alternative goes once.
    list.push_back(Item(dir.Path(), "C"));
    RemoveAlternatives(&list);
    // A goes although B goes too; X and Y both go for the same named item; names compare exactly.
    EXPECT_EQ(Sections(list), (std::vector<std::string>{"C", "Core|SP1", "Lower", "Orphan", "C"}));

    // A null list and an empty list are both accepted and left as they are.
    RemoveAlternatives(nullptr);
    UpdateItemList empty;
    RemoveAlternatives(&empty);
    EXPECT_TRUE(empty.empty());
}

class RequiredApp : public testing::Test {
protected:
    void SetUp() override
    {
        // app1 has Base 2.0; app2 has Base 3.0 and Other 1.0. RequiredApp takes the form
        // product,version.
        WriteFile(CProductFile::PathFor(m_dir / "app1"), "[Base]\r\nVersion=2.0\r\n");
        WriteFile(CProductFile::PathFor(m_dir / "app2"), "[Base]\r\nVersion=3.0\r\n[Other]\r\nVersion=1.0\r\n");
        WriteFile(m_dir / "ALT.DAT",
                  "[Plain]\r\nVersion=1\r\n"
                  "[NoComma]\r\nVersion=1\r\nRequiredApp=Base\r\n"
                  "[Base15]\r\nVersion=1\r\nRequiredApp=Base,1.5\r\n"
                  "[Base25]\r\nVersion=1\r\nRequiredApp=Base,2.5\r\n"
                  "[Other10]\r\nVersion=1\r\nRequiredApp=Other,1.0\r\n"
                  "[Nowhere]\r\nVersion=1\r\nRequiredApp=Nowhere,1.0\r\n"
                  "[Base]\r\nVersion=2.6\r\n"
                  "[base]\r\nVersion=9\r\n"
                  "[Base|Old]\r\nVersion=2.4\r\n");
    }
    // Turns application names into keys under the temporary folder and loads `found` as items
    // already chosen for updating.
    bool Satisfied(const std::string& section, const std::vector<std::string>& apps,
                   const std::vector<std::string>& found = {})
    {
        UpdateItemList foundItems;
        for (const std::string& f : found)
            foundItems.push_back(Item(m_dir.Path(), f));
        std::vector<std::string> keys;
        for (const std::string& a : apps)
            keys.push_back(m_dir / a);
        return RequiredAppSatisfied(*Item(m_dir.Path(), section), keys, foundItems);
    }
    TempDir m_dir;
};

TEST_F(RequiredApp, Cases)
{
    EXPECT_TRUE(Satisfied("Plain", {"app1"}));
    // With no version after the product name, the requirement holds.
    EXPECT_TRUE(Satisfied("NoComma", {"app1"}));
    EXPECT_TRUE(Satisfied("Base25", {})) << "nothing chosen";
    // Base 2.0 in app1 meets 1.5 but not 2.5.
    EXPECT_TRUE(Satisfied("Base15", {"app1"}));
    EXPECT_FALSE(Satisfied("Base25", {"app1"}));
    // An item about to bring the required product counts, matched by exact product key.
    EXPECT_TRUE(Satisfied("Base25", {"app1"}, {"Base"}));
    EXPECT_FALSE(Satisfied("Base25", {"app1"}, {"base"}));
    EXPECT_FALSE(Satisfied("Base25", {"app1"}, {"Base|Old"}));
    // The first chosen application that has the product decides.
    EXPECT_FALSE(Satisfied("Base25", {"app1", "app2"}));
    EXPECT_TRUE(Satisfied("Base25", {"app2", "app1"}));
    EXPECT_TRUE(Satisfied("Other10", {"app1", "app2"}));
    EXPECT_TRUE(Satisfied("Nowhere", {"app1", "app2"})) << "no chosen application has the product";
    // A key with no product file is passed over, and app2's Base 3.0 then decides.
    EXPECT_TRUE(Satisfied("Base25", {"not-installed", "app2"}));
}

} // namespace
