#include "platform/TextCodec.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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
                    RoundTrip{"halfwidth_katakana", "全ｱﾌﾟﾘｹｰｼｮﾝ表示", "\x91\x53\xb1\xcc\xdf\xd8\xb9\xb0\xbc\xae\xdd\x95\x5c\x8e\xa6"},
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

TEST(Cp932Encode, RefusesWhatTheCodePageCannotHold)
{
    std::string out;
    EXPECT_FALSE(Utf8ToCp932("emoji \xF0\x9F\x98\x80", out));
    EXPECT_FALSE(Utf8ToCp932("caf\xC3\xA9", out)); // é has no CP932 form
    EXPECT_FALSE(Utf8ToCp932("bad \xC3", out));    // truncated UTF-8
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
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));         // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE3\x81"));         // truncated
}

} // namespace
