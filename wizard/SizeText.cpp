/*
 * Restates a bare byte count in the largest power of 1024 that keeps it below 1024. The text is
 * trimmed of blanks and parsed as a decimal number, refusing overflow; any other input comes back
 * unchanged. The unit goes up once more when rounding reaches 1024, and the number shows a decimal
 * only below 10.
 */
#include "wizard/SizeText.h"

#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"

#include <cstdint>

namespace ft {

namespace {

// The unit's string id by its power of 1024.
constexpr unsigned kUnitIds[] = {ids::kSizeBytes, ids::kSizeKilobytes, ids::kSizeMegabytes, ids::kSizeGigabytes,
                                 ids::kSizeTerabytes};
constexpr int kLargestPower = 4;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string SizeText(const std::string& given)
{
    std::size_t first = 0, last = given.size();
    while (first < last && IsBlank(given[first]))
        ++first;
    while (last > first && IsBlank(given[last - 1]))
        --last;
    if (first == last)
        return given;
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
        const char c = given[i];
        if (c < '0' || c > '9')
            return given;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // A number too large for any file is not a size we can restate.
        if (bytes > (UINT64_MAX - digit) / 10)
            return given;
        bytes = bytes * 10 + digit;
    }
    if (bytes < 1024) {
        const std::string number = std::to_string(bytes);
        return FormatString(bytes == 1 ? ids::kSizeOneByte : ids::kSizeBytes, number.c_str());
    }

    int power = 1;
    std::uint64_t unit = 1024;
    // Capped at TB, so a larger count stays in TB and is shown as a rounded whole number.
    while (power < kLargestPower && bytes / unit >= 1024) {
        unit *= 1024;
        ++power;
    }
    // Rounded without overflowing: whole units, then the rest.
    auto wholeIn = [bytes](std::uint64_t u) { return bytes / u + ((bytes % u) * 2 >= u ? 1 : 0); };
    auto tenthsIn = [bytes](std::uint64_t u) { return bytes / u * 10 + ((bytes % u) * 10 + u / 2) / u; };
    // 1023.6 KB rounds to 1024 KB: that is 1 MB.
    if (wholeIn(unit) >= 1024 && power < kLargestPower) {
        unit *= 1024;
        ++power;
    }
    // E.g. 1536 bytes: unit 1024, tenths 10 + (512*10 + 512)/1024 = 15, shown as 1.5 KB. 1048500
    // bytes rounds to 1024 KB, so MB is used instead, and its 10 tenths show as 1 MB.
    const std::uint64_t tenths = tenthsIn(unit);
    std::string number;
    // A zero tenth, as in 2.0, drops its decimal; from 10 up the whole units are rounded on their
    // own.
    if (tenths < 100 && tenths % 10 != 0)
        number = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    else
        number = std::to_string(tenths < 100 ? tenths / 10 : wholeIn(unit));
    return FormatString(kUnitIds[power], number.c_str());
}

} // namespace ft
