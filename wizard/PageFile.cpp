#include "wizard/PageFile.h"

#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

namespace ft {

namespace {

// Length of the UTF-8 character starting at `c`.
std::size_t CharLength(unsigned char c)
{
    return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

} // namespace

std::string EncodePageText(const std::string& utf8Text)
{
    std::string crlf;
    crlf.reserve(utf8Text.size() + utf8Text.size() / 16);
    for (char c : utf8Text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::string out;
    if (Utf8ToCp932(crlf, out))
        return out;
    // Some character has no CP932 form: convert character by character.
    out.clear();
    for (std::size_t i = 0; i < crlf.size();) {
        std::size_t n = CharLength(static_cast<unsigned char>(crlf[i]));
        std::string piece;
        out += Utf8ToCp932(crlf.substr(i, n), piece) ? piece : std::string("?");
        i += n;
    }
    return out;
}

bool WritePageFile(const std::string& path, const std::string& utf8Text)
{
    // Replaced whole: the browser may be reading the previous version right now.
    return ReplaceFileAtomically(path, EncodePageText(utf8Text), nullptr, false);
}

} // namespace ft
