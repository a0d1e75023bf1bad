#include "cmsappcgi/CMSHtmlTemplate.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string render(CMSHtmlTemplate& t, const std::string& text) {
    char* out = nullptr;
    const int rc = t.Render(text.c_str(), &out);
    if (rc < 0) return "rc " + std::to_string(rc);
    std::string s = out ? out : "(none)";
    std::free(out);
    return s;
}

std::string escape(const char* text, int mode, const char* last = nullptr) {
    CMSHtmlTemplate t;
    char* out = nullptr;
    const int rc = t.Escape(text, last, &out, mode);
    if (rc < 0) return "rc " + std::to_string(rc);
    std::string s = out;
    std::free(out);
    return s;
}

// What Write prints, or "rc N" when it fails.
std::string write(CMSHtmlTemplate& t) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int rc = t.Write();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    return rc < 0 ? "rc " + std::to_string(rc) + out : out;
}

const char* kPage =
    "<html>\n"
    "<head>\n"
    "<title>$title$</title>\n"
    "x <!--meta_s--> in the middle\n"
    "<!--meta_s-->\n"
    "<!--meta_e-->\n"
    "<body>\n"
    "</html>\n";

} // namespace

TEST(HtmlTemplate, WritesTheSectionsAWindowAsksFor) {
    kvtest::TempDir dir;
    kvtest::write_file(dir.file("page.html"), kPage);
    CMSHtmlTemplate t;
    ASSERT_EQ(t.SetPath(dir.file("page.html").c_str()), 0);
    ASSERT_EQ(t.SetValue("title", "Hello", 0), 0);

    // Head up to the marker that begins line 5 (the one inside line 4 does
    // not count), then the rest behind the other marker.
    t.SetStopMarker("<!--meta_s-->");
    EXPECT_EQ(write(t), "<HTML>\n<HEAD>\n<TITLE>Hello</TITLE>\nx <!--META_S--> in the middle\n");
    t.SetBeginMarker("<!--meta_e-->");
    t.SetStopMarker(nullptr);
    EXPECT_EQ(write(t), "<BODY>\n</HTML>\n");

    struct Case {
        int start, last;
        const char* begin;
        const char* stop;
        const char* out;
    } cases[] = {
        {2, 3, nullptr, nullptr, "<HEAD>\n<TITLE>Hello</TITLE>\n"},
        {7, 0, nullptr, nullptr, "<BODY>\n</HTML>\n"},
        {7, 3, nullptr, nullptr, ""},  // the end lies before the start
        {9, 0, nullptr, nullptr, ""},  // beyond the last line
        {1, 0, "<body>", nullptr, "</HTML>\n"},
        {1, 0, "</html>", nullptr, ""},  // marker on the last line, a LF behind it
        {1, 0, "<!--none", "<head>", "<HTML>\n"},      // an unknown begin marker starts at the top
    };
    for (const auto& c : cases) {
        t.SetStartLine(c.start);
        t.SetLastLine(c.last);
        t.SetBeginMarker(c.begin);
        t.SetStopMarker(c.stop);
        EXPECT_EQ(write(t), c.out) << c.start << " " << c.last;
    }
    // A begin marker on a last line without a LF does not move the start.
    kvtest::write_file(dir.file("short.html"), "a\n<!--meta_e-->");
    ASSERT_EQ(t.SetPath(dir.file("short.html").c_str()), 0);
    t.SetStartLine(1);
    t.SetLastLine(0);
    t.SetStopMarker(nullptr);
    t.SetBeginMarker("<!--meta_e-->");
    EXPECT_EQ(write(t), "a\n<!--META_E-->");
}

TEST(HtmlTemplate, WriteFailures) {
    CMSHtmlTemplate t;
    EXPECT_EQ(write(t), "rc -52");
    kvtest::TempDir dir;
    ASSERT_EQ(t.SetPath(dir.file("missing.html").c_str()), 0);
    EXPECT_EQ(write(t), "rc -53");
    ASSERT_EQ(t.SetPath(dir.path().c_str()), 0);  // a directory reads as an error
    EXPECT_EQ(write(t), "rc -54");
    // A path too long for the engine is refused rather than cut to another file.
    EXPECT_EQ(t.SetPath(std::string(1024, 'a').c_str()), HTMLTPL_ERR_ARG);
    EXPECT_STREQ(t.Path(), "");
    EXPECT_EQ(write(t), "rc -52");
    kvtest::write_file(dir.file("empty.html"), "");
    ASSERT_EQ(t.SetPath(dir.file("empty.html").c_str()), 0);
    EXPECT_EQ(write(t), "");
}

