// The CGI frame run as a web server runs it: testcgi (a small program on
// CMSAppCgi) with a CGI/1.1 environment and its body on standard input,
// against a home with real database and session files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/cmsappcgi/xmloracle.h"
#include "tests/support/cgirun.h"
#include "tests/support/sessionfiles.h"

namespace fs = std::filesystem;
using Env = std::vector<std::string>;

namespace {

std::vector<std::string> all_of(const std::string& body, const std::string& tag) {
    std::vector<std::string> out;
    std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
    for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

std::string first_of(const std::string& body, const std::string& tag) {
    auto v = all_of(body, tag);
    return v.empty() ? "" : v[0];
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Every file below dir whose name starts with "err".
std::vector<std::string> reports(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("err", 0) == 0) out.push_back(e.path());
    return out;
}

class CgiFrame : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;
    std::string script;
    kvtest::SessionFile good;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_cgi_home(dir.path(), home));
        script = home.home + "/testcgi.cgi";
        good = kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "pw-of-u1");
    }

    kvtest::CgiAnswer Run(Env env, const std::string& body = "") {
        bool hasScript = false;
        for (auto& e : env) hasScript |= e.rfind("SCRIPT_FILENAME=", 0) == 0;
        if (!hasScript) env.push_back("SCRIPT_FILENAME=" + script);
        return kvtest::run_cgi(KV_TESTCGI, env, body, dir.path(), dir.path());
    }

    kvtest::CgiAnswer Get(const std::string& query, Env more = {}) {
        more.push_back("REQUEST_METHOD=GET");
        more.push_back("QUERY_STRING=" + query);
        return Run(more);
    }

    std::string Cookie() const { return "HTTP_COOKIE=kvwmlsid=" + good.cookie; }
};

// ---- session and user ---------------------------------------------------------------

TEST_F(CgiFrame, SessionLookup) {
    auto missingPwd = kvtest::write_session(home.share, "20261217", 8, "0000000001", "u1", nullptr);
    auto emptyUser = kvtest::write_session(home.share, "20261217", 8, "0000000002", "", "pw");
    auto unknownUser = kvtest::write_session(home.share, "20261217", 8, "0000000003", "u9", "pw");
    auto other = kvtest::session_cookie("20261217070000000099");
    struct Case {
        const char* what;
        std::string query;
        std::string cookie;  // HTTP_COOKIE, "" = unset
        std::string want;    // errorno, or "ok"
    } cases[] = {
        {"good cookie", "cmd=echo", "kvwmlsid=" + good.cookie, "ok"},
        {"cookie among others", "cmd=echo", "lang=ja; kvwmlsid=" + good.cookie + "; x=1", "ok"},
        {"no cookie", "cmd=echo", "", "-10011"},
        {"cookie without blank after ';'", "cmd=echo", "x=1;kvwmlsid=" + good.cookie, "-10011"},
        {"missing session", "cmd=echo", "kvwmlsid=" + other, "-10011"},
        {"rssid replaces the cookie", "cmd=echo&rssid=" + good.cookie, "kvwmlsid=" + other, "ok"},
        {"RSSID in capitals", "RSSID=" + good.cookie + "&cmd=echo", "", "ok"},
        {"empty rssid keeps the cookie", "cmd=echo&rssid=", "kvwmlsid=" + good.cookie, "ok"},
        {"first non-empty cookie counts", "cmd=echo",
         "kvwmlsid=; kvwmlsid=" + good.cookie + "; kvwmlsid=" + other, "ok"},
        // A stale cookie with a longer path comes first: passed over.
        {"a stale first cookie is passed over", "cmd=echo",
         "kvwmlsid=" + other + "; kvwmlsid=" + good.cookie, "ok"},
        {"no cookie names a session", "cmd=echo",
         "kvwmlsid=" + other + "; kvwmlsid=; kvwmlsid=" + kvtest::session_cookie("20261217070000000098"),
         "-10011"},
        {"session without pwd", "cmd=echo", "kvwmlsid=" + missingPwd.cookie, "-10117"},
        {"session with empty userid", "cmd=echo", "kvwmlsid=" + emptyUser.cookie, "-10011"},
        {"user not in the user table", "cmd=echo", "kvwmlsid=" + unknownUser.cookie, "-10011"},
        {"hostile cookie", "cmd=echo", "kvwmlsid=..%2F..%2Ftmp%2Ftmp1.1", "-10011"},
    };
    std::vector<std::string> bodies;
    for (const auto& c : cases) {
        Env env;
        if (!c.cookie.empty()) env.push_back("HTTP_COOKIE=" + c.cookie);
        auto a = Get(c.query, env);
        EXPECT_EQ(a.contentType, "text/xml") << c.what;
        if (c.want == "ok") {
            EXPECT_EQ(first_of(a.body, "status"), "ok") << c.what << "\n" << a.out;
            EXPECT_EQ(first_of(a.body, "user"), "u1") << c.what;
        } else {
            EXPECT_EQ(first_of(a.body, "status"), "ng") << c.what;
            EXPECT_EQ(first_of(a.body, "errorno"), c.want) << c.what << "\n" << a.out;
        }
        bodies.push_back(a.body);
    }
    for (const auto& r : xmloracle::parse(bodies)) EXPECT_EQ(r.substr(0, 3), "OK ") << r;
    // None of these requests reached a session user: no report file.
    EXPECT_TRUE(reports(home.home).empty());
}

