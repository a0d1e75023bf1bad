// The display form of an HTML message through the mail object, against
// Dovecot: sanitised, the body only, images the message carries pointed at
// the front end's image URLs, unknown cid: references left alone.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/voruviriv/htmldisplay.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"
#include "voruviriv/CMSioObjMail_html.h"

namespace {

using kvtest::Dovecot;
using mailtest::kUser;

class MailDisplay : public mailtest::MailEnv {
protected:
    Dovecot server;
    void SetUp() override {
        ASSERT_TRUE(server.Start({kUser}, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n")) << server.why();
        Prepare(&server);
    }
    CMSioObjMail mail;
    std::string Display(const std::string& html, const char* script, const char* session) {
        return DisplayWith(mail, html, script, session);
    }
    std::string DisplayWith(CMSioObjMail& mail, const std::string& html, const char* script, const char* session) {
        // the listing mode that keeps the parts with a Content-ID in the list
        SysSetting("COL000000011", "1");
        const std::string uid = std::to_string(server.Append(kUser, "INBOX", mailtest::HtmlMessage(html)));
        return mailtest::DisplayBody(mail, conn, uid, script, session);
    }
};

// A reply or forward quotes the body in a message the user sends: it keeps
// its own ids and style sheet, with no container of the display around it;
// what the sanitiser removes for safety stays removed.
TEST_F(MailDisplay, QuotedBodyCarriesNoDisplayContainerOrPrefix) {
    SysSetting("COL000000011", "1");
    const std::string html =
        "<html><head><style>p{color:red}</style></head><body><p id=\"x\">hi</p>"
        "<a href=\"#x\">up</a><input name=\"cmd\" value=\"d\"><script>alert(1)</script></body></html>";
    const std::string uid = std::to_string(server.Append(kUser, "INBOX", mailtest::HtmlMessage(html)));
    for (const char* mode : {"re", "allre", "fw"}) {
        SCOPED_TRACE(mode);
        CMSioObjMail m;
        const std::string r = mailtest::DisplayHtml(m, conn, uid, nullptr, nullptr, mode);
        EXPECT_EQ(std::string::npos, r.find(kHtmlMailContainerId)) << r;
        EXPECT_NE(std::string::npos, r.find("id=\"x\"")) << r;
        EXPECT_NE(std::string::npos, r.find("href=\"#x\"")) << r;
        EXPECT_EQ(std::string::npos, r.find("name=\"cmd\"")) << r;
        EXPECT_EQ(std::string::npos, r.find("<script")) << r;
    }
    // shown, the same body stands in its container, ids prefixed
    const std::string shown = mailtest::DisplayHtml(mail, conn, uid, nullptr, nullptr);
    EXPECT_NE(std::string::npos, shown.find(std::string("id=\"") + kHtmlMailIdPrefix + "x\"")) << shown;
}

TEST_F(MailDisplay, BodyOnlySanitisedWithImagesOfTheMessage) {
    const std::string out =
        Display("<html><head><title>t</title></head><body bgcolor=\"#fff\"><p onclick=\"x()\">Hi</p>"
                "<img src=\"cid:logo1@example.com\" alt=\"logo\"><img src=\"cid:other@example.com\">"
                "<script>alert(1)</script></body></html>",
                "/cgi-bin/app/vover.exe", "S1");
    EXPECT_EQ(out.find("<title>"), std::string::npos) << out;
    EXPECT_EQ(out.find("</body>"), std::string::npos) << out;
    EXPECT_NE(out.find("<p xxclick=\"x()\">Hi</p>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<script"), std::string::npos) << out;
    EXPECT_NE(out.find("<img src=\"/cgi-bin/app/vover.exe?pg=mailimgrefer&amp;msgid="), std::string::npos) << out;
    EXPECT_NE(out.find("&amp;fid=INBOX&amp;rssid=S1&amp;file=2&amp;mimetype=image%2FPNG&amp;encoding=base64"), std::string::npos) << out;
    EXPECT_NE(out.find("&amp;efname=logo%2Epng\" alt=\"logo\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<img src=\"cid:other@example.com\">"), std::string::npos) << "an unknown part stays";
}

TEST_F(MailDisplay, WithoutHtmlFrameTheWholeTextIsTheBody) {
    EXPECT_EQ(Display("<b>plain</b> <i>part</i>", "", nullptr), "<b>plain</b> <i>part</i>");
}

// Where the body starts and ends is found by its tags, not by the text
// "<BODY" or "</BODY>" standing in an attribute value, a comment or the text
// of a raw-text element: the rest of the letter stays, and nothing of an
// attribute value becomes markup of its own.
TEST_F(MailDisplay, BodyFoundByItsTags) {
    const struct {
        const char* html;
        const char* shown;
    } cases[] = {
        {"<html><body><a title=\"see </body> below\" href=\"#x\">link</a><p>rest of the letter</p></body></html>",
         "<a target=\"new\" rel=\"noopener noreferrer\" title=\"see </body> below\" href=\"#kvwmlmail-x\">link</a><p>rest of the letter</p>"},
        {"<body><p title='</BODY>'>one</p>two</body>after", "<p title='</BODY>'>one</p>two"},
        {"<body>a<!-- </body> -->b</body>", "ab"},
        {"<body><textarea>x</body>y</textarea>z</body>", "<textarea>x</body>y</textarea>z"},
        // no body tag: an attribute naming one starts nothing
        {"<p title=\"<body><img src=x onerror=alert(1)>\">x</p>",
         "<p title=\"<body><img src=x onerror=alert(1)>\">x</p>"},
        {"<html><p title=\"</html>\">kept</p></html>", "<p title=\"</html>\">kept</p>"},
        {"<head><title>t</title></head><header>top</header>text</html>", "<header>top</header>text"},
        // a link the body leaves open is closed where the body ends
        {"<body><a href=x>open</body></html>", "<a target=\"new\" rel=\"noopener noreferrer\" href=x>open</a>"},
        // a block begun before the body ends inside the container, not with it
        {"<div><body>x</div><p>y</p></body>", "x      <p>y</p>"},
    };
    for (const auto& c : cases) {
        CMSioObjMail each;
        EXPECT_EQ(DisplayWith(each, c.html, "", nullptr), c.shown) << c.html;
    }
}

// A "cid:" reference is rewritten only as the whole value of a URL
// attribute, and the URL goes in quoted and escaped for an attribute: the
// same text standing as an attribute name, inside another value or in the
// text of a raw-text element stays as written, so the quote that followed
// it still holds its value.
TEST_F(MailDisplay, CidRewrittenOnlyAsAUrlValue) {
    const std::string url =
        "\"/cgi-bin/app/vover.exe?pg=mailimgrefer&amp;msgid=N&amp;fid=INBOX&amp;rssid=S1&amp;file=2&amp;"
        "mimetype=image%2FPNG&amp;encoding=base64&amp;efname=logo%2Epng\"";
    const struct {
        const char* html;
        std::string shown;   // empty: as written
    } cases[] = {
        {"<img src=1 cid:logo1@example.com =\" onerror=alert(1) \">", ""},
        {"<img src=1 xcid:logo1@example.com =\" onerror=alert(1) \">", ""},
        {"<input autofocus cid:logo1@example.com =\" onfocus=alert(1) \">", ""},
        {"<details open cid:logo1@example.com =\" ontoggle=alert(1) \">",
         "<details open cid:logo1@example.com =\" ontoggle=alert(1) \"></details>"},
        {"<img alt=\"cid:logo1@example.com\" src=\"xcid:logo1@example.com\">", ""},
        {"<textarea><img src=cid:logo1@example.com></textarea>", ""},
        {"<img src=cid:logo1@example.com>", "<img src=" + url + ">"},
        {"<img alt=x SRC='CID:logo1@example.com'/>", "<img alt=x SRC=" + url + "/>"},
        {"<td background=\"cid:logo1&#64;example.com\">", "<td background=" + url + ">"},
    };
    for (const auto& c : cases) {
        CMSioObjMail each;
        std::string out = DisplayWith(each, c.html, "/cgi-bin/app/vover.exe", "S1");
        const size_t m = out.find("msgid=");
        if (m != std::string::npos) out.replace(m + 6, out.find('&', m) - m - 6, "N");
        EXPECT_EQ(out, c.shown.empty() ? std::string(c.html) : c.shown) << c.html;
    }
}

// Sending the displayed body again: the images of the message come back out
// of it as inline parts stored under our own names in the work directory;
// a URL naming no part of the message and any other src stay as written.
TEST_F(MailDisplay, SendDocumentFetchesDisplayedImagesBack) {
    const std::string shown = Display("<body><p>Hi</p><img src=\"cid:logo1@example.com\" alt=\"logo\"></body>",
                                      "/cgi-bin/app/vover.exe", "S1");
    const std::string missing = "/cgi-bin/app/vover.exe?pg=mailimgrefer&msgid=1&fid=INBOX&file=9";
    const std::string html = shown + "<img src=" + missing + "><img src=\"../../etc/passwd\">";
    const std::string work = dir.path() + "/work";
    ASSERT_EQ(0, system(("mkdir -p '" + work + "'").c_str()));
    InlineImageList images;
    char* out = nullptr;
    CMSString msg;
    ASSERT_EQ(0, html_build_send_document(html.c_str(), &out, work.c_str(), &mail, &images, &msg, nullptr));
    const std::string doc = out;
    std::free(out);
    ASSERT_EQ(images.count, 1) << doc;
    const std::string cid = images.cids[0];
    // A message id: time stamp, random part, domain.
    EXPECT_TRUE(std::regex_match(cid, std::regex("[0-9]{14}\\.[0-9]{8}@[a-z.]+"))) << cid;
    EXPECT_NE(doc.find("<p>Hi</p><img src=\"cid:" + cid + "\" alt=\"logo\">"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<img src=" + missing + ">"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<img src=\"../../etc/passwd\">"), std::string::npos) << doc;
    EXPECT_EQ(std::string(images.names[0]), "logo.png");
    std::string stored = cid.substr(0, 40) + "000000001";  // letters and digits only
    for (char& c : stored)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    EXPECT_EQ(std::string(images.paths[0]), work + "/" + stored);
    EXPECT_EQ(std::string(images.types[0]), "image/PNG");
    std::ifstream f(images.paths[0], std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    EXPECT_EQ(bytes.str(), "PNG-bytes");
    inline_image_free(&images);
}

} // namespace
