#pragma once
#include <string>

namespace ft {

// Pages 2 and 4 show text from update-information and registration files next to their own
// check boxes. The boxes the page writes carry this attribute with a value made afresh for
// each page write, and the reader counts only boxes that carry the page's value: text from
// outside cannot know it in advance, so it cannot add a box that is read as the user's choice.
inline constexpr const char* kCheckboxMarkAttribute = "data-ft-box";

// A new mark: 128 random bits as 32 lower-case hex digits.
std::string NewCheckboxMark();

// True when `mark` has the form NewCheckboxMark gives (so it can go into a script as is).
// Inline: the page reader in the browser module uses it without the wizard's library.
inline bool IsCheckboxMark(const std::string& mark)
{
    if (mark.size() != 32)
        return false;
    for (char c : mark)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The attribute that marks a box, followed by a blank: data-ft-box=<mark>
std::string CheckboxMarkAttribute(const std::string& mark);

} // namespace ft
