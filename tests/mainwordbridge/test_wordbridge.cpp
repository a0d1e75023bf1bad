// wordbridge end to end: lighttpd runs the program as a CGI for a logged-in
// session; the stand-in translation service (HTTPS, throwaway CA) and the
// HTTP proxy record what reaches them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "cmsutil/CMSScramble.h"
#include "tests/support/batchhome.h"
#include "tests/support/cgirun.h"
#include "tests/support/httppeers.h"
#include "tests/support/lighttpd.h"
#include "tests/support/sessionfiles.h"
#include "tests/support/testsupport.h"

using kvtest::HttpProxy;
using kvtest::HttpsService;
using kvtest::RawRequest;
using kvtest::TestCA;

namespace {

const char kApiId[] = "site-account-7";
const char kPath[] = "/world/office/api/efd.php?";

struct Reply {
    std::string head;  // status line and header lines
    std::string body;
    std::string Header(const std::string& name) const {
        RawRequest r = RawRequest::Parse(head + "\r\n\r\n");
        return r.Header(name);
    }
};

// One site: a home with the user u1 and a session for it, the program
// behind lighttpd, the service.  Settings and the proxy file are rewritten
// by the tests between requests; the program reads them on every request.
class Wordbridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new Site();
        site->Start();
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(site->ok) << site->why;
        site->service.SetMode("ok");
        site->service.ClearRequests();
        std::filesystem::remove(site->answerPath());
        std::filesystem::remove(site->home.share + "etc/proxy");
        WriteSettings();
    }

    struct Site {
        kvtest::TempDir tmp;
        kvtest::BatchHome home;
        HttpsService service;
        kvtest::Lighttpd web;
        std::string cookie;
        bool ok = false;
        std::string why;
        std::string answerPath() const { return service.dir() + "/answer"; }
        void Start() {
            if (!kvtest::make_batch_home(tmp.path(), home)) {
                why = "home";
                return;
            }
            if (!service.Start(TestCA::Get().good())) {
                why = service.why();
                return;
            }
            std::filesystem::create_directories(home.share + "etc");
            cookie = kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "mailpw").cookie;
            if (!web.Start(home.home, {{"wordbridge.cgi", KV_WORDBRIDGE}},
                           {{"SSL_CERT_FILE", TestCA::Get().ca()}})) {
                why = web.why();
                return;
            }
            ok = true;
        }
    };
    static Site* site;

    // The settings file with the service's host and the time limit.
    void WriteSettings(const std::string& host = "", int timeout = 20) {
        kvtest::write_translate_settings(
            site->home, kApiId,
            host.empty() ? "localhost:" + std::to_string(site->service.port()) : host, timeout);
    }
    void WriteProxy(const std::string& host, int port, const std::string& user,
                    const std::string& password) {
        CMSScramble s;
        s.SetPlain(password.c_str());
        s.Encode();
        kvtest::write_file(site->home.share + "etc/proxy",
                           "proxyserver=" + host + "\r\nproxyport=" + std::to_string(port) +
                               "\r\nproxyuid=" + user + "\r\nproxypwd=" + s.m_scrambled + "\r\n");
    }

    // A form POST to the program; with the session cookie unless told.
    Reply Post(const std::string& form, bool loggedIn = true) {
        std::vector<std::string> args = {"--data-binary", form};
        if (loggedIn) {
            args.push_back("-b");
            args.push_back("kvwmlsid=" + site->cookie);
        }
        std::string raw = site->web.Curl("/wordbridge.cgi", args);
        Reply r;
        size_t e = raw.find("\r\n\r\n");
        r.head = raw.substr(0, e);
        r.body = e == std::string::npos ? "" : raw.substr(e + 4);
        return r;
    }
    static std::string ErrorNo(const Reply& r) {
        size_t a = r.body.find("<errorno>");
        size_t b = r.body.find("</errorno>");
        if (a == std::string::npos || b == std::string::npos) return "";
        return r.body.substr(a + 9, b - a - 9);
    }
    std::string ServiceRequestLine() const {
        return "POST https://localhost:" + std::to_string(site->service.port()) + kPath + " HTTP/1.0";
    }
};

Wordbridge::Site* Wordbridge::site = nullptr;

}  // namespace

