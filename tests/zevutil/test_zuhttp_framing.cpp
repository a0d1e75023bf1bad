// Where an answer ends, the same over TLS and over a plain connection: the
// stand-in service sends whole answers under good, bad, doubled and short
// Content-Length headers and keeps the connection open after them.  And
// bodies written out as they are produced (ZUHttp::Post).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/httppeers.h"
#include "zevutil/httpsock.h"
#include "zevutil/zuhttp.h"

using kvtest::HttpsService;
using kvtest::RawRequest;
using kvtest::TestCA;

namespace {

const char kPath[] = "/world/office/api/efd.php?";

// Stand-in modes whose long header line the plain reader's line buffer
// (HTTP_LINE_MAX bytes) cuts: right before "Content-Length: 4", and right
// before the line's CR LF.
const std::string kLongLineCutBeforeLength =
    "longheader " + std::to_string(HTTP_LINE_MAX - std::strlen("X-Pad: "));
const std::string kLongLineCutBeforeLineEnd =
    "longheader " +
    std::to_string(HTTP_LINE_MAX - std::strlen("X-Pad: ") - std::strlen("Content-Length: 4"));

struct Answer {
    int ret = 0;
    bool handedOut = false;
    std::string body;
};

Answer take(int ret, char* answer, int length) {
    Answer a;
    a.ret = ret;
    if (answer) {
        a.handedOut = true;
        a.body.assign(answer, static_cast<size_t>(length));
        std::free(answer);
    }
    return a;
}

// The stand-in over TLS and over plain HTTP.
class ZUHttpFraming : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SSL_CERT_FILE", TestCA::Get().ca().c_str(), 1); }
    void SetUp() override {
        ASSERT_TRUE(tls.Start(TestCA::Get().good())) << tls.why();
        ASSERT_TRUE(plain.Start({})) << plain.why();
    }
    std::string PlainUrl() const {
        return "http://127.0.0.1:" + std::to_string(plain.port()) + kPath;
    }
    // One POST over TLS or plain HTTP with http, the service set to mode.
    Answer Fetch(ZUHttp& http, bool overTls, const char* mode, int timeout) {
        (overTls ? tls : plain).SetMode(mode);
        char* answer = nullptr;
        int length = -1;
        int ret = http.Request((overTls ? tls.Url() : PlainUrl()).c_str(), "a=1", 1, timeout,
                               &answer, &length, 0, nullptr, 0, "", "", "", "");
        return take(ret, answer, length);
    }
    HttpsService tls, plain;
};

// A body handed out in pieces of a fixed size, announcing a length that may
// differ from what it gives.
class PieceBody : public ZUHttpBody {
public:
    PieceBody(std::string bytes, size_t piece, size_t announced)
        : bytes_(std::move(bytes)), piece_(piece), announced_(announced) {}
    size_t Length() const override { return announced_; }
    size_t Read(char* buffer, size_t size) override {
        size_t n = std::min({size, piece_, bytes_.size() - pos_});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    size_t piece_;
    size_t announced_;
    size_t pos_ = 0;
};

}  // namespace

// With a valid length the answer ends after that many bytes: the client
// neither waits for the service to close nor keeps the bytes past it.  A
// length that is not a plain number, or two that differ, fail the answer on
// both paths.  Without a length the end of the stream decides (over TLS
// with a close_notify).  The time limit (4 s) is far below the 180 s a
// service that keeps the connection open holds it: an answer that had to
// wait for the close would fail with the limit's code.
TEST_F(ZUHttpFraming, OneRuleOverTlsAndPlainConnections) {
    const std::string xml = HttpsService::DefaultAnswer();
    struct Case {
        const char* mode;
        int tlsRet;
        int plainRet;
        std::string body;  // for 0
    };
    const Case cases[] = {
        {"keepopen", 0, 0, xml},
        {"overlong 4", 0, 0, xml.substr(0, 4)},
        {"overlong 0", 0, 0, ""},
        {"samelengths", 0, 0, xml},
        {"nolength", 0, 0, xml},
        {"twolengths", -102, -1, ""},
        {"badlength -1", -102, -1, ""},
        {"badlength +9", -102, -1, ""},
        {"badlength 9abc", -102, -1, ""},
        {"badlength 100000000000000000000", -102, -1, ""},
        {"badlength 0x10", -102, -1, ""},
        {"badlength 9,9", -102, -1, ""},
        {"badlength", -102, -1, ""},
        {"truncated", -102, -1, ""},
        // A header line longer than the plain reader's line buffer: the
        // bytes after the cut are still that line, not a Content-Length,
        // and a cut just before its CR LF does not end the header.
        {kLongLineCutBeforeLength.c_str(), 0, 0, xml},
        {kLongLineCutBeforeLineEnd.c_str(), 0, 0, xml},
    };
    for (const Case& c : cases) {
        for (bool overTls : {true, false}) {
            SCOPED_TRACE(std::string(c.mode) + (overTls ? " over TLS" : " plain"));
            ZUHttp http;
            Answer a = Fetch(http, overTls, c.mode, 4);
            EXPECT_EQ(a.ret, overTls ? c.tlsRet : c.plainRet);
            EXPECT_EQ(a.handedOut, a.ret == 0);
            if (a.ret == 0) {
                EXPECT_EQ(a.body, c.body);
            }
            EXPECT_EQ(http.State(), ZUHttp::kClosed);
        }
    }
}

