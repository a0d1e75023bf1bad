// HTML mail: the display sanitiser (checked against the classic cross-site
// scripting vectors with Python's html.parser as an independent reader),
// benign mail that must keep its look, the tag helpers, and HTML to text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/smtp/pyoracle.h"
#include "tests/voruviriv/htmlsanitize.h"
#include "tests/voruviriv/xssvectors.h"
#include "voruviriv/CMSioObjMail_html.h"

namespace {

using htmltest::Sanitize;

std::string ToText(const std::string& html) {
    char* out = nullptr;
    EXPECT_EQ(html_to_text(html.c_str(), &out), 0);
    std::string r = out ? out : "";
    std::free(out);
    return r;
}

// Reads each output as a browser-like parser does and names everything in it
// that can run script: a script-carrying element, an event attribute, a
// script URL in any attribute, or a tag left open at the end (which would
// take in whatever the page puts after the mail).
const char* const kPythonCheck = R"PY(
import re
from html.parser import HTMLParser
BAD = {'script', 'iframe', 'frame', 'frameset', 'noframes', 'object', 'embed', 'applet',
       'base', 'form', 'meta', 'link', 'svg', 'math'}
def url(v):
    return ''.join(c for c in (v or '') if ord(c) > 0x20 and c != '\x7f').lower()
# A style as a CSS reader sees it: comments gone, escapes decoded,
# full-width letters folded (old IE), white space left out, lower case.
def css_view(s):
    s = re.sub(r'/\*.*?(\*/|$)', '', s, flags=re.S)
    def esc(m):
        if m.group(1):
            cp = int(m.group(1), 16)
            return chr(cp) if 0 < cp < 0x110000 and not 0xD800 <= cp <= 0xDFFF else '\ufffd'
        return m.group(2)
    s = re.sub(r'\\(?:([0-9a-fA-F]{1,6})[ \t\r\n\f]?|(.))', esc, s, flags=re.S)
    s = ''.join(chr(ord(c) - 0xFEE0) if 0xFF01 <= ord(c) <= 0xFF5E else c for c in s)
    return ''.join(c for c in s if ord(c) > 0x20 and c != '\x7f').lower()
CSS_BAD = ['expression(', 'behavior', '-moz-binding', '@import', 'javascript:', 'vbscript:']
def css_bad(s):
    v = css_view(s or '')
    r = ['style ' + x for x in CSS_BAD if x in v]
    if re.search(r'url\([\'"]?(data:(?!image/)|javascript:|vbscript:)', v):
        r.append('style url scheme')
    return r
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.bad = []
        self.style = False
    def handle_endtag(self, tag):
        if tag == 'style':
            self.style = False
    def handle_data(self, data):
        if self.style:
            self.bad += css_bad(data)
    def handle_starttag(self, tag, attrs):
        if tag in BAD:
            self.bad.append('element ' + tag)
        if tag == 'style':
            self.style = True
        for k, v in attrs:
            if k == 'style':
                self.bad += css_bad(v)
            u = url(v)
            if k.startswith('on'):
                self.bad.append('event ' + k)
            if 'javascript:' in u or 'vbscript:' in u or u.startswith('data:text/html'):
                self.bad.append('url ' + k + '=' + u)
            if tag == 'a' and k == 'href' and u.startswith('data:'):
                self.bad.append('data link ' + u)
def f(b):
    p = P()
    p.feed(b.decode('utf-8', 'replace'))
    if p.rawdata.lstrip().startswith('<') and '>' not in p.rawdata:
        p.bad.append('open tag at the end: ' + p.rawdata[:40])
    return '; '.join(p.bad).encode()
)PY";

// The classic vectors and the ways around the original tag reading.
const std::vector<std::string>& kVectors = htmltest::kXssVectors;

