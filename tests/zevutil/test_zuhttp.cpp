// ZUHttp against real loopback peers: the HTTPS stand-in service with a
// throwaway CA, the HTTP proxy, and bare sockets for the stalls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/httppeers.h"
#include "tests/support/lighttpd.h"
#include "tests/support/scriptsource.h"
#include "tests/support/testsupport.h"
#include "zevutil/httpanswer.h"
#include "zevutil/httpsock.h"
#include "zevutil/zuhttp.h"

using kvtest::HttpProxy;
using kvtest::HttpsService;
using kvtest::RawRequest;
using kvtest::TestCA;

namespace {

const char kBody[] = "apiid=A1&wb_lp=ja%7Cen&body=%E3%81%82%20%2B";
const char kPath[] = "/world/office/api/efd.php?";

// A client whose failure reports are kept.
class LoggingHttp : public ZUHttp {
public:
    std::vector<std::string> lines;
    void Log(const char* format, const char* file, int line, ...) override {
        char buf[4096];
        va_list ap;
        va_start(ap, line);
        // The formats carry the file and line first.
        char head[512];
        std::snprintf(head, sizeof head, "%s:%d ", file, line);
        std::vsnprintf(buf, sizeof buf, format + 8 /* past "[%s][%d]" */, ap);
        va_end(ap);
        lines.push_back(std::string(head) + buf);
    }
    std::string All() const {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

struct Answer {
    int ret = 0;
    std::string body;
    bool handedOut = false;
};

Answer post(ZUHttp& http, const std::string& url, const char* proxyHost = "", int proxyPort = 0,
            int timeout = 20, const char* user = "", const char* password = "",
            const char* proxyUser = "", const char* proxyPassword = "") {
    char* answer = nullptr;
    int length = -1;
    Answer a;
    a.ret = http.Request(url.c_str(), kBody, 1, timeout, &answer, &length, 0, proxyHost, proxyPort,
                         user, password, proxyUser, proxyPassword);
    if (answer) {
        a.handedOut = true;
        a.body.assign(answer, static_cast<size_t>(length));
        EXPECT_EQ(answer[length], '\0');
        std::free(answer);
    }
    return a;
}

class ZUHttpTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SSL_CERT_FILE", TestCA::Get().ca().c_str(), 1);
    }
    void SetUp() override { ASSERT_TRUE(service.Start(TestCA::Get().good())) << service.why(); }
    HttpsService service;
};

} // namespace

TEST_F(ZUHttpTls, PostsTheWholeUrlWhenAProxyHostIsGivenEvenEmpty) {
    ZUHttp http;
    Answer a = post(http, service.Url());
    ASSERT_EQ(a.ret, 0);
    EXPECT_EQ(a.body, HttpsService::DefaultAnswer());
    auto reqs = service.WaitRequests(1);
    ASSERT_EQ(reqs.size(), 1u);
    const std::string port = std::to_string(service.port());
    EXPECT_EQ(reqs[0], "POST https://localhost:" + port + kPath + " HTTP/1.0\r\n"
                       "Content-Length: " + std::to_string(sizeof kBody - 1) + "\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\n"
                       "Host: localhost:" + port + "\r\n\r\n" + kBody);
    EXPECT_EQ(http.State(), ZUHttp::kClosed);
}

TEST_F(ZUHttpTls, WithoutAProxyArgumentThePathAloneIsSentAndCredentialsGoAlong) {
    ZUHttp http;
    char* answer = nullptr;
    int length = 0;
    int ret = http.Request(service.Url().c_str(), kBody, 1, 20, &answer, &length, 0, nullptr, 0,
                           "user", "pass", nullptr, nullptr);
    std::free(answer);
    ASSERT_EQ(ret, 0);
    RawRequest r = RawRequest::Parse(service.WaitRequests(1).at(0));
    EXPECT_EQ(r.line, std::string("POST ") + kPath + " HTTP/1.0");
    EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(r.body, kBody);
}

TEST_F(ZUHttpTls, AnIpAddressIsCheckedAgainstTheCertificate) {
    ZUHttp http;
    EXPECT_EQ(post(http, service.Url("127.0.0.1")).ret, 0);
}

