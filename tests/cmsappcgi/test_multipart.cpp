// Multipart requests as browsers and other clients write them, run through
// the CGI frame the way a web server runs it (testcgi echoes every field it
// decoded; an upload as name|file name|type|size|FNV-1a hash of the file).
//
// Each part's header lines end at the empty line, in whatever number and
// order and with names in any case; a header block is bounded; values and
// files hold exactly the part's content; a delimiter counts only at the
// start of a line; an upload is never read as a text field of the frame.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cgirun.h"
#include "tests/support/sessionfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string kB = "----kvParts0xMP";
const std::string kSafari = "Mozilla/5.0 (Macintosh) AppleWebKit Safari/534";

// The delimiter line, one part with the given header lines, its content.
std::string part(const std::vector<std::string>& headers, const std::string& content) {
    std::string s = "--" + kB + "\r\n";
    for (const auto& h : headers) s += h + "\r\n";
    return s + "\r\n" + content + "\r\n";
}

std::string disposition(const std::string& name, const char* file = nullptr) {
    std::string s = "Content-Disposition: form-data; name=\"" + name + "\"";
    if (file) s += std::string("; filename=\"") + file + "\"";
    return s;
}

std::string field(const std::string& name, const std::string& value) {
    return part({disposition(name)}, value);
}

const std::string kClose = "--" + kB + "--\r\n";

// How testcgi shows an upload with this content.
std::string upload(const std::string& name, const std::string& file, const std::string& type,
                   const std::string& content) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
    return name + "|" + file + "|" + type + "|" + std::to_string(content.size()) + "|" + hex;
}

// A text as the XML answer shows it (without CR).
std::string shown(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The texts of every element tag, in order (no regex: values may be large).
std::vector<std::string> all_of(const std::string& body, const std::string& tag) {
    std::vector<std::string> out;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (size_t a = body.find(open); a != std::string::npos; a = body.find(open, a)) {
        a += open.size();
        size_t b = body.find(close, a);
        if (b == std::string::npos) break;
        out.push_back(body.substr(a, b - a));
    }
    return out;
}

class CgiMultipartParts : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;
    kvtest::SessionFile session;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_cgi_home(dir.path(), home));
        session = kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "pw-of-u1");
    }

    // "ok" and the echoed fields, or the error number.
    std::pair<std::string, std::vector<std::string>> Post(const std::string& body,
                                                          const std::string& agent = "") {
        std::vector<std::string> env = {
            "REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + kB,
            "CONTENT_LENGTH=" + std::to_string(body.size()),
            "HTTP_COOKIE=kvwmlsid=" + session.cookie, "SCRIPT_FILENAME=" + home.home + "/t.cgi"};
        if (!agent.empty()) env.push_back("HTTP_USER_AGENT=" + agent);
        kvtest::CgiAnswer a = kvtest::run_cgi(KV_TESTCGI, env, body, dir.path(), dir.path());
        auto status = all_of(a.body, "status");
        if (status.empty() || status[0] != "ok") {
            auto no = all_of(a.body, "errorno");
            return {no.empty() ? "no answer: " + a.out : no[0], {}};
        }
        return {"ok", all_of(a.body, "field")};
    }

    bool UploadsGone() const { return fs::is_empty(home.share + "tmp"); }
};

}  // namespace

