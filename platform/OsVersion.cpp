/*
 * Fills an OsVersionInfo with NT 10.0 defaults, sets servicePack to uname's system name and
 * release, then lets FRESHTRACK_WINVER replace major, minor and platform through ParseWinVer.
 */
#include "platform/OsVersion.h"

#include <cstdlib>
#include <sys/utsname.h>

namespace ft {

namespace {

// Reads decimal digits from pos, advancing it; fails when no digit is read or the value passes
// 0xFFFF, e.g. "10.0" gives 10 with pos at 2.
bool ParseNumber(const std::string& text, std::size_t& pos, std::uint32_t& value)
{
    std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        v = v * 10 + static_cast<unsigned>(text[pos] - '0');
        // Checked after each digit, so the 64-bit v cannot overflow.
        if (v > 0xFFFF)
            return false;
        ++pos;
    }
    value = static_cast<std::uint32_t>(v);
    return pos > start;
}

} // namespace

bool ParseWinVer(const std::string& text, OsVersionInfo& info)
{
    std::size_t pos = 0;
    std::uint32_t major = 0, minor = 0;
    if (!ParseNumber(text, pos, major) || pos >= text.size() || text[pos] != '.')
        return false;
    ++pos;
    if (!ParseNumber(text, pos, minor))
        return false;
    // No suffix means NT: "6.1" gives 6, 1, NT, and "4.10:9x" gives 9x; any other suffix fails.
    std::uint32_t platform = kPlatformNt;
    if (pos < text.size()) {
        std::string rest = text.substr(pos);
        if (rest == ":9x" || rest == ":9X")
            platform = kPlatformWin9x;
        else if (rest != ":nt" && rest != ":NT")
            return false;
    }
    info.major = major;
    info.minor = minor;
    info.platformId = platform;
    return true;
}

bool ReadOsVersion(OsVersionInfo& info)
{
    info.major = 10;
    info.minor = 0;
    info.build = 0;
    info.platformId = kPlatformNt;
    info.servicePack.clear();
    struct utsname u {};
    if (uname(&u) == 0)
        info.servicePack = std::string(u.sysname) + " " + u.release;
    if (const char* env = std::getenv("FRESHTRACK_WINVER"); env && *env) {
        // Parsed into a copy, so a failed parse leaves info unchanged and build and servicePack
        // carry over.
        OsVersionInfo parsed = info;
        // A malformed value is ignored rather than guessed at.
        if (ParseWinVer(env, parsed))
            info = parsed;
    }
    return true;
}

} // namespace ft
