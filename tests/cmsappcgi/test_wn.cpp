#include "cmsappcgi/CMSHtmlTemplate.h"
#include "cmsappcgi/CMSWn.h"

#include "tests/cmsappcgi/wnenv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using wntest::captured;

namespace {

// The trace keeps its lines as lower-case hex.
std::string hex_lower(const std::string& s) {
    static const char h[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += h[c >> 4];
        out += h[c & 15];
    }
    return out;
}

// A message page template with every marker the steps write at.
const char* kMessagePage =
    "<html><head>\n"
    "<!--meta_s-->\n"
    "<!--meta_e-->\n"
    "<!--css_s-->\n"
    "<!--css_e-->\n"
    "<title>$aname$ $ver$</title></head>\n"
    "<body><p>$msg$</p><p>$msgadd$</p><a href=\"$cancelhref$\">x</a>\n"
    "<form action=\"$form$\">\n"
    "<!--input_s-->\n"
    "<!--input_e-->\n"
    "</form>\n"
    "<!--dmsg_s-->\n"
    "<!--dmsg_e-->\n"
    "$cmd$ $lang$ $docroot$ $cginmmain$</body></html>\n";

// A window whose steps can be made to fail, counting Finish.
class StepWn : public CMSWn {
public:
    using CMSWn::CMSWn;
    int failAt = 0;  // 1 LoadTemplate, 2 SetPageValues
    int finished = 0;
    int LoadTemplate() override { return failAt == 1 ? -5 : CMSWn::LoadTemplate(); }
    int SetPageValues() override { return failAt == 2 ? -6 : CMSWn::SetPageValues(); }
    int Finish() override {
        ++finished;
        return CMSWn::Finish();
    }
    int updateResult = 0;
    int Update(CMSString* query) override {
        query->Assign("a=1");
        return updateResult;
    }
};

using Window = wntest::WnEnv;

} // namespace

