#pragma once
#include <string>

namespace ft {

// Shortens a path for display to at most `maxBytes` bytes in CP932 by replacing a middle part
// with "...", keeping the start and the last component; a last component that is too long
// itself keeps its end. Paths that fit are returned unchanged.
std::string CompactPath(const std::string& utf8Path, std::size_t maxBytes);

} // namespace ft
