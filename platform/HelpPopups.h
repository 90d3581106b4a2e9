#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ft {

// Symbol values from "#define NAME VALUE" lines of the header files kept in a help file.
using HelpSymbols = std::map<std::string, std::uint32_t>;
void ReadHelpSymbols(std::string_view header, HelpSymbols& symbols);

// A topic id as written after ".topic": decimal, 0x hexadecimal, or a symbol.
bool ParseTopicId(std::string_view token, const HelpSymbols& symbols, std::uint32_t& id);

// The text of `topic` in a text pop-up file (CP932): the lines after its ".topic" line up to the
// next one, without leading and trailing blank lines, in UTF-8. False when the topic is absent.
bool FindPopupText(std::string_view popups, std::uint32_t topic, const HelpSymbols& symbols, std::string& text);

} // namespace ft
