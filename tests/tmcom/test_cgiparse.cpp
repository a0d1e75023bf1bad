// Request decoding as a web server hands a request over: CGI variables in
// the environment and the body on the input descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/support/textbytes.h"
#include "tmcom/cgiparam.h"

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

const char* kVars[] = {"REQUEST_METHOD", "QUERY_STRING",    "CONTENT_TYPE", "CONTENT_LENGTH",
                       "HTTP_COOKIE",    "HTTP_USER_AGENT", "SCRIPT_FILENAME"};

// One request: the variables given are set, all others of kVars unset; the
// body is served from a file.
using Env = std::map<std::string, std::string>;

class Request {
public:
    Request(std::initializer_list<std::pair<const std::string, std::string>> env,
            const std::string& body = "")
        : Request(Env(env), body) {}
    Request(const Env& env, const std::string& body = "") {
        for (const char* v : kVars) unsetenv(v);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::string path = dir_.file("body");
        kvtest::write_file(path, body);
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        cgi_set_input_fd(fd_);
    }
    ~Request() {
        cgi_set_input_fd(0);
        if (fd_ >= 0) close(fd_);
        for (const char* v : kVars) unsetenv(v);
    }
    std::string upload_dir() const { return dir_.path() + "/up/"; }

private:
    kvtest::TempDir dir_;
    int fd_ = -1;
};

struct Decoded {
    int result = 0;
    CgiParamList list{0, nullptr, nullptr, nullptr, nullptr};
    ~Decoded() { cgi_free_list(&list); }
    Pairs pairs() const {
        Pairs p;
        for (int i = 0; i < list.count; ++i) p.emplace_back(list.names[i], list.values[i]);
        return p;
    }
};

void decode(Decoded& d, const std::string& uploadDir = "") {
    d.result = cgi_parse_input(&d.list.names, &d.list.values, &d.list.files, &d.list.types,
                               uploadDir.empty() ? nullptr : uploadDir.c_str());
    d.list.count = d.result > 0 ? d.result : 0;
}

std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    return names;
}

// ---- GET and url-encoded POST --------------------------------------------------

TEST(CgiDecode, QueryStrings) {
    const std::string ideo = kvtest::u8(0x3000);
    struct Case {
        const char* query;
        Pairs want;
    } cases[] = {
        {"a=1&b=%3D2&c", {{"a", "1"}, {"b", "=2"}, {"c", ""}}},
        {"x=x%20%20", {{"x", "x"}}},
        {"x=%E3%80%80%E3%80%80", {{"x", ""}}},            // only ideographic spaces
        {"x=%E3%80%80y%E3%80%80", {{"x", ideo + "y" + ideo}}},  // kept inside a text
        {"a=1&", {{"a", "1"}}},
        {"&a=1", {{"", ""}, {"a", "1"}}},
        {"a=1+2&a=3", {{"a", "1 2"}, {"a", "3"}}},        // '+' and a repeated name
        {"a=x%26y", {{"a", "x&y"}}},                      // an encoded '&' stays in the value
        {"a%3Db=c", {{"a", "b=c"}}},                      // an encoded '=' ends the name
        {"a=100%&b=%4", {{"a", "100%"}, {"b", "%4"}}},    // a cut escape stays as it is
        {"t=%E6%97%A5%E6%9C%AC", {{"t", kvtest::u8(0x65E5) + kvtest::u8(0x672C)}}},
        {"t=%93%FA%96%7B", {{"t", "\x93\xFA\x96\x7B"}}},  // Shift-JIS bytes pass through
        {"t=a%0D%0A", {{"t", "a"}}},                      // line ends trimmed
    };
    for (const auto& c : cases) {
        Request req({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}});
        Decoded d;
        decode(d);
        EXPECT_EQ(d.result, (int)c.want.size()) << c.query;
        EXPECT_EQ(d.pairs(), c.want) << c.query;
        EXPECT_EQ(d.list.files, nullptr);
    }
}

