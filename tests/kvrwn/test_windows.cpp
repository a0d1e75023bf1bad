// Page windows run in-process over a CGI application: the step order, the
// message page and the XML window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsappcgi/CMSWn.h"
#include "cmsappcgi/CMSWnMessage.h"
#include "cmsappcgi/CMSXmlResult.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "kvrwn/KVRWn.h"
#include "tests/support/testsupport.h"

namespace {

// The application as a request leaves it: fields and a command.
class TestApp : public CMSAppCgi {
public:
    void Add(const char* name, const char* value) { cgi_append_param(name, value, &request, 1); }
    void SetCommand(const char* c) { cmd.Assign(c); }
};

// Standard output of what runs between construction and Text().
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    std::string Text() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
        }
        return kvtest::read_file(path_);
    }
    ~StdoutCapture() { Text(); }

private:
    std::string path_;
    int saved_ = -1;
};

const char kPage[] =
    "<html><head>\n<!--meta_s-->\n<!--meta_e-->\n<!--css_s-->\n<!--css_e-->\n</head><body>\n"
    "<p>$msg$</p><a href=\"$cancelhref$\">back</a>\n<form>\n<!--input_s-->\n<!--input_e-->\n"
    "</form>\n<!--dmsg_s\n<!--dmsg_e\n</body></html>\n";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_free();
        carddb_free();
        home = tmp.path() + "/home";
        std::filesystem::create_directories(home + "/kvwmldata");
        std::filesystem::create_directories(home + "/kvwmllocal/en");
        std::filesystem::create_directories(home + "/kvwmlpage/en");
        kvtest::write_file(home + "/kvwmldata/app", "docroot=/root/\r\n");
        kvtest::write_file(home + "/kvwmllocal/en/message",
                           "-900=c,Back?\r\n-901=C,Sure?\r\n-902=E,Broken.\r\n"
                           "-903=W,Careful.\r\n-904=P,Refused.\r\n");
        for (const char* n : {"kvwmlmsgconfirm.html", "kvwmlmsgerr.html", "kvwmlmsgwarn.html", "own.html"})
            kvtest::write_file(home + "/kvwmlpage/en/" + n, kPage);
        ASSERT_EQ(app_load_settings(home.c_str()), 0);
        ASSERT_EQ(app_set_lang("en"), 0);
    }
    void TearDown() override {
        app_free();
        carddb_free();
    }
    kvtest::TempDir tmp;
    std::string home;
    TestApp app;
};

class FailingWindow : public CMSWn {
public:
    using CMSWn::CMSWn;
    int Process() override {
        int ret = CMSWn::Process();
        return ret != 0 ? ret : -7;
    }
};

class ElementWindow : public KVRWn {
public:
    using KVRWn::KVRWn;
    int SetPageValues() override { return xml->AddElement("text", "a<b"); }
};

}  // namespace

TEST_F(WindowTest, AFailedStepStillRunsFinish) {
    FailingWindow w(&app);
    EXPECT_EQ(w.Run(), -7);
    EXPECT_EQ(w.Engine(), nullptr);
}

TEST_F(WindowTest, MessagePageTemplateFollowsTheKindLetter) {
    struct Case {
        int code;
        const char* chosen;  // caller's template, null for the default
        const char* page;
    };
    const Case cases[] = {
        {-900, nullptr, "kvwmlmsgconfirm.html"}, {-901, nullptr, "kvwmlmsgconfirm.html"},
        {-902, nullptr, "kvwmlmsgerr.html"},     {-904, nullptr, "kvwmlmsgerr.html"},
        {-903, nullptr, "kvwmlmsgwarn.html"},    {-999, nullptr, "kvwmlmsgwarn.html"},
        {-902, "own.html", "own.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CMSWnMessage w(&app, c.code, c.chosen, nullptr);
        ASSERT_EQ(w.Process(), 0);
        EXPECT_STREQ(w.TemplateName(), c.page);
        w.Finish();
    }
}

TEST_F(WindowTest, ConfirmationPageGoesBackAndRepostsEveryField) {
    app.Add("cmd", "delete");
    app.Add("q", "\"<&x");
    app.Add("q", "2");
    app.SetCommand("delete");
    std::string out;
    {
        StdoutCapture cap(tmp.file("out"));
        CMSWnMessage w(&app, -900, nullptr, nullptr);
        ASSERT_EQ(w.Run(), 0);
        out = cap.Text();
    }
    EXPECT_EQ(out.rfind("Content-Type: text/html", 0), 0u) << out;
    EXPECT_NE(out.find("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"), std::string::npos);
    EXPECT_NE(out.find("href=\"/root/css/config/all.css\""), std::string::npos) << out;
    // (the engine writes the template's tags in capitals)
    EXPECT_NE(out.find("<P>Back?</P>"), std::string::npos) << out;
    EXPECT_NE(out.find("HREF=\"javascript:history.back();\""), std::string::npos) << out;
    EXPECT_NE(out.find("<INPUT type=\"hidden\" name=\"cmd\" value=\"delete\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<INPUT type=\"hidden\" name=\"q\" value=\"&#34;&#60;&#38;x\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<INPUT type=\"hidden\" name=\"q\" value=\"2\">"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"<&x"), std::string::npos);
}

TEST_F(WindowTest, ConfirmationWithCapitalCLinksBackToTheCommand) {
    app.SetCommand("mailsend");
    StdoutCapture cap(tmp.file("out"));
    CMSWnMessage w(&app, -901, nullptr, nullptr);
    ASSERT_EQ(w.Run(), 0);
    std::string out = cap.Text();
    EXPECT_NE(out.find(std::string("HREF=\"") + app.ProgramName() + "?pg=mailsend\""), std::string::npos) << out;
}

TEST_F(WindowTest, XmlWindowWritesTheOkDocumentWithItsElements) {
    std::string out;
    {
        StdoutCapture cap(tmp.file("out"));
        ElementWindow w(&app);
        ASSERT_EQ(w.Run(), 0);
        EXPECT_NE(w.Params(), nullptr);
        EXPECT_EQ(w.Xml(), nullptr);  // deleted by Finish
        out = cap.Text();
    }
    EXPECT_NE(out.find("<status>ok</status>"), std::string::npos) << out;
    EXPECT_NE(out.find("<text>a&lt;b</text>"), std::string::npos) << out;
}

// With HTML errors switched on, the frame answers a failure with the message
// page, and with a plain text when the page itself cannot be written.
TEST_F(WindowTest, HtmlErrorsUseTheMessagePage) {
    class HtmlApp : public TestApp {
    public:
        HtmlApp() { htmlErrors = 1; }
    };
    HtmlApp html;
    {
        StdoutCapture cap(tmp.file("out"));
        EXPECT_EQ(html.OutputError(-902, 0, nullptr, nullptr), 0);
        std::string out = cap.Text();
        EXPECT_EQ(out.rfind("Content-Type: text/html", 0), 0u) << out;
        EXPECT_NE(out.find("<P>Broken.</P>"), std::string::npos) << out;
    }
    std::filesystem::remove(home + "/kvwmlpage/en/kvwmlmsgerr.html");
    StdoutCapture cap(tmp.file("out2"));
    EXPECT_NE(html.OutputError(-902, 0, nullptr, nullptr), 0);
    std::string out = cap.Text();
    EXPECT_NE(out.find("Content-Type: text/plain\n\nerror [-902]\n"), std::string::npos) << out;
}
