#include "tmcom/comCgiConv_form.h"

#include "cmsutil/logutil.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// A variable table as the handlers take it.
struct Vars {
    std::vector<const char*> names, values;
    std::vector<int> raw, edit;
    void add(const char* n, const char* v, int r = 1, int e = 1) {
        names.push_back(n);
        values.push_back(v);
        raw.push_back(r);
        edit.push_back(e);
    }
    int count() const { return static_cast<int>(names.size()); }
};

// A walk over a template with the handler table, the way a caller splices
// the replacements in.  Results of the handlers go into `codes`.
std::string walk(const std::string& text, const Vars& v, std::vector<int>* codes = nullptr) {
    cgiconv_reset_radio_group();
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        int h = -1;
        for (int i = 0; i < CGICONV_HANDLER_COUNT && h < 0; ++i) {
            const char* pat = cgiconv_handler_patterns[i];
            if (strncasecmp(text.c_str() + pos, pat, std::strlen(pat)) == 0) h = i;
        }
        if (h < 0) {
            out += text[pos++];
            continue;
        }
        const size_t start = pos;
        char* rep = nullptr;
        const int rc = cgiconv_handlers[h](text.c_str(), &pos, v.names.data(), v.values.data(), v.raw.data(),
                                           v.count(), &rep, v.edit.data());
        if (codes) codes->push_back(rc);
        EXPECT_GT(pos, start) << "no progress at " << start;
        if (rc == 1) {
            out += rep;
            std::free(rep);
        } else if (rc >= 5) {
            out += std::string("[call ") + rep + "]";  // a function variable: not ours to free
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

} // namespace

TEST(CgiForm, TagsAndVariablesTable) {
    Vars v;
    v.add("target", "/cgi/send");
    v.add("frm", "/top.html");
    v.add("q", "a<b", 0);
    v.add("qraw", "x\"y");
    v.add("pic", "/i.png");
    v.add("t", "line1\nline2 <x>", 0);
    v.add("title", "A <b> & http://x.test/", 0);
    v.add("plain", "<kept>");
    v.add("c", "1");
    v.add("d", "0");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<FORM name=target method=post>", "<FORM name=target method=post ACTION=\"/cgi/send\">"},
        {"<form action=\"old\" name=target>", "<form ACTION=\"/cgi/send\" name=target>"},
        {"<FRAME name=frm src=x.html>", "<FRAME name=frm SRC=\"/top.html\">"},
        {"<INPUT type=text name=q>", "<INPUT type=text name=q VALUE=\"a&#60;b\">"},
        {"<INPUT type=text name=QRAW value=old>", "<INPUT type=text name=QRAW VALUE=\"x\"y\">"},
        {"<INPUT type=image name=pic>", "<INPUT type=image name=pic SRC=\"/i.png\">"},
        {"<INPUT type=checkbox name=c>", "<INPUT type=checkbox name=c CHECKED>"},
        {"<INPUT type=checkbox name=c checked>", "<INPUT type=checkbox name=c checked >"},
        {"<INPUT type=checkbox name=d checked>", "<INPUT type=checkbox name=d>"},
        {"<TEXTAREA name=t>old</TEXTAREA>", "<TEXTAREA name=t>\nline1\nline2 &#60;x&#62;old</TEXTAREA>"},
        {"$title$!", "A &#60;b&#62; &#38; <a href=\"http://x.test/\" target=\"new\" rel=\"noopener noreferrer\">http://x.test/</a>!"},
        {"[$plain$]", "[<kept>]"},
        {"$nosuch$ $", "$nosuch$ $"},
        {"<INPUT type=text name=other value=1>", "<INPUT type=text name=other value=1>"},
        {"<INPUT type=text value=1>", "<INPUT type=text value=1>"},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.in, v), c.out) << c.in;
}

