#pragma once
#include <string>

namespace ft {

// printf-style formatting of a template from the string table. Outside text goes in as an
// argument, never as the template.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The string of `id` formatted with the arguments.
std::string FormatString(unsigned id, ...);

} // namespace ft
