#pragma once
#include <cstdint>
#include <string>

namespace ft {

constexpr std::uint32_t kPlatformWin9x = 1;
constexpr std::uint32_t kPlatformNt = 2;

// The operating-system version record the program switches on. Linux reports NT 10.0;
// FRESHTRACK_WINVER ("major.minor", with ":9x" for the 9x platform) selects another version so
// that every branch can be exercised.
struct OsVersionInfo {
    std::uint32_t size = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platformId = 0;
    std::string servicePack;
};

// Fills `info` (whose size field the caller sets to 148) and returns true.
bool ReadOsVersion(OsVersionInfo& info);

// Parses a FRESHTRACK_WINVER value; false when it is malformed.
bool ParseWinVer(const std::string& text, OsVersionInfo& info);

inline bool IsVistaOrLater(const OsVersionInfo& info)
{
    return info.major >= 6;
}

} // namespace ft