// The form reaches the service exactly as the service expects it, and the
// service's answer reaches the browser byte for byte.
TEST_F(Wordbridge, TranslateRelaysTheAnswerByteForByte) {
    const std::string answer = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>\xe7\xbf\xbb\x00\x01 & ]]></r>\r\n", 45);
    kvtest::write_file(site->answerPath(), answer);
    // Japanese text with a blank, '+', '&' and '%'.
    Reply r = Post("cmd=translate&wb_lp=ja%7Cen&body=%E4%BB%8A%E6%97%A5+a%2Bb%26c%25d");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml;charset=utf-8");
    EXPECT_TRUE(r.body == answer) << r.body;
    auto reqs = site->service.WaitRequests(1);
    ASSERT_EQ(reqs.size(), 1u);
    const std::string form = std::string("apiid=") + "site%2Daccount%2D7" +
                             "&wb_lp=ja%7Cen&body=%E4%BB%8A%E6%97%A5%20a%2Bb%26c%25d";
    const std::string port = std::to_string(site->service.port());
    EXPECT_EQ(reqs[0], ServiceRequestLine() + "\r\nContent-Length: " + std::to_string(form.size()) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nHost: localhost:" +
                           port + "\r\n\r\n" + form);
}

TEST_F(Wordbridge, MissingFieldsAreSentEmpty) {
    Reply r = Post("cmd=translate");
    EXPECT_EQ(r.body, HttpsService::DefaultAnswer());
    RawRequest q = RawRequest::Parse(site->service.WaitRequests(1).at(0));
    EXPECT_EQ(q.body, "apiid=site%2Daccount%2D7&wb_lp=&body=");
}

// Through the proxy of share/etc/proxy, with and without authentication.
TEST_F(Wordbridge, TranslateThroughTheProxy) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
    };
    for (const Case& c : {Case{"open proxy", "", ""}, Case{"basic", "puser", "pr0xy pw"}}) {
        SCOPED_TRACE(c.name);
        HttpProxy proxy;
        ASSERT_TRUE(proxy.Start(TestCA::Get().ca(), c.user, c.password)) << proxy.why();
        WriteProxy("127.0.0.1", proxy.port(), c.user, c.password);
        site->service.ClearRequests();
        Reply r = Post("cmd=translate&wb_lp=en%7Cja&body=hello");
        EXPECT_EQ(r.body, HttpsService::DefaultAnswer());
        RawRequest q = RawRequest::Parse(proxy.WaitRequests(1).at(0));
        EXPECT_EQ(q.line, ServiceRequestLine());
        EXPECT_EQ(q.body, "apiid=site%2Daccount%2D7&wb_lp=en%7Cja&body=hello");
        EXPECT_EQ(q.Header("Proxy-Authorization").empty(), *c.user == '\0');
        EXPECT_EQ(site->service.WaitRequests(1).size(), 1u);
    }
}

// Every failure is the XML error document with its code.
TEST_F(Wordbridge, FailuresAnswerTheErrorDocument) {
    HttpProxy strict;
    ASSERT_TRUE(strict.Start(TestCA::Get().ca(), "puser", "right")) << strict.why();
    HttpsService other, self;
    ASSERT_TRUE(other.Start(TestCA::Get().otherHost())) << other.why();
    ASSERT_TRUE(self.Start(TestCA::Get().selfSigned())) << self.why();

    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string form;
        bool loggedIn;
        const char* code;
    };
    const Case cases[] = {
        {"not logged in", [] {}, "cmd=translate&body=x", false, "-10011"},
        {"unknown command", [] {}, "cmd=Translate&body=x", true, "-10110"},
        // (trailing blanks of values are trimmed by the request decoding)
        {"command with a trailing TAB", [] {}, "cmd=translate%09&body=x", true, "-10110"},
        {"service status 500", [] { site->service.SetMode("status 500"); }, "cmd=translate", true, "-20160"},
        {"malformed answer", [] { site->service.SetMode("malformed"); }, "cmd=translate", true, "-20160"},
        {"cut-short answer", [] { site->service.SetMode("truncated"); }, "cmd=translate", true, "-20160"},
        {"empty answer", [] { site->service.SetMode("empty"); }, "cmd=translate", true, "-20161"},
        {"timeout", [this] { WriteSettings("", 1); site->service.SetMode("slow 30"); }, "cmd=translate", true, "-20160"},
        {"service down", [this] { WriteSettings("127.0.0.1:1"); }, "cmd=translate", true, "-20160"},
        {"certificate of another host", [this, &other] { WriteSettings("localhost:" + std::to_string(other.port())); },
         "cmd=translate", true, "-20160"},
        {"self-signed certificate", [this, &self] { WriteSettings("localhost:" + std::to_string(self.port())); },
         "cmd=translate", true, "-20160"},
        {"proxy refuses the password", [this, &strict] { WriteProxy("127.0.0.1", strict.port(), "puser", "wrong"); },
         "cmd=translate", true, "-20160"},
        {"broken proxy file", [] { kvtest::write_file(site->home.share + "etc/proxy", "proxyserver=p\r\n"); },
         "cmd=translate", true, "-20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setUp();
        Reply r = Post(c.form, c.loggedIn);
        EXPECT_EQ(r.Header("Content-Type"), "text/xml");
        EXPECT_NE(r.body.find("<status>ng</status>"), std::string::npos) << r.body;
        EXPECT_EQ(ErrorNo(r), c.code) << r.body;
    }
    // The certificate failures never let the form out.
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_TRUE(self.Requests().empty());
}