TEST(CgiDecode, RequestsWithoutFields) {
    std::vector<std::map<std::string, std::string>> envs = {
        {},
        {{"REQUEST_METHOD", "GET"}},
        {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}},
        {{"REQUEST_METHOD", "PUT"}, {"QUERY_STRING", "a=1"}},
        {{"REQUEST_METHOD", "get"}, {"QUERY_STRING", "a=1"}},
    };
    for (auto& env : envs) {
        Request req(env);
        Decoded d;
        decode(d);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.list.names, nullptr);
    }
}

TEST(CgiDecode, PostBodies) {
    std::string big(3000, 'x');
    big.replace(0, 2, "a=");
    struct Case {
        const char* length;  // null: unset
        std::string body;
        int want;
    } cases[] = {
        {"7", "a=1&b=2", 2},
        {"3", "a=1&b=2", 1},                 // only CONTENT_LENGTH bytes are read
        {"3000", big, 1},
        {nullptr, "a=1", CGI_ERR_NO_LENGTH},
        {"0", "a=1", CGI_ERR_NO_LENGTH},
        {"-5", "a=1", CGI_ERR_NO_LENGTH},
        {"+3", "a=1", CGI_ERR_NO_LENGTH},
        {"3x", "a=1", CGI_ERR_NO_LENGTH},
        {" 3", "a=1", CGI_ERR_NO_LENGTH},
        {"99999999999999999999999", "a=1", CGI_ERR_NO_LENGTH},
        {"10485761", "a=1", CGI_ERR_NO_LENGTH},  // one byte above the limit
        {"10", "a=1", CGI_ERR_SHORT_READ},       // short body up to 2048 bytes
        {"5000", "a=1", CGI_ERR_SHORT_BODY},     // short body above 2048 bytes
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env = {
            {"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
        if (c.length) env["CONTENT_LENGTH"] = c.length;
        Request req(env, c.body);
        Decoded d;
        decode(d);
        EXPECT_EQ(d.result, c.want) << (c.length ? c.length : "(unset)");
        if (c.want < 0) {
            EXPECT_EQ(d.list.names, nullptr);
        }
    }
}

TEST(CgiDecode, PostReadsTheWholeLargeBody) {
    std::string body = "a=" + std::string(5000, 'y') + "&b=2";
    Request req({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}},
                body);
    Decoded d;
    decode(d);
    ASSERT_EQ(d.result, 2);
    EXPECT_EQ(std::string(d.list.values[0]), std::string(5000, 'y'));
    EXPECT_EQ(d.pairs()[1], (std::pair<std::string, std::string>{"b", "2"}));
}

TEST(CgiDecode, ParseQueryKeepsTrailingBlanks) {
    char text[] = "a=x%20&b=%E3%80%80";
    char** names = nullptr;
    char** values = nullptr;
    ASSERT_EQ(cgi_parse_query(text, &names, &values), 2);
    EXPECT_STREQ(values[0], "x ");
    EXPECT_STREQ(values[1], "\xE3\x80\x80");
    cgi_free_params(2, names, values, nullptr, nullptr);
    EXPECT_EQ(cgi_parse_query(nullptr, &names, &values), CGI_ERR_ARG);
}

TEST(CgiDecode, SplitMovesTheRest) {
    struct Case {
        const char* text;
        char sep;
        int found;
        const char* out;
        const char* rest;
    } cases[] = {
        {"a=1&b=2", '&', 1, "a=1", "b=2"},
        {"a=1", '&', 0, "a=1", ""},
        {"&x", '&', 1, "", "x"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::string out(text.size() + 1, '\0');
        EXPECT_EQ(cgi_split(out.data(), text.data(), c.sep), c.found);
        EXPECT_STREQ(out.c_str(), c.out);
        EXPECT_STREQ(text.c_str(), c.rest);
    }
    EXPECT_EQ(cgi_split(nullptr, nullptr, '&'), 0);
}

// ---- cookies -----------------------------------------------------------------------

TEST(CgiCookie, Values) {
    struct Case {
        const char* cookie;  // null: unset
        const char* name;
        std::vector<std::string> want;
    } cases[] = {
        {"lang=en; kvwmlsid=1; lang=ja", "lang", {"en", "ja"}},
        {"lang=en;kvwmlsid=1", "kvwmlsid", {}},  // no blank after ';'
        {"lang=en;kvwmlsid=1", "lang", {"en"}},
        {"kvwmlsid=\"ab%2Fc\"", "kvwmlsid", {"\"ab%2Fc\""}},  // neither unquoted nor decoded
        {"kvwmlsid=a=b", "kvwmlsid", {"a=b"}},
        {"xlang=1; lang=2", "lang", {"2"}},
        {"LANG=1; lang=", "lang", {""}},
        {"lang", "lang", {""}},
        {"", "lang", {}},
        {nullptr, "lang", {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.cookie) env["HTTP_COOKIE"] = c.cookie;
        Request req(env);
        char** values = reinterpret_cast<char**>(1);
        char** second = reinterpret_cast<char**>(1);
        int n = cgi_get_cookie(&values, &second, c.name);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) got.push_back(values[i]);
        EXPECT_EQ(got, c.want) << (c.cookie ? c.cookie : "(unset)");
        EXPECT_EQ(second, nullptr);
        if (n == 0) {
            EXPECT_EQ(values, nullptr);
        }
        cgi_free_params(n, values, nullptr, nullptr, nullptr);
    }
}

TEST(CgiCookie, SessionIdsAreMaskedForLogs) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"cmd=translate&rssid=SECRET&b=2", "cmd=translate&rssid=****&b=2"},
        {"RSSID=SECRET", "RSSID=****"},
        {"%72ssid=SECRET", "%72ssid=****"},  // the decoder sees "rssid" too
        {"lang=ja; kvwmlsid=SECRET", "lang=ja; kvwmlsid=****"},
        {"a=rssid", "a=rssid"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char* m = cgi_mask_secrets(c.text);
        EXPECT_STREQ(m, c.want);
        std::free(m);
    }
}

