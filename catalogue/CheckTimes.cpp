/*
 * Stores and reads, per tool, the time of its last successful check as decimal seconds in the
 * state profile, and formats such a time for a page.
 */
#include "catalogue/CheckTimes.h"

#include "config/DataFolders.h"
#include "platform/ProfileStore.h"

#include <cstdint>
#include <ctime>

namespace ft {

namespace {

constexpr const char* kLastSuccessSection = "LastSuccessTime";

} // namespace

bool RecordSuccessfulCheck(const DataFolders& folders, const std::string& rplId, std::int64_t now)
{
    return profile::WriteString(folders.stateIni, kLastSuccessSection, rplId, std::to_string(now));
}

std::int64_t LastSuccessfulCheck(const DataFolders& folders, const std::string& rplId)
{
    const std::string text = profile::GetString(folders.stateIni, kLastSuccessSection, rplId);
    std::int64_t seconds = 0;
    for (char c : text) {
        // Anything but plain digits reads as no check: empty text, "-5" or "12a" give 0, and a
        // value that would pass INT64_MAX gives 0 rather than wrapping.
        if (c < '0' || c > '9' || seconds > (INT64_MAX - 9) / 10)
            return 0;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

std::string LocalTimeText(std::int64_t seconds)
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    struct tm parts {};
    char text[32] = "";
    // If the conversion fails the buffer stays empty, and so does the result.
    if (localtime_r(&when, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

} // namespace ft
