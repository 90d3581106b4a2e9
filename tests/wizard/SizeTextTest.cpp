// The download size column: bare byte counts get a unit, anything else is kept as written.
#include "wizard/SizeText.h"
#include "catalogue/UpdateItem.h"
#include "resources/Language.h"
#include "resources/StringTable.h"
#include "tests/wizard/WizardFixture.h"

#include <gtest/gtest.h>

namespace {

using ft::Language;

// Each test here switches the current language, which is shared state. m_before is read when the
// fixture is built, before the test body runs, and TearDown puts it back so later tests see the
// language they started with.
class SizeTextIn : public testing::Test {
protected:
    void TearDown() override { ft::SetCurrentLanguage(m_before); }
    Language m_before = ft::CurrentLanguage();
};

// Only a bare count of bytes is converted, possibly padded with whitespace or leading zeros. Any
// other text, including a sign, comma, decimal point or unit, is returned unchanged.
TEST_F(SizeTextIn, EnglishUnitsAndRounding)
{
    ft::SetCurrentLanguage(Language::English);
    struct Case {
        const char* given;
        // Worked examples: 1076 / 1024 = 1.0508 shows 1.1 KB, while 1075 / 1024 = 1.0498 rounds to
        // 1.0 and drops the decimal. 10188 / 1024 = 9.949 shows 9.9, but 10189 / 1024 = 9.950
        // rounds to 10 and from ten on only whole units are shown. 1048064 bytes is 1023.5 KB, so
        // it moves up to MB. 18446744073709551615 is the largest unsigned 64-bit count; one more
        // no longer fits, so it is kept as written.
        const char* shown;
    } cases[] = {
        {"0", "0 bytes"},
        {"1", "1 byte"},
        {"786", "786 bytes"},
        {" 786\t", "786 bytes"},
        {"000786", "786 bytes"},
        {"1023", "1023 bytes"},
        // 1 KB is 1024 bytes, as on the download progress line.
        {"1024", "1 KB"},
        {"1075", "1 KB"}, // 1.05 rounds to 1.0, shown without the decimal
        {"1076", "1.1 KB"},
        {"1536", "1.5 KB"},
        {"10189", "10 KB"}, // 9.95 rounds up to ten: whole units from there
        {"10188", "9.9 KB"},
        {"10700", "10 KB"}, // 10.45 KB: rounded once, not to 10.5 and then to 11
        {"786432", "768 KB"},
        {"1048063", "1023 KB"},
        {"1048064", "1 MB"}, // 1023.5 KB would read "1024 KB"
        {"1258291", "1.2 MB"},
        {"1073741824", "1 GB"},
        {"5368709120", "5 GB"},
        {"1099511627776", "1 TB"},
        {"2199023255552000", "2000 TB"},
        {"18446744073709551615", "16777216 TB"},
        // Not a bare number of bytes: kept as written.
        {"", ""},
        {"   ", "   "},
        {"2 KB", "2 KB"},
        {"1.5MB", "1.5MB"},
        {"1,234", "1,234"},
        {"-5", "-5"},
        {"12 bytes", "12 bytes"},
        {"18446744073709551616", "18446744073709551616"},
        {"99999999999999999999999", "99999999999999999999999"},
    };
    // The value is quoted in the failure message so that whitespace-only cases can be seen.
    for (const Case& c : cases)
        EXPECT_EQ(ft::SizeText(c.given), c.shown) << "'" << c.given << "'";
}

// Only the word for bytes is translated; the KB and MB units and text kept as written stay the
// same.
TEST_F(SizeTextIn, JapaneseSaysBytesInItsOwnWords)
{
    ft::SetCurrentLanguage(Language::Japanese);
    EXPECT_EQ(ft::SizeText("786"), "786 バイト");
    EXPECT_EQ(ft::SizeText("1"), "1 バイト");
    EXPECT_EQ(ft::SizeText("1258291"), "1.2 MB");
    EXPECT_EQ(ft::SizeText("2 KB"), "2 KB");
}

// Same restoring of the language as SizeTextIn, on top of the wizard fixture.
class SizeColumn : public ft::test::WizardFixture {
protected:
    void TearDown() override { ft::SetCurrentLanguage(m_before); }
    Language m_before = ft::CurrentLanguage();
};

TEST_F(SizeColumn, ChooseUpdatesPageShowsSizesWithTheirUnit)
{
    ft::SetCurrentLanguage(Language::English);
    Start("6.0");
    SetConfig("RPL_URL", "http://updates.example/");
    // Three sections in one file cover a bare byte count, a count large enough for MB and a size
    // already written with its unit.
    ft::test::WriteFile(m_dir / "S.DAT",
                        "[Bare]\r\nVersion=1\r\nName=Bare\r\nSize=786\r\n"
                        "[Large]\r\nVersion=1\r\nName=Large\r\nSize=1258291\r\n"
                        "[Given]\r\nVersion=1\r\nName=Given\r\nSize=2 KB\r\n");
    for (const char* section : {"Bare", "Large", "Given"}) {
        auto item = std::make_unique<ft::CUpdateItem>();
        ASSERT_TRUE(item->LoadItem(section, m_dir / "S.DAT"));
        m_wizard->m_foundUpdates.push_back(std::move(item));
    }
    // Jumps straight to page 4 with the loaded updates, without going through the earlier pages.
    m_wizard->m_nPage = 4;
    m_wizard->ShowCurrent();
    const std::string page = ft::test::ReadFile(Page("Page4.html"));
    // Each size must appear inside its own size span, converted or kept as it was written.
    for (const char* shown : {"786 bytes", "1.2 MB", "2 KB"})
        EXPECT_NE(page.find(std::string("<span class='size'>") + shown + "</span>"), std::string::npos) << shown << "\n"
                                                                                                        << page;
}

} // namespace
