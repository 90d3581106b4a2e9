#include "wizard/HtmlSanitizer.h"

#include "platform/TextCodec.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ft {

namespace {

// What a link may point at: the web, mail, and local files; what a picture may load from.
const char* const kLinkSchemes[] = {"http", "https", "mailto", "file"};
const char* const kImageSchemes[] = {"http", "https", "file"};

enum class UrlKind { None, Link, Image };

// Longer text is shown as plain text: the parser's time grows much faster than the nesting it
// is given, and values of the files read are shorter (2,047 bytes).
constexpr std::size_t kMarkupLimit = 4096;

struct AllowedElement {
    GumboTag tag;
    const char* attributes; // space-separated, besides the common ones
};

// The common attributes of every allowed element.
const char* const kCommonAttributes = "class title lang dir";

const AllowedElement kAllowed[] = {
    {GUMBO_TAG_B, ""},
    {GUMBO_TAG_I, ""},
    {GUMBO_TAG_U, ""},
    {GUMBO_TAG_S, ""},
    {GUMBO_TAG_STRIKE, ""},
    {GUMBO_TAG_EM, ""},
    {GUMBO_TAG_STRONG, ""},
    {GUMBO_TAG_SMALL, ""},
    {GUMBO_TAG_BIG, ""},
    {GUMBO_TAG_SUB, ""},
    {GUMBO_TAG_SUP, ""},
    {GUMBO_TAG_CODE, ""},
    {GUMBO_TAG_TT, ""},
    {GUMBO_TAG_NOBR, ""},
    {GUMBO_TAG_BR, "clear"},
    {GUMBO_TAG_P, "align"},
    {GUMBO_TAG_DIV, "align"},
    {GUMBO_TAG_SPAN, ""},
    {GUMBO_TAG_CENTER, ""},
    {GUMBO_TAG_BLOCKQUOTE, ""},
    {GUMBO_TAG_PRE, ""},
    {GUMBO_TAG_H1, "align"},
    {GUMBO_TAG_H2, "align"},
    {GUMBO_TAG_H3, "align"},
    {GUMBO_TAG_H4, "align"},
    {GUMBO_TAG_H5, "align"},
    {GUMBO_TAG_H6, "align"},
    {GUMBO_TAG_FONT, "color size face"},
    {GUMBO_TAG_HR, "noshade size width align"},
    {GUMBO_TAG_UL, "type"},
    {GUMBO_TAG_OL, "type start"},
    {GUMBO_TAG_LI, "type value"},
    {GUMBO_TAG_DL, ""},
    {GUMBO_TAG_DT, ""},
    {GUMBO_TAG_DD, ""},
    {GUMBO_TAG_TABLE, "border cellpadding cellspacing width align bgcolor bordercolor summary"},
    {GUMBO_TAG_CAPTION, "align"},
    {GUMBO_TAG_THEAD, "align valign"},
    {GUMBO_TAG_TBODY, "align valign"},
    {GUMBO_TAG_TFOOT, "align valign"},
    {GUMBO_TAG_TR, "align valign bgcolor"},
    {GUMBO_TAG_TD, "align valign width height colspan rowspan bgcolor nowrap"},
    {GUMBO_TAG_TH, "align valign width height colspan rowspan bgcolor nowrap"},
    {GUMBO_TAG_A, "href"},
    {GUMBO_TAG_IMG, "src alt width height border align hspace vspace"},
};

// Elements that go with everything inside them: what they hold is code, a control, a frame,
// an embedded object or the document head, not text to show.
const GumboTag kDroppedWhole[] = {
    GUMBO_TAG_SCRIPT,   GUMBO_TAG_STYLE,    GUMBO_TAG_NOSCRIPT,  GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
    GUMBO_TAG_TEMPLATE, GUMBO_TAG_HEAD,     GUMBO_TAG_TITLE,     GUMBO_TAG_META,    GUMBO_TAG_BASE,
    GUMBO_TAG_LINK,     GUMBO_TAG_INPUT,    GUMBO_TAG_BUTTON,    GUMBO_TAG_SELECT,  GUMBO_TAG_OPTION,
    GUMBO_TAG_OPTGROUP, GUMBO_TAG_DATALIST, GUMBO_TAG_TEXTAREA,  GUMBO_TAG_KEYGEN,  GUMBO_TAG_ISINDEX,
    GUMBO_TAG_IFRAME,   GUMBO_TAG_FRAME,    GUMBO_TAG_FRAMESET,  GUMBO_TAG_OBJECT,  GUMBO_TAG_EMBED,
    GUMBO_TAG_APPLET,   GUMBO_TAG_PARAM,    GUMBO_TAG_SVG,       GUMBO_TAG_MATH,    GUMBO_TAG_CANVAS,
    GUMBO_TAG_AUDIO,    GUMBO_TAG_VIDEO,    GUMBO_TAG_SOURCE,    GUMBO_TAG_TRACK,   GUMBO_TAG_MAP,
    GUMBO_TAG_AREA,     GUMBO_TAG_XMP,      GUMBO_TAG_PLAINTEXT,
};

bool IsVoid(GumboTag tag)
{
    return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG;
}

const AllowedElement* FindAllowed(GumboTag tag)
{
    for (const AllowedElement& e : kAllowed)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

bool DroppedWhole(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_TEMPLATE)
        return true;
    const GumboElement& element = node->v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return true;
    for (GumboTag tag : kDroppedWhole)
        if (tag == element.tag)
            return true;
    return false;
}

// True when `word` is one of the blank-separated words of `list`.
bool InList(const char* list, const char* word)
{
    const std::size_t n = std::strlen(word);
    for (const char* p = list; *p;) {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        if (static_cast<std::size_t>(end - p) == n && std::strncmp(p, word, n) == 0)
            return true;
        p = end;
    }
    return false;
}

bool SchemeAllowed(const std::string& url, UrlKind kind)
{
    const std::string scheme = UrlScheme(url);
    if (scheme.empty())
        return true;
    if (kind == UrlKind::Link) {
        for (const char* s : kLinkSchemes)
            if (scheme == s)
                return true;
    } else {
        for (const char* s : kImageSchemes)
            if (scheme == s)
                return true;
    }
    return false;
}

// Length of the UTF-8 character starting at `c`.
std::size_t CharLength(unsigned char c)
{
    return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

// The code point of the UTF-8 character at `p` (of `n` bytes, valid: the parser wrote it).
unsigned long CodePoint(const char* p, std::size_t n)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (n == 1)
        return u[0];
    unsigned long c = u[0] & (0xFFu >> (n + 1));
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (u[k] & 0x3Fu);
    return c;
}

enum class Escape { Text, Attribute };

// Control characters show nothing, and a second parse would turn them into U+FFFD: they are
// not written.
bool IsDroppedControl(char c)
{
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}

std::string WithoutControls(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p)
        if (!IsDroppedControl(*p))
            out += *p;
    return out;
}

