// wordbridge run directly as a CGI, the way a web server starts it, for a
// logged-in user against the stand-in translation service: the memory of
// the whole translate request for the largest bodies, answers framed by
// their length, and a file-size limit met while an upload is written.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cgirun.h"
#include "tests/support/httppeers.h"
#include "tests/support/sessionfiles.h"
#include "tests/support/testsupport.h"
#include "zevutil/httpsock.h"

using kvtest::HttpsService;
using kvtest::RawRequest;
using kvtest::TestCA;

namespace {

constexpr size_t kMiB = 1024 * 1024;
// The largest body the program accepts.
constexpr size_t kMaxBody = 10 * kMiB;

const std::string kBoundary = "----kvlimits";
const std::string kForm = "application/x-www-form-urlencoded";
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;

std::string field_part(const std::string& name, const std::string& value) {
    return kvtest::multipart_field(kBoundary, name, value);
}

// Length of a text in the form: letters and digits 1 byte, any other 3.
size_t form_length(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += std::isalnum(c) ? 1 : 3;
    return n;
}

class WordbridgeLimits : public ::testing::Test {
protected:
    kvtest::TempDir tmp;
    kvtest::BatchHome home;
    HttpsService service;
    std::string cookie;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_cgi_home(tmp.path(), home));
        ASSERT_TRUE(service.Start(TestCA::Get().good())) << service.why();
        cookie = kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "mailpw").cookie;
        // No test here is about the time limit: it is far above what the
        // largest exchange needs on a loaded machine (the sanitizer build
        // too), and below the 180 s a service that keeps the connection
        // open would hold it.
        kvtest::write_translate_settings(home, "acct", "localhost:" + std::to_string(service.port()),
                                         90);
    }

    kvtest::CgiAnswer Run(const std::string& type, const std::string& body,
                          const std::function<void()>& inChild = nullptr,
                          long* peakRssKb = nullptr) {
        std::vector<std::string> env = {
            "REQUEST_METHOD=POST", "CONTENT_TYPE=" + type,
            "CONTENT_LENGTH=" + std::to_string(body.size()),
            "SCRIPT_FILENAME=" + home.home + "/wordbridge.cgi",
            "SSL_CERT_FILE=" + TestCA::Get().ca(), "HTTP_COOKIE=kvwmlsid=" + cookie};
        return kvtest::run_cgi(KV_WORDBRIDGE, env, body, tmp.path(), tmp.path(), inChild,
                               peakRssKb);
    }

    std::vector<std::string> Uploads() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(home.share + "tmp", ec))
            out.push_back(e.path());
        return out;
    }
};

}  // namespace

// The largest bodies whose text grows most when encoded for the service
// (every byte three bytes): the whole request -- decoding, the form sent,
// the answer relayed -- stays within 4 x body + 16 MiB, and the service
// receives the whole form.
TEST_F(WordbridgeLimits, TheWholeTranslateRequestStaysWithinItsMemoryBound) {
    const std::string japanese = "\xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf";  // 今日は
    struct Shape {
        const char* what;
        std::string unit;     // as it stands in the body
        std::string decoded;  // the same in the text
    };
    const Shape shapes[] = {
        {"ASCII", "x", "x"},
        {"Japanese UTF-8", japanese, japanese},
        {"'+'", "+", " "},
        {"raw 0xff", "\xff", "\xff"},
        {"'!'", "!", "!"},
    };
    for (bool multipart : {false, true}) {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::string(multipart ? "multipart " : "url-encoded ") + s.what);
            std::string head, tail;
            std::string unit = s.unit;
            if (multipart) {
                if (unit == " ") unit = "+";
                head = field_part("cmd", "translate") + field_part("wb_lp", "ja|en") + "--" +
                       kBoundary + "\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n";
                tail = "\r\n--" + kBoundary + "--\r\n";
            } else {
                head = "cmd=translate&wb_lp=ja%7Cen&body=";
                if (unit == japanese) unit = kvtest::url_encode(japanese);
                tail = "x";  // a value's trailing blanks are trimmed
            }
            const std::string decodedUnit = multipart && s.unit == "+" ? "+" : s.decoded;
            const size_t count = (kMaxBody - head.size() - tail.size()) / unit.size();
            long peakKb = 0;
            size_t bodySize = 0;
            kvtest::CgiAnswer a;
            {
                std::string body = head;
                body.reserve(kMaxBody);
                for (size_t i = 0; i < count; ++i) body += unit;
                body += tail;
                bodySize = body.size();
                a = Run(multipart ? kMultipart : kForm, body, nullptr, &peakKb);
            }
            EXPECT_EQ(a.exitCode, 0);
            EXPECT_EQ(a.body, HttpsService::DefaultAnswer()) << a.out.substr(0, 300);
            const size_t textForm = count * form_length(decodedUnit) + (multipart ? 0 : 1);
            auto reqs = service.WaitRequests(1);
            ASSERT_EQ(reqs.size(), 1u);
            RawRequest r = RawRequest::Parse(reqs[0]);
            const std::string start = "apiid=acct&wb_lp=ja%7Cen&body=";
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(start.size() + textForm));
            EXPECT_EQ(r.body.size(), start.size() + textForm);
            EXPECT_EQ(r.body.compare(0, start.size(), start), 0);
            service.ClearRequests();
            const long boundKb = static_cast<long>((4 * bodySize + 16 * kMiB) / 1024);
            if (!kvtest::kAddressSanitizer) {  // there the resident size means little
                EXPECT_LE(peakKb, boundKb);
            }
        }
    }
}

