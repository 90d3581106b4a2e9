#include "resources/StringTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// These cases are about the Japanese table, whatever the locale the tests run in.
class JapaneseTexts : public testing::Environment {
public:
    void SetUp() override { ft::SetCurrentLanguage(ft::Language::Japanese); }
};
[[maybe_unused]] testing::Environment* const kJapaneseTexts = testing::AddGlobalTestEnvironment(new JapaneseTexts);

// Ids in the resource range that carry no text.
const std::set<unsigned> kUnusedIds = {101, 117, 120, 123, 133, 136, 153, 168};

bool IsValidUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned cp = 0;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        const unsigned minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// The printf conversions of a template, in order ("%%" included, positions kept).
std::vector<std::string> Conversions(const std::string& s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            continue;
        }
        std::size_t j = i + 1;
        while (j < s.size() && std::string("0123456789.-+# hl$").find(s[j]) != std::string::npos) {
            ++j;
        }
        if (j < s.size()) {
            out.push_back(s.substr(i, j - i + 1));
        }
        i = j;
    }
    return out;
}

TEST(StringTable, ExactTexts)
{
    struct Case {
        unsigned id;
        const char* text;
    };
    const Case cases[] = {
        {104, "次へ(&N) >"},
        {108, "Veltrax Freshtrack"},
        {112, "</div>\n<div class='buttoninfo'>%s</div>\n</body>\n</html>"},
        {113, "<p>本ウィザードは、ヴェルトラックス製品のバージョンアップを確実に行えるようガイドします。</p>\n "},
        {127, " "},
        {140, "\n </tr></table></td></tr></table></p>"},
        {160, "Unknown"},
        {165, "Veltrax %s\nVersion: %s\n\n%s"},
        {166, "ダウンロード元が正しくありません。\nローカルまたはネットワークパスが見つかりません。"},
        {170,
         "ファイル転送が失敗しました。再度アップデートを行ってください。\n\n"
         "CRC チェックサムエラー - expected 0x%08lX, read 0x%08lX"},
        {172, "全ｱﾌﾟﾘｹｰｼｮﾝ表示(&S)"},
        {173, "全選択（&A)"},
        {175, "Japanese"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ft::LoadString(c.id), c.text) << "id " << c.id;
    }
}

TEST(StringTable, CharacterWidthsOfButtonLabels)
{
    // Half-width katakana (U+FF71 ...) in the Show All label.
    EXPECT_EQ(ft::LoadString(172).substr(0, 6), "\xE5\x85\xA8\xEF\xBD\xB1");
    // Full-width opening and half-width closing parenthesis in Select All.
    const std::string selectAll = ft::LoadString(173);
    EXPECT_NE(selectAll.find("\xEF\xBC\x88&A)"), std::string::npos) << selectAll;
    // Plain ASCII parentheses in Select Nothing.
    EXPECT_NE(ft::LoadString(174).find("(&C)"), std::string::npos);
}

TEST(StringTable, StyleSheetIsTwentyCrLfRules)
{
    const std::string css = ft::LoadString(162);
    ASSERT_FALSE(css.empty());
    EXPECT_EQ(css.rfind("body,h1,td,th{background-color:white;", 0), 0u);
    const std::string last = "div.main{top:0px;left:173px;}\r\n";
    ASSERT_GE(css.size(), last.size());
    EXPECT_EQ(css.substr(css.size() - last.size()), last);

    std::size_t crlf = 0;
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css[i] == '\r') {
            ASSERT_LT(i + 1, css.size());
            EXPECT_EQ(css[i + 1], '\n') << "bare CR at " << i;
            ++crlf;
            ++i;
        } else {
            EXPECT_NE(css[i], '\n') << "bare LF at " << i;
            EXPECT_NE(css[i], '\0') << "NUL at " << i;
        }
    }
    EXPECT_EQ(crlf, 20u);
    EXPECT_NE(css.find("\r\ntd.todo{}\r\n"), std::string::npos);
    // The dark colours are one rule of their own, which the light ones come before.
    EXPECT_NE(css.find("\r\n@media (prefers-color-scheme:dark){"), std::string::npos);
}