// Appends `text` escaped for a text node or a quoted attribute value. A character the page
// encoding lacks is written as a reference, which the browser shows as it was meant.
void AppendEscaped(std::string& out, const char* text, std::size_t size, Escape how)
{
    std::string cp932;
    const bool encodable = Utf8ToCp932(std::string_view(text, size), cp932);
    for (std::size_t i = 0; i < size;) {
        const char c = text[i];
        const char* entity = c == '&' ? "&amp;"
            : c == '<'                ? "&lt;"
            : c == '>'                ? "&gt;"
            : how == Escape::Text     ? nullptr
            : c == '"'                ? "&quot;"
            : c == '\''               ? "&#39;"
                                      : nullptr;
        if (entity) {
            out += entity;
            ++i;
            continue;
        }
        if (IsDroppedControl(c)) {
            ++i;
            continue;
        }
        const std::size_t n = std::min(CharLength(static_cast<unsigned char>(c)), size - i);
        if (n > 1 && !encodable && !Utf8ToCp932(std::string_view(text + i, n), cp932))
            out += "&#" + std::to_string(CodePoint(text + i, n)) + ";";
        else
            out.append(text + i, n);
        i += n;
    }
}

void AppendEscaped(std::string& out, const char* text, Escape how)
{
    AppendEscaped(out, text, std::strlen(text), how);
}

