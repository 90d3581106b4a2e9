/*
 * Renders wizard pages in English and checks each one twice. First it compares the page with a
 * stored expected page, with the run's common folder masked. Then it searches for key English
 * phrases and checks that no byte of 0x80 or more is left. The fixture saves the language in SetUp
 * and restores it in TearDown, so the switch does not reach other tests. Each test starts the
 * wizard, sets configuration, moves to a page and reads the HTML the wizard wrote.
 */
#include "catalogue/UpdateItem.h"
#include "platform/TextCodec.h"
#include "resources/Language.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "tests/wizard/WizardFixture.h"
#include "wizard/PageFile.h"

#include <filesystem>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

// The wizard with the process's language switched to English for the test.
class EnglishPages : public ft::test::WizardFixture {
protected:
    void SetUp() override
    {
        m_before = CurrentLanguage();
        SetCurrentLanguage(Language::English);
    }
    void TearDown() override { SetCurrentLanguage(m_before); }

    // The page as written, the test's own common folder named "@COMMON@", against the page
    // kept in tests/wizard/expected (written out once and read by eye): a text that changes,
    // or a page put together differently, shows here whatever the formatting functions say.
    void ExpectPageFile(const std::string& page, const char* name) const
    {
        // The common folder is a temporary path that differs per run; replacing every occurrence
        // with a fixed marker makes the page comparable with the stored one.
        std::string shown = page;
        const std::string common = m_app->GetCommonDir();
        for (std::size_t at; (at = shown.find(common)) != std::string::npos;)
            shown.replace(at, common.size(), "@COMMON@");
        const std::string path = std::string(FT_SOURCE_DIR) + "/tests/wizard/expected/" + name;
        // ASSERT ends the check here when the expected page is absent, so the failure names the
        // path instead of reporting a mismatch.
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(shown, ReadFile(path)) << path;
    }

    // Only a placeholder; SetUp overwrites it with the language in force before the test.
    Language m_before = Language::Japanese;
};

// Any byte of 0x80 or more is text outside ASCII, which an English page must not contain.
bool HasNonAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

TEST_F(EnglishPages, WelcomeIsWrittenFromTheEnglishTexts)
{
    Start("6.0");
    // With a web site configured the welcome page also shows its note, so the stored page covers
    // its longest form.
    SetConfig("RPL_URL", "http://updates.example/tools/");
    m_wizard->ShowCurrent();
    const std::string page = ReadFile(Page("Page1.html"));
    ExpectPageFile(page, "en-Page1.html");
    EXPECT_NE(page.find("<h1 id=pagetitle>Welcome to the Freshtrack Wizard</h1>"), std::string::npos) << page;
    // Next&gt; shows that the button label is HTML-escaped where the page quotes it.
    EXPECT_NE(page.find("click <b>Next&gt;</b>"), std::string::npos) << page;
    EXPECT_FALSE(HasNonAscii(page)) << page;
}

TEST_F(EnglishPages, CompletionWithoutRegistrationIsEnglish)
{
    Start("5.1");
    // With a local update folder Next goes to page 7, the completion page, as the assert requires;
    // with nothing registered it shows the no-applications text.
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", "/srv/updates/");
    ASSERT_TRUE(m_wizard->Next(nullptr));
    ASSERT_EQ(m_wizard->m_nPage, 7);
    m_wizard->ShowCurrent();
    // The completion page is read from the common folder, not from the page folder that pages 1
    // and 4 use.
    const std::string page = ReadFile(Common("Page7.html"));
    ExpectPageFile(page, "en-Page7.html");
    EXPECT_NE(page.find("<p>No applications are registered.<p>"), std::string::npos) << page;
    EXPECT_FALSE(HasNonAscii(page)) << page;
}

TEST_F(EnglishPages, UpdateChoiceTakesTheEnglishDescriptionAndReadme)
{
    Start("6.0");
    SetConfig("RPL_URL", "http://updates.example/");
    // Item Both has English and Japanese descriptions and readmes; OnlyJapanese has just a
    // Japanese readme, so the page must not fall back to it.
    WriteFile(m_dir / "T.DAT",
              "[Both]\r\nVersion=1\r\nName=Both\r\nSize=2 KB\r\nDesc=In English\r\n"
              "DescJapanese=\x93\xfa\x96\x7b\x8c\xea\r\n"
              "ReadmeUrlEnglish=http://e/\r\nReadmeUrlJapanese=http://j/\r\n"
              "[OnlyJapanese]\r\nVersion=1\r\nName=OnlyJapanese\r\nReadmeUrlJapanese=http://j/\r\n");
    for (const char* s : {"Both", "OnlyJapanese"}) {
        auto item = std::make_unique<CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(s, m_dir / "T.DAT"));
        item->SetInstallFolder("/opt/one");
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    // Setting the page number directly skips the steps before page 4, so it shows exactly the two
    // items pushed above.
    m_wizard->m_nPage = 4;
    m_wizard->ShowCurrent();
    const std::string page = ReadFile(Page("Page4.html"));
    EXPECT_NE(page.find("In English"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href='http://e/'>Details&#8230;</a>"), std::string::npos) << page;
    // No Japanese readme address may appear, not even for OnlyJapanese, where it is the only one.
    EXPECT_EQ(page.find("http://j/"), std::string::npos) << page;
    EXPECT_NE(page.find("Download size: <span class='size'>2 KB</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1 id=pagetitle>Choose Updates</h1>"), std::string::npos) << page;
    EXPECT_FALSE(HasNonAscii(page)) << page;
}

} // namespace