// Part headers are read up to the empty line, and what follows it is the
// content, whole.
TEST_F(CgiMultipartParts, HeadersEndAtTheEmptyLine) {
    const std::string cmd = field("cmd", "echo");
    const std::string pad(900, 'p');
    std::string manyHeaders;
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i) nine.push_back("X-Pad-" + std::to_string(i) + ": " + pad);
    nine.push_back(disposition("t"));
    struct Case {
        const char* what;
        std::string parts;
        std::string agent;
        std::vector<std::string> fields;  // after the command
    } cases[] = {
        {"a field with Content-Type and Content-Transfer-Encoding",
         part({disposition("t"), "Content-Type: text/plain; charset=UTF-8",
               "Content-Transfer-Encoding: 8bit"},
              "hello"),
         "", {"t=hello"}},
        {"the disposition after the other headers",
         part({"Content-Type: text/plain", disposition("t")}, "hello"), "", {"t=hello"}},
        {"header names in any case",
         part({"content-disposition: form-data; name=\"t\"", "CONTENT-TYPE: text/plain"}, "hi"),
         "", {"t=hi"}},
        {"a folded header line",
         part({"Content-Disposition: form-data;\r\n name=\"t\"; filename=\"f.txt\"",
               "Content-Type:\r\n\ttext/plain"},
              "x"),
         "", {upload("t", "f.txt", "text/plain", "x")}},
        {"ten header lines of nearly 9 KiB together", part(nine, "v"), "", {"t=v"}},
        {"an upload with one header more",
         part({disposition("up", "a.txt"), "Content-Type: text/plain",
               "Content-Transfer-Encoding: binary"},
              "line1\r\nline2"),
         "", {upload("up", "a.txt", "text/plain", "line1\r\nline2")}},
        {"an upload without Content-Type", part({disposition("up", "a.txt")}, "line1\r\nline2"),
         "", {upload("up", "a.txt", "", "line1\r\nline2")}},
        {"the same from Safari", part({disposition("up", "a.txt")}, "line1\r\nline2"), kSafari,
         {upload("up", "a.txt", "", "line1\r\nline2")}},
        {"an upload whose content looks like a header",
         part({disposition("up", "a.txt")}, "Content-Type: x\r\n\r\nbody"), "",
         {upload("up", "a.txt", "", "Content-Type: x\r\n\r\nbody")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [status, fields] = Post(cmd + c.parts + field("last", "1") + kClose, c.agent);
        EXPECT_EQ(status, "ok");
        std::vector<std::string> want = {"cmd=echo"};
        want.insert(want.end(), c.fields.begin(), c.fields.end());
        want.push_back("last=1");
        EXPECT_EQ(fields, want);
        EXPECT_TRUE(UploadsGone());
    }
}

// A part's header block is bounded: more than 16 KiB refuses the form as
// one that cannot be decoded, with no upload left; so does a part without
// a disposition or without the empty line.
TEST_F(CgiMultipartParts, HeaderBlocksAreBounded) {
    const std::string cmd = field("cmd", "echo");
    const std::string up = part({disposition("up", "a.txt")}, std::string(5000, 'u'));
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) many.push_back("X-Pad: " + std::string(900, 'p'));
    many.push_back(disposition("t"));
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"a 100,000-byte header line",
         cmd + up + part({disposition("t"), "X-Pad: " + std::string(100000, 'p')}, "v") + kClose},
        {"twenty lines of 900 bytes", cmd + up + part(many, "v") + kClose},
        {"a header line with no name", cmd + up + part({disposition("t"), "no colon"}, "v") + kClose},
        {"no disposition", cmd + up + part({"Content-Type: text/plain"}, "v") + kClose},
        {"two dispositions",
         cmd + up + part({disposition("t"), disposition("u")}, "v") + kClose},
        {"the body ends inside the headers",
         cmd + up + "--" + kB + "\r\n" + disposition("t") + "\r\n"},
        {"headers that run into the next delimiter",
         cmd + up + "--" + kB + "\r\n" + disposition("t") + "\r\n" + field("u", "1") + kClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Post(c.body).first, "-10115");
        EXPECT_TRUE(UploadsGone());
    }
    // Two parts each with nearly the bound are fine: it holds per part.
    std::vector<std::string> near;
    for (int i = 0; i < 17; ++i) near.push_back("X-Pad: " + std::string(900, 'p'));
    near.push_back(disposition("t"));
    auto [status, fields] = Post(cmd + part(near, "1") + part(near, "2") + kClose);
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(fields, (std::vector<std::string>{"cmd=echo", "t=1", "t=2"}));
}

// A delimiter is a line of its own: the same bytes in the middle of a line
// are content, also where the decoder's 1023-byte line buffer cuts a long
// line.
TEST_F(CgiMultipartParts, DelimitersCountOnlyAtALineStart) {
    const std::string close = "--" + kB + "--";
    const std::string next = "--" + kB + "\r\n";
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"the closing delimiter at the cut", std::string(1023, 'A') + close + "more text"},
        {"a delimiter at the cut", std::string(1023, 'A') + next + "more text"},
        {"at the second cut", std::string(2046, 'A') + close + "tail"},
        {"after a CR at the cut", std::string(1022, 'A') + "\r" + close + "x"},
        {"inside a line", "abc" + close + "def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [status, fields] =
            Post(field("cmd", "echo") + field("t", c.content) +
                 part({disposition("up", "u.bin")}, c.content) + kClose);
        EXPECT_EQ(status, "ok");
        EXPECT_EQ(fields, (std::vector<std::string>{"cmd=echo", "t=" + shown(c.content),
                                                    upload("up", "u.bin", "", c.content)}));
        EXPECT_TRUE(UploadsGone());
    }
    // Cut before its closing line, such a body is refused, not shortened.
    EXPECT_EQ(Post(field("cmd", "echo") + field("t", cases[0].content)).first, "-10115");
}

// An upload is not a text field: its temporary path is never the command,
// the session id or any other text the frame reads.
TEST_F(CgiMultipartParts, AnUploadIsNoTextField) {
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"an upload named cmd before pg",
         part({disposition("cmd", "c.txt")}, "echo") + field("pg", "echo") + kClose},
        {"an upload named rssid",
         field("cmd", "echo") + part({disposition("rssid", "s.txt")}, "x") + kClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [status, fields] = Post(c.body);
        EXPECT_EQ(status, "ok");
        EXPECT_EQ(fields.size(), 2u);
        EXPECT_TRUE(UploadsGone());
    }
}
