/*
 * Compares version strings token by token. Tokens splits on '.' and ','. TokenClass marks each
 * token as holding digits (1), letters (2) or both (3), and CompareToken picks a numeric, text or
 * mixed comparison from those classes. IsNotOlderThan walks the tokens both strings have and
 * decides at the first difference. Numbers are compared as digit strings, so numbers of any length
 * compare exactly.
 */
#include "catalogue/VersionString.h"

namespace ft {

namespace {

bool IsAsciiAlpha(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

unsigned char LowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int Sign(long long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The leading decimal number of a token (blanks, optional sign, digits; 0 when none), kept as
// its digits so that numbers of any length compare exactly.
struct Number {
    bool negative = false;
    std::string_view digits; // without leading zeros; empty for 0
};

Number LeadingNumber(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    std::size_t start = i;
    while (i < t.size() && IsAsciiDigit(static_cast<unsigned char>(t[i])))
        ++i;
    std::string_view digits = t.substr(start, i - start);
    while (!digits.empty() && digits.front() == '0')
        digits.remove_prefix(1);
    // "-0" and "-" count as not negative, so they equal 0.
    return {negative && !digits.empty(), digits};
}

int CompareNumbers(std::string_view a, std::string_view b)
{
    Number x = LeadingNumber(a), y = LeadingNumber(b);
    if (x.negative != y.negative)
        return x.negative ? -1 : 1;
    // With leading zeros gone, the longer digit string is the larger number: "100" against "99"
    // gives 1 without any conversion.
    int magnitude = x.digits.size() != y.digits.size() ? (x.digits.size() < y.digits.size() ? -1 : 1)
                                                       : Sign(x.digits.compare(y.digits));
    // Among negatives the larger magnitude is the smaller number.
    return x.negative ? -magnitude : magnitude;
}

int CompareText(std::string_view a, std::string_view b)
{
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Returns the raw byte difference rather than -1 or 1; callers only test its sign.
        int d = LowerAscii(static_cast<unsigned char>(a[i])) - LowerAscii(static_cast<unsigned char>(b[i]));
        if (d != 0)
            return d;
    }
    // When one text is the start of the other, the shorter one sorts first.
    return Sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

} // namespace

CVersionString::~CVersionString() = default;

int CVersionString::TokenClass(std::string_view token)
{
    int cls = 0;
    for (unsigned char c : token)
        cls |= IsAsciiAlpha(c) ? 2 : IsAsciiDigit(c) ? 1 : 0;
    return cls;
}

std::vector<std::string_view> CVersionString::Tokens(std::string_view version)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= version.size(); ++i) {
        if (i == version.size() || version[i] == '.' || version[i] == ',') {
            // Empty tokens are skipped, so "1..2" and "1.2" give the same tokens.
            if (i > start)
                tokens.push_back(version.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

int CVersionString::CompareToken(std::string_view a, std::string_view b)
{
    int ca = TokenClass(a), cb = TokenClass(b);
    // A token with neither letters nor digits, such as "-", equals any other token.
    if (ca == 0 || cb == 0)
        return 0;
    int m = ca & cb;
    if (m == 1)
        return CompareNumbers(a, b);
    if (m == 2)
        return CompareText(a, b);
    // Reached when the tokens share both classes or share none. A token starting with a digit is
    // compared by its leading number first: "10b" against "9a" gives 1, and "2a" against "2b" ties
    // at 2 and falls to text.
    if (IsAsciiDigit(static_cast<unsigned char>(a.front()))) {
        if (int r = CompareNumbers(a, b); r != 0)
            return r;
    }
    return CompareText(a, b);
}

bool CVersionString::IsNotOlderThan(const std::string& other) const
{
    std::vector<std::string_view> held = Tokens(m_strVersion), theirs = Tokens(other);
    std::size_t n = held.size() < theirs.size() ? held.size() : theirs.size();
    for (std::size_t i = 0; i < n; ++i) {
        int r = CompareToken(held[i], theirs[i]);
        if (r != 0)
            return r > 0;
    }
    // Only the shared tokens count, so "1.2" is not older than "1.2.1", and "1.2.1" is not older
    // than "1.2".
    return true;
}

} // namespace ft