TEST(CgiForm, RadioGroupChecksTheNumberedButton) {
    Vars v;
    v.add("g", "2");
    const std::string group =
        "<INPUT type=radio name=g value=a checked> A\n"
        "<INPUT type=radio name=g value=b> B\n"
        "<INPUT type=radio name=g value=c checked> C";
    std::vector<int> codes;
    EXPECT_EQ(walk(group, v, &codes),
              "<INPUT type=radio name=g value=a> A\n"
              "<INPUT type=radio name=g value=b CHECKED> B\n"
              "<INPUT type=radio name=g value=c> C");
    EXPECT_EQ(codes, std::vector<int>{1});  // the group is one call

    Vars show;
    show.add("g", "2", 1, 0);
    EXPECT_EQ(walk(group, show),
              "<IMG src=\"/zevimage/common/radio_off.gif\" width=\"12\" height=\"12\" border=\"0\"> A\n"
              "<IMG src=\"/zevimage/common/radio_on.gif\" width=\"12\" height=\"12\" border=\"0\">"
              "<INPUT type=\"hidden\" name=\"g\" value=\"b\"> B\n"
              "<IMG src=\"/zevimage/common/radio_off.gif\" width=\"12\" height=\"12\" border=\"0\"> C");

    // Buttons of the group split by another tag go on counting in the next call.
    EXPECT_EQ(walk("<INPUT type=radio name=g value=a><br><INPUT type=radio name=g value=b>", v),
              "<INPUT type=radio name=g value=a><br><INPUT type=radio name=g value=b CHECKED>");
}

TEST(CgiForm, DisplayModeCarriesTheValueInAHiddenInput) {
    Vars v;
    v.add("q", "a\"b", 1, 0);
    v.add("c", "1", 1, 0);
    v.add("t", "x<y", 0, 0);
    EXPECT_EQ(walk("<INPUT type=text name=q>", v),
              "<INPUT type=\"hidden\" name=\"q\" value=\"a&#34;b\">\n<INPUT type=text name=q VALUE=\"a\"b\" disabled>");
    EXPECT_EQ(walk("<INPUT type=checkbox name=c value=yes>", v),
              "<IMG src=\"/zevimage/common/checkbox_on.gif\" width=\"12\" height=\"12\" border=\"0\">"
              "<INPUT type=\"hidden\" name=\"c\" value=\"yes\">");
    EXPECT_EQ(walk("<TEXTAREA name=t>", v),
              "<INPUT type=\"hidden\" name=\"t\" value=\"x&#60;y\">\n<TEXTAREA name=t disabled>\nx&#60;y");
    cgiconv_set_display_disabled(0);
    EXPECT_EQ(walk("<INPUT type=text name=q>", v), "<INPUT type=\"hidden\" name=\"q\" value=\"a&#34;b\">\na&#34;b");
    cgiconv_set_display_disabled(1);
}

