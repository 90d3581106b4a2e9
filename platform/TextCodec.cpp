#include "platform/TextCodec.h"

#include "platform/LastError.h"

#include <cerrno>
#include <iconv.h>

namespace ft {

namespace {

// One converter per thread and direction: iconv descriptors carry state and are not
// thread-safe, and opening one per call would dominate the cost of short texts.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

Converter& ToUtf8()
{
    thread_local Converter conv("UTF-8", "CP932");
    return conv;
}

Converter& FromUtf8()
{
    thread_local Converter conv("CP932", "UTF-8");
    return conv;
}

// Converts as far as possible; returns the number of input bytes consumed and whether the
// stop was caused by an invalid or unconvertible sequence.
bool ConvertChunk(iconv_t cd, const char*& in, std::size_t& inLeft, std::string& out)
{
    char buffer[1024];
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t rc = iconv(cd, const_cast<char**>(&in), &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

} // namespace

bool IsAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

bool Cp932ToUtf8(std::string_view cp932, std::string& utf8)
{
    utf8.clear();
    if (IsAscii(cp932)) {
        utf8.assign(cp932);
        return true;
    }
    Converter& conv = ToUtf8();
    const char* in = cp932.data();
    std::size_t inLeft = cp932.size();
    bool clean = true;
    if (!conv.ok()) {
        // Without a converter keep ASCII and mark the rest as undecodable.
        for (unsigned char c : cp932)
            utf8 += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
        return false;
    }
    while (inLeft > 0) {
        if (ConvertChunk(conv.handle(), in, inLeft, utf8))
            break;
        // Skip one bad byte, or a whole bad double-byte pair, and go on with the rest.
        clean = false;
        std::size_t skip = 1;
        if (IsCp932LeadByte(static_cast<unsigned char>(*in)) && inLeft >= 2
            && static_cast<unsigned char>(in[1]) >= 0x40)
            skip = 2;
        utf8 += "\xEF\xBF\xBD";
        in += skip;
        inLeft -= skip;
    }
    return clean;
}

std::string Cp932ToUtf8(std::string_view cp932)
{
    std::string out;
    Cp932ToUtf8(cp932, out);
    return out;
}

bool Utf8ToCp932(std::string_view utf8, std::string& cp932)
{
    cp932.clear();
    if (IsAscii(utf8)) {
        cp932.assign(utf8);
        return true;
    }
    Converter& conv = FromUtf8();
    const char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    // The converter maps some characters onto others (U+00A5 onto the backslash, U+2016 onto
    // the bytes of U+2225) and drops some (the tag characters): such text would not read back
    // as written, so it is refused like text the code page has no bytes for.
    std::string decoded;
    if (!conv.ok() || !ConvertChunk(conv.handle(), in, inLeft, cp932) || !Cp932ToUtf8(cp932, decoded)
        || decoded != utf8) {
        SetLastSystemError(EILSEQ);
        return false;
    }
    return true;
}

bool IsValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::size_t Cp932PrefixLength(std::string_view cp932, std::size_t maxBytes)
{
    std::size_t i = 0;
    while (i < cp932.size()) {
        std::size_t len = IsCp932LeadByte(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size() ? 2 : 1;
        if (i + len > maxBytes)
            break;
        i += len;
    }
    return i;
}

std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8.size();
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace ft