TEST_F(CgiFrame, CommandAndLanguage) {
    kvtest::write_file(home.share + "deflang", "lang=en\r\n");
    struct Case {
        const char* what;
        std::string query;
        Env env;
        std::string want;  // "cmd:lang" of an ok answer, or the errorno
        std::string detail = "";
    } cases[] = {
        {"cmd", "cmd=echo", {}, "echo:en"},
        {"CMD in capitals", "CMD=echo", {}, "echo:en"},
        {"first cmd wins", "cmd=echo&cmd=write", {}, "echo:en"},
        {"last pg wins", "pg=write&pg=echo", {}, "echo:en"},
        {"cmd before pg", "pg=write&cmd=echo", {}, "echo:en"},
        {"no command", "", {}, "-10110", "command []"},
        {"long command is cut", "cmd=" + std::string(40, 'c'), {}, "-10110",
         "command [" + std::string(32, 'c') + "]"},
        {"lang cookie", "cmd=echo", {"HTTP_COOKIE=lang=ja; kvwmlsid=" + good.cookie}, "echo:ja"},
        {"first accepted lang value", "cmd=echo",
         {"HTTP_COOKIE=lang=!!; lang=ja; kvwmlsid=" + good.cookie}, "echo:ja"},
        {"empty lang cookie", "cmd=echo", {"HTTP_COOKIE=lang=; kvwmlsid=" + good.cookie}, "-10100"},
        {"no catalogue for the language: ja", "cmd=echo",
         {"HTTP_COOKIE=lang=fr; kvwmlsid=" + good.cookie}, "echo:ja"},
    };
    for (const auto& c : cases) {
        Env env = c.env;
        if (env.empty()) env.push_back(Cookie());
        auto a = Get(c.query, env);
        if (c.want[0] == '-') {
            EXPECT_EQ(first_of(a.body, "errorno"), c.want) << c.what << "\n" << a.out;
            if (!c.detail.empty()) {
                EXPECT_NE(first_of(a.body, "errormessage").find("\n" + c.detail), std::string::npos)
                    << c.what << "\n" << a.out;
            }
        } else {
            EXPECT_EQ(first_of(a.body, "cmd") + ":" + first_of(a.body, "lang"), c.want)
                << c.what << "\n" << a.out;
        }
    }
    // Without default language the browser's list decides.
    fs::remove(home.share + "deflang");
    struct Accept {
        const char* header;  // null: unset
        std::string want;
    } accepts[] = {
        {nullptr, "ja"},
        {"en-US,en;q=0.9", "en"},
        {"en;q=0.9", "-10101"},
    };
    for (const auto& c : accepts) {
        Env env = {Cookie()};
        if (c.header) env.push_back(std::string("HTTP_ACCEPT_LANGUAGE=") + c.header);
        auto a = Get("cmd=echo", env);
        std::string got = first_of(a.body, "status") == "ok" ? first_of(a.body, "lang")
                                                              : first_of(a.body, "errorno");
        EXPECT_EQ(got, c.want) << (c.header ? c.header : "(unset)") << "\n" << a.out;
    }
}

