#pragma once
#include <cstdint>

namespace ft {

// Milliseconds since the system started, as unsigned 32 bits (wraps after 49.7 days).
std::uint32_t GetTickCount32();

// Seconds since 1970-01-01 UTC.
std::int64_t CurrentUnixTime();

} // namespace ft