// ---- multipart ------------------------------------------------------------------------

const std::string kB = "----kvBoundary7MA4YWxk";

struct Part {
    std::string name;
    std::string content;
    const char* fileName = nullptr;  // a file part when set
    const char* type = "application/octet-stream";
};

std::string multipart(const std::vector<Part>& parts, bool close = true) {
    std::string body;
    for (const auto& p : parts) {
        body += "--" + kB + "\r\n";
        if (p.fileName) {
            body += "Content-Disposition: form-data; name=\"" + p.name + "\"; filename=\"" +
                    p.fileName + "\"\r\n";
            body += std::string("Content-Type: ") + p.type + "\r\n\r\n";
        } else {
            body += "Content-Disposition: form-data; name=\"" + p.name + "\"\r\n\r\n";
        }
        body += p.content + "\r\n";
    }
    if (close) body += "--" + kB + "--\r\n";
    return body;
}

std::map<std::string, std::string> multipart_env(const std::string& body) {
    return {{"REQUEST_METHOD", "POST"},
            {"CONTENT_TYPE", "multipart/form-data; boundary=" + kB},
            {"CONTENT_LENGTH", std::to_string(body.size())}};
}

TEST(CgiMultipart, FieldsAndAFile) {
    const std::string jp = kvtest::u8(0x65E5) + kvtest::u8(0x672C);
    std::string body = multipart({
        {"cmd", "translate"},
        {"body", "\r\n" + jp + " line\r\nsecond  \r\n"},  // trailing blanks go, the empty line stays
        {"up", "line1\r\nline2", "a.txt", "text/plain"},
        {"sj", "\x93\xFA\x96\x7B"},
        {"empty", ""},
    });
    Request req(multipart_env(body), body);
    Decoded d;
    decode(d, req.upload_dir());
    ASSERT_EQ(d.result, 5);
    Pairs p = d.pairs();
    EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"cmd", "translate"}));
    EXPECT_EQ(p[1].second, "\r\n" + jp + " line\r\nsecond");
    EXPECT_EQ(p[3].second, "\x93\xFA\x96\x7B");
    EXPECT_EQ(p[4].second, "");
    ASSERT_NE(d.list.files, nullptr);
    ASSERT_NE(d.list.types, nullptr);
    EXPECT_EQ(d.list.files[0], nullptr);
    EXPECT_STREQ(d.list.files[2], "a.txt");
    EXPECT_STREQ(d.list.types[2], "text/plain");
    std::string path = req.upload_dir() + "tmp3." + std::to_string(getpid());
    EXPECT_EQ(p[2].second, path);
    EXPECT_EQ(kvtest::read_file(path), "line1\r\nline2");
    cgi_free_list(&d.list);
    EXPECT_FALSE(kvtest::exists(path)) << "freeing the request removes its uploads";
}

