#pragma once
#include "resources/Language.h"

#include <string>
namespace ft {
// Text of string resource `id` (UTF-8) in the current language, or an empty string when the id
// is unused.
std::string LoadString(unsigned id);
// The same in a given language.
std::string LoadString(Language language, unsigned id);
} // namespace ft
