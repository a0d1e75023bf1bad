// wordbridge run as a CGI the way a web server starts it, with multipart
// forms as clients write them: what reaches the stand-in translation
// service is the text of each field, never its part headers, and never the
// server's temporary path of an upload that bears a field's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cgirun.h"
#include "tests/support/httppeers.h"
#include "tests/support/sessionfiles.h"
#include "tests/support/testsupport.h"

using kvtest::HttpsService;
using kvtest::RawRequest;
using kvtest::TestCA;

namespace {

const std::string kB = "----kvWordbridgeParts";

std::string part(const std::string& headers, const std::string& content) {
    return "--" + kB + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

std::string field(const std::string& name, const std::string& value) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}

std::string upload(const std::string& name, const std::string& content) {
    return part("Content-Disposition: form-data; name=\"" + name +
                    "\"; filename=\"text.txt\"\r\nContent-Type: text/plain",
                content);
}

class WordbridgeMultipart : public ::testing::Test {
protected:
    kvtest::TempDir tmp;
    kvtest::BatchHome home;
    HttpsService service;
    std::string cookie;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_cgi_home(tmp.path(), home));
        ASSERT_TRUE(service.Start(TestCA::Get().good())) << service.why();
        cookie = kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "mailpw").cookie;
        kvtest::write_translate_settings(home, "acct", "localhost:" + std::to_string(service.port()),
                                         30);
    }

    // The form the service received for this request body.
    std::string Relay(const std::string& body) {
        service.ClearRequests();
        std::vector<std::string> env = {
            "REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + kB,
            "CONTENT_LENGTH=" + std::to_string(body.size()),
            "SCRIPT_FILENAME=" + home.home + "/wordbridge.cgi",
            "SSL_CERT_FILE=" + TestCA::Get().ca(), "HTTP_COOKIE=kvwmlsid=" + cookie};
        kvtest::CgiAnswer a = kvtest::run_cgi(KV_WORDBRIDGE, env, body, tmp.path(), tmp.path());
        EXPECT_EQ(a.body, HttpsService::DefaultAnswer()) << a.out.substr(0, 400);
        EXPECT_TRUE(std::filesystem::is_empty(home.share + "tmp"));
        auto reqs = service.Requests();
        return reqs.size() == 1 ? RawRequest::Parse(reqs[0]).body : "requests: " + std::to_string(reqs.size());
    }
};

}  // namespace

TEST_F(WordbridgeMultipart, OnlyTheTextOfEachFieldIsRelayed) {
    const std::string head = field("cmd", "translate") + field("wb_lp", "ja|en");
    const std::string close = "--" + kB + "--\r\n";
    struct Case {
        const char* what;
        std::string parts;
        std::string form;
    } cases[] = {
        {"a text with two part headers",
         part("Content-Disposition: form-data; name=\"body\"\r\nContent-Type: text/plain; "
              "charset=UTF-8\r\nContent-Transfer-Encoding: 8bit",
              "hello"),
         "apiid=acct&wb_lp=ja%7Cen&body=hello"},
        {"a text with a long part header",
         part("X-Pad: " + std::string(8000, 'p') + "\r\nContent-Disposition: form-data; "
              "name=\"body\"",
              "hello"),
         "apiid=acct&wb_lp=ja%7Cen&body=hello"},
        {"an upload named body", upload("body", "secret file"),
         "apiid=acct&wb_lp=ja%7Cen&body="},
        {"an upload named body before the text", upload("body", "x") + field("body", "hello"),
         "apiid=acct&wb_lp=ja%7Cen&body=hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Relay(head + c.parts + close), c.form);
    }
}