// ---- bodies -------------------------------------------------------------------------------

TEST_F(CgiFrame, PostBodies) {
    struct Case {
        const char* what;
        std::string length;
        std::string body;
        std::string want;
    } cases[] = {
        {"form", "", "cmd=echo&body=%E6%97%A5+x", "ok"},
        {"no length", "-", "cmd=echo", "-10112"},
        {"negative length", "-4", "cmd=echo", "-10112"},
        {"length above the limit", "99999999", "cmd=echo", "-10112"},
        {"short body", "100", "cmd=echo", "-10114"},
        {"short large body", "4000", "cmd=echo&x=" + std::string(3000, 'x'), "-10111"},
    };
    for (const auto& c : cases) {
        Env env = {Cookie(), "REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded"};
        if (c.length.empty()) env.push_back("CONTENT_LENGTH=" + std::to_string(c.body.size()));
        else if (c.length != "-") env.push_back("CONTENT_LENGTH=" + c.length);
        auto a = Run(env, c.body);
        std::string got = first_of(a.body, "status") == "ok" ? "ok" : first_of(a.body, "errorno");
        EXPECT_EQ(got, c.want) << c.what << "\n" << a.out;
        if (c.want == "ok") {
            auto f = all_of(a.body, "field");
            EXPECT_EQ(f[1], "body=\xE6\x97\xA5 x");
        }
    }
}

TEST_F(CgiFrame, MultipartRequests) {
    const std::string b = "----frameBoundary";
    auto part = [&](const std::string& name, const std::string& content, const char* file = nullptr) {
        std::string s = "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (file) s += std::string("; filename=\"") + file + "\"\r\nContent-Type: text/plain";
        return s + "\r\n\r\n" + content + "\r\n";
    };
    const std::string close = "--" + b + "--\r\n";
    auto run = [&](const std::string& body, const std::string& query, Env more) {
        more.push_back("REQUEST_METHOD=POST");
        more.push_back("CONTENT_TYPE=multipart/form-data; boundary=" + b);
        more.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
        more.push_back("QUERY_STRING=" + query);
        return Run(more, body);
    };
    // Fields and a file; the upload is gone once the request is answered.
    auto a = run(part("cmd", "echo") + part("up", "hello\r\nworld", "../a.txt") + close, "", {Cookie()});
    ASSERT_EQ(first_of(a.body, "status"), "ok") << a.out;
    auto fields = all_of(a.body, "field");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].substr(0, fields[1].rfind('|')), "up|../a.txt|text/plain|12");
    std::string upload = first_of(a.body, "upload");
    EXPECT_EQ(upload.rfind(home.share + "tmp/tmp2.", 0), 0u) << upload;
    EXPECT_FALSE(kvtest::exists(upload));

    struct Case {
        const char* what;
        std::string body;
        std::string query;
        Env env;
        std::string want;
    } cases[] = {
        {"session and command from the query string", part("x", "1") + close,
         "cmd=echo&rssid=" + good.cookie, {}, "ok"},
        {"command in the body: the query string is not read", part("cmd", "echo") + close,
         "rssid=" + good.cookie, {}, "-10011"},
        {"cut body", part("cmd", "echo") + part("up", "data", "a.txt"), "", {Cookie()}, "-10115"},
    };
    for (const auto& c : cases) {
        auto r = run(c.body, c.query, c.env);
        std::string got = first_of(r.body, "status") == "ok" ? "ok" : first_of(r.body, "errorno");
        EXPECT_EQ(got, c.want) << c.what << "\n" << r.out;
    }
    EXPECT_TRUE(fs::is_empty(home.share + "tmp"));
}