// A text field's value is the same whichever encoding carried it (a file
// input switches a form to multipart): leading empty lines stay in both,
// trailing blanks and line breaks go in both.
TEST(CgiMultipart, ATextFieldHasTheValueItHasUrlEncoded) {
    const std::string values[] = {
        "\r\n\r\nstarts after two blank lines",
        "\r\nx",
        "\n\nx",
        "\r\n  x\r\n\r\n",
        "a\r\n\r\nb \r\n",
        "\r\n\r\n",
        "",
        "  x",
    };
    for (const std::string& v : values) {
        SCOPED_TRACE(::testing::PrintToString(v));
        std::string body = multipart({{"t", v}});
        Request mreq(multipart_env(body), body);
        Decoded m;
        decode(m);
        ASSERT_EQ(m.result, 1);

        std::string form = "t=";
        for (unsigned char c : v) {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            form += esc;
        }
        Request ureq({{"REQUEST_METHOD", "POST"},
                      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                      {"CONTENT_LENGTH", std::to_string(form.size())}},
                     form);
        Decoded u;
        decode(u);
        ASSERT_EQ(u.result, 1);
        EXPECT_EQ(m.pairs(), u.pairs());
    }
}

TEST(CgiMultipart, FileContentsSurviveExactly) {
    // Binary bytes, CR and LF in odd places and lines longer than the
    // decoder's line buffer.
    std::mt19937 rng(7);
    std::string blob;
    for (int i = 0; i < 200000; ++i) {
        unsigned v = rng() % 64;
        blob += v == 0 ? '\r' : v == 1 ? '\n' : v == 2 ? '\0' : char(rng());
    }
    std::string longLine(5000, 'L');
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"binary", blob},
        {"empty", ""},
        {"leading empty lines are kept", "\r\n\r\nx"},
        {"ends in CR LF", "x\r\n"},
        {"ends in CR", "x\r"},
        {"long line", longLine},
        {"CR at the line buffer's end", std::string(1022, 'a') + "\r\nb"},
        {"boundary-like text", "--" + kB.substr(0, 10) + "\r\n--"},
    };
    for (const auto& c : cases) {
        std::string body = multipart({{"f", c.content, "b.bin"}, {"after", "ok"}});
        Request req(multipart_env(body), body);
        Decoded d;
        decode(d, req.upload_dir());
        ASSERT_EQ(d.result, 2) << c.what;
        EXPECT_TRUE(kvtest::read_file(d.list.values[0]) == c.content) << c.what;
        EXPECT_STREQ(d.list.values[1], "ok") << c.what;
    }
}

TEST(CgiMultipart, EmptyFileNameIsAPlainField) {
    std::string body = multipart({{"f", "", ""}});
    Request req(multipart_env(body), body);
    Decoded d;
    decode(d, req.upload_dir());
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.list.files[0], nullptr);
    EXPECT_FALSE(fs::exists(req.upload_dir()));
}

TEST(CgiMultipart, FileNamesAreNeverPaths) {
    for (const char* name : {"../../escape.txt", "/etc/passwd", "a\\..\\b"}) {
        std::string body = multipart({{"f", "data", name}});
        Request req(multipart_env(body), body);
        Decoded d;
        decode(d, req.upload_dir());
        ASSERT_EQ(d.result, 1) << name;
        EXPECT_STREQ(d.list.files[0], name);
        EXPECT_EQ(std::string(d.list.values[0]).rfind(req.upload_dir() + "tmp1.", 0), 0u);
        EXPECT_EQ(dir_entries(req.upload_dir()).size(), 1u);
    }
    // Without an upload directory a file part cannot be stored anywhere.
    std::string body = multipart({{"f", "data", "x.txt"}});
    Request req(multipart_env(body), body);
    Decoded d;
    decode(d);
    EXPECT_EQ(d.result, CGI_ERR_MULTIPART);
    EXPECT_FALSE(kvtest::exists("x.txt"));
}