TEST_F(Window, StepsWriteTheHeadAndTheCommonValues) {
    page("plain.html", kMessagePage);
    struct Named : StepWn {
        using StepWn::StepWn;
        void Name(const char* n) { templateName.Assign(n); }
    } named(&app);
    named.Name("plain.html");
    int rc = 1;
    const std::string out = captured([&] { rc = named.Run(); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(named.finished, 1);
    EXPECT_EQ(named.Engine(), nullptr);
    EXPECT_NE(out.find("Content-Type: text/html"), std::string::npos) << out;
    EXPECT_NE(out.find("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"),
              std::string::npos);
    EXPECT_NE(out.find("<LINK type=\"text/css\" rel=\"StyleSheet\" href=\"/kvwmlroot/css/config/all.css\">\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<FORM ACTION=\"wordbridge.cgi\">"), std::string::npos) << out;
    EXPECT_NE(out.find("translate en /kvwmlroot/ kvwmlconfig.exe</BODY>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<!--META_S-->"), std::string::npos);
}

TEST_F(Window, AFailedStepStillDeletesTheEngine) {
    for (int failAt : {1, 2}) {
        StepWn wn(&app);
        wn.failAt = failAt;
        int rc = 0;
        captured([&] { rc = wn.Run(); });
        EXPECT_EQ(rc, failAt == 1 ? -5 : WN_ERR_ENGINE) << failAt;  // 2: no template file to write
        EXPECT_EQ(wn.finished, 1);
        EXPECT_EQ(wn.Engine(), nullptr);
    }
    CMSWn orphan(nullptr);
    EXPECT_EQ(orphan.SetCommonValues(), WN_ERR_NO_ENGINE);
    EXPECT_EQ(orphan.WriteTemplate(), WN_ERR_NO_ENGINE);
    EXPECT_EQ(orphan.LoadTemplate(), WN_ERR_NO_ENGINE);
}

TEST_F(Window, FormFlowRedirects) {
    StepWn wn(&app);
    wn.updateResult = 1;
    int rc = 1;
    std::string out = captured([&] { rc = wn.RunForm(); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("Location: wordbridge.cgi?pg=translate&a=1"), std::string::npos) << out;
    wn.updateResult = 0;
    out = captured([&] { rc = wn.RunForm(); });
    EXPECT_NE(out.find("Location: wordbridge.cgi?a=1"), std::string::npos) << out;
    wn.updateResult = -7;
    out = captured([&] { rc = wn.RunForm(); });
    EXPECT_EQ(rc, -7);
    EXPECT_EQ(out, "");
}

TEST_F(Window, MessagePagesByKindLetter) {
    page(WN_MSG_WARN, std::string("WARN\n") + kMessagePage);
    page(WN_MSG_CONFIRM, std::string("CONFIRM\n") + kMessagePage);
    page(WN_MSG_ERROR, std::string("ERROR\n") + kMessagePage);
    app.SetRequest({{"body", "a <b> & \"c\""}, {"wb_lp", "ENJA"}, {"x\"y", "1"}});
    app_trace("[%s:%d] step <one>", "t.cpp", 1);

    struct Case {
        int code;
        const char* page;
        const char* cancel;  // null: no cancel link set
        bool hidden;         // request repeated as hidden inputs
    } cases[] = {
        {-99901, "CONFIRM", "javascript:history.back();", true},
        {-99902, "CONFIRM", "wordbridge.cgi?pg=translate", true},
        {-99903, "WARN", nullptr, false},
        {-99904, "ERROR", nullptr, false},
        {-99999, "WARN", nullptr, false},  // no catalogue entry
    };
    for (const auto& c : cases) {
        CMSWnMessage wn(&app, c.code, nullptr, nullptr);
        int rc = 1;
        const std::string out = captured([&] { rc = wn.Run(); });
        EXPECT_EQ(rc, 0) << c.code;
        const size_t body = out.find("\n\n");
        ASSERT_NE(body, std::string::npos) << out;
        EXPECT_EQ(out.compare(body + 2, std::strlen(c.page), c.page), 0) << c.code << "\n" << out;
        if (c.cancel)
            EXPECT_NE(out.find(std::string("<A HREF=\"") + c.cancel + "\">"), std::string::npos) << out;
        else
            EXPECT_NE(out.find("<A HREF=\"$cancelhref$\">"), std::string::npos) << out;
        const bool hidden =
            out.find("<INPUT type=\"hidden\" name=\"body\" value=\"a &#60;b&#62; &#38; &#34;c&#34;\">\n"
                     "<INPUT type=\"hidden\" name=\"wb_lp\" value=\"ENJA\">\n"
                     "<INPUT type=\"hidden\" name=\"x&#34;y\" value=\"1\">\n") != std::string::npos;
        EXPECT_EQ(hidden, c.hidden) << c.code << "\n" << out;
        // Other pages show the trace instead.
        EXPECT_EQ(out.find(hex_lower("[t.cpp:1] step <one>")) != std::string::npos, !c.hidden) << out;
    }
    CMSWnMessage confirm(&app, -99901, nullptr, nullptr);
    const std::string out = captured([&] { confirm.Run(); });
    EXPECT_NE(out.find("<P>Send&nbsp;it&nbsp;&lt;now&gt;?</P>"), std::string::npos) << out;
}

TEST_F(Window, MessagePageWithTheCallersTemplateKeepsItsTags) {
    page("own.html", "<!--meta_s-->\n<!--meta_e-->\n<p class=x>$msg$</p>\n<!--dmsg_s-->\n<!--dmsg_e-->\n");
    CMSWnMessage wn(&app, -99904, "own.html", "");
    int rc = 1;
    const std::string out = captured([&] { rc = wn.Run(); });
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(wn.TemplateName(), "own.html");
    EXPECT_EQ(out, "Content-Type: text/html\n\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                   "<p class=x>It&nbsp;broke.</p>\n");

    const std::string option = captured([&] { wn.WriteEmptyOption(); });
    EXPECT_EQ(option.rfind("<OPTION value=\"\">", 0), 0u) << option;
}