// The largest answer kept is HTTP_ANSWER_MAX bytes on both paths, with a
// length or without one; one byte more is refused on both.
TEST_F(ZUHttpFraming, TheLargestAnswerIsTheSameOnBothPaths) {
    for (size_t size : {HTTP_ANSWER_MAX, HTTP_ANSWER_MAX + 1}) {
        const std::string big = std::string(size - 1, 'x') + "\n";
        tls.SetAnswer(big);
        plain.SetAnswer(big);
        for (const char* mode : {"ok", "nolength"}) {
            for (bool overTls : {true, false}) {
                SCOPED_TRACE(std::to_string(size) + " " + mode + (overTls ? " over TLS" : " plain"));
                ZUHttp http;
                Answer a = Fetch(http, overTls, mode, 20);
                EXPECT_EQ(a.ret, size <= HTTP_ANSWER_MAX ? 0 : -10);
                if (a.ret == 0) {
                    EXPECT_TRUE(a.body == big) << a.body.size() << " bytes";
                }
            }
        }
    }
}

// Only a plain decimal number is a length; blanks before the colon make
// the line unreadable, not another header.
TEST(HttpFramingParse, LengthLines) {
    struct Length {
        const char* line;
        long long value;
    };
    for (const Length& l : {Length{"Content-Length: 0\r\n", 0}, Length{"CONTENT-LENGTH:\t42 \r\n", 42},
                            Length{"Content-Length: -1\r\n", -2}, Length{"Content-Length: +9\r\n", -2},
                            Length{"Content-Length: 9abc\r\n", -2}, Length{"Content-Length : 9\r\n", -2},
                            Length{"Content-Lengthy: 9\r\n", -1}, Length{"Content-Length-X: 9\r\n", -1}}) {
        EXPECT_EQ(http_parse_content_length(l.line, std::strlen(l.line)), l.value) << l.line;
    }
}

// A body produced while it is sent reaches the service exactly, whatever
// the size of its pieces, over both paths; one that gives other than its
// announced length is never sent as a whole request.
TEST_F(ZUHttpFraming, PostedBodiesArriveAsProducedAndMustKeepTheirLength) {
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        size_t piece;
        size_t announced;
        int ret;
    };
    const Case cases[] = {
        {"one byte at a time", 1, bytes.size(), 0},
        {"odd pieces", 4099, bytes.size(), 0},
        {"large pieces", 1 << 20, bytes.size(), 0},
        {"fewer bytes than announced", 4096, bytes.size() + 10, -10},
        {"more bytes than announced", 4096, bytes.size() - 10, -10},
    };
    for (const Case& c : cases) {
        for (bool overTls : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (overTls ? " over TLS" : " plain"));
            HttpsService& service = overTls ? tls : plain;
            service.ClearRequests();
            PieceBody body(bytes, c.piece, c.announced);
            ZUHttp http;
            char* answer = nullptr;
            int length = 0;
            // The time limit is not what is tested: 70000 TLS records of one
            // byte each take many seconds on a loaded machine.
            int ret = http.Post((overTls ? tls.Url() : PlainUrl()).c_str(), body, 300, &answer,
                                &length, nullptr, 0, "", "", "", "");
            Answer a = take(ret, answer, length);
            EXPECT_EQ(a.ret, c.ret);
            if (c.ret == 0) {
                EXPECT_EQ(a.body, HttpsService::DefaultAnswer());
                auto reqs = service.WaitRequests(1);
                ASSERT_EQ(reqs.size(), 1u);
                RawRequest r = RawRequest::Parse(reqs[0]);
                EXPECT_EQ(r.line, std::string("POST ") + kPath + " HTTP/1.0");
                EXPECT_EQ(r.Header("Content-Length"), std::to_string(bytes.size()));
                EXPECT_TRUE(r.body == bytes) << r.body.size() << " bytes";
            } else {
                // What arrived is shorter than its Content-Length.
                for (const std::string& raw : service.Requests()) {
                    RawRequest r = RawRequest::Parse(raw);
                    EXPECT_LT(r.body.size(), std::stoul(r.Header("Content-Length")));
                }
            }
        }
    }
}
