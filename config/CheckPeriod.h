#pragma once
#include <cstdint>

namespace ft {

// Values of CheckPeriod (section Config), in the order of the settings dialog's list. An absent
// key means manually: the agent does not check on its own.
enum class CheckPeriod : std::uint32_t {
    Weekly = 0,
    Daily = 1,
    Monthly = 2,
    Manually = 3,
};

// Days between scheduled checks; 0 for none (manually, or a stored value outside the list).
constexpr std::uint32_t CheckPeriodDays(CheckPeriod period)
{
    switch (period) {
    case CheckPeriod::Weekly:
        return 7;
    case CheckPeriod::Daily:
        return 1;
    case CheckPeriod::Monthly:
        return 30;
    case CheckPeriod::Manually:
        return 0;
    }
    return 0;
}

} // namespace ft