TEST(CgiMultipart, NameLengths) {
    std::string ok(CGI_MAX_FIELD_NAME, 'n');
    std::string longName(CGI_MAX_FIELD_NAME + 1, 'n');
    std::string longFile(3000, 'f');
    struct Case {
        std::vector<Part> parts;
        int want;
    } cases[] = {
        {{{ok, "v"}}, 1},
        {{{longName, "v"}}, CGI_ERR_MULTIPART},
        {{{longName, "v", "a.txt"}}, CGI_ERR_MULTIPART},
        {{{"", "v"}}, CGI_ERR_MULTIPART},
        // A header line longer than the line buffer is cut; the rest of it
        // is no valid part header.
        {{{"f", "v", longFile.c_str()}}, CGI_ERR_MULTIPART},
    };
    for (const auto& c : cases) {
        std::string body = multipart(c.parts);
        Request req(multipart_env(body), body);
        Decoded d;
        decode(d, req.upload_dir());
        EXPECT_EQ(d.result, c.want);
        if (c.want == 1) {
            EXPECT_EQ(std::string(d.list.names[0]), ok);
        }
        EXPECT_TRUE(dir_entries(req.upload_dir()).empty()) << "a refused request keeps no upload";
    }
}

TEST(CgiMultipart, BodiesThatEndEarlyOrAreNotMultipart) {
    std::string full = multipart({{"a", "1"}, {"f", "file data\r\nmore", "x.bin"}, {"b", "2"}});
    std::vector<std::pair<std::string, std::string>> cases;
    // Every cut inside the body: headers, values, the file, before the
    // closing delimiter.
    size_t closing = full.rfind("--" + kB + "--");
    for (size_t n = 1; n < closing + kB.size() + 4; n += 7)
        cases.emplace_back("cut at " + std::to_string(n), full.substr(0, n));
    cases.emplace_back("no closing delimiter", multipart({{"a", "1"}}, false));
    cases.emplace_back("empty body", "");
    cases.emplace_back("no line end", "--" + kB);
    cases.emplace_back("other header", "--" + kB + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" +
                                           kB + "--\r\n");
    for (const auto& [what, body] : cases) {
        auto env = multipart_env(body);
        if (body.empty()) env["CONTENT_LENGTH"] = "0";
        Request req(env, body);
        Decoded d;
        decode(d, req.upload_dir());
        EXPECT_EQ(d.result, CGI_ERR_MULTIPART) << what;
        EXPECT_EQ(d.list.names, nullptr) << what;
        EXPECT_TRUE(dir_entries(req.upload_dir()).empty()) << what;
    }
    // A CONTENT_LENGTH shorter than the body is a cut body too.
    Request req({{"REQUEST_METHOD", "POST"},
                 {"CONTENT_TYPE", "multipart/form-data; boundary=" + kB},
                 {"CONTENT_LENGTH", std::to_string(full.size() - 10)}},
                full);
    Decoded d;
    decode(d, req.upload_dir());
    EXPECT_EQ(d.result, CGI_ERR_MULTIPART);
}

TEST(CgiMultipart, LengthIsCheckedBeforeReading) {
    std::string body = multipart({{"a", "1"}});
    for (const char* len : {"-1", "abc", "20000000", "0"}) {
        auto env = multipart_env(body);
        env["CONTENT_LENGTH"] = len;
        Request req(env, body);
        Decoded d;
        decode(d, req.upload_dir());
        EXPECT_EQ(d.result, CGI_ERR_MULTIPART) << len;
    }
}