TEST(HtmlSanitize, ClassicVectorsLeaveNothingThatRuns) {
    if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";
    std::vector<std::string> outs;
    for (const auto& v : kVectors) outs.push_back(Sanitize(v));
    const auto found = pyoracle::map(kPythonCheck, outs);
    ASSERT_EQ(found.size(), outs.size());
    for (size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(found[i], "") << "input:  " << kVectors[i] << "\noutput: " << outs[i];
}

// The same outputs, each followed by what a page might put behind the mail:
// a sanitised mail never leaves a tag or a quoted value open for it.
TEST(HtmlSanitize, NothingStaysOpenForWhatFollows) {
    if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";
    std::vector<std::string> outs;
    for (const auto& v : kVectors) outs.push_back(Sanitize(v) + " onmouseover=alert(1) x=\"'>after");
    const auto found = pyoracle::map(kPythonCheck, outs);
    ASSERT_EQ(found.size(), outs.size());
    for (size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(found[i], "") << "output: " << outs[i];
}

TEST(HtmlSanitize, BenignMailKeepsItsLook) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<table border=\"1\" cellpadding=\"2\"><tr><td bgcolor=\"#ffffff\"><font face=\"MS Gothic\" size=\"2\" "
         "color=\"red\">Hello</font></td></tr></table>",
         nullptr},
        {"<img src=\"cid:part1.abc@example.com\" width=\"100\" alt=\"logo\">", nullptr},
        {"<img src=\"data:image/png;base64,iVBORw0KGgo=\">", nullptr},
        {"<p style=\"color:red; font-size:12px\">Text <b>bold</b> &amp; <i>it</i></p>", nullptr},
        {"<div align=\"center\"><span class=\"x\">A &lt; B</span></div>", nullptr},
        {"<html><head><title>Hi</title><style>p { color: blue }</style></head><body bgcolor=\"#fff\">x</body></html>",
         "<html><head><title>Hi</title><style>#kvwmlmail p { color: blue }</style></head><body bgcolor=\"#fff\">x</body></html>"},
        {"<p>\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF</p><br/><hr>", nullptr},
        {"<img alt=\"a>b\" src=\"y.gif\">", nullptr},
        {"<basefont size=3><objectx>", nullptr},
        {"<a href=\"http://example.com/a?b=1&amp;c=2\">link</a>",
         "<a target=\"new\" rel=\"noopener noreferrer\" href=\"http://example.com/a?b=1&amp;c=2\">link</a>"},
        {"<A HREF=mailto:someone@example.com>mail</A>",
         "<A target=\"new\" rel=\"noopener noreferrer\" HREF=mailto:someone@example.com>mail</A>"},
        {"<a target=\"_blank\" href=\"https://example.com/\">x</a>",
         "<a target=\"new\" rel=\"noopener noreferrer\" xxxxxx=\"_blank\" href=\"https://example.com/\">x</a>"},
        {"<a href=\"x\" target=_top>x</a>", "<a target=\"new\" rel=\"noopener noreferrer\" href=\"x\" xxxxxx=_top>x</a>"},
        {"a<!-- hidden -->b", "ab"},
        {"<style type=\"text/css\">p{margin:0}</style>", "<style type=\"text/css\">#kvwmlmail p{margin:0}</style>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sanitize(c.in), c.out ? c.out : c.in) << c.in;
}

// Styles of real newsletters and signatures come through byte for byte;
// only where a value can run or load something is it overwritten, and only
// there.
TEST(HtmlSanitize, StylesNeutralisedOnlyWhereTheyCanRunOrLoad) {
    const struct {
        const char* in;
        const char* out;   // null: unchanged
    } cases[] = {
        {"<td style=\"font-family:'Noto Sans JP',sans-serif;vertical-align:top;padding-top:4px\">x</td>", nullptr},
        {"<p style='font:12px/1.5 \"Hiragino Kaku Gothic ProN\",Meiryo,sans-serif;color:#333;margin:0 0 8px'>x</p>",
         nullptr},
        {"<div style=\"background-image:url('https://example.com/bg.png');background-repeat:no-repeat\"></div>", nullptr},
        {"<span style=\"font-family:&quot;MS PGothic&quot;;mso-bidi-font-family:Arial\">x</span>", nullptr},
        {"<style>p{font-family:'Noto Sans JP',sans-serif}a{background:url(https://example.com/a.png)}</style>",
         "<style>#kvwmlmail p{font-family:'Noto Sans JP',sans-serif}#kvwmlmail a{background:url(https://example.com/a.png)}"
         "</style>"},
        {"<style>@media (max-width:600px){.col{width:100%!important}}</style>",
         "<style>@media (max-width:600px){#kvwmlmail .col{width:100%!important}}</style>"},
        {"<td style=\"font-family:'Noto Sans JP',sans-serif;vertical-align:top;font-size:small;color:#c00;border:0;"
         "line-height:1.4;padding:2px;text-align:left;margin:0\">",
         nullptr},
        {"<div style=\"color:red;width:expression(alert(1));margin:0\"></div>",
         "<div style=\"color:red;width:xxxxxxxxxxxalert(1));margin:0\"></div>"},
        {"<div style=\"color:red;width:expr/**/ession(alert(1))\"></div>",
         "<div style=\"color:red;width:xxxxxxxxxxxxxxxalert(1))\"></div>"},
        {"<p style=\"behavior:url(x.htc);color:red\">", "<p style=\"xxxxxxxx:url(x.htc);color:red\">"},
        {"<p style=\"-moz-binding:url(x.xml#x);color:red\">", "<p style=\"xxxxxxxxxxxx:url(x.xml#x);color:red\">"},
        {"<p style=\"color:red;background:url(data:text/plain,AA==)\">",
         "<p style=\"color:red;background:url(xxxxxtext/plain,AA==)\">"},
        {"<style>@import 'x.css';p{color:red}</style>", "<style>@xxxxxx 'x.css';#kvwmlmail p{color:red}</style>"},
        // no references in raw text
        {"<style>p{background:url(\"&#106;avascript:x\")}</style>",
         "<style>#kvwmlmail p{background:url(\"&#106;avascript:x\")}</style>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sanitize(c.in), c.out ? c.out : c.in) << c.in;
}

// The neutralisations themselves: where they write and what stays.
TEST(HtmlSanitize, NeutralisedInPlace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<IMG src=x onerror = alert(1)>", "<IMG src=x xxerror = alert(1)>"},
        {"<img src=x\nONLOAD=y>", "<img src=x\nxxLOAD=y>"},
        {"<img/onerror=y>", "<img/xxerror=y>"},
        {"<a href=\"javascript:go()\">x</a>", "<a target=\"new\" rel=\"noopener noreferrer\" href=\"xxxxxxxxxxxxxxx\">x</a>"},
        // a link left open is closed at the end
        {"<a href=\"vbscript:go\">", "<a target=\"new\" rel=\"noopener noreferrer\" href=\"xxxxxxxxxxx\"></a>"},
        {"<a href=\"data:text/plain,x\">", "<a target=\"new\" rel=\"noopener noreferrer\" href=\"dataxtext/plain,x\"></a>"},
        {"<a href=\"&#106;avascript:go()\">", "<a target=\"new\" rel=\"noopener noreferrer\" href=\"xxxxxxxxxxxxxxxxxxxx\"></a>"},
        {"<img src=\"javascript&colon;go()\">", "<img src=\"xxxxxxxxxxxxxxxxxxxxx\">"},
        {"<STYLE type=\"text/javascript\">", "<STYLE>                       </style>"},
        {"<meta http-equiv=refresh content=\"0;url=x\">", "                                           "},
        {"</script>", "         "},
        {"<script src=x></script>", "                       "},
        {"a < b <<b>c", "a &lt; b &lt;<b>c</b>"},
        {"<b </script>", "<b         ></b>"},
        {"</script</script>", "                 "},
        {"<td x=\"<iframe\" href=\"y\" src=z>", "<td x=\"<iframe\" xxxx=\"y\" xxx=z>"},
        {"<div content=\"x\"></div>", "<div xxxxxxx=\"x\"></div>"},
        {"<p <!-- c --> id=1>t", "<p > id=1>t"},
        {"<b>bold<img src=x onerror=y", "<b>bold</b>"},
        {"<!-- never closed", ""},
        // a TITLE start tag closed at a comment still holds text only, up to
        // its end tag (Python's reader does not know TITLE's text rule)
        {"<title<!-- --><img title=\"</title><img src=x onerror=alert(1)>\">",
         "<title><!-- --></title><img src=x xxerror=alert(1)>\">"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sanitize(c.in), c.out) << c.in;
}

TEST(HtmlSanitize, ArgumentsAndEmptyText) {
    EXPECT_EQ(html_sanitize("x", nullptr), -10002);
    EXPECT_EQ(Sanitize(""), "");
    char* out = nullptr;
    EXPECT_EQ(html_sanitize(nullptr, &out, HtmlSanitizeUse::send), 0);
    EXPECT_STREQ(out, "");
    std::free(out);
}

TEST(HtmlTags, TagEndAndAttributeValues) {
    const struct {
        const char* tag;
        int end;   // offset of the closing '>', -1 for none
    } ends[] = {
        {"<a href=\"x>y\">", 13},   {"<a href='x>y' b=c>", 17}, {"<a href = \"x>y\">", 15},
        {"<a title=x\"y>z\">", 12}, {"<a href=\"x", -1},       {"<!x=\"y>\">", 6},
        {"<1 x=\"y>\">", 7},        {"<a =\"x>\">", 6},          {"</p x=\">\">", 9},
    };
    for (const auto& e : ends) {
        const char* r = html_tag_end(e.tag);
        EXPECT_EQ(r ? static_cast<int>(r - e.tag) : -1, e.end) << e.tag;
    }
    const struct {
        const char* tag;
        const char* name;
        const char* value;   // null: none
    } values[] = {
        {"<a href=\"x y\" target=_top>", "target", "_top"},
        {"<a TARGETX='n' href=y>", "target", "n"},
        {"<a href=y>", "target", nullptr},
        {"<a title=\"target=z\">", "target", nullptr},
        {"<img src = 'a.gif' >", "src", "a.gif"},
    };
    for (const auto& v : values) {
        char* out = nullptr;
        ASSERT_EQ(html_attr_value(v.tag, v.name, &out), 0);
        if (v.value) EXPECT_STREQ(out, v.value) << v.tag;
        else EXPECT_EQ(out, nullptr) << v.tag;
        std::free(out);
    }
    char* out = nullptr;
    EXPECT_EQ(html_add_link_target("<a href=x", &out), 0);
    EXPECT_STREQ(out, "<a target=\"new\" rel=\"noopener noreferrer\" href=x");
    std::free(out);
    EXPECT_EQ(html_add_link_target(nullptr, &out), -10001);
    EXPECT_EQ(html_add_link_target("<a>", nullptr), -10001);

    EXPECT_STREQ(html_comment_end("<!-- a -- b -->c"), ">c");
    EXPECT_STREQ(html_comment_end("<!-- a >"), ">");
    EXPECT_EQ(html_comment_end("<!-- a > b"), nullptr);

    int count = 0;
    EXPECT_TRUE(html_match_javascript("J a v a s c r i p t : x", "javascript:", "JAVASCRIPT:", &count));
    EXPECT_EQ(count, 21);
    EXPECT_FALSE(html_match_javascript("avascript:", "javascript:", "JAVASCRIPT:", &count));
    EXPECT_FALSE(html_match_javascript("javascript", "javascript:", "JAVASCRIPT:", &count));
}

TEST(HtmlToText, ParagraphAndLineRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<P>one</P><P>two</P>", "one\ntwo"},
        {"one<BR>two", "one\ntwo"},
        {"<BR><BR>one", "one"},
        {"<P>a<BR>b</P>", "a\nb"},
        {"<P>a<BR><BR>b</P>", "a\n\nb"},
        {"<TABLE><TR><TD>a</TD><TD>b</TD></TR></TABLE>", "a b"},   // the cells of a row apart
        {"<TABLE><TR><TD><TABLE><TR><TD>in</TD></TR></TABLE></TD></TR></TABLE>after", "in\nafter"},
        {"<DIV>first</DIV><DIV>second</DIV>", "first\nsecond"},
        {"<div><div>inner</div></div>", "inner"},
        {"<DIV>a<P>b</P></DIV>", "a\nb\n"},   // the closing tag is a paragraph of its own
        {"<P>one</P>text after", "one\ntext after"},
        {"a &amp; b &lt;c&gt; &quot;d&quot;", "a & b <c> \"d\""},
        {"line1\r\nstill line1", "line1 still line1"},
        {"x<!-- c -->y", "xy"},
        {"a<SCRIPT>x()</SCRIPT>b", "ab"},
        {"a<SCRIPTX>b", "a"},
        {"a<b", "a"},
        {"Hello <b>World</b>", "Hello World"},
        {"\xE6\x97\xA5\xE6\x9C\xAC<b>\xE8\xAA\x9E</b>", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"<P>text<BR></P>", "text"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToText(c.in), c.out) << c.in;
    EXPECT_EQ(html_to_text("x", nullptr), -10001);
}

// Fragments as real mail writes them: the text a reader of the mail
// expects, line for line.
TEST(HtmlToText, FragmentsFromRealMail) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // self-closing and attributed line breaks
        {"a<br/>b", "a\nb"},
        {"a<br />b", "a\nb"},
        {"a<BR clear=\"all\">b", "a\nb"},
        {"<div>line 1<br/>line 2</div>", "line 1\nline 2"},
        {"<P>x</P><br/>y", "x\n\ny"},   // as with <BR>
        // lists: one item a line
        {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
        {"Intro<ul><li>a</li><li>b</li></ul>After", "Intro\na\nb\nAfter"},
        {"<p>Items:</p><ol>\n  <li>first\n  <li>second\n</ol>", "Items:\nfirst\nsecond"},
        // tables: a row a line, its cells apart
        {"<table><tr><td>Name</td><td>Alice</td></tr><tr><td>Age</td><td>30</td></tr></table>", "Name Alice\nAge 30"},
        {"<table>\n<tr>\n<th>Item</th>\n<th>Price</th>\n</tr>\n<tr><td>Tea</td><td>&yen;500</td></tr>\n</table>",
         "Item Price\nTea \xC2\xA5" "500"},
        // headings and rules
        {"<h1>Title</h1>Body<hr>Footer", "Title\nBody\nFooter"},
        // entities
        {"x&nbsp;y &copy; 2026 &#12354;&#x3042;", "x y \xC2\xA9 2026 \xE3\x81\x82\xE3\x81\x82"},
        {"caf&eacute; &euro;5 &hellip; &mdash; &rsquo;ok&rsquo;",
         "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\xA6 \xE2\x80\x94 \xE2\x80\x99ok\xE2\x80\x99"},
        {"AT&T &unknown; &amp &copy2026", "AT&T &unknown; & \xC2\xA9" "2026"},
        {"&lt;tag&gt; &amp;amp; &quot;q&quot; &#39;s&#39;", "<tag> &amp; \"q\" 's'"},
        // stray '<' and '>' in text
        {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
        {"a <b>bold</b> < c", "a bold < c"},
        {"x<3 <3", "x<3 <3"},
        {"<p>a <= b</p><p>c</p>", "a <= b\nc"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToText(c.in), c.out) << c.in;
}

// The entity and text cases read by Python's html.parser: the same text,
// white space runs counted as one blank (a no-break space as a blank: the
// text part of a mail is not laid out).
TEST(HtmlToText, TextAsPythonsParserReadsIt) {
    if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";
    const std::vector<std::string> inputs = {
        "x&nbsp;y &copy; 2026 &#12354;&#x3042;",
        "caf&eacute; &euro;5 &hellip; &mdash; &rsquo;ok&rsquo; &laquo;&raquo; &trade; &reg; &times; &divide;",
        "AT&T &unknown; &amp &copy2026 &notit; &ampx",
        "&lt;tag&gt; &amp;amp; &quot;q&quot; &#39;s&#39; &apos;a&apos;",
        "&#65&#x42;C &#0; &#x110000; &#128; &#150; &#xD800; &#9; tab",
        "&Eacute;&eacute; &Alpha;&alpha; &hearts; &larr;&rarr; &lang;&rang;",
        "1 < 2 and 3 > 2",
        "a <b>bold</b> < c <i>it</i>",
        "x<3 <3 a<=b",
        "\xE6\x97\xA5\xE6\x9C\xAC&nbsp;\xE8\xAA\x9E <span style=\"x\">&#x65E5;&#26412;</span>",
        "Hello <a href=\"http://example.com/?a=1&amp;b=2\">link</a> &amp; bye",
        "price: &yen;1,000&nbsp;(&#x7A0E;&#x8FBC;)",
        "<b>a</b><i>b</i> c",
    };
    const char* const py = R"PY(
from html.parser import HTMLParser
import re
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
    def handle_data(self, d):
        self.out.append(d)
def f(b):
    p = P()
    p.feed(b.decode('utf-8'))
    p.close()
    t = ''.join(p.out).replace('\xa0', ' ')
    return re.sub(r'[ \t\r\n\f]+', ' ', t).strip().encode('utf-8')
)PY";
    const auto want = pyoracle::map(py, inputs);
    ASSERT_EQ(want.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string got;
        for (char c : ToText(inputs[i])) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (!space) got += c;
            else if (!got.empty() && got.back() != ' ') got += ' ';
        }
        while (!got.empty() && got.back() == ' ') got.pop_back();
        EXPECT_EQ(got, want[i]) << inputs[i];
    }
}

TEST(HtmlToText, ParagraphReaderHandsOutBlocks) {
    HtmlParagraphReader r;
    r.SetText("<BR>intro<P>p1</P><TABLE><TR><TD>t</TD></TR></TABLE>tail");
    std::vector<std::string> got;
    while (const char* p = r.NextParagraph()) got.push_back(p);
    EXPECT_EQ(got, (std::vector<std::string>{"intro", "<P>p1</P>", "<TABLE><TR><TD>t</TD></TR></TABLE>", "tail"}));
    r.SetText("again");
    ASSERT_NE(r.NextParagraph(), nullptr);
    EXPECT_EQ(r.NextParagraph(), nullptr);
}

TEST(HtmlInlineImages, AddAndFree) {
    InlineImageList list;
    EXPECT_EQ(inline_image_add("a.png", "/w/a", "image/png", "c1", nullptr), -10001);
    ASSERT_EQ(inline_image_add("a.png", "/w/a", "image/png", "c1", &list), 0);
    ASSERT_EQ(inline_image_add(nullptr, "/w/b", "image/gif", "c2", &list), 0);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.names[1], "");
    EXPECT_STREQ(list.paths[1], "/w/b");
    EXPECT_STREQ(list.types[0], "image/png");
    EXPECT_STREQ(list.cids[1], "c2");
    inline_image_free(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.names, nullptr);
}

} // namespace

