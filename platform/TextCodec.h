#pragma once
#include <string>
#include <string_view>

namespace ft {

// Files and pages are stored in CP932; text inside the program is UTF-8.

// Decodes CP932 bytes to UTF-8. Bytes that are not valid CP932 become U+FFFD, so a damaged
// file can still be shown; returns false when that happened.
bool Cp932ToUtf8(std::string_view cp932, std::string& utf8);
std::string Cp932ToUtf8(std::string_view cp932);

// Encodes UTF-8 to CP932. Returns false (with the thread's last error EILSEQ, and `cp932`
// unspecified) when the text is not valid UTF-8 or would not decode back to the same text: a
// character CP932 has no bytes for, or one the conversion would replace or drop.
bool Utf8ToCp932(std::string_view utf8, std::string& cp932);

// True when `b` starts a double-byte CP932 character.
inline bool IsCp932LeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool IsAscii(std::string_view s);
bool IsValidUtf8(std::string_view s);

// Longest prefix of CP932 text not longer than `maxBytes` that does not split a double-byte
// character.
std::size_t Cp932PrefixLength(std::string_view cp932, std::size_t maxBytes);

// Longest prefix of UTF-8 text not longer than `maxBytes` that does not split a character.
std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t maxBytes);

} // namespace ft
