/*
 * Shortens a path to a byte budget measured in CP932. Split turns the UTF-8 text into characters,
 * each with its encoded width. CompactPath sums those widths and keeps the tail from the last '/',
 * trimmed from its front when too wide. It then fills the remaining room with the path's start and
 * joins the two with "...".
 */
#include "wizard/PathCompaction.h"

#include "platform/TextCodec.h"

#include <vector>

namespace ft {

namespace {

struct Char {
    std::string utf8;
    std::size_t width; // bytes in CP932
};

std::vector<Char> Split(const std::string& s)
{
    std::vector<Char> chars;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::string piece = s.substr(i, n), encoded;
        // A character with no CP932 form counts as one byte, the width of the "?" that
        // EncodePageText writes for it.
        chars.push_back({piece, Utf8ToCp932(piece, encoded) ? encoded.size() : 1});
        i += n;
    }
    return chars;
}

} // namespace

std::string CompactPath(const std::string& utf8Path, std::size_t maxBytes)
{
    std::vector<Char> chars = Split(utf8Path);
    std::size_t total = 0;
    for (const Char& c : chars)
        total += c.width;
    if (total <= maxBytes)
        return utf8Path;
    const std::string ellipsis = "...";
    // With room for no more than the ellipsis, a prefix of it is returned, e.g. ".." for a budget
    // of 2.
    if (maxBytes <= ellipsis.size())
        return ellipsis.substr(0, maxBytes);

    // The last component with its separator, as much of its end as fits after "...".
    std::size_t lastSlash = chars.size();
    for (std::size_t i = chars.size(); i-- > 0;)
        if (chars[i].utf8 == "/") {
            lastSlash = i;
            break;
        }
    // Without any '/', the whole path is the tail; otherwise the tail starts at the separator
    // itself.
    std::size_t tailStart = lastSlash == chars.size() ? 0 : lastSlash;
    std::size_t tailWidth = 0;
    for (std::size_t i = tailStart; i < chars.size(); ++i)
        tailWidth += chars[i].width;
    std::size_t budget = maxBytes - ellipsis.size();
    // E.g. "ab/cdefgh/ij" at 10 bytes gives a budget of 7 and a tail "/ij" 3 wide. The head takes
    // "ab/c" and stops at "d", which would pass 7, giving "ab/c.../ij".
    while (tailWidth > budget) {
        tailWidth -= chars[tailStart].width;
        ++tailStart;
    }
    // Then as much of the start as still fits.
    std::string head;
    std::size_t headWidth = 0;
    for (std::size_t i = 0; i < tailStart && headWidth + chars[i].width + tailWidth <= budget; ++i) {
        head += chars[i].utf8;
        headWidth += chars[i].width;
    }
    std::string tail;
    for (std::size_t i = tailStart; i < chars.size(); ++i)
        tail += chars[i].utf8;
    return head + ellipsis + tail;
}

} // namespace ft
