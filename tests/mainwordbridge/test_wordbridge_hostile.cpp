// wordbridge run directly as a CGI, the way a web server starts it, against
// hostile requests: bodies whose shape makes as many fields as possible, run
// under an address-space limit; multipart forms with odd part headers and
// uploads named like text fields; and requests with upload files that lose
// their reader or are ended by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cgirun.h"
#include "tests/support/httppeers.h"
#include "tests/support/sessionfiles.h"
#include "tests/support/testsupport.h"

using kvtest::HttpsService;
using kvtest::TestCA;

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;
// The largest body the program accepts.
constexpr size_t kMaxBody = 10 * kMiB;
// Address space of one request: the program's own mappings (libraries,
// stack) take about 20 MB of it.
constexpr rlim_t kAddressSpace = 128 * kMiB;

// AddressSanitizer reserves terabytes of address space for itself: there
// the bodies run without the limit (their answers are still checked).
constexpr bool kLimitWorks = !kvtest::kAddressSanitizer;

const std::string kBoundary = "----kvhostile";
const std::string kForm = "application/x-www-form-urlencoded";
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;

// unit repeated until the text has size bytes (the last copy cut).
std::string repeat_to(const std::string& unit, size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

std::string field_part(const std::string& name, const std::string& value) {
    return kvtest::multipart_field(kBoundary, name, value);
}

std::string upload_part(const std::string& name, const std::string& data) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"notes.txt\"\r\nContent-Type: text/plain\r\n\r\n" + data + "\r\n";
}

std::string multipart_end() { return "--" + kBoundary + "--\r\n"; }

// As many whole copies of part as fit in size bytes with the closing line.
std::string parts_to(const std::string& part, size_t size) {
    std::string s;
    while (s.size() + part.size() + multipart_end().size() <= size) s += part;
    return s + multipart_end();
}

std::string element(const std::string& body, const std::string& name) {
    return kvtest::xml_element(body, name);
}

// One home with the user u1, a session for it and the settings that name
// the stand-in translation service.
class WordbridgeHostile : public ::testing::Test {
protected:
    kvtest::TempDir tmp;
    kvtest::BatchHome home;
    HttpsService service;
    std::string cookie;
    int answerFd_ = -1;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_cgi_home(tmp.path(), home));
        ASSERT_TRUE(service.Start(TestCA::Get().good())) << service.why();
        cookie = kvtest::write_session(home.share, "20261217", 7, "0000000042", "u1", "mailpw").cookie;
        kvtest::write_translate_settings(home, "acct", "localhost:" + std::to_string(service.port()),
                                         30);
    }
    void TearDown() override {
        if (answerFd_ >= 0) close(answerFd_);
    }

    std::string tmpDir() const { return home.share + "tmp"; }

    // The files in share/tmp, where uploads go.
    std::vector<std::string> Uploads() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmpDir(), ec)) out.push_back(e.path());
        return out;
    }

    std::vector<std::string> Env(const std::string& type, size_t length, bool loggedIn) const {
        std::vector<std::string> env = {
            "REQUEST_METHOD=POST", "CONTENT_TYPE=" + type,
            "CONTENT_LENGTH=" + std::to_string(length),
            "SCRIPT_FILENAME=" + home.home + "/wordbridge.cgi",
            "SSL_CERT_FILE=" + TestCA::Get().ca()};
        if (loggedIn) env.push_back("HTTP_COOKIE=kvwmlsid=" + cookie);
        return env;
    }

    // Starts the program with the body's first bytes on a pipe that stays
    // open, and its answer into a pipe whose reader this process keeps (or
    // closes at once, for a reader that has gone).  Returns the pid.
    pid_t Start(const std::string& type, const std::string& firstBytes, size_t length,
                bool loggedIn, bool readerGone, int* bodyFd) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return -1;
        std::vector<std::string> env = Env(type, length, loggedIn);
        env.push_back("PATH=/usr/bin:/bin");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            if (chdir(tmp.path().c_str()) != 0) _exit(120);
            std::vector<char*> envp;
            for (auto& s : env) envp.push_back(s.data());
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>(KV_WORDBRIDGE), nullptr};
            execve(KV_WORDBRIDGE, argv, envp.data());
            _exit(121);
        }
        close(in[0]);
        close(out[1]);
        if (answerFd_ >= 0) close(answerFd_);
        answerFd_ = -1;
        if (readerGone) close(out[0]);
        else answerFd_ = out[0];
        (void)!write(in[1], firstBytes.data(), firstBytes.size());
        *bodyFd = in[1];
        return pid;
    }

};

