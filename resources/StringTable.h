#pragma once
#include <string>
namespace ft {
// Text of string resource `id` (UTF-8), or an empty string when the id is unused.
std::string LoadString(unsigned id);
}