TEST(CgiMultipart, BrowserQuirks) {
    // Old Firefox sends characters outside the page's charset as numeric
    // references; Mozilla on a Mac sends the name URL-encoded.
    struct Case {
        const char* agent;
        const char* sent;
        std::string want;
        int result;
    } cases[] = {
        {"Mozilla/5.0 Firefox/1.5", "a&#12354;b.txt", "a" + kvtest::u8(0x3042) + "b.txt", 1},
        {"Mozilla/5.0 Firefox/2.0.0.3", "&#55357;&#56832;.txt", kvtest::u8(0x1F600) + ".txt", 1},
        {"Mozilla/5.0 Firefox/1.5", "&#55357;.txt", "", CGI_ERR_MULTIPART},  // unpaired
        {"Mozilla/5.0 Firefox/3.6", "a&#12354;b.txt", "a&#12354;b.txt", 1},
        {"Mozilla/5.0 (Macintosh) Gecko", "a%20b.txt", "a b.txt", 1},
        {"Mozilla/5.0 (Macintosh) Safari/528", "a%20b.txt", "a%20b.txt", 1},
    };
    for (const auto& c : cases) {
        std::string body = multipart({{"f", "x", c.sent}});
        auto env = multipart_env(body);
        env["HTTP_USER_AGENT"] = c.agent;
        Request req(env, body);
        Decoded d;
        decode(d, req.upload_dir());
        ASSERT_EQ(d.result, c.result) << c.agent;
        if (c.result == 1) {
            EXPECT_EQ(std::string(d.list.files[0]), c.want) << c.agent;
        }
    }
}

// ---- parameters ---------------------------------------------------------------------------

TEST(CgiParams, SetAndAppend) {
    Request req({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "body=long+text&cmd=x"}});
    Decoded d;
    decode(d);
    ASSERT_EQ(d.result, 2);
    char* before = d.list.values[0];
    EXPECT_EQ(cgi_set_param("Body", "short", &d.list, 0), 0);
    EXPECT_EQ(d.list.values[0], before) << "a shorter value reuses the buffer";
    EXPECT_EQ(cgi_set_param("BODY", "a much longer text than before", &d.list, 0), 0);
    EXPECT_EQ(cgi_set_param("missing", "v", &d.list, 0), 0);
    EXPECT_EQ(cgi_set_param("cmd", nullptr, &d.list, 0), 0);
    EXPECT_EQ(cgi_append_param("cmd", "y", &d.list, 0), 0);  // sets the existing one
    EXPECT_EQ(cgi_append_param("cmd", "z", &d.list, 1), 0);  // appends another
    EXPECT_EQ(cgi_set_param("new", "n", &d.list, 1), 0);
    EXPECT_EQ(d.pairs(), (Pairs{{"body", "a much longer text than before"},
                                {"cmd", "y"},
                                {"cmd", "z"},
                                {"new", "n"}}));
    EXPECT_EQ(cgi_set_param(nullptr, "v", &d.list, 1), -2);
    EXPECT_EQ(cgi_append_param("n", "v", nullptr, 1), -2);
}

TEST(CgiParams, AppendGrowsUploadArrays) {
    std::string body = multipart({{"f", "x", "a.txt"}});
    Request req(multipart_env(body), body);
    Decoded d;
    decode(d, req.upload_dir());
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(cgi_append_param("cmd", "translate", &d.list, 1), 0);
    EXPECT_EQ(d.list.count, 2);
    EXPECT_EQ(d.list.files[1], nullptr);
    EXPECT_EQ(d.list.types[1], nullptr);
    EXPECT_STREQ(d.list.files[0], "a.txt");
}