TEST(HtmlTemplate, VariablesAndLabels) {
    CMSHtmlTemplate t;
    ASSERT_EQ(t.SetValue("title", "Hello", 0), 0);
    ASSERT_EQ(t.SetValue("title", "Second", 0), 0);
    ASSERT_EQ(t.SetValue("LLsave", "value named LLsave", 0), 0);
    ASSERT_EQ(t.SetValue("esc", "a<b> & \"c\"", HTMLTPL_ESC_HTML), 0);
    ASSERT_EQ(t.SetValue(std::string(511, 'n').c_str(), "long", 0), 0);
    ASSERT_EQ(t.SetValue(std::string(512, 'n').c_str(), "too long", 0), 0);
    EXPECT_EQ(t.SetValue("", "x", 0), HTMLTPL_ERR_ARG);
    EXPECT_EQ(t.SetValue(nullptr, "x", 0), HTMLTPL_ERR_ARG);
    ASSERT_EQ(t.SetValue("null", nullptr, 0), 0);

    struct Case {
        std::string in, out;
    } cases[] = {
        {"[$title$]", "[Hello]"},        // the first of two values
        {"$nosuch$ stays", "$nosuch$ stays"},
        {"cost $5", "cost 5"},           // a lone '$' is dropped
        {"$$ and $", "$$ and "},
        {"$LLsave$", "value named LLsave"},  // without labels: a value name
        {"$esc$", "a&lt;b&gt; &amp; &quot;c&quot;"},
        {"<$null$>", "<>"},
        {"\xe6\x97\xa5$title$\xe6\x9c\xac", "\xe6\x97\xa5Hello\xe6\x9c\xac"},
        {"$" + std::string(511, 'n') + "$", "long"},
        {"$" + std::string(512, 'n') + "$", "$" + std::string(512, 'n') + "$"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(t, c.in), c.out) << c.in;

    CMSPairList labels;
    labels.AddString("save", "Save it");
    labels.AddString("novalue", nullptr);
    t.SetLabels(&labels);
    EXPECT_EQ(render(t, "$LLsave$|$LLcancel$|$LLnovalue$|$title$"), "Save it|cancel|novalue|Hello");

    EXPECT_EQ(t.RemoveValue("title"), 2);
    EXPECT_EQ(render(t, "$title$"), "$title$");
    EXPECT_EQ(t.RemoveValue(nullptr), 0);
    EXPECT_EQ(render(t, ""), "(none)");
}

TEST(HtmlTemplate, FillsFormControls) {
    CMSHtmlTemplate t;
    const std::pair<std::string, std::string> values[] = {
        {"q", "abc"}, {"c", "1"}, {"d", "0"}, {"r", "b"}, {"s", "2"}, {"t", "new\ntext"},
        {"j", "\xe6\x97\xa5\xe6\x9c\xac"}, {"big", "2" + std::string(100, 'x')},
    };
    for (const auto& [n, v] : values) ASSERT_EQ(t.SetValue(n.c_str(), v.c_str(), 0), 0);

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<input type=text name=q>", "<INPUT VALUE=\"abc\"  TYPE=text NAME=q>"},
        {"<input type=text name=q value=\"x\">", "<INPUT TYPE=text NAME=q VALUE=\"abc\" >"},
        {"<input type=\"text\" name=\"q\" value=x size=5>", "<INPUT TYPE=\"text\" NAME=\"q\" VALUE=\"abc\"  SIZE=5>"},
        {"<input name=j>", "<INPUT VALUE=\"\xe6\x97\xa5\xe6\x9c\xac\"  NAME=j>"},
        {"<input type=text name=zz value=\"k\">", "<INPUT TYPE=text NAME=zz VALUE=\"k\">"},
        {"<input type=checkbox name=c>", "<INPUT CHECKED TYPE=checkbox NAME=c>"},
        {"<input type=CheckBox name=c checked>", "<INPUT TYPE=CheckBox NAME=c CHECKED>"},
        {"<input type=checkbox name=d checked>", "<INPUT TYPE=checkbox NAME=d>"},
        {"<input type=radio name=r value=a checked><input type=radio name=r value=b>",
         "<INPUT TYPE=radio NAME=r VALUE=a><INPUT CHECKED TYPE=radio NAME=r VALUE=b>"},
        {"<select name=s><option value=1 selected>one<option value=2>two<option>three</select>",
         "<SELECT NAME=s><OPTION VALUE=1>one<OPTION SELECTED VALUE=2>two<OPTION>three</SELECT>"},
        {"<select name=none><option>a<option selected>b</select>",
         "<SELECT NAME=none><OPTION>a<OPTION SELECTED>b</SELECT>"},
        // A SELECT value longer than the engine keeps is cut, not overrun.
        {"<select name=big><option>a<option>b</select>", "<SELECT NAME=big><OPTION>a<OPTION SELECTED>b</SELECT>"},
        {"<textarea name=t rows=3>old <b>text</b></textarea>", "<TEXTAREA NAME=t ROWS=3>\nnew\ntext</TEXTAREA>"},
        {"<textarea name=u>keep <i>this</i></textarea>", "<TEXTAREA NAME=u>keep <I>this</I></TEXTAREA>"},
        {"<textarea name=t>never closed", "<TEXTAREA NAME=t>\nnew\ntext"},
        {"<a href=\"Page.html\" title=\"Mixed Case\">Link Text</a>", "<A HREF=\"Page.html\" TITLE=\"Mixed Case\">Link Text</A>"},
        {"<input name=q\nrest", "<INPUT VALUE=\"abc\"  NAME=q\nREST"},  // a tag without '>'
        {"<input name=q", "<INPUT VALUE=\"abc\"  NAME=q"},
        {"<input type=text name=\"q", "<INPUT VALUE=\"abc\"  TYPE=text NAME=\"q"},
        {"a < b", "a < B"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(t, c.in), c.out) << c.in;

    t.keepTagCase = true;
    EXPECT_EQ(render(t, "<input type=text name=q>"), "<input type=text name=q>");
    EXPECT_EQ(render(t, "<INPUT TYPE=text NAME=q>"), "<INPUT VALUE=\"abc\"  TYPE=text NAME=q>");
}

