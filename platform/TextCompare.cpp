#include "platform/TextCompare.h"

#include "platform/TextCodec.h"

namespace ft {

namespace {

// Decodes the code point at `i` (valid UTF-8 assumed) and advances `i`.
char32_t NextCodePoint(std::string_view s, std::size_t& i)
{
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80)
        return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

char32_t Fold(char32_t cp)
{
    if (cp >= U'A' && cp <= U'Z')
        return cp + (U'a' - U'A');
    // Full-width Latin capitals, which the double-byte code page also treats as letters.
    if (cp >= 0xFF21 && cp <= 0xFF3A)
        return cp + 0x20;
    return cp;
}

} // namespace

bool EqualsIgnoreCaseMb(std::string_view a, std::string_view b)
{
    if (!IsValidUtf8(a) || !IsValidUtf8(b))
        return a == b;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (Fold(NextCodePoint(a, i)) != Fold(NextCodePoint(b, j)))
            return false;
    return i == a.size() && j == b.size();
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace ft