// A text set on an upload's field makes it a plain field: its file goes at
// once.  Freeing the request removes the uploads the decoder made and never
// a file that a value names afterwards.
TEST(CgiParams, SettingAnUploadFieldDropsItsFile) {
    std::string body = multipart({{"up1", "one", "a.txt", "text/plain"},
                                  {"up2", "two", "b.txt", "text/plain"},
                                  {"up3", "three", "c.txt", "text/plain"},
                                  {"up4", "four", "d.txt", "text/plain"}});
    Request req(multipart_env(body), body);
    kvtest::TempDir other;
    Decoded d;
    decode(d, req.upload_dir());
    ASSERT_EQ(d.result, 4);
    std::vector<std::string> uploads(d.list.values, d.list.values + 4);
    const std::string victim = other.file("victim"), victim3 = other.file("victim3");
    kvtest::write_file(victim, "keep");
    kvtest::write_file(victim3, "keep");
    struct Case {
        const char* what;
        int index;
        std::function<int()> set;
        std::string value;
    } cases[] = {
        {"a value naming another file", 0,
         [&] { return cgi_set_param("UP1", victim.c_str(), &d.list, 0); }, victim},
        {"a shorter value", 1, [&] { return cgi_append_param("up2", "v", &d.list, 0); }, "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.set(), 0);
        EXPECT_EQ(d.list.values[c.index], c.value);
        EXPECT_EQ(d.list.files[c.index], nullptr);
        EXPECT_EQ(d.list.types[c.index], nullptr);
        EXPECT_FALSE(kvtest::exists(uploads[c.index]));
    }
    // A value replaced behind the decoder's back is no upload of the request.
    std::free(d.list.values[2]);
    d.list.values[2] = strdup(victim3.c_str());
    cgi_free_list(&d.list);
    EXPECT_EQ(kvtest::read_file(victim), "keep");
    EXPECT_EQ(kvtest::read_file(victim3), "keep");
    EXPECT_FALSE(kvtest::exists(uploads[3]));
}

// ---- answers ---------------------------------------------------------------------------------


TEST(CgiAnswer, HeaderLines) {
    struct Case {
        const char* agent;
        std::string want;
    } cases[] = {
        {"Mozilla/5.0", "Content-Type: text/html\n\n"},
        {"Mozilla/2.0 (compatible; MSIE 3.02)",
         "Expires: 0\nPragma: no-cache\nCache-Control: no-store\nContent-Type: text/html\n\n"},
    };
    for (const auto& c : cases) {
        Request req({{"HTTP_USER_AGENT", c.agent}});
        EXPECT_EQ(kvtest::capture_stdout([] { cgi_print_html_header(); }), c.want);
    }
    Request req(Env{});
    EXPECT_EQ(kvtest::capture_stdout([] { cgi_redirect("%s?rssid=%s", "x.cgi", "a\r\nSet-Cookie: y=1"); }),
              "Status: 302 Moved Temporarily\nLocation: x.cgi?rssid=aSet-Cookie: y=1\n\n");
}

TEST(CgiAnswer, DownloadHeaders) {
    const std::string jp = kvtest::u8(0x65E5) + ".txt";  // 日.txt, Shift-JIS 93 FA
    struct Case {
        const char* agent;
        const char* type;
        std::string name;
        std::string want;
    } cases[] = {
        {"Mozilla/5.0 Firefox/99", "text/html", jp,
         "Content-Type: application/unknown\nContent-Disposition: attachment; filename=" + jp +
             "\n\n"},
        {"Mozilla/4.0 (compatible; MSIE 8.0)", "text/html", jp,
         "Content-Type: application/unknown; charset=Shift_JIS\n"
         "Content-Disposition: attachment; filename=\x93\xFA.txt\n\n"},
        {"Mozilla/5.0 Safari/528", "text/html", jp,
         "Content-Type: application/unknown; charset=Shift_JIS\n\n"},
        {"Mozilla/5.0 Firefox/99", "image/png\r\nX: y", "a\r\nb.png",
         "Content-Type: image/pngX: y; charset=Shift_JIS\nContent-Disposition: filename=ab.png\n\n"},
    };
    for (const auto& c : cases) {
        Request req({{"HTTP_USER_AGENT", c.agent}});
        std::string name = c.name;
        EXPECT_EQ(kvtest::capture_stdout([&] { cgi_print_download_header(c.type, name.data()); }), c.want)
            << c.agent;
    }
}

TEST(CgiAnswer, ScriptPathAndBrowsers) {
    char dir[64];
    char name[16];
    {
        Request req({{"SCRIPT_FILENAME", "/srv/www/cgi/wordbridge.cgi"}});
        cgi_split_script_path(1, "/other/prog", dir, sizeof dir, name, sizeof name);
        EXPECT_STREQ(dir, "/srv/www/cgi");
        EXPECT_STREQ(name, "wordbridge.cgi");
    }
    Request req(Env{});
    cgi_split_script_path(1, "prog", dir, sizeof dir, name, sizeof name);
    EXPECT_STREQ(dir, ".");
    EXPECT_STREQ(name, "prog");
    cgi_split_script_path(0, "/x/prog", dir, sizeof dir, nullptr, 0);
    EXPECT_STREQ(dir, ".");

    struct Case {
        const char* agent;
        bool firefox, oldFirefox, macIe, safari;
    } cases[] = {
        {"Mozilla/5.0 Firefox/1.0.7", true, true, false, false},
        {"Mozilla/5.0 Firefox/2.0.0.3", true, true, false, false},
        {"Mozilla/5.0 Firefox/2.0.0.4", true, false, false, false},
        {"Mozilla/5.0 Firefox/2.0.0.13", true, false, false, false},
        {"Mozilla/4.0 (compatible; MSIE 5.23; Mac_PowerPC)", false, false, true, false},
        {"Mozilla/5.0 AppleWebKit Safari/534", false, false, false, true},
        {"CFNetwork/3 Darwin", false, false, false, true},
    };
    for (const auto& c : cases) {
        Request r({{"HTTP_USER_AGENT", c.agent}});
        EXPECT_EQ(cgi_user_agent_is_firefox(), c.firefox) << c.agent;
        EXPECT_EQ(cgi_user_agent_is_old_firefox(), c.oldFirefox) << c.agent;
        EXPECT_EQ(cgi_user_agent_is_mac_ie(), c.macIe) << c.agent;
        EXPECT_EQ(cgi_user_agent_is_safari(), c.safari) << c.agent;
    }
    EXPECT_FALSE(cgi_user_agent_is_firefox());
}

}  // namespace