namespace {

// The document for sending without a mail object: the page frame, the body
// copied tag by tag, IMG tags left as written when no image can be fetched.
TEST(HtmlSendDocument, FrameAndTagsWithoutImages) {
    const std::string head = "<HTML>\n<HEAD>\n<META http-equiv=Content-Type content=\"text/html; charset=";
    const std::string tail = "</BODY>\n</HTML>\n";
    struct Case { const char* html; const char* charset; const char* body; };
    const Case cases[] = {
        {"<p>Hi</p>", nullptr, "<p>Hi</p>"},
        {"a<b>b</b>c", "ISO-2022-JP", "a<b>b</b>c"},
        {"<p title=\"a>b\">x</p>", "", "<p title=\"a>b\">x</p>"},
        {"before<b", nullptr, "before"},  // a tag without its end stops the copy
        {"<img src=\"/cgi-bin/vover.exe?pg=mailimgrefer&msgid=1&fid=INBOX&file=2\" alt=x>", nullptr,
         "<img src=\"/cgi-bin/vover.exe?pg=mailimgrefer&msgid=1&fid=INBOX&file=2\" alt=x>"},
        {"<IMG SRC=file:///etc/passwd>", nullptr, "<IMG SRC=file:///etc/passwd>"},
    };
    for (const Case& c : cases) {
        InlineImageList images;
        ASSERT_EQ(0, inline_image_add("old", "/x", "t", "c", &images));
        char* out = nullptr;
        ASSERT_EQ(0, html_build_send_document(c.html, &out, "/tmp", nullptr, &images, nullptr, c.charset)) << c.html;
        const std::string cs = c.charset && *c.charset ? c.charset : "UTF-8";
        EXPECT_EQ(out, head + cs + "\">\n</HEAD>\n<BODY>\n" + c.body + tail) << c.html;
        EXPECT_EQ(images.count, 0) << "the list starts empty";
        std::free(out);
        inline_image_free(&images);
    }
    EXPECT_EQ(-10001, html_build_send_document("x", nullptr, "/tmp", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-10001, html_rewrite_img_tag("<img src=a>", "c", "/tmp", nullptr, nullptr, nullptr, nullptr));
}

} // namespace
