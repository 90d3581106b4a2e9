#pragma once
#include <string>

namespace ft {

// Text from update-information and registration files shown on a page: makers write simple
// markup there, which is kept, but the text must not add form controls, scripts, styles,
// navigation or anything that loads or runs. The text is parsed as HTML and written back with
// the elements and attributes of an allow-list only, properly escaped and balanced, so that it
// cannot close or reopen the page's own elements around it. Elements that carry no content
// of their own to show (script, style, form controls, frames, embedded objects, SVG and MathML,
// the document head) go with their content; any other element not allowed gives way to its
// content. Style and id/name attributes are dropped: style can hide or cover the page's own
// check boxes and load URLs, and a name or id can shadow the document's own methods.
// Characters that the stored page encoding (CP932) cannot hold become numeric references.
// A text longer than any value of those files (over 4 KiB) is shown as plain text.
std::string SanitizeHtml(const std::string& utf8Html);

// `utf8Text` as the value of a quoted attribute: & < > " ' escaped.
std::string EscapeHtmlAttribute(const std::string& utf8Text);

// True when a link on a page may point at `url`: http, https, mailto, file or a relative one.
bool LinkUrlAllowed(const std::string& url);

// The scheme of a URL as browsers read it (ASCII letters lowered, tabs and line breaks
// ignored), empty for a relative reference.
std::string UrlScheme(const std::string& url);

} // namespace ft
