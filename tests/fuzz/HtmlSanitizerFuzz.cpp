// Maker text through the page allow-list: whatever comes in, what goes out carries no form
// control, script, frame, event attribute or disallowed link, and its elements are balanced.
#include "tests/fuzz/FuzzSupport.h"
#include "wizard/HtmlSanitizer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// True when `html` has a tag whose name starts with `name` followed by a blank, '/' or '>'.
bool HasTag(const std::string& html, const std::string& name)
{
    for (std::size_t at = html.find("<" + name); at != std::string::npos; at = html.find("<" + name, at + 1)) {
        const std::size_t after = at + 1 + name.size();
        if (after >= html.size() || html[after] == ' ' || html[after] == '/' || html[after] == '>'
            || html[after] == '\t' || html[after] == '\n')
            return true;
    }
    return false;
}

// An attribute value as the browser reads it back (the writer escapes only these).
std::string Unescape(const std::string& v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] : {std::pair<const char*, char>{"&amp;", '&'},
                                        {"&lt;", '<'},
                                        {"&gt;", '>'},
                                        {"&quot;", '"'},
                                        {"&#39;", '\''}}) {
            const std::string e(entity);
            if (v.compare(i, e.size(), e) == 0) {
                out += c;
                i += e.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += v[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = ft::SanitizeHtml(in);
    const std::string lower = Lower(out);
    for (const char* tag : {"input", "button", "select", "textarea", "form", "script", "style", "meta", "base", "link",
                            "iframe", "frame", "frameset", "object", "embed", "applet", "svg", "math"})
        FT_FUZZ_CHECK(!HasTag(lower, tag));
    // Attributes, read inside tags and outside the double-quoted values the writer uses: none is
    // an event, and every address goes where a page may link.
    bool inTag = false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char c = lower[i];
        if (!inTag) {
            inTag = c == '<';
        } else if (c == '>') {
            inTag = false;
        } else if (c == ' ') {
            const std::size_t eq = lower.find('=', i);
            const std::size_t end = lower.find_first_of(" >", i + 1);
            if (eq == std::string::npos || (end != std::string::npos && end < eq))
                continue; // an attribute without a value
            const std::string name = lower.substr(i + 1, eq - i - 1);
            FT_FUZZ_CHECK(name.compare(0, 2, "on") != 0);
            FT_FUZZ_CHECK(lower.compare(eq + 1, 1, "\"") == 0);
            const std::size_t close = lower.find('"', eq + 2);
            FT_FUZZ_CHECK(close != std::string::npos);
            if (name == "href" || name == "src")
                FT_FUZZ_CHECK(ft::LinkUrlAllowed(Unescape(out.substr(eq + 2, close - eq - 2))));
            i = close;
        }
    }
    // Balanced: every end tag closes the element last opened, and all are closed at the end, so
    // the text cannot close or reopen the page's own elements around it.
    std::vector<std::string> open;
    for (std::size_t at = lower.find('<'); at != std::string::npos; at = lower.find('<', at + 1)) {
        const bool closing = lower.compare(at + 1, 1, "/") == 0;
        const std::size_t nameAt = at + (closing ? 2 : 1);
        const std::string name = lower.substr(nameAt, lower.find_first_of(" >", nameAt) - nameAt);
        if (closing) {
            FT_FUZZ_CHECK(!open.empty() && open.back() == name);
            open.pop_back();
        } else if (name != "br" && name != "hr" && name != "img") {
            open.push_back(name);
        }
        at = lower.find('>', at); // values escape '<' and '>', so the tag ends at the first '>'
        FT_FUZZ_CHECK(at != std::string::npos);
    }
    FT_FUZZ_CHECK(open.empty());
    return 0;
}
