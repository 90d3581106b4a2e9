#pragma once
#include <string_view>

namespace ft {

// Equality of UTF-8 texts without regard to letter case, character by character: ASCII letters
// and the full-width Latin letters fold to lower case, every other character must match
// exactly. Text that is not valid UTF-8 is compared byte for byte.
bool EqualsIgnoreCaseMb(std::string_view a, std::string_view b);

// Equality of names without regard to the case of ASCII letters, byte by byte (options, keys,
// file extensions), whatever the process's locale.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

} // namespace ft
