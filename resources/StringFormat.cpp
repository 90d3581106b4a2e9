/*
 * Formats printf-style text into a std::string, either from a given template or from the
 * string-table text of an id, by measuring the output first and then writing it.
 */
#include "resources/StringFormat.h"

#include "resources/StringTable.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ft {

namespace {

std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // Sizing runs on a copy because vsnprintf consumes a va_list; a negative (error) or zero
    // length yields an empty string.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

} // namespace

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

std::string FormatString(unsigned id, ...)
{
    std::string format = LoadString(id);
    va_list args;
    va_start(args, id);
    std::string out = FormatV(format.c_str(), args);
    va_end(args);
    return out;
}

} // namespace ft
