#include "catalogue/CheckTimes.h"

#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"

#include <cstdint>
#include <ctime>

namespace ft {

namespace {

constexpr const char* kLastSuccessSection = "LastSuccessTime";

} // namespace

bool RecordSuccessfulCheck(CFreshtrackApp& app, const std::string& rplId)
{
    return profile::WriteString(app.GetStateIni(), kLastSuccessSection, rplId, std::to_string(app.Now()));
}

std::int64_t LastSuccessfulCheck(const CFreshtrackApp& app, const std::string& rplId)
{
    const std::string text = profile::GetString(app.GetStateIni(), kLastSuccessSection, rplId);
    std::int64_t seconds = 0;
    for (char c : text) {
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
    if (localtime_r(&when, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

} // namespace ft
