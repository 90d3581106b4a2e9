/*
 * Reads the plain-text pop-up files and header files found in help files. ReadHelpSymbols collects
 * "#define NAME VALUE" lines into a name-to-id map. FindPopupText then walks the pop-up text for
 * the ".topic" line whose id, given as a number or one of those names, equals the topic. The lines
 * up to the next ".topic" become the text, converted from code page 932 to UTF-8. Lines may end in
 * "\n" or "\r\n".
 */
#include "platform/HelpPopups.h"

#include "platform/TextCodec.h"

#include <cctype>
#include <strings.h>
#include <vector>

namespace ft {

namespace {

bool IsBlank(std::string_view line)
{
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Splits off the first blank-separated word of `s`.
std::string_view NextWord(std::string_view& s)
{
    s = Trim(s);
    std::size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t')
        ++n;
    const std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

// Calls `f` for each line of `text`, without its line end.
template <class F>
void ForEachLine(std::string_view text, F f)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A false return from `f` ends the walk; FindPopupText uses this to stop at the topic
        // after the one it wants.
        if (!f(line))
            return;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// True when the line starts a topic; `id` is the word after ".topic".
bool IsTopicLine(std::string_view line, std::string_view& id)
{
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    // The keyword must be exactly six characters long, compared without regard to case, so
    // ".TOPIC" counts and ".topics" does not.
    if (keyword.size() != 6 || strncasecmp(keyword.data(), ".topic", 6) != 0)
        return false;
    id = NextWord(rest);
    return true;
}

} // namespace

bool ParseTopicId(std::string_view token, const HelpSymbols& symbols, std::uint32_t& id)
{
    if (token.empty())
        return false;
    std::uint64_t value = 0;
    // Hex ids are limited to 32 bits as they are read: "0x1F" gives 31, and "0x100000000" fails at
    // its last digit.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        for (char c : token.substr(2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 16
                + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                 ? c - '0'
                                                 : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            if (value > 0xFFFFFFFFu)
                return false;
        }
        id = static_cast<std::uint32_t>(value);
        return true;
    }
    const bool negative = token[0] == '-';
    std::string_view digits = negative ? token.substr(1) : token;
    if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0]))) {
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // A negative value may reach 2147483648, so "-1" becomes 0xFFFFFFFF and "-2147483648"
            // becomes 0x80000000.
            if (value > (negative ? 0x80000000u : 0xFFFFFFFFu))
                return false;
        }
        // Header files often write the large ids as negative numbers.
        id = negative ? static_cast<std::uint32_t>(0u - value) : static_cast<std::uint32_t>(value);
        return true;
    }
    // A '-' followed by anything other than a digit is refused rather than looked up as a name.
    if (negative)
        return false;
    // Only names defined earlier are known, so a define can refer to one above it but not below.
    auto it = symbols.find(std::string(token));
    if (it == symbols.end())
        return false;
    id = it->second;
    return true;
}

void ReadHelpSymbols(std::string_view header, HelpSymbols& symbols)
{
    ForEachLine(header, [&](std::string_view line) {
        std::string_view rest = Trim(line);
        if (rest.empty() || rest.front() != '#')
            return true;
        rest.remove_prefix(1);
        if (NextWord(rest) != "define")
            return true;
        const std::string_view name = NextWord(rest);
        std::string_view value = NextWord(rest);
        // Only the third word is taken, so this cuts off a comment written without a space, as in
        // "100//note".
        if (const std::size_t comment = value.find("//"); comment != std::string_view::npos)
            value = value.substr(0, comment);
        std::uint32_t id = 0;
        // emplace keeps the first definition of a name, and later duplicates are ignored.
        if (!name.empty() && ParseTopicId(value, symbols, id))
            symbols.emplace(std::string(name), id);
        return true;
    });
}

bool FindPopupText(std::string_view popups, std::uint32_t topic, const HelpSymbols& symbols, std::string& text)
{
    bool found = false;
    std::vector<std::string_view> lines;
    ForEachLine(popups, [&](std::string_view line) {
        std::string_view token;
        if (IsTopicLine(line, token)) {
            if (found)
                return false;
            std::uint32_t id = 0;
            // A topic whose id cannot be parsed or differs leaves `found` false, so its lines are
            // skipped.
            found = ParseTopicId(token, symbols, id) && id == topic;
            return true;
        }
        if (found)
            lines.push_back(line);
        return true;
    });
    if (!found)
        return false;
    // Blank lines are removed only at both ends; blank lines inside the text stay as paragraph
    // breaks.
    while (!lines.empty() && IsBlank(lines.back()))
        lines.pop_back();
    std::size_t first = 0;
    while (first < lines.size() && IsBlank(lines[first]))
        ++first;
    std::string cp932;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first)
            cp932 += '\n';
        cp932 += lines[i];
    }
    text = Cp932ToUtf8(cp932);
    return true;
}

} // namespace ft
