// The CGI frame behind a real web server: lighttpd with mod_cgi on
// 127.0.0.1 runs testcgi for GET, url-encoded POST and multipart uploads
// sent by curl.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/cgirun.h"
#include "tests/support/lighttpd.h"
#include "tests/support/sessionfiles.h"

namespace {

std::vector<std::string> all_of(const std::string& body, const std::string& tag) {
    std::vector<std::string> out;
    std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
    for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

std::string fnv(const std::string& data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

class CgiOverHttp : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;
    kvtest::Lighttpd web;
    std::string cookie;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_cgi_home(dir.path(), home));
        cookie = "kvwmlsid=" +
                 kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "pw").cookie;
        ASSERT_TRUE(web.Start(home.home, {{"testcgi.cgi", KV_TESTCGI}})) << web.why();
    }
};

TEST_F(CgiOverHttp, RoundTrips) {
    std::mt19937 rng(11);
    std::string blob;
    for (int i = 0; i < 300000; ++i) blob += char(rng());
    std::string file = dir.file("upload.bin");
    kvtest::write_file(file, blob);

    struct Case {
        const char* what;
        std::string query;
        std::vector<std::string> args;
        std::vector<std::string> fields;  // expected, "" = not checked
    } cases[] = {
        {"GET", "?cmd=echo&body=%E6%97%A5+x", {"-b", cookie}, {"cmd=echo", "body=\xE6\x97\xA5 x"}},
        {"POST", "", {"-b", cookie, "--data", "cmd=echo&wb_lp=JAEN&body=a%26b"},
         {"cmd=echo", "wb_lp=JAEN", "body=a&amp;b"}},
        {"multipart upload", "",
         {"-b", cookie, "-F", "cmd=echo", "-F", "up=@" + file + ";type=application/octet-stream"},
         {"cmd=echo", "up|upload.bin|application/octet-stream|300000|" + fnv(blob)}},
        {"multipart with the session in the query string", "?cmd=echo&rssid=" + cookie.substr(9),
         {"-F", "x=1"}, {"x=1", "cmd=echo", ""}},
        // A stale cookie with a longer path, sent first as browsers do.
        {"a stale session cookie before the live one", "?cmd=echo",
         {"-b", "kvwmlsid=" + kvtest::session_cookie("20261217070000000099") + "; " + cookie},
         {"cmd=echo"}},
    };
    for (const auto& c : cases) {
        std::string out = web.Curl("/testcgi.cgi" + c.query, c.args);
        EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("Content-Type: text/xml"), std::string::npos) << c.what;
        ASSERT_EQ(all_of(out, "status"), std::vector<std::string>{"ok"}) << c.what << "\n" << out;
        EXPECT_EQ(all_of(out, "user"), std::vector<std::string>{"u1"}) << c.what;
        auto fields = all_of(out, "field");
        ASSERT_EQ(fields.size(), c.fields.size()) << c.what << "\n" << out;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!c.fields[i].empty()) {
                EXPECT_EQ(fields[i], c.fields[i]) << c.what;
            }
        }
        for (const auto& up : all_of(out, "upload"))
            EXPECT_FALSE(kvtest::exists(up)) << "the upload outlived the request: " << up;
    }

    // A text field keeps its leading empty lines whichever encoding carried
    // it (a file input switches a form to multipart).
    std::string form = web.Curl("/testcgi.cgi", {"-b", cookie, "--data",
                                                 "cmd=echo&body=%0D%0A%0D%0Astarts+after+two+blank+lines"});
    // (curl -F drops the leading line breaks of a value it is given; one it
    // reads from a file it sends whole.)
    std::string text = dir.file("text.txt");
    kvtest::write_file(text, "\r\n\r\nstarts after two blank lines");
    std::string multi = web.Curl("/testcgi.cgi", {"-b", cookie, "-F", "cmd=echo", "-F", "body=<" + text});
    auto formFields = all_of(form, "field");
    ASSERT_EQ(formFields.size(), 2u) << form;
    EXPECT_NE(formFields[1].rfind("body=starts", 0), 0u) << "the blank lines are gone: " << form;
    EXPECT_EQ(all_of(multi, "field"), formFields) << multi;

    std::string out = web.Curl("/testcgi.cgi?cmd=echo", {});
    EXPECT_NE(out.find("Content-Type: text/xml"), std::string::npos) << out;
    EXPECT_EQ(all_of(out, "errorno"), std::vector<std::string>{"-10011"}) << out;
}

}  // namespace
