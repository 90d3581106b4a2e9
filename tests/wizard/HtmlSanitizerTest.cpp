/*
 * Checks SanitizeHtml against a table of inputs and exact outputs, then its limits on nesting
 * depth, length and broken UTF-8, and finally the helpers EscapeHtmlAttribute, UrlScheme and
 * LinkUrlAllowed. The expected strings show that the output is rebuilt rather than copied.
 * Attributes are re-quoted with double quotes and entities rewritten. Missing end tags are added.
 * An element that is not kept loses either just its tags or its whole content.
 */
#include "wizard/HtmlSanitizer.h"

#include <gtest/gtest.h>

using namespace ft;

namespace {

// One row: a label printed when the row fails, the input, and the exact output expected.
struct Case {
    const char* what;
    const char* in;
    const char* out;
};

TEST(HtmlSanitizer, KeepsMakersMarkupAndNothingThatActs)
{
    // The rows show the rules. Kept elements are rebuilt with only allowed attributes, their
    // values double-quoted and escaped. Form controls, scripts, styles, frames, objects, svg,
    // math, head elements and comments vanish with their content, while unknown elements and
    // labels keep their text. Links and pictures lose script and data addresses. Stray end tags
    // are dropped and open ones closed. Tables gain tbody and list items are closed. A hex
    // reference is written in decimal, 0x2603 becoming 9731.
    const Case cases[] = {
        {"plain text", "Core 2.0", "Core 2.0"},
        {"text escaped again", "a &amp; b &lt; c > d", "a &amp; b &lt; c &gt; d"},
        {"quotes in text stay", "it's \"new\"", "it's \"new\""},
        {"formatting", "<b>bold</b> <i>it</i> <u>u</u> <small>s</small><sup>2</sup>",
         "<b>bold</b> <i>it</i> <u>u</u> <small>s</small><sup>2</sup>"},
        {"font keeps its look, not its handler", "<font color=red size=2 face=Arial onclick=x()>t</font>",
         "<font color=\"red\" size=\"2\" face=\"Arial\">t</font>"},
        {"hidden checked input", "<input type=hidden name=1 checked>x", "x"},
        {"visible fake check box", "<input type=checkbox name=1 checked>Docs", "Docs"},
        {"box imitating the mark", "<input type=checkbox data-ft-box=0123456789abcdef0123456789abcdef name=1 checked>",
         ""},
        {"form with autofocus and submit",
         "<form action=Page1.html><input name=q autofocus><button type=submit>Go</button><label>L</label>"
         "<select><option>1</option></select><textarea><input name=1 checked></textarea></form>",
         "L"},
        {"meta refresh", "<meta http-equiv=refresh content=\"0; url=Page1.html\">t", "t"},
        {"base, link and title",
         "<base href='http://elsewhere.invalid/'><link rel=stylesheet href=x.css><title>t</title>z", "z"},
        {"script and style", "<script>alert(1)</script><style>p { display: none }</style>t", "t"},
        {"noscript and template", "<noscript><input checked name=1></noscript><template><input name=1></template>t",
         "t"},
        {"style, id, name and handlers dropped",
         "<p style='position:absolute' onmouseover=x() id=getElementsByTagName name=n class=c>t</p>",
         "<p class=\"c\">t</p>"},
        {"frames and objects",
         "<iframe src=Page1.html>t</iframe><object data=x>o</object><embed src=x><applet>a</applet>", ""},
        {"svg and math", "<svg><a href='Page1.html'>s</a><script>x()</script></svg><math><mi>m</mi></math>", ""},
        {"comments", "<!-- <input name=1 checked> --><b>x</b>", "<b>x</b>"},
        {"script link", "<a href='javascript:alert(1)'>x</a>", "<a>x</a>"},
        {"script link in disguise", "<a href=' JaVa&#9;Script:alert(1)'>x</a>", "<a>x</a>"},
        {"data link", "<a href='data:text/html,<input>'>d</a>", "<a>d</a>"},
        // Control characters are not written; the address is checked without them.
        {"script link split by a control character", "<a href='java\fscript:alert(1)'>x</a>", "<a>x</a>"},
        {"web, mail, relative and file links",
         "<a href='https://example.invalid/a?b=1&amp;c=2' target=_self>w</a><a href='mailto:a@example.invalid'>m</a>"
         "<a href='docs/r.html'>r</a><a href='file:///srv/updates/r.txt'>f</a>",
         "<a href=\"https://example.invalid/a?b=1&amp;c=2\">w</a><a href=\"mailto:a@example.invalid\">m</a>"
         "<a href=\"docs/r.html\">r</a><a href=\"file:///srv/updates/r.txt\">f</a>"},
        {"pictures",
         "<img src='javascript:x' alt=a onerror=x()><img src=pic.png width=10 height=5 style='background:url(x)'>",
         "<img alt=\"a\"><img src=\"pic.png\" width=\"10\" height=\"5\">"},
        {"attribute cannot break out", "<p title='\"><input name=1 checked>'>t</p>",
         "<p title=\"&quot;&gt;&lt;input name=1 checked&gt;\">t</p>"},
        {"stray end tags cannot close the page's own", "</span></td></tr></table></form><tr><td>x", "x"},
        {"open tags are closed", "<b>unclosed <i>tags", "<b>unclosed <i>tags</i></b>"},
        {"misnested tags", "<div><p>a</div>b", "<div><p>a</p></div>b"},
        {"tables", "<table border=1 background=x.png><tr><td colspan=2 onclick=x>c</td></tr></table>",
         "<table border=\"1\"><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
        {"lists", "<ul><li>a<li>b</ul><dl><dt>t<dd>d</dl>",
         "<ul><li>a</li><li>b</li></ul><dl><dt>t</dt><dd>d</dd></dl>"},
        {"void elements", "x<br>y<hr noshade>", "x<br>y<hr noshade=\"\">"},
        {"a whole document's body", "<html><head><meta charset=utf-8></head><body onload=x()><p>a</p></body></html>",
         "<p>a</p>"},
        {"unknown elements give way to their text", "<blink>b</blink><custom-tag>c</custom-tag>", "bc"},
        {"Japanese text stays", "<b>ツールの更新</b>", "<b>ツールの更新</b>"},
        {"a character the page encoding lacks", "snow &#x2603;", "snow &#9731;"},
        {"empty", "", ""},
    };
    // EXPECT lets the loop go on after a failing row, so every failing row reports its own label.
    for (const Case& c : cases)
        EXPECT_EQ(SanitizeHtml(c.in), c.out) << c.what;
}

TEST(HtmlSanitizer, DeepNestingLongAndDamagedText)
{
    // As deep as a 2,047-byte value can nest: every element closed.
    std::string deep;
    // 290 pairs of six bytes make 1,740 bytes and 580 open elements, within the 2,047-byte bound
    // the comment above names.
    for (int k = 0; k < 290; ++k)
        deep += "<i><b>";
    const std::string out = SanitizeHtml(deep + "x");
    // rfind from position 0 matches only at the start, so the output must begin with the nesting
    // intact; the next line checks that x is followed by its end tags.
    EXPECT_EQ(out.rfind("<i><b><i><b>", 0), 0u);
    EXPECT_NE(out.find("x</b></i></b></i>"), std::string::npos);
    // Far longer than any value: shown as text, markup and all.
    std::string huge;
    // 20,000 copies of three bytes give 60,000 bytes. The whole input, the input element included,
    // comes out escaped, and its first 18 characters are two escaped b tags of nine characters
    // each.
    for (int k = 0; k < 20000; ++k)
        huge += "<b>";
    EXPECT_EQ(SanitizeHtml(huge + "<input name=1 checked>").substr(0, 18), "&lt;b&gt;&lt;b&gt;");
    // Without the trailing input element no less-than sign remains either, so no tag survives.
    EXPECT_EQ(SanitizeHtml(huge).find('<'), std::string::npos);
    // Bytes that are no UTF-8 become the replacement character, written as a reference.
    EXPECT_EQ(SanitizeHtml("a\xff<b>c</b>"), "a&#65533;<b>c</b>");
}

TEST(HtmlSanitizer, AttributeTextAndSchemes)
{
    // Both quote kinds are escaped, the single quote as &#39;, so the text cannot end an attribute
    // whichever quote surrounds it.
    EXPECT_EQ(EscapeHtmlAttribute("x' onmouseover='y\" <&>"), "x&#39; onmouseover=&#39;y&quot; &lt;&amp;&gt;");
    // UrlScheme lower-cases the scheme and ignores leading blanks as well as a tab or newline
    // inside it. A colon after a slash, a leading digit or no colon at all gives an empty scheme.
    const std::pair<const char*, const char*> schemes[] = {
        {"HTTPS://a/", "https"}, {" \tjava\nscript:x", "javascript"},
        {"docs/r.html", ""},     {"a/b:c", ""},
        {"/srv/u:x", ""},        {"mailto:a@b", "mailto"},
        {"1abc:x", ""},          {"", ""},
    };
    for (const auto& [url, scheme] : schemes)
        EXPECT_EQ(UrlScheme(url), scheme) << url;
    // Addresses without a scheme pass, the empty one included; script schemes are refused.
    EXPECT_TRUE(LinkUrlAllowed("http://updates.example/docs/r.html"));
    EXPECT_TRUE(LinkUrlAllowed("/srv/updates/r.txt"));
    EXPECT_TRUE(LinkUrlAllowed(""));
    EXPECT_FALSE(LinkUrlAllowed("javascript:alert(1)"));
    EXPECT_FALSE(LinkUrlAllowed("vbscript:x"));
}

} // namespace
