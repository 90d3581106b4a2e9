#pragma once
#include <string>

namespace ft {

// The download size as the choose-updates page shows it. A bare number of bytes (digits only,
// blanks around them allowed) gets a unit: "1 byte", "786 bytes", then KB, MB, GB and TB of 1024
// each, with one decimal below 10 ("1.2 MB", "1 KB", "768 KB"). Anything else, a size that
// already has a unit included, is kept as the maker wrote it.
std::string SizeText(const std::string& given);

} // namespace ft