// Waits (up to 10 s) until cond holds.
bool wait_for(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace

// Every body shape that makes many fields is answered with its XML
// document inside a fixed address space; more fields than the limit are
// refused as a form that cannot be decoded, before the fields are built.
TEST_F(WordbridgeHostile, ManyFieldBodiesAreAnsweredWithinTheMemoryLimit) {
    // Just under the field limit, with one large value among them.
    std::string manySmall;
    for (int i = 0; i < 9990; ++i) manySmall += "&f" + std::to_string(i) + "=v";
    const std::string text(kMiB, 'x');
    std::string manyParts;
    for (int i = 0; i < 9990; ++i) manyParts += field_part("f" + std::to_string(i), "v");
    manyParts += upload_part("up", std::string(kMiB, 'u')) + multipart_end();

    struct Case {
        const char* what;
        std::string type;
        std::string body;
        bool loggedIn;
        const char* errorno;  // "" for an "ok" answer
    } cases[] = {
        {"10 MiB of '&'", kForm, std::string(kMaxBody, '&'), false, "-10115"},
        {"'a&' pairs", kForm, repeat_to("a&", kMaxBody), false, "-10115"},
        {"'a=&' pairs", kForm, repeat_to("a=&", kMaxBody), false, "-10115"},
        {"'a&' pairs of a translate request", kForm,
         "cmd=translate&" + repeat_to("a&", kMaxBody - 14), true, "-10115"},
        {"tiny multipart fields", kMultipart, parts_to(field_part("a", ""), kMaxBody), true,
         "-10115"},
        {"fields up to the limit and a large text", kForm,
         "cmd=translate&wb_lp=ja%7Cen&body=" + text + manySmall, true, ""},
        {"parts up to the limit and an upload, without session", kMultipart, manyParts, false,
         "-10011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.body.size(), kMaxBody);
        kvtest::CgiAnswer a = kvtest::run_cgi(
            KV_WORDBRIDGE, Env(c.type, c.body.size(), c.loggedIn), c.body, tmp.path(), tmp.path(),
            [] {
                struct rlimit lim = {kAddressSpace, kAddressSpace};
                if (kLimitWorks) setrlimit(RLIMIT_AS, &lim);
            });
        EXPECT_EQ(a.exitCode, 0);
        if (*c.errorno) {
            EXPECT_EQ(a.contentType, "text/xml");
            EXPECT_EQ(element(a.body, "status"), "ng") << a.out.substr(0, 400);
            EXPECT_EQ(element(a.body, "errorno"), c.errorno) << a.out.substr(0, 400);
        } else {
            EXPECT_EQ(a.body, HttpsService::DefaultAnswer()) << a.out.substr(0, 400);
        }
        EXPECT_TRUE(Uploads().empty());
    }
}

// What reaches the service of a multipart form is the text of each field:
// never its part headers, and never the temporary path of an upload that
// bears a text field's name.
TEST_F(WordbridgeHostile, OnlyTheTextOfEachFieldIsRelayed) {
    auto part = [](const std::string& headers, const std::string& content) {
        return "--" + kBoundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
    };
    const std::string head = field_part("cmd", "translate") + field_part("wb_lp", "ja|en");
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
        {"an upload named body", upload_part("body", "secret file"),
         "apiid=acct&wb_lp=ja%7Cen&body="},
        {"an upload named body before the text", upload_part("body", "x") + field_part("body", "hello"),
         "apiid=acct&wb_lp=ja%7Cen&body=hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.ClearRequests();
        const std::string body = head + c.parts + multipart_end();
        kvtest::CgiAnswer a = kvtest::run_cgi(KV_WORDBRIDGE, Env(kMultipart, body.size(), true),
                                              body, tmp.path(), tmp.path());
        EXPECT_EQ(a.body, HttpsService::DefaultAnswer()) << a.out.substr(0, 400);
        EXPECT_TRUE(Uploads().empty());
        auto reqs = service.Requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(kvtest::RawRequest::Parse(reqs[0]).body, c.form);
    }
}

// A reader that has gone makes the answer's writes fail: the program ends
// normally, and the upload is removed as after any request.
TEST_F(WordbridgeHostile, ReaderGoneLeavesNoUpload) {
    const std::string body =
        field_part("cmd", "translate") + upload_part("up", std::string(64 * 1024, 'u')) + multipart_end();
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "translation answer" : "error answer");
        int bodyFd = -1;
        pid_t pid = Start(kMultipart, body, body.size(), loggedIn, /*readerGone=*/true, &bodyFd);
        ASSERT_GT(pid, 0);
        close(bodyFd);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        EXPECT_EQ(Uploads(), std::vector<std::string>{});
    }
}

// SIGTERM, SIGINT and SIGHUP while the body still arrives (an upload file
// half written) or while the service stalls: the signal ends the program,
// and its upload files go first.
TEST_F(WordbridgeHostile, EndingSignalsLeaveNoUpload) {
    const std::string head = field_part("cmd", "translate") + field_part("wb_lp", "ja|en") +
                             field_part("body", "hello");
    const std::string upload = upload_part("up", std::string(64 * 1024, 'u'));
    const std::string whole = head + upload + multipart_end();
    struct Case {
        const char* what;
        int sig;
        bool serviceStalls;  // else the body stalls inside the upload
    } cases[] = {
        {"SIGTERM, body stalls", SIGTERM, false},
        {"SIGINT, body stalls", SIGINT, false},
        {"SIGHUP, body stalls", SIGHUP, false},
        {"SIGTERM, service stalls", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.ClearRequests();
        service.SetMode(c.serviceStalls ? "slow 30" : "ok");
        int bodyFd = -1;
        // Half the upload, or the whole body.
        std::string first = c.serviceStalls ? whole : head + upload.substr(0, upload.size() / 2);
        pid_t pid = Start(kMultipart, first, whole.size(), true, false, &bodyFd);
        ASSERT_GT(pid, 0);
        if (c.serviceStalls) {
            close(bodyFd);
            EXPECT_EQ(service.WaitRequests(1).size(), 1u);
        } else {
            EXPECT_TRUE(wait_for([&] { return !Uploads().empty(); }));
        }
        ASSERT_FALSE(Uploads().empty());
        kill(pid, c.sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (!c.serviceStalls) close(bodyFd);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig);
        EXPECT_EQ(Uploads(), std::vector<std::string>{});
    }
}
