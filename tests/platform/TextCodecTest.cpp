#include "platform/TextCodec.h"

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

using namespace ft;

namespace {

struct RoundTrip {
    const char* name;
    std::string utf8;
    std::string cp932;
};

class Cp932RoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(Cp932RoundTrip, EncodesToKnownBytesAndBack)
{
    const RoundTrip& c = GetParam();
    std::string encoded;
    ASSERT_TRUE(Utf8ToCp932(c.utf8, encoded));
    EXPECT_EQ(encoded, c.cp932);
    std::string decoded;
    EXPECT_TRUE(Cp932ToUtf8(c.cp932, decoded));
    EXPECT_EQ(decoded, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Cp932RoundTrip,
    testing::Values(RoundTrip{"ascii", "RPL_URL=http://x/", "RPL_URL=http://x/"},
                    RoundTrip{"kanji_kana", "新しいアップデートがあります",
                              "\x90\x56\x82\xb5\x82\xa2\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67"
                              "\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7"},
                    // Half-width katakana are single bytes 0xA1..0xDF.
                    RoundTrip{"halfwidth_katakana", "全ｱﾌﾟﾘｹｰｼｮﾝ表示",
                              "\x91\x53\xb1\xcc\xdf\xd8\xb9\xb0\xbc\xae\xdd\x95\x5c\x8e\xa6"},
                    // 0x5C is a backslash in this code page, also as a trail byte ("表" = 95 5C).
                    RoundTrip{"backslash_and_trail_5c", "C:\\表\\", "C:\\\x95\x5c\\"},
                    RoundTrip{"fullwidth_paren", "全選択（&A)", "\x91\x53\x91\x49\x91\xf0\x81\x69&A)"}),
    ft::test::RowName());

TEST(Cp932Decode, InvalidBytesBecomeReplacementAndTheRestSurvives)
{
    // A lone trail-less lead byte, an unassigned lead byte, then valid text after each.
    std::string bytes = std::string("ab\x81") + "\x20" + "cd" + "\xFD" + "\x82\xa0";
    std::string out;
    EXPECT_FALSE(Cp932ToUtf8(bytes, out));
    EXPECT_NE(out.find("ab"), std::string::npos);
    EXPECT_NE(out.find("cd"), std::string::npos);
    EXPECT_NE(out.find("あ"), std::string::npos);
    EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(out));
}

struct Refused {
    const char* name;
    std::string utf8;
};

class Cp932Refusal : public testing::TestWithParam<Refused> {};

TEST_P(Cp932Refusal, FailsWithTheLastErrorSet)
{
    std::string out;
    SetLastSystemError(0);
    EXPECT_FALSE(Utf8ToCp932(GetParam().utf8, out));
    EXPECT_EQ(GetLastErrorRecord().code, EILSEQ);
}

INSTANTIATE_TEST_SUITE_P(Texts, Cp932Refusal,
                         testing::Values(Refused{"emoji", "emoji \xF0\x9F\x98\x80"},
                                         Refused{"no_cp932_form", "caf\xC3\xA9"}, Refused{"truncated_utf8", "bad \xC3"},
                                         // Characters the converter takes but that would read back as others.
                                         Refused{"yen_sign_reads_as_backslash", "C:\xC2\xA5tools"},
                                         Refused{"overline_reads_as_tilde", "\xE2\x80\xBE"},
                                         Refused{"cent_reads_as_fullwidth", "\xC2\xA2"},
                                         Refused{"pound_reads_as_fullwidth", "\xC2\xA3"},
                                         Refused{"not_sign_reads_as_fullwidth", "\xC2\xAC"},
                                         Refused{"em_dash_reads_as_bar", "\xE2\x80\x94"},
                                         Refused{"double_bar_reads_as_parallel", "\xE2\x80\x96"},
                                         Refused{"minus_reads_as_hyphen", "\xE2\x88\x92"},
                                         Refused{"wave_dash_reads_as_fullwidth_tilde", "\xE3\x80\x9C"},
                                         // Tag characters are dropped without a trace.
                                         Refused{"tag_character_vanishes", "\xE3\x81\x82\xF3\xA0\x80\x81"},
                                         Refused{"last_tag_character_vanishes", "\xF3\xA0\x81\xBF"}),
                         ft::test::RowName());

std::string Utf8Of(char32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Every code point: what the encoder accepts decodes to exactly the text given.
TEST(Cp932Encode, EveryAcceptedCharacterReadsBack)
{
    std::string misread;
    std::size_t accepted = 0;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string text = Utf8Of(cp);
        std::string encoded, decoded;
        if (!Utf8ToCp932(text, encoded))
            continue;
        ++accepted;
        if (!Cp932ToUtf8(encoded, decoded) || decoded != text) {
            char line[32];
            std::snprintf(line, sizeof line, " U+%04X", static_cast<unsigned>(cp));
            misread += line;
        }
    }
    EXPECT_EQ(misread, "") << "accepted but read back as something else";
    // The code page's whole repertoire is still there (ASCII, kana, JIS X 0208 and the extensions).
    EXPECT_GT(accepted, 7000u);
}

TEST(TextLimits, PrefixesNeverSplitACharacter)
{
    std::string cp932 = "a\x82\xa0\x82\xa2"; // a, あ, い
    EXPECT_EQ(Cp932PrefixLength(cp932, 1), 1u);
    EXPECT_EQ(Cp932PrefixLength(cp932, 2), 1u);
    EXPECT_EQ(Cp932PrefixLength(cp932, 3), 3u);
    EXPECT_EQ(Cp932PrefixLength(cp932, 100), 5u);
    std::string utf8 = "aあ"; // 1 + 3 bytes
    EXPECT_EQ(Utf8PrefixLength(utf8, 3), 1u);
    EXPECT_EQ(Utf8PrefixLength(utf8, 4), 4u);
}

TEST(TextLimits, Utf8Validation)
{
    EXPECT_TRUE(IsValidUtf8("plain ｱ 表"));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));     // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE3\x81"));     // truncated
}

} // namespace