// The largest request with the largest answer the client keeps, with and
// without a length: the answer is held once, and the whole request still
// stays within 4 x body + 16 MiB.
TEST_F(WordbridgeLimits, TheLargestAnswerToTheLargestRequestStaysWithinTheBound) {
    const std::string answer = std::string(HTTP_ANSWER_MAX - 1, 'a') + "\n";
    service.SetAnswer(answer);
    const std::string head = "cmd=translate&wb_lp=ja%7Cen&body=";
    for (const char* unit : {"x", "\xff"}) {
        for (const char* mode : {"ok", "nolength"}) {
            SCOPED_TRACE(std::string(unit[0] == 'x' ? "ASCII " : "raw 0xff ") + mode);
            service.SetMode(mode);
            long peakKb = 0;
            kvtest::CgiAnswer a;
            {
                std::string body = head;
                body.append(kMaxBody - head.size() - 1, unit[0]);
                body += "x";
                a = Run(kForm, body, nullptr, &peakKb);
            }
            EXPECT_EQ(a.exitCode, 0);
            EXPECT_EQ(a.contentType, "text/xml;charset=utf-8") << a.out.substr(0, 300);
            EXPECT_TRUE(a.body == answer) << a.body.size() << " bytes";
            service.ClearRequests();
            if (!kvtest::kAddressSanitizer) {
                EXPECT_LE(peakKb, static_cast<long>((4 * kMaxBody + 16 * kMiB) / 1024));
            }
        }
    }
}

// The service's answer ends at its Content-Length: one that keeps the
// connection open after a whole answer is relayed at once (the time limit
// is 90 s, the service would hold it 180 s), bytes past the length are not
// relayed, and a length that cannot be trusted fails the request.
TEST_F(WordbridgeLimits, TheAnswerEndsAtItsLength) {
    const std::string xml = HttpsService::DefaultAnswer();
    struct Case {
        const char* mode;
        std::string relayed;       // "" for an error answer
    } cases[] = {
        {"keepopen", xml},
        {"overlong 4", xml.substr(0, 4)},
        {"badlength 9abc", ""},
        {"badlength -1", ""},
        {"twolengths", ""},
    };
    const std::string body = "cmd=translate&wb_lp=ja%7Cen&body=hello";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        service.SetMode(c.mode);
        kvtest::CgiAnswer a = Run(kForm, body);
        EXPECT_EQ(a.exitCode, 0);
        if (!c.relayed.empty()) {
            EXPECT_EQ(a.contentType, "text/xml;charset=utf-8");
            EXPECT_EQ(a.body, c.relayed);
        } else {
            EXPECT_EQ(kvtest::xml_element(a.body, "errorno"), "-20160") << a.out.substr(0, 300);
        }
    }
}

// A file-size limit met while the upload is written makes the write fail
// instead of ending the program: the request is answered with an error and
// the partial upload is removed.
TEST_F(WordbridgeLimits, AFileSizeLimitFailsTheUploadWithAnAnswerAndNoFileLeft) {
    const std::string body = field_part("cmd", "translate") + "--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"up\"; "
                             "filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                             std::string(3 * 1000 * 1000, 'u') + "\r\n--" + kBoundary + "--\r\n";
    kvtest::CgiAnswer a = Run(kMultipart, body, [] {
        struct rlimit lim = {kMiB, kMiB};
        setrlimit(RLIMIT_FSIZE, &lim);
    });
    EXPECT_EQ(a.exitCode, 0) << "ended by a signal";
    EXPECT_EQ(kvtest::xml_element(a.body, "status"), "ng") << a.out.substr(0, 300);
    EXPECT_NE(kvtest::xml_element(a.body, "errorno"), "");
    EXPECT_EQ(Uploads(), std::vector<std::string>{});
    EXPECT_TRUE(service.Requests().empty());
}