TEST(HtmlTemplate, EscapeModes) {
    struct Case {
        const char* in;
        int mode;
        const char* out;
    } cases[] = {
        {"a<b>&\"c'", 1, "a&lt;b&gt;&amp;&quot;c'"},
        {"a  b\r\nc", 1, "a  b\r\nc"},
        {"a  b\r\nc", 2, "a&nbsp;&nbsp;b<BR>\nc"},
        {"see http://x.test/a?b=1&c=2 now", 2, "see&nbsp;http://x.test/a?b=1&amp;c=2&nbsp;now"},
        {"see http://x.test/a?b=1&c=2 now", 3,
         "see&nbsp;<A HREF=\"http://x.test/a?b=1&c=2\" target=\"new\" rel=\"noopener noreferrer\">http://x.test/a?b=1&amp;c=2</A>&nbsp;now"},
        {"HTTPS://x.test/\"><script>", 3,
         "<A HREF=\"HTTPS://x.test/\" target=\"new\" rel=\"noopener noreferrer\">HTTPS://x.test/</A>&quot;&gt;&lt;script&gt;"},
        {"ftp://f.test/\xe6\x97\xa5", 3,
         "<A HREF=\"ftp://f.test/\" target=\"new\" rel=\"noopener noreferrer\">ftp://f.test/</A>\xe6\x97\xa5"},
        {"mailto:a.b-c@x.test, more", 3, "<A HREF=\"mailto:a.b-c@x.test\">mailto:a.b-c@x.test</A>,&nbsp;more"},
        {"\xe6\x97\xa5<", 1, "\xe6\x97\xa5&lt;"},
        {"\xe6<", 1, "\xe6&lt;"},  // a lead byte without its continuation
    };
    for (const auto& c : cases) EXPECT_EQ(escape(c.in, c.mode), c.out) << c.in;

    const char* text = "ab<cd";
    EXPECT_EQ(escape(text, 1, text + 2), "ab&lt;");
    EXPECT_EQ(escape(text, 0), "rc -50");
    EXPECT_EQ(escape(nullptr, 1), "rc -50");
    EXPECT_EQ(escape(text + 2, 1, text), "rc -50");
    EXPECT_EQ(escape("", 3), "");
}