// A certificate that does not prove the server is the URL's host ends the
// exchange in the handshake: the service never sees the form.
TEST(ZUHttpCertificate, RefusedCertificatesFailBeforeAnythingIsSent) {
    setenv("SSL_CERT_FILE", TestCA::Get().ca().c_str(), 1);
    struct Case {
        const char* name;
        TestCA::Pair cert;
        const char* host;
    };
    const TestCA& ca = TestCA::Get();
    const Case cases[] = {
        {"other host", ca.otherHost(), "localhost"},
        {"other host by address", ca.otherHost(), "127.0.0.1"},
        {"self-signed", ca.selfSigned(), "localhost"},
        {"expired", ca.expired(), "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsService service;
        ASSERT_TRUE(service.Start(c.cert)) << service.why();
        LoggingHttp http;
        Answer a = post(http, service.Url(c.host));
        EXPECT_EQ(a.ret, -100);
        EXPECT_FALSE(a.handedOut);
        EXPECT_NE(http.All().find("ssl error="), std::string::npos) << http.All();
        EXPECT_TRUE(service.Requests().empty());
    }
}

TEST(ZUHttpCertificate, WithoutTheTestCaTheSystemStoreDoesNotTrustTheService) {
    HttpsService service;
    ASSERT_TRUE(service.Start(TestCA::Get().good())) << service.why();
    std::string saved = TestCA::Get().ca();
    unsetenv("SSL_CERT_FILE");
    ZUHttp http;
    EXPECT_EQ(post(http, service.Url()).ret, -100);
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
}

// How each kind of answer comes back over TLS.
TEST_F(ZUHttpTls, AnswersOfEveryKind) {
    struct Case {
        const char* mode;
        int ret;
        bool handedOut;
        std::string body;
    };
    const std::string xml = HttpsService::DefaultAnswer();
    const Case cases[] = {
        {"ok", 0, true, xml},
        {"nolength", 0, true, xml},
        // The end of TCP without a close_notify: the Content-Length decides
        // whether the answer is whole; without one the answer may be cut.
        {"nonotify", 0, true, xml},
        {"cut", -102, false, ""},
        {"empty", 0, true, ""},
        {"nul", 0, true, std::string("<r>a\0b\0\0c</r>\n", 14)},
        {"status 500", 500, true, "<html>failure</html>\n"},
        {"status 404", 404, true, "<html>failure</html>\n"},
        {"malformed", -3, true, "<xml/>"},
        {"headcut", -102, false, ""},
        {"truncated", -102, false, ""},
        {"drop", -102, false, ""},
        {"huge 1048576", 0, true, std::string(1048576, 'x')},
        {"huge 17825792", -10, false, ""},
        {"endless 0", -10, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        service.SetMode(c.mode);
        ZUHttp http;
        Answer a = post(http, service.Url());
        EXPECT_EQ(a.ret, c.ret);
        EXPECT_EQ(a.handedOut, c.handedOut);
        EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes";
    }
}

// The same kinds over a plain connection (the path a proxy uses).
TEST(ZUHttpPlain, AnswersOfEveryKind) {
    HttpsService service;
    ASSERT_TRUE(service.Start({})) << service.why();
    struct Case {
        const char* mode;
        int ret;
        std::string body;
    };
    const std::string xml = HttpsService::DefaultAnswer();
    const Case cases[] = {
        {"ok", 0, xml},
        {"nolength", 0, xml},
        {"nul", 0, std::string("<r>a\0b\0\0c</r>\n", 14)},
        {"status 500", 500, ""},
        {"malformed", -1, ""},
        {"headcut", -1, ""},
        {"truncated", -1, ""},
        {"drop", -1, ""},
        {"huge 17825792", -10, ""},
        // A header without end is refused once it passes its bounds.
        {"endless 0", -10, ""},
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + kPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        service.SetMode(c.mode);
        ZUHttp http;
        Answer a = post(http, url, nullptr);
        EXPECT_EQ(a.ret, c.ret);
        EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes";
    }
    auto reqs = service.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(RawRequest::Parse(reqs[0]).line, std::string("POST ") + kPath + " HTTP/1.0");
}

// A service that stops answering ends the exchange within the time limit:
// during the handshake (a listener that never speaks) and after the request.
// The limit bounds the whole exchange: a peer that keeps sending a byte or a
// header line now and then does not extend it.
TEST(ZUHttpTimeLimit, AStalledServiceEndsTheRequestWithinTheLimit) {
    setenv("SSL_CERT_FILE", TestCA::Get().ca().c_str(), 1);
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + kPath;
    const std::string silentPlain = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + kPath;

    HttpsService slow;
    ASSERT_TRUE(slow.Start(TestCA::Get().good())) << slow.why();
    slow.SetMode("slow 60");
    // A byte every 200 ms: the whole answer would take about 35 s.
    HttpsService drip, dripPlain, endless;
    ASSERT_TRUE(drip.Start(TestCA::Get().good())) << drip.why();
    ASSERT_TRUE(dripPlain.Start({})) << dripPlain.why();
    ASSERT_TRUE(endless.Start({})) << endless.why();
    drip.SetMode("drip 200");
    dripPlain.SetMode("drip 200");
    endless.SetMode("endless 100");
    auto plainUrl = [](const HttpsService& s) {
        return "http://127.0.0.1:" + std::to_string(s.port()) + kPath;
    };

    struct Case {
        const char* name;
        std::string url;
        int ret;
    };
    const Case cases[] = {
        {"handshake", silent, -100},
        {"plain answer", silentPlain, -3},
        {"tls answer", slow.Url(), -102},
        {"tls answer a byte at a time", drip.Url(), -102},
        {"plain answer a byte at a time", plainUrl(dripPlain), -3},
        {"plain header a line at a time", plainUrl(endless), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZUHttp http;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(post(http, c.url, nullptr, 0, 2).ret, c.ret);
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, 15);  // about the 2 s limit, far below the 35 s the peers would take
    }
    ::close(l);
}

class ZUHttpProxy : public ZUHttpTls {};

// Through a proxy: plain HTTP to the proxy with the whole https URL, the Host
// header naming the service; the proxy fetches it over TLS.
TEST_F(ZUHttpProxy, TheProxyGetsTheWholeUrlAndFetchesItOverTls) {
    struct Case {
        const char* name;
        const char* proxyUser;     // required by the proxy ("" = none)
        const char* sentUser;
        const char* sentPassword;
        int ret;
    };
    const Case cases[] = {
        {"no authentication", "", "", "", 0},
        {"basic", "puser", "puser", "p:w d", 0},
        {"wrong password", "puser", "puser", "nope", 407},
        {"no credentials", "puser", "", "", 407},
    };
    const std::string port = std::to_string(service.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpProxy proxy;
        ASSERT_TRUE(proxy.Start(TestCA::Get().ca(), c.proxyUser, "p:w d")) << proxy.why();
        service.ClearRequests();
        ZUHttp http;
        Answer a = post(http, service.Url(), "127.0.0.1", proxy.port(), 20, "", "", c.sentUser,
                        c.sentPassword);
        EXPECT_EQ(a.ret, c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(a.body, HttpsService::DefaultAnswer());
        }
        RawRequest r = RawRequest::Parse(proxy.WaitRequests(1).at(0));
        EXPECT_EQ(r.line, "POST https://localhost:" + port + kPath + " HTTP/1.0");
        EXPECT_EQ(r.Header("Host"), "localhost:" + port);
        EXPECT_EQ(r.body, kBody);
        if (*c.sentUser) {
            char expect[512];
            http_basic_credentials(c.sentUser, c.sentPassword, expect);
            EXPECT_EQ(r.Header("Proxy-Authorization"), std::string("Basic ") + expect);
            // right after the Content-Length line
            EXPECT_EQ(r.headers.at(1).rfind("Proxy-Authorization: ", 0), 0u);
        } else {
            EXPECT_EQ(r.Header("Proxy-Authorization"), "");
        }
        EXPECT_EQ(service.WaitRequests(c.ret == 0 ? 1 : 0).size(), c.ret == 0 ? 1u : 0u);
    }
}

// Texts from settings cannot add lines to the request; credentials never
// reach a report.
TEST(ZUHttpSafety, BadHostsAndCredentialsAreRefusedAndPasswordsNeverReported) {
    HttpsService service;
    ASSERT_TRUE(service.Start({})) << service.why();
    const std::string port = std::to_string(service.port());
    const std::string url = "http://127.0.0.1:" + port + kPath;
    const std::string longPassword(300, 'S');
    struct Case {
        const char* name;
        std::string url;
        const char* proxyHost;
        const char* user;
        const char* password;
        const char* proxyUser;
        const char* proxyPassword;
        int ret;
    };
    const Case cases[] = {
        {"CR LF in the host", "http://127.0.0.1\r\nX-Evil: 1:" + port + kPath, nullptr, "", "", "", "", -2},
        {"blank in the URL", url + " HTTP/1.1\r\nX: y", nullptr, "", "", "", "", -2},
        {"CR LF in the proxy host", url, "127.0.0.1\r\nX: y", "", "", "", "", -2},
        {"empty host", "http:///x", nullptr, "", "", "", "", -2},
        {"user without password", url, nullptr, "user", nullptr, "", "", -9},
        {"proxy user without password", url, nullptr, "", "", "puser", nullptr, -9},
        {"password too long", url, nullptr, "user", longPassword.c_str(), "", "", -9},
        {"proxy password too long", url, nullptr, "", "", "puser", longPassword.c_str(), -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingHttp http;
        char* answer = nullptr;
        int length = 0;
        int ret = http.Request(c.url.c_str(), kBody, 1, 5, &answer, &length, 0, c.proxyHost, 0,
                               c.user, c.password, c.proxyUser, c.proxyPassword);
        std::free(answer);
        EXPECT_EQ(ret, c.ret);
        EXPECT_EQ(http.All().find("SSSS"), std::string::npos) << http.All();
        EXPECT_FALSE(http.lines.empty());
    }
    EXPECT_TRUE(service.Requests().empty());
}

TEST(ZUHttpSafety, OverTlsMissingOrLongCredentialsGiveMinus99AndStayOutOfReports) {
    setenv("SSL_CERT_FILE", TestCA::Get().ca().c_str(), 1);
    HttpsService service;
    ASSERT_TRUE(service.Start(TestCA::Get().good())) << service.why();
    const std::string longPassword(300, 'S');
    LoggingHttp http;
    char* answer = nullptr;
    int length = 0;
    EXPECT_EQ(http.Request(service.Url().c_str(), kBody, 1, 5, &answer, &length, 0, "", 0, "user",
                           longPassword.c_str(), "", ""),
              -9);
    EXPECT_EQ(http.Request(service.Url().c_str(), kBody, 1, 5, &answer, &length, 0, "", 0, "user",
                           nullptr, "", ""),
              -99);
    EXPECT_EQ(answer, nullptr);
    EXPECT_NE(http.All().find("cbasicpwd=[***]"), std::string::npos) << http.All();
    EXPECT_EQ(http.All().find("SSSS"), std::string::npos);
}

TEST(ZUHttpState, StepsOutOfOrderGiveMinus4) {
    ZUHttp http;
    char* answer = nullptr;
    int length = 0;
    EXPECT_EQ(http.Send("http://127.0.0.1/", kBody, 1, "127.0.0.1", 80, "", "", nullptr, "", ""), -4);
    EXPECT_EQ(http.Receive(&answer, &length, 0), -4);
    EXPECT_EQ(http.Request(nullptr, kBody, 1, 5, &answer, &length, 0, nullptr, 0, "", "", "", ""), -99);
    EXPECT_TRUE(http.IsHttpsUrl("HTTPS://x"));
    EXPECT_FALSE(http.IsHttpsUrl("http://x"));
}

// The response parser's pieces on their own.
TEST(HttpParse, StatusLinesAndLengths) {
    struct Status {
        const char* line;
        int status;
    };
    for (const Status& s : {Status{"HTTP/1.0 200 OK\r\n", 200}, Status{"HTTP/1.1 404\r\n", 404},
                            Status{"HTTP/1.0  500 x", 500}, Status{"HTTP/1.0 20 OK", -1}, Status{"HTTP/1.2 000taa3", -1},
                            Status{"HTTP/1.0 2000 OK", -1}, Status{"HTTP/x 200 OK", -1},
                            Status{"HTTX/1.0 200 OK", -1}, Status{"HTTP/1.0", -1}}) {
        EXPECT_EQ(http_parse_status_line(s.line, strlen(s.line)), s.status) << s.line;
    }
    struct Length {
        const char* line;
        long long value;
    };
    for (const Length& l : {Length{"Content-Length: 12\r\n", 12}, Length{"content-length:7", 7},
                            Length{"Content-Length: 1x\r\n", -2}, Length{"Content-Length: \r\n", -2},
                            Length{"Content-Type: text/xml\r\n", -1},
                            Length{"Content-Length: 99999999999999999999\r\n", -2}}) {
        EXPECT_EQ(http_parse_content_length(l.line, strlen(l.line)), l.value) << l.line;
    }
}

// The header's two bounds, at and just past each.
TEST(HttpParse, TheHeaderIsBoundInLinesAndBytes) {
    auto answer = [](int fillers, size_t fillerLength) {
        std::string a = "HTTP/1.0 200 OK\r\n";
        for (int i = 0; i < fillers; ++i) a += "X: " + std::string(fillerLength, 'f') + "\r\n";
        return a + "\r\nbody";
    };
    const size_t wide = HTTP_HEADER_BYTES_MAX / 4;
    struct Case {
        const char* name;
        std::string text;
        int ret;
    };
    const Case cases[] = {
        {"lines at the bound", answer(HTTP_HEADER_LINES_MAX - 1, 1), 0},
        {"one line more", answer(HTTP_HEADER_LINES_MAX, 1), -2},
        {"bytes below the bound", answer(3, wide - 40), 0},
        {"bytes past the bound", answer(4, wide), -2},
        {"one line without end past the bound", "HTTP/1.0 200 OK\r\nX: " + std::string(HTTP_HEADER_BYTES_MAX, 'f'), -2},
        {"cut short", "HTTP/1.0 200 OK\r\nX: y", -1},
    };
    // The one framer over the answer's bytes, all at once and in pieces of
    // seven bytes.
    for (const Case& c : cases) {
        for (size_t cut : {c.text.size(), size_t{7}}) {
            kvtest::ScriptSource source(c.text, std::vector<size_t>(c.text.size() / cut + 1, cut));
            LineReader in(source, HTTP_LINE_MAX);
            PlatDeadline none;
            HttpAnswerReader reader(in, none);
            HttpAnswerReader::Result r = reader.ReadHead(false);
            if (r == HttpAnswerReader::kDone) r = reader.ReadBody();
            EXPECT_EQ(r, c.ret == 0    ? HttpAnswerReader::kDone
                         : c.ret == -2 ? HttpAnswerReader::kTooLarge
                                       : HttpAnswerReader::kCut)
                << c.name;
            if (r == HttpAnswerReader::kDone) {
                size_t length = 0;
                char* body = reader.ReleaseBody(&length);
                EXPECT_EQ(std::string(body, length), "body") << c.name;
                std::free(body);
            }
        }
    }
}

// The plain path against a real web server: a static file with NUL bytes
// (GET) and a CGI that echoes the form it receives (POST).
TEST(ZUHttpPlain, AgainstLighttpd) {
    kvtest::TempDir root;
    const std::string file = std::string("head\0\x01\xff tail\r\n", 13) + std::string(70000, 'q');
    kvtest::write_file(root.file("file.bin"), file);
    kvtest::TempDir bin;
    kvtest::write_file(bin.file("echo"),
                       "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nexec cat\n");
    ::chmod(bin.file("echo").c_str(), 0755);
    kvtest::Lighttpd web;
    ASSERT_TRUE(web.Start(root.path(), {{"echo.cgi", bin.file("echo")}})) << web.why();
    const std::string base = "http://127.0.0.1:" + std::to_string(web.port());

    ZUHttp http;
    char* answer = nullptr;
    int length = 0;
    ASSERT_EQ(http.Request((base + "/file.bin").c_str(), nullptr, 0, 20, &answer, &length, 0,
                           nullptr, 0, "", "", "", ""),
              0);
    EXPECT_TRUE(std::string(answer, static_cast<size_t>(length)) == file);
    std::free(answer);
    answer = nullptr;
    ASSERT_EQ(http.Request((base + "/echo.cgi").c_str(), kBody, 1, 20, &answer, &length, 0,
                           nullptr, 0, "", "", "", ""),
              0);
    EXPECT_EQ(std::string(answer, static_cast<size_t>(length)), kBody);
    std::free(answer);
    EXPECT_EQ(http.Request((base + "/missing").c_str(), nullptr, 0, 20, &answer, &length, 0,
                           nullptr, 0, "", "", "", ""),
              404);
}