TEST(StringTable, TemplatesKeepTheirConversions)
{
    using V = std::vector<std::string>;
    struct Case {
        unsigned id;
        V conversions;
    };
    const Case cases[] = {
        {111, V{"%s", "%s", "%s"}},
        // The row's index names the box, makes its id and the label's reference to it.
        {126, V{"%s", "%d", "%d", "%d", "%s", "%s", "%s"}},
        // Item and count, then the bar's maximum and value.
        {138, V{"%i", "%i", "%i", "%i", "%%"}},
        {143, V{"%i", "%i", "%i", "%i", "%%"}},
        {148, V{"%i", "%i", "%i", "%i", "%%"}},
        {141, V{"%i", "%i", "%%"}},
        {156, V{"%s", "%i", "%i", "%i", "%s", "%s", "%s", "%s", "%s"}},
        {158, V{"%s", "%s"}},
        {167, V{"%s"}},
        {170, V{"%08lX", "%08lX"}},
        // The first argument is both the bar's value and the width of its fill.
        {171, V{"%1$i", "%%", "%1$i", "%2$i", "%3$lu", "%4$lu", "%5$s"}},
        // Headings written in place of 141 and 146: the same bar follows them.
        {176, V{"%i", "%i", "%%"}},
        {177, V{"%i", "%i", "%%"}},
        {180, V{"%s"}},
        {181, V{"%s"}},
        {185, V{"%s"}},
        {186, V{}},
        {178, V{"%s"}},
        {179, V{}},
        // What happened to each update: the lists, their lines and the reasons.
        {187, V{"%i", "%i", "%%"}},
        {188, V{"%s"}},
        {189, V{"%s"}},
        {190, V{"%s"}},
        {191, V{"%s", "%s"}},
        {192, V{"%s", "%s", "%s"}},
        {193, V{"%s"}},
        {194, V{"%s"}},
        {195, V{}},
        {196, V{}},
        {197, V{}},
        {198, V{"%s"}},
        {199, V{"%s"}},
        {200, V{"%s"}},
        {201, V{}},
        {202, V{}},
        {203, V{"%i", "%i", "%%"}},
        {204, V{"%s"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Conversions(ft::LoadString(c.id)), c.conversions) << "id " << c.id;
    }
    // The application list head is written unformatted, so its widths keep a single percent sign.
    const std::string listHead = ft::LoadString(124);
    EXPECT_NE(listHead.find("width='100%'>"), std::string::npos);
    EXPECT_NE(listHead.find("width=100%>"), std::string::npos);
    EXPECT_EQ(listHead.find("%%"), std::string::npos);
}

TEST(StringTable, HeadingsOfFailureAndCancelOpenTheBarOfTheHeadingTheyReplace)
{
    // The pages write the same cells and bar end after either heading.
    for (const auto& [usual, other] :
         {std::pair{141u, 176u}, std::pair{146u, 177u}, std::pair{146u, 203u}, std::pair{151u, 187u}}) {
        const std::string a = ft::LoadString(usual), b = ft::LoadString(other);
        const std::size_t barA = a.find("</p>\n"), barB = b.find("</p>\n");
        ASSERT_NE(barA, std::string::npos) << usual;
        ASSERT_NE(barB, std::string::npos) << other;
        EXPECT_EQ(a.substr(barA), b.substr(barB)) << usual << " and " << other;
        EXPECT_NE(a.substr(0, barA), b.substr(0, barB)) << usual << " and " << other;
    }
}

TEST(StringTable, ChecksumMessageFormatsAsUpperCaseHex)
{
    const std::string fmt = ft::LoadString(170);
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt.c_str(), 0xDEADBEEFUL, 0x1AUL);
    ASSERT_GT(n, 0);
    const std::string text(buf, static_cast<std::size_t>(n));
    const std::string tail = "\n\nCRC チェックサムエラー - expected 0xDEADBEEF, read 0x0000001A";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(StringTable, UnusedAndOutOfRangeIdsAreEmpty)
{
    for (unsigned id : kUnusedIds) {
        EXPECT_EQ(ft::LoadString(id), "") << "id " << id;
    }
    for (unsigned id : {0u, 1u, 99u, 205u, 239u, 10000u, UINT_MAX}) {
        EXPECT_EQ(ft::LoadString(id), "") << "id " << id;
    }
}

TEST(StringTable, EveryOtherIdInRangeHasValidUtf8Text)
{
    for (unsigned id = 100; id <= 204; ++id) {
        if (kUnusedIds.count(id) != 0) {
            continue;
        }
        const std::string text = ft::LoadString(id);
        EXPECT_FALSE(text.empty()) << "id " << id;
        EXPECT_TRUE(IsValidUtf8(text)) << "id " << id;
        EXPECT_EQ(text.find('\0'), std::string::npos) << "id " << id;
    }
}

} // namespace