// Over TLS an answer without a Content-Length ends only with the service's
// close_notify: one cut on the path is an error, not a shorter translation.
// With a Content-Length the byte count decides.
TEST_F(Wordbridge, ACutAnswerIsNeverRelayedAsComplete) {
    struct Case {
        const char* mode;
        const char* code;  // "" = the answer is relayed
    };
    for (const Case& c : {Case{"nolength", ""}, Case{"nonotify", ""}, Case{"cut", "-20160"},
                          Case{"truncated", "-20160"}}) {
        SCOPED_TRACE(c.mode);
        site->service.SetMode(c.mode);
        Reply r = Post("cmd=translate&body=x");
        if (*c.code) {
            EXPECT_EQ(ErrorNo(r), c.code) << r.body;
        } else {
            EXPECT_EQ(r.body, HttpsService::DefaultAnswer());
        }
    }
}

// The time limit bounds the whole exchange with the service: a service that
// drips its answer, or a proxy that sends header lines without end (slowly
// or flat out), ends the request with the service failure in about the
// limit instead of holding it.
TEST_F(Wordbridge, HostilePeersEndTheRequestWithinTheLimit) {
    HttpsService slowProxy, fastProxy;
    ASSERT_TRUE(slowProxy.Start({})) << slowProxy.why();
    ASSERT_TRUE(fastProxy.Start({})) << fastProxy.why();
    slowProxy.SetMode("endless 100");
    fastProxy.SetMode("endless 0");
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"service sends a byte every 200 ms", [] { site->service.SetMode("drip 200"); }},
        {"proxy sends a header line every 100 ms",
         [this, &slowProxy] { WriteProxy("127.0.0.1", slowProxy.port(), "", ""); }},
        {"proxy sends header lines flat out",
         [this, &fastProxy] { WriteProxy("127.0.0.1", fastProxy.port(), "", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteSettings("", 2);
        c.setUp();
        auto t0 = std::chrono::steady_clock::now();
        Reply r = Post("cmd=translate&body=x");
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(ErrorNo(r), "-20160") << r.body;
        EXPECT_LT(secs, 15);  // about the 2 s limit; the peers would go on for 35 s and more
    }
}

// A failed request writes its error report with the trace; neither the
// service account id nor the proxy password may be in it, plain or in the
// trace's hex form.
TEST_F(Wordbridge, ErrorReportsCarryNoSecrets) {
    HttpProxy strict;
    ASSERT_TRUE(strict.Start(TestCA::Get().ca(), "puser", "right")) << strict.why();
    const std::string password = "Pr0xy-Secret-Pw";
    WriteProxy("127.0.0.1", strict.port(), "puser", password);
    const std::string tmp = site->home.tmp_dir("u1");
    std::filesystem::remove_all(tmp);
    Reply r = Post("cmd=translate&body=x");
    ASSERT_EQ(ErrorNo(r), "-20160") << r.body;
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : s) {
            out += d[c >> 4];
            out += d[c & 15];
        }
        return out;
    };
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    int reports = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec)) {
        if (e.path().filename().string().rfind("err", 0) != 0) continue;
        ++reports;
        const std::string text = kvtest::read_file(e.path().string());
        EXPECT_NE(text.find("-20160"), std::string::npos);
        for (const std::string& secret : {std::string(kApiId), password}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
            EXPECT_EQ(upper(text).find(hex(secret)), std::string::npos) << secret;
        }
    }
    EXPECT_EQ(reports, 1);
}
