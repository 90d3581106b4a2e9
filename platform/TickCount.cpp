/*
 * Reads the boot-time clock as wrapping 32-bit milliseconds, and the wall clock as Unix seconds.
 */
#include "platform/TickCount.h"

#include <ctime>

namespace ft {

std::uint32_t GetTickCount32()
{
    struct timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    std::uint64_t ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so the count goes back to 0 after 2^32 ms.
    return static_cast<std::uint32_t>(ms);
}

std::int64_t CurrentUnixTime()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace ft
