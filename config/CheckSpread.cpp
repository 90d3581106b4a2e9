/*
 * Turns the profile's spread setting into a window in minutes and draws a start delay within it,
 * seeding a fresh generator from the system's random source on each call.
 */
#include "config/CheckSpread.h"

#include "config/FreshtrackApp.h"

namespace ft {

std::uint32_t CheckSpreadMinutesFromText(const std::string& text)
{
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return kDefaultCheckSpreadMinutes;
    std::size_t end = text.find_last_not_of(" \t") + 1;
    // A leading plus is skipped; "+" alone leaves begin equal to end and gives the default.
    if (text[begin] == '+')
        ++begin;
    else if (text[begin] == '-')
        return kDefaultCheckSpreadMinutes; // negative, or no number at all
    if (begin == end)
        return kDefaultCheckSpreadMinutes;
    std::uint32_t minutes = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return kDefaultCheckSpreadMinutes;
        // Saturates at the cap, so no length of digits overflows.
        minutes = minutes * 10u + static_cast<std::uint32_t>(text[i] - '0');
        // Once past the cap the value is held at 61, so the next step is at most 619. For "75": 7,
        // then 75 becomes 61, and the result is 60.
        if (minutes > kMaxCheckSpreadMinutes)
            minutes = kMaxCheckSpreadMinutes + 1;
    }
    return minutes > kMaxCheckSpreadMinutes ? kMaxCheckSpreadMinutes : minutes;
}

std::uint32_t CheckSpreadMinutes(const CFreshtrackApp& app)
{
    return CheckSpreadMinutesFromText(app.GetCommonString("Config", kCheckSpreadKey));
}

std::uint32_t PickCheckDelaySeconds(std::uint32_t spreadMinutes)
{
    std::random_device source;
    std::mt19937 generator(source());
    return PickCheckDelaySeconds(spreadMinutes, generator);
}

} // namespace ft