// ---- the failure answer ----------------------------------------------------------------------

TEST_F(CgiFrame, FailureAnswers) {
    // A catalogue entry without a kind letter.
    std::string cat = home.home + "/kvwmllocal/en/message";
    std::string text = kvtest::read_file(cat);
    kvtest::write_file(cat, text + "-20999=Plain <text> & 'quotes'\r\n");
    Env env = {Cookie(), "HTTP_COOKIE=lang=en; kvwmlsid=" + good.cookie};
    env.erase(env.begin());
    struct Case {
        const char* query;
        std::string errorno;
        std::string message;  // as the XML parser reads it
    } cases[] = {
        {"cmd=fail&code=-10011", "-10011", "C:"},
        {"cmd=fail&code=-20999", "-20999", "Plain <text> & 'quotes'"},
        {"cmd=fail&code=-10110&detail=a%3Cb%26c%27%0D%0Ad", "-10110", "P:The command is not valid.\na<b&c'\nd"},
    };
    std::vector<std::string> bodies;
    for (const auto& c : cases) {
        auto a = Get(c.query, env);
        EXPECT_EQ(a.contentType, "text/xml");
        EXPECT_EQ(first_of(a.body, "errorno"), c.errorno) << a.out;
        bodies.push_back(a.body);
    }
    auto parsed = xmloracle::parse(bodies);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_NE(parsed[0].find("errormessage\"C:"), std::string::npos) << parsed[0];
    EXPECT_NE(parsed[1].find("errormessage\"Plain <text> & 'quotes'\""), std::string::npos)
        << parsed[1];
    EXPECT_NE(parsed[2].find("errormessage\"P:The command is not valid.\\na<b&c'\\nd\""),
              std::string::npos)
        << parsed[2];
}

TEST_F(CgiFrame, FailuresRollBackAndReportWithoutSecrets) {
    auto count = [&] {
        return kvtest::sqlite(home.private_db("u1"),
                              "select count(*) from VOVER_TBL000000000039 where ID='000000000077'");
    };
    auto a = Get("cmd=fail&code=-20001&rssid=" + good.cookie);
    EXPECT_EQ(first_of(a.body, "errorno"), "-20001");
    EXPECT_EQ(count(), "0");
    auto files = reports(home.tmp_dir("u1"));
    ASSERT_EQ(files.size(), 1u);
    std::string report = kvtest::read_file(files[0]);
    EXPECT_NE(report.find("-20001:"), std::string::npos) << report;
    for (const std::string& secret : {good.cookie, kvtest::scramble("pw-of-u1"), std::string("pw-of-u1")}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
        EXPECT_EQ(report.find(hex(secret)), std::string::npos) << secret;
    }

    a = Get("cmd=write", {Cookie()});
    EXPECT_EQ(first_of(a.body, "status"), "ok") << a.out;
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(reports(home.tmp_dir("u1")).size(), 1u);
}

TEST_F(CgiFrame, StartFailureIsAnsweredInXml) {
    // A script directory without settings or catalogues: the card data is
    // missing in every language.
    std::string bare = dir.path() + "/bare";
    fs::create_directories(bare);
    auto a = Run({"REQUEST_METHOD=GET", "QUERY_STRING=cmd=echo", Cookie(),
                  "SCRIPT_FILENAME=" + bare + "/testcgi.cgi"});
    EXPECT_EQ(a.contentType, "text/xml");
    EXPECT_EQ(first_of(a.body, "errorno"), "-10028") << a.out;
    EXPECT_TRUE(reports(dir.path()).empty());
}

TEST_F(CgiFrame, DecodingFailureBeforeTheSessionLeavesNoReport) {
    Env env = {Cookie(), "REQUEST_METHOD=POST", "CONTENT_LENGTH=abc",
               "QUERY_STRING=rssid=" + good.cookie};
    auto a = Run(env, "cmd=echo");
    EXPECT_EQ(first_of(a.body, "errorno"), "-10112");
    EXPECT_TRUE(reports(home.home).empty());
}

}  // namespace