void AppendStartTag(std::string& out, const GumboElement& element, const AllowedElement& allowed)
{
    const char* name = gumbo_normalized_tagname(element.tag);
    out += '<';
    out += name;
    for (unsigned k = 0; k < element.attributes.length; ++k) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
        const char* attributeName = attribute->name;
        // Event handlers are never in the lists; named here too so no list edit can let one in.
        if ((attributeName[0] == 'o' || attributeName[0] == 'O')
            && (attributeName[1] == 'n' || attributeName[1] == 'N'))
            continue;
        if (!InList(kCommonAttributes, attributeName) && !InList(allowed.attributes, attributeName))
            continue;
        const UrlKind kind = (element.tag == GUMBO_TAG_A && std::strcmp(attributeName, "href") == 0) ? UrlKind::Link
            : (element.tag == GUMBO_TAG_IMG && std::strcmp(attributeName, "src") == 0)               ? UrlKind::Image
                                                                                                     : UrlKind::None;
        // Checked as written: the control characters the writer drops could otherwise join a
        // scheme that the check read as a relative address ("java\fscript:").
        const std::string value = WithoutControls(attribute->value);
        if (kind != UrlKind::None && !SchemeAllowed(value, kind))
            continue;
        out += ' ';
        out += attributeName;
        out += "=\"";
        AppendEscaped(out, value.data(), value.size(), Escape::Attribute);
        out += '"';
    }
    out += '>';
}

const GumboNode* FindBody(const GumboOutput* output)
{
    const GumboNode* root = output->root;
    if (!root || root->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboVector& children = root->v.element.children;
    for (unsigned k = 0; k < children.length; ++k) {
        const auto* child = static_cast<const GumboNode*>(children.data[k]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
            return child;
    }
    return nullptr;
}

// Writes the allowed part of the children of `body`. Walked with a stack of its own: the
// parser nests as deep as the text asks.
void Serialize(const GumboNode* body, std::string& out)
{
    struct Frame {
        const GumboNode* node;
        unsigned next;
        const char* closing; // the end tag to write after the children, or null
    };
    std::vector<Frame> stack{{body, 0, nullptr}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector& children = top.node->v.element.children;
        if (top.next >= children.length) {
            if (top.closing) {
                out += "</";
                out += top.closing;
                out += '>';
            }
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
        switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            AppendEscaped(out, child->v.text.text, Escape::Text);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (DroppedWhole(child))
                break;
            const GumboElement& element = child->v.element;
            const AllowedElement* allowed = FindAllowed(element.tag);
            const char* closing = nullptr;
            if (allowed) {
                AppendStartTag(out, element, *allowed);
                if (IsVoid(element.tag))
                    break;
                closing = gumbo_normalized_tagname(element.tag);
            }
            stack.push_back({child, 0, closing}); // `top` is not used after this
            break;
        }
        default: // comments, the document
            break;
        }
    }
}

} // namespace

std::string UrlScheme(const std::string& url)
{
    // Browsers drop leading and trailing blanks and control characters, and tabs and line
    // breaks anywhere, before they read the scheme.
    std::string cleaned;
    for (char c : url) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (cleaned.empty() && static_cast<unsigned char>(c) <= 0x20)
            continue;
        cleaned += c;
    }
    std::string scheme;
    for (char c : cleaned) {
        if (c == ':')
            return scheme;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(other && !scheme.empty()))
            return std::string();
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return std::string();
}

bool LinkUrlAllowed(const std::string& url)
{
    return SchemeAllowed(url, UrlKind::Link);
}

std::string SanitizeHtml(const std::string& utf8Html)
{
    if (utf8Html.empty())
        return std::string();
    if (utf8Html.size() > kMarkupLimit) {
        std::string out;
        AppendEscaped(out, utf8Html.data(), utf8Html.size(), Escape::Text);
        return out;
    }
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8Html.data(), utf8Html.size());
    std::string out;
    if (const GumboNode* body = FindBody(output))
        Serialize(body, out);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return out;
}

std::string EscapeHtmlAttribute(const std::string& utf8Text)
{
    std::string out;
    AppendEscaped(out, utf8Text.data(), utf8Text.size(), Escape::Attribute);
    return out;
}

} // namespace ft