// ---- the field limit and the upload files of a killed request ------------------

// Up to CGI_MAX_FIELDS fields are decoded; one more refuses the whole form
// as undecodable, before any field is built and with no upload left.  A
// trailing '&' makes no pair and so does not count.
TEST(CgiLimits, FieldCountIsBounded) {
    auto pairs = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? "&" : "") + std::string("f=") + std::to_string(i);
        return s;
    };
    auto parts = [](int n) {
        std::vector<Part> p;
        p.push_back({"up", "data", "a.txt", "text/plain"});
        for (int i = 1; i < n; ++i) p.push_back({"f", "v"});
        return multipart(p);
    };
    const std::string form = "application/x-www-form-urlencoded";
    struct Case {
        const char* what;
        std::string method, type, body;
        int result;
    } cases[] = {
        {"query at the limit", "GET", "", pairs(CGI_MAX_FIELDS), CGI_MAX_FIELDS},
        {"query above it", "GET", "", pairs(CGI_MAX_FIELDS + 1), CGI_ERR_MULTIPART},
        {"body at the limit, trailing '&'", "POST", form, pairs(CGI_MAX_FIELDS) + "&",
         CGI_MAX_FIELDS},
        {"body above it", "POST", form, pairs(CGI_MAX_FIELDS + 1), CGI_ERR_MULTIPART},
        {"only '&'", "POST", form, std::string(CGI_MAX_FIELDS + 1, '&'), CGI_ERR_MULTIPART},
        {"parts at the limit", "POST", "", parts(CGI_MAX_FIELDS), CGI_MAX_FIELDS},
        {"parts above it", "POST", "", parts(CGI_MAX_FIELDS + 1), CGI_ERR_MULTIPART},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env env = c.type.empty() && c.method == "POST" ? multipart_env(c.body) : Env{};
        env["REQUEST_METHOD"] = c.method;
        if (c.method == "GET") env["QUERY_STRING"] = c.body;
        if (!c.type.empty()) {
            env["CONTENT_TYPE"] = c.type;
            env["CONTENT_LENGTH"] = std::to_string(c.body.size());
        }
        Request req(env, c.method == "POST" ? c.body : "");
        Decoded d;
        decode(d, req.upload_dir());
        EXPECT_EQ(d.result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(d.list.names, nullptr);
            EXPECT_EQ(dir_entries(req.upload_dir()), std::vector<std::string>{});
        }
    }
}

// What a signal handler calls: every upload of the request is removed, also
// while the decoded request still holds them.
TEST(CgiLimits, UploadsCanBeRemovedAtOnce) {
    std::string body = multipart({{"a", "1"},
                                  {"up1", "one", "a.txt", "text/plain"},
                                  {"up2", "two", "b.txt", "text/plain"}});
    Request req(multipart_env(body), body);
    Decoded d;
    decode(d, req.upload_dir());
    ASSERT_EQ(d.result, 3);
    EXPECT_EQ(dir_entries(req.upload_dir()).size(), 2u);
    cgi_remove_uploads_now();
    EXPECT_EQ(dir_entries(req.upload_dir()), std::vector<std::string>{});
}
