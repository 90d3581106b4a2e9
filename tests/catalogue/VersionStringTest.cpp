/*
 * Tests of CVersionString, which compares version strings token by token. Tokens splits a string
 * at dots and commas and drops empty pieces. TokenClass sorts a token into numeric, alphabetic,
 * mixed or none. CompareToken orders two tokens by the rule their classes select, and
 * IsNotOlderThan walks two token lists with it.
 */
#include "catalogue/VersionString.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;

namespace {

struct TokenCase {
    const char* name;
    const char* a;
    const char* b;
    int sign; // expected sign of CompareToken(a, b)
};

int SignOf(int v)
{
    // Reduces a comparison to -1, 0 or 1, since only the sign of CompareToken is checked.
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

class CompareTokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(CompareTokenTable, OrdersTokens)
{
    const TokenCase& c = GetParam();
    EXPECT_EQ(SignOf(CVersionString::CompareToken(c.a, c.b)), c.sign);
}

// Digit tokens compare by value at any length, so "18446744073709551616" sits below the number
// after it although neither fits in 64 bits. The first token's class picks the rule: "3" against
// "b" compares as numbers and "b" against "3" as text. Both give 1, so swapping the arguments need
// not flip the sign. A token with no class, such as a lone sign or non-ASCII bytes, compares equal
// to anything.
INSTANTIATE_TEST_SUITE_P(
    Rules, CompareTokenTable,
    testing::Values(TokenCase{"digits_numeric_not_text", "9", "10", -1}, TokenCase{"digits_newer", "10", "9", 1},
                    TokenCase{"leading_zeros_equal", "00", "0", 0}, TokenCase{"leading_zeros_value", "007", "7", 0},
                    TokenCase{"beyond_32_bits", "4294967296", "4294967295", 1},
                    TokenCase{"beyond_64_bits", "18446744073709551616", "18446744073709551617", -1},
                    TokenCase{"long_number_vs_short", "99999999999", "100", 1},
                    TokenCase{"digits_with_signs", "1-2", "1-3", 0}, TokenCase{"negative_number", "-5", "3", -1},
                    TokenCase{"letters_text", "abc", "abd", -1}, TokenCase{"letters_ignore_case", "ABC", "abc", 0},
                    TokenCase{"letters_shorter_is_older", "ab", "abc", -1},
                    TokenCase{"mixed_letter_first_is_text", "r2", "R10", 1},
                    TokenCase{"mixed_digit_first_numeric", "2a", "10a", -1},
                    TokenCase{"mixed_equal_numbers_then_text", "2a", "2b", -1},
                    TokenCase{"mixed_equal_numbers_same_text", "3b", "03B", 1},
                    TokenCase{"digit_vs_letters_numeric", "3", "b", 1}, TokenCase{"letters_vs_digit_text", "b", "3", 1},
                    TokenCase{"lone_sign_equals_anything", "-", "5", 0},
                    TokenCase{"anything_equals_lone_sign", "beta", "~", 0},
                    TokenCase{"non_ascii_has_no_class", "\xCE\xB2", "1", 0}),
    ft::test::RowName());

struct OrderCase {
    const char* name;
    const char* held;
    const char* other;
    bool notOlder;
};

class NotOlderTable : public testing::TestWithParam<OrderCase> {};

TEST_P(NotOlderTable, ComparesTokenByToken)
{
    const OrderCase& c = GetParam();
    EXPECT_EQ(CVersionString(c.held).IsNotOlderThan(c.other), c.notOlder);
}

// Only as many tokens as the shorter list holds are compared, so "1.0" holds against "1.0.1". In
// "1.-.3" against "1.5.2" the lone hyphen compares equal to 5 rather than being dropped, which
// leaves 3 against 2 and gives true. An empty string has no tokens and so is never older.
INSTANTIATE_TEST_SUITE_P(Rules, NotOlderTable,
                         testing::Values(OrderCase{"extra_tokens_ignored", "1.0", "1.0.1", true},
                                         OrderCase{"numeric_tokens", "1.9", "1.10", false},
                                         OrderCase{"mixed_tokens_as_text", "R2", "R10", true},
                                         OrderCase{"trailing_zeros_equal", "2.00", "2.0", true},
                                         OrderCase{"trailing_zeros_equal_reverse", "2.0", "2.00", true},
                                         OrderCase{"separator_runs", "1..2", "1.2", true},
                                         OrderCase{"separators_at_ends", ".1.", "1", true},
                                         OrderCase{"comma_separates", "1,5", "1.6", false},
                                         OrderCase{"last_token_decides", "1.2.3", "1.2.4", false},
                                         OrderCase{"first_difference_decides", "2.0.0", "1.9.9", true},
                                         OrderCase{"empty_has_no_tokens", "", "1.0", true},
                                         OrderCase{"letter_suffix", "1.0a", "1.0b", false},
                                         OrderCase{"lone_hyphen_skipped", "1.-.3", "1.5.2", true},
                                         OrderCase{"beyond_32_bits_newer", "5.4294967296", "5.4294967295", true},
                                         OrderCase{"beyond_32_bits_older", "5.4294967295", "5.4294967296", false}),
                         ft::test::RowName());

TEST(VersionTokens, CutAtDotsAndCommasWithoutEmptyTokens)
{
    EXPECT_EQ(CVersionString::Tokens("..1,,2.a.."), (std::vector<std::string_view>{"1", "2", "a"}));
    EXPECT_TRUE(CVersionString::Tokens(".,.").empty());
    // TokenClass returns 1 for digits only, 2 for letters only, 3 for both, and 0 for neither.
    EXPECT_EQ(CVersionString::TokenClass("12"), 1);
    EXPECT_EQ(CVersionString::TokenClass("ab"), 2);
    EXPECT_EQ(CVersionString::TokenClass("a1"), 3);
    EXPECT_EQ(CVersionString::TokenClass("-_"), 0);
}

} // namespace
