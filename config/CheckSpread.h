#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace ft {

class CFreshtrackApp;

// Scheduled checks of many agents would all reach the update server at the same moments (the
// hour, a wake-up, the network coming back); each waits a random part of a window first.
constexpr std::uint32_t kDefaultCheckSpreadMinutes = 10;
constexpr std::uint32_t kMaxCheckSpreadMinutes = 60;
constexpr const char* kCheckSpreadKey = "CheckSpreadMinutes";

// The window in minutes for a profile value: no value, a negative one or text that is no number
// gives the default; 0 means no delay; anything above the cap gives the cap.
std::uint32_t CheckSpreadMinutesFromText(const std::string& text);
// The same for key CheckSpreadMinutes of section Config of the common profile.
std::uint32_t CheckSpreadMinutes(const CFreshtrackApp& app);

// A delay in seconds drawn uniformly from 0 to the whole window (ends included).
template <class Generator>
std::uint32_t PickCheckDelaySeconds(std::uint32_t spreadMinutes, Generator& generator)
{
    if (spreadMinutes > kMaxCheckSpreadMinutes)
        spreadMinutes = kMaxCheckSpreadMinutes;
    std::uniform_int_distribution<std::uint32_t> pick(0, spreadMinutes * 60u);
    return pick(generator);
}
// The same from the system's random source, so that agents started alike still differ.
std::uint32_t PickCheckDelaySeconds(std::uint32_t spreadMinutes);

} // namespace ft