TEST(CgiForm, SelectWritesItsTagAndHandsOutTheOptions) {
    Vars v;
    v.add("s", "<OPTION>1<OPTION SELECTED>2");
    const char* text = "<SELECT name=s size=1></SELECT>";
    size_t pos = 0;
    char* rep = nullptr;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int rc = cgiconv_select_tag(text, &pos, v.names.data(), v.values.data(), nullptr, 1, &rep, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<SELECT name=s size=1>");
    ASSERT_EQ(rc, 1);
    EXPECT_STREQ(rep, "<OPTION>1<OPTION SELECTED>2");
    EXPECT_EQ(pos, std::strlen("<SELECT name=s size=1>"));
    std::free(rep);
}

TEST(CgiForm, FunctionVariablesAndErrors) {
    Vars v;
    v.add("a", "1");
    v.add("b", "2");
    v.add("c", "3");
    v.add("funcmenu", "menu()");
    v.add("nullv", nullptr);
    const std::string longGroup(70, 'r');
    std::vector<int> codes;
    EXPECT_EQ(walk("<!--funcMenu-->|$FUNCMENU$", v, &codes), "[call menu()]|[call menu()]");
    EXPECT_EQ(codes, (std::vector<int>{8, 8}));

    kvtest::TempDir dir;
    const std::string log = dir.file("cgi.log");
    log_set_file(log.c_str());
    struct Case {
        std::string in;
        int rc;
    } cases[] = {
        {"<INPUT type=text name=nullv>", -99},
        {"<TEXTAREA name=nullv>", -99},
        {"$nullv$", -99},
        {"<INPUT name=a>", -10},  // no TYPE
        {"<INPUT type=text name=a value=\"" + std::string(5120, 'x') + "\">", -10},
        {"<INPUT type=text name=a value=\"" + std::string(5119, 'x') + "\">", 1},
        {"<INPUT type=radio name=" + longGroup + " value=1>", 0},  // names no variable
        {"<!--funcmenu", -10},
    };
    for (const auto& c : cases) {
        codes.clear();
        walk(c.in, v, &codes);
        ASSERT_FALSE(codes.empty()) << c.in.substr(0, 40);
        EXPECT_EQ(codes[0], c.rc) << c.in.substr(0, 40);
    }
    log_set_file(nullptr);
    EXPECT_NE(kvtest::read_file(log).find("input value is null ["), std::string::npos);

    // A radio group name too long for the group state.
    Vars r;
    r.add(longGroup.c_str(), "1");
    codes.clear();
    walk("<INPUT type=radio name=" + longGroup + " value=1>", r, &codes);
    EXPECT_EQ(codes, std::vector<int>{-10});

    // No table at all: nothing is a variable.
    size_t pos = 0;
    char* rep = nullptr;
    EXPECT_EQ(cgiconv_variable("$a$", &pos, nullptr, nullptr, nullptr, 3, &rep, nullptr), 0);
    EXPECT_EQ(pos, 3u);
    pos = 0;
    EXPECT_EQ(cgiconv_input_tag("<INPUT type=text name=a>", &pos, v.names.data(), nullptr, nullptr, 3, &rep,
                                nullptr),
              0);
}

TEST(CgiForm, AttributeHelpers) {
    const char* tag = "<INPUT value=\"name\" NAME=\"q r\" type=text>tail NAME=x";
    size_t ab = 0, ae = 0, vb = 0, ve = 0;
    ASSERT_EQ(cgiconv_attr_value(tag, 0, "name", 0, &ab, &ae, &vb, &ve), 1);
    EXPECT_EQ(std::string(tag + ab, ae - ab), "NAME=\"q r\"");
    EXPECT_EQ(std::string(tag + vb, ve - vb), "q r");
    ASSERT_EQ(cgiconv_attr_value(tag, 0, "NAME", 1, nullptr, nullptr, &vb, &ve), 1);
    EXPECT_EQ(std::string(tag + vb, ve - vb), "q");
    EXPECT_EQ(cgiconv_attr_value(tag, 0, "SIZE", 0, &ab, &ae, &vb, &ve), 0);  // not behind the '>'
    EXPECT_EQ(cgiconv_tag_end(tag, 0), std::strlen("<INPUT value=\"name\" NAME=\"q r\" type=text>"));
    EXPECT_EQ(cgiconv_tag_end("<a", 0), 2u);

    const size_t end = cgiconv_tag_end(tag, 0);
    char* out = nullptr;
    ASSERT_EQ(cgiconv_rebuild_tag(tag, 0, end, "type", "TYPE=\"hidden\"", &out), 0);
    EXPECT_STREQ(out, "<INPUT value=\"name\" NAME=\"q r\" TYPE=\"hidden\">");
    std::free(out);
    ASSERT_EQ(cgiconv_rebuild_tag(tag, 0, end, "size", "SIZE=\"3\"", &out), 0);
    EXPECT_STREQ(out, "<INPUT value=\"name\" NAME=\"q r\" type=text SIZE=\"3\">");
    std::free(out);
    ASSERT_EQ(cgiconv_rebuild_tag(tag, 0, end, "NAME", "", &out), 0);
    EXPECT_STREQ(out, "<INPUT value=\"name\" type=text>");
    std::free(out);
    EXPECT_EQ(cgiconv_rebuild_tag(tag, 0, 4000, "NAME", "", &out), CGICONV_ERR_ATTR);
}
