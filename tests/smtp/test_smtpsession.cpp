// The SMTP session against a real server (aiosmtpd on loopback) and, for
// faults a real server does not produce, a scripted peer.
#include "smtp/mimecodec.h"
#include "tests/smtp/scriptpeer.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/postfix.h"
#include "tests/support/smtpserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>

using kvtest::Postfix;
using kvtest::ScriptPeer;
using kvtest::SmtpServer;
using smtptest::Init;
using K = ScriptPeer::Kind;

namespace {

const SmtpServer::User kTaro{"taro", "secret-pw"};

// Sends one short text message inside an open session.
int send_text(const std::vector<std::string>& to, const std::string& body = "hello\r\n") {
    std::vector<SMTP_ADDR> addrs;
    for (const std::string& a : to) addrs.push_back(smtptest::addr(a));
    std::vector<SMTP_ADDR*> list;
    for (SMTP_ADDR& a : addrs) list.push_back(&a);
    list.push_back(nullptr);
    SMTP_ADDR* none[] = {nullptr};
    return smtp_send_html(list.data(), none, none, static_cast<int>(to.size()), 0, 0, nullptr, nullptr, 0, nullptr, "hi", body.c_str(), nullptr, 0,
                          nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 3,
                          nullptr, 2, 1, 0, 0, 0, 0);
}

int send_text(const std::string& to, const std::string& body = "hello\r\n") {
    return send_text(std::vector<std::string>{to}, body);
}

std::string b64(const std::string& s) {
    std::vector<char> out(s.size() * 2 + 8);
    base64_encode(s.size(), s.data(), out.data());
    return out.data();
}

class SmtpSessionTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    Init init;
    void SetUp() override { init.dir = dir.path(); }
    std::string log() { return kvtest::read_file(dir.file("MAIL.log")); }
    std::string uidl() { return kvtest::read_file(dir.file("UIDL.log")); }
};

TEST_F(SmtpSessionTest, EveryMechanismAuthenticatesAndAWrongPasswordIsRefused) {
    SmtpServer server;
    ASSERT_TRUE(server.Start({kTaro})) << server.why();
    init.port = server.portText();
    struct Case {
        int mech;
        const char* name;
        const char* password;
        int result;
    } const cases[] = {
        {SMTP_AUTH_PLAIN, "PLAIN", "secret-pw", 0},      {SMTP_AUTH_LOGIN, "LOGIN", "secret-pw", 0},
        {SMTP_AUTH_CRAM_MD5, "CRAM-MD5", "secret-pw", 0}, {SMTP_AUTH_PLAIN, "PLAIN", "wrong-pw", SMTP_ERR_AUTHFAIL},
        {SMTP_AUTH_LOGIN, "LOGIN", "wrong-pw", SMTP_ERR_AUTHFAIL},
        {SMTP_AUTH_CRAM_MD5, "CRAM-MD5", "wrong-pw", SMTP_ERR_AUTHFAIL},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.password);
        init.mech = c.mech;
        init.password = c.password;
        ASSERT_EQ(init.Open(), c.result) << smtp_last_reply();
        auto auth = server.AuthLog();
        ASSERT_FALSE(auth.empty());
        EXPECT_EQ(auth.back().mechanism, c.name);
        EXPECT_EQ(auth.back().login, "taro");
        EXPECT_EQ(auth.back().success, c.result == 0);
        if (c.result == 0) {
            ASSERT_EQ(send_text("hanako@example.jp"), 0);
            ASSERT_EQ(smtp_shut(0), 0);
            ++delivered;
            auto msgs = server.Messages();
            ASSERT_EQ(msgs.size(), delivered);
            EXPECT_EQ(msgs.back().authLogin, "taro");
            EXPECT_EQ(msgs.back().mailFrom, "taro@example.jp");
            EXPECT_EQ(msgs.back().rcptTos, std::vector<std::string>{"hanako@example.jp"});
            EXPECT_EQ(msgs.back().helo, "example.jp");
        } else {
            EXPECT_NE(smtp_last_reply(), nullptr);
        }
        // Neither the password nor any credential line reaches the trace.
        const std::string trace = log();
        EXPECT_NE(trace.find("smtp_auth"), std::string::npos);
        EXPECT_EQ(trace.find(c.password), std::string::npos);
        EXPECT_EQ(trace.find(b64(c.password)), std::string::npos);
        EXPECT_EQ(trace.find(b64(std::string("\0taro\0", 6) + c.password)), std::string::npos);
        EXPECT_EQ(trace.find("334 "), std::string::npos);
    }
    EXPECT_EQ(server.Messages().size(), 3u);
}

TEST_F(SmtpSessionTest, HeloSessionAndMechanismsTheServerDoesNotOffer) {
    SmtpServer::Options opt;
    opt.authRequired = false;
    opt.excludeMechanisms = {"CRAM-MD5"};
    SmtpServer server;
    ASSERT_TRUE(server.Start({kTaro}, opt)) << server.why();
    init.port = server.portText();
    init.mech = SMTP_AUTH_NONE;
    init.sender = smtptest::addr("nodomain");
    ASSERT_EQ(init.Open(), 0);
    ASSERT_EQ(send_text("hanako@example.jp"), 0);
    ASSERT_EQ(smtp_shut(0), 0);
    auto msgs = server.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].authLogin, "");
    EXPECT_EQ(msgs[0].helo, "localhost.localdomain");  // sender without "@"

    // The AUTH line names LOGIN and PLAIN only.
    init.sender = smtptest::addr("taro@example.jp");
    init.mech = SMTP_AUTH_CRAM_MD5;
    EXPECT_EQ(init.Open(), SMTP_ERR_MECHANISM);
    EXPECT_NE(std::string(smtp_last_reply()).find("AUTH"), std::string::npos);
    init.mech = SMTP_AUTH_DIGEST_MD5;
    EXPECT_EQ(init.Open(), SMTP_ERR_MECHANISM);
    init.mech = 7;
    EXPECT_EQ(init.Open(), SMTP_ERR_AUTH);
}

TEST_F(SmtpSessionTest, SendModesKeepTheOutboxCopyAndUidlLog) {
    SmtpServer server;
    ASSERT_TRUE(server.Start({kTaro})) << server.why();
    init.port = server.portText();
    std::string lines;
    const std::regex generated("[0-9]{18}");

    // Mode 0: sent, copy kept, line with sent flag 1.
    init.mode = SMTP_SENDMODE_KEEP;
    ASSERT_EQ(init.Open(), 0);
    const std::string keep = init.outName;
    EXPECT_TRUE(std::regex_match(keep, generated)) << keep;
    ASSERT_EQ(send_text("hanako@example.jp", ".dot line\r\nplain\r\n"), 0);
    ASSERT_EQ(smtp_shut(0), 0);
    lines += keep + " out 1 0 0\r\n";
    EXPECT_EQ(uidl(), lines);
    auto msgs = server.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The copy is what went over the wire, CR LF lines, dots undone (the
    // end of data adds no line of its own).
    EXPECT_EQ(kvtest::read_file(dir.file(keep)), msgs[0].data);
    EXPECT_NE(msgs[0].data.find("\r\n.dot line\r\n"), std::string::npos);

    // Mode 1: sent, no copy, no line, out name untouched.
    init.mode = SMTP_SENDMODE_SENDONLY;
    std::strcpy(init.outName, "untouched");
    ASSERT_EQ(init.Open(), 0);
    EXPECT_STREQ(init.outName, "untouched");
    ASSERT_EQ(send_text("hanako@example.jp"), 0);
    ASSERT_EQ(smtp_shut(0), 0);
    EXPECT_EQ(uidl(), lines);
    EXPECT_EQ(server.Messages().size(), 2u);

    // Mode 2: no connection at all (the port is closed), copy and flag 0.
    init.mode = SMTP_SENDMODE_FILEONLY;
    init.port = "1";
    ASSERT_EQ(init.Open(), 0);
    const std::string stored = init.outName;
    ASSERT_EQ(send_text("hanako@example.jp", ".dot line\r\n"), 0);
    ASSERT_EQ(smtp_shut(0), 0);
    lines += stored + " out 0 0 0\r\n";
    EXPECT_EQ(uidl(), lines);
    EXPECT_NE(kvtest::read_file(dir.file(stored)).find("\r\n.dot line\r\n"), std::string::npos);
    EXPECT_EQ(server.Messages().size(), 2u);

    // A session that ends with an error leaves no copy and no line.
    init.mode = SMTP_SENDMODE_KEEP;
    init.port = server.portText();
    ASSERT_EQ(init.Open(), 0);
    const std::string failed = init.outName;
    EXPECT_TRUE(kvtest::exists(dir.file(failed)));
    ASSERT_EQ(smtp_shut(1), 0);
    EXPECT_FALSE(kvtest::exists(dir.file(failed)));
    EXPECT_EQ(uidl(), lines);

    // Names of one second count up; all copies stay.
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        init.mode = SMTP_SENDMODE_FILEONLY;
        ASSERT_EQ(init.Open(), 0);
        names.push_back(init.outName);
        ASSERT_EQ(smtp_shut(0), 0);
    }
    for (size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], names[i - 1]);
}

TEST_F(SmtpSessionTest, RequestedOutboxNamesAreCreatedExclusivelyInTheOutboxDirectory) {
    init.mode = SMTP_SENDMODE_FILEONLY;
    init.requested = "draft-1";
    ASSERT_EQ(init.Open(), 0);
    EXPECT_STREQ(init.outName, "draft-1");
    ASSERT_EQ(smtp_shut(0), 0);
    EXPECT_TRUE(kvtest::exists(dir.file("draft-1")));
    // Another session's copy of that name is never overwritten.
    kvtest::write_file(dir.file("draft-2"), "other session");
    for (const char* bad : {"draft-1", "draft-2", "../escape", "a/b", ".."}) {
        SCOPED_TRACE(bad);
        init.requested = bad;
        EXPECT_EQ(init.Open(), SMTP_ERR_FILE);
    }
    EXPECT_EQ(kvtest::read_file(dir.file("draft-2")), "other session");
    EXPECT_EQ(uidl(), "draft-1 out 0 0 0\r\n");
}

TEST_F(SmtpSessionTest, TheSessionPasswordIsRegisteredAsASecret) {
    static std::vector<std::string> seen;
    seen.clear();
    smtp_set_secret_hook([](const char* s) {
        seen.emplace_back(s);
        return 0;
    });
    init.mode = SMTP_SENDMODE_FILEONLY;
    ASSERT_EQ(init.Open(), 0);
    ASSERT_EQ(smtp_shut(0), 0);
    smtp_set_secret_hook(nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{"secret-pw"});
}

TEST_F(SmtpSessionTest, UidlLogThatCannotBeWrittenIsAnError) {
    ASSERT_EQ(::mkdir(dir.file("UIDL.log").c_str(), 0700), 0);  // a directory: open fails
    init.mode = SMTP_SENDMODE_FILEONLY;
    ASSERT_EQ(init.Open(), 0);
    EXPECT_EQ(smtp_shut(0), SMTP_ERR_FILE);
}

TEST_F(SmtpSessionTest, AnOutboxCopyThatCannotBeWrittenWholeIsAnError) {
    // A file size limit makes the copy's writes fail part way, as a full
    // disk would; the session runs in a child so the limit stays there.
    const std::string big(64 * 1024, 'x');
    for (const bool early : {true, false}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{early ? 4096u : 64u * 1024u * 1024u, early ? 4096u : 64u * 1024u * 1024u};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            init.mode = SMTP_SENDMODE_FILEONLY;
            init.requested = "copy";
            if (init.Open() != 0) ::_exit(1);
            const int r = send_text("hanako@example.jp", early ? big : "short\r\n");
            if (!early) {
                // The last buffered write fails when the copy is closed.
                lim = {1, 1};
                ::setrlimit(RLIMIT_FSIZE, &lim);
            }
            const int shut = smtp_shut(r);
            ::_exit(early ? (r == SMTP_ERR_DATA && shut == 0 ? 0 : 2) : (r == 0 && shut == SMTP_ERR_OUTBOXWRITE ? 0 : 3));
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "early=" << early << " status " << st;
        EXPECT_FALSE(kvtest::exists(dir.file("copy")));
        EXPECT_EQ(uidl(), "");
    }
}

// ---- faults from a scripted peer ------------------------------------------------

struct FaultCase {
    const char* what;
    std::vector<ScriptPeer::Step> script;
    int mech;
    int result;
    const char* lastReply;  // prefix, or null when none is kept
};

TEST_F(SmtpSessionTest, OpeningFaults) {
    const FaultCase cases[] = {
        {"greeting refused", {{K::Send, "554 go away\r\n"}}, 1, SMTP_ERR_CONNECT, "554 go away"},
        {"garbage greeting", {{K::Send, "hello there\r\n"}}, 1, SMTP_ERR_CONNECT, "hello there"},
        {"closed at once", {{K::Close, ""}}, 1, SMTP_ERR_CONNECT, "connection closed by the server"},
        {"closed right after EHLO", {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 8BITMIME\r\n"}, {K::Close, ""}}, 0,
         SMTP_ERR_MAILFROM, "connection closed by the server"},
        {"two-line greeting, HELO",
         {{K::Send, "220-first\r\n220 second\r\n"}, {K::Line, "250 hi\r\n"}, {K::Line, "250 ok\r\n"}},
         0, 0, nullptr},
        {"a bare 250 ends a reply",
         {{K::Send, "220\r\n"}, {K::Line, "250-peer\r\n250\r\n"}, {K::Line, "250 ok\r\n"}}, 0, 0, nullptr},
        {"EHLO of one line", {{K::Send, "220 x\r\n"}, {K::Line, "250 peer\r\n"}}, 1, SMTP_ERR_NOAUTH, nullptr},
        {"first AUTH line lacks PLAIN",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-peer\r\n250-AUTH LOGIN\r\n250 AUTH PLAIN LOGIN\r\n"}},
         1, SMTP_ERR_MECHANISM, "250-AUTH LOGIN"},
        {"lower-case auth is no AUTH line",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-peer\r\n250 auth login\r\n"}}, 2, SMTP_ERR_NOAUTH, nullptr},
        {"AUTH=LOGIN offers LOGIN",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-peer\r\n250 AUTH=login\r\n"}, {K::Line, "334 VXNlcm5hbWU6\r\n"},
          {K::Line, "334 UGFzc3dvcmQ6\r\n"}, {K::Line, "235 ok\r\n"}, {K::Line, "250 ok\r\n"}},
         2, 0, nullptr},
        {"garbage EHLO answer", {{K::Send, "220 x\r\n"}, {K::Line, "\x01\x02 what\r\n"}}, 1, SMTP_ERR_AUTH, "\x01\x02"},
        {"HELO refused", {{K::Send, "220 x\r\n"}, {K::Line, "502 no\r\n"}}, 0, SMTP_ERR_HELO, "502 no"},
        {"AUTH refused", {{K::Send, "220 x\r\n"}, {K::Line, "250 AUTH PLAIN\r\n250 x\r\n"}}, 1, SMTP_ERR_NOAUTH,
         nullptr},
        {"password refused",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 AUTH PLAIN\r\n"}, {K::Line, "535 bad\r\n"}}, 1,
         SMTP_ERR_AUTHFAIL, "535 bad"},
        {"MAIL refused",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 AUTH PLAIN\r\n"}, {K::Line, "235 ok\r\n"},
          {K::Line, "553 not you\r\n"}},
         1, SMTP_ERR_MAILFROM, "553 not you"},
        {"a reply longer than the line buffer",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 AUTH PLAIN\r\n"}, {K::Line, "235 ok\r\n"},
          {K::Line, "553 " + std::string(9000, 'z') + "\r\n"}},
         1, SMTP_ERR_MAILFROM, "553 zzz"},
        {"stalled greeting", {{K::Stall, ""}}, 1, SMTP_ERR_TIMEOUT, nullptr},
        {"stalled EHLO", {{K::Send, "220 x\r\n"}, {K::Stall, ""}}, 1, SMTP_ERR_TIMEOUT, nullptr},
        // The limit covers a reply as a whole: lines that each come within
        // it do not stretch it.
        {"EHLO reply trickles past the limit",
         {{K::Send, "220 x\r\n"}, {K::Trickle, "250-x\r\n250-y\r\n250-z\r\n250-w\r\n250 AUTH PLAIN\r\n"}}, 1,
         SMTP_ERR_TIMEOUT, nullptr},
        {"stalled AUTH", {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 AUTH PLAIN\r\n"}, {K::Stall, ""}}, 1,
         SMTP_ERR_AUTHFAIL, nullptr},
        {"stalled MAIL",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 AUTH PLAIN\r\n"}, {K::Line, "235 ok\r\n"}, {K::Stall, ""}},
         1, SMTP_ERR_TIMEOUT, nullptr},
    };
    init.timeout = 1;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptPeer peer(c.script);
        init.port = peer.port();
        init.mech = c.mech;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = init.Open();
        EXPECT_EQ(r, c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // a 1 s limit; the peer stalls for good
        if (c.lastReply) {
            ASSERT_NE(smtp_last_reply(), nullptr);
            EXPECT_EQ(std::string(smtp_last_reply()).rfind(c.lastReply, 0), 0u) << smtp_last_reply();
            EXPECT_LT(std::strlen(smtp_last_reply()), static_cast<size_t>(SMTP_REPLY_SIZE));
        }
        if (r == 0) EXPECT_EQ(smtp_shut(1), 0);
        else EXPECT_FALSE(kvtest::exists(dir.file(init.outName)));
    }
}

TEST_F(SmtpSessionTest, SendingFaults) {
    struct Case {
        const char* what;
        std::vector<ScriptPeer::Step> after;  // after MAIL FROM
        int result;
    } const cases[] = {
        {"RCPT refused", {{K::Line, "550 no such user\r\n"}}, SMTP_ERR_RCPT},
        {"garbage RCPT answer", {{K::Line, "ok\r\n"}}, SMTP_ERR_RCPT},
        {"RCPT stalls", {{K::Stall, ""}}, SMTP_ERR_TIMEOUT},
        {"DATA refused", {{K::Line, "250 ok\r\n"}, {K::Line, "554 no\r\n"}}, SMTP_ERR_DATA},
        {"DATA stalls", {{K::Line, "250 ok\r\n"}, {K::Stall, ""}}, SMTP_ERR_TIMEOUT},
        // The writes may still fit into the socket's buffer: then the end
        // of data finds the connection gone.
        {"closed during DATA", {{K::Line, "250 ok\r\n"}, {K::Line, "354 go\r\n"}, {K::Close, ""}}, SMTP_ERR_DATA},
        {"end of data refused", {{K::Line, "250 ok\r\n"}, {K::Line, "354 go\r\n"}, {K::Data, "552 too big\r\n"}},
         SMTP_ERR_DATAEND},
        {"end of data stalls", {{K::Line, "250 ok\r\n"}, {K::Line, "354 go\r\n"}, {K::Stall, ""}}, SMTP_ERR_TIMEOUT},
    };
    init.timeout = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = ScriptPeer::Opening();
        script.insert(script.end(), c.after.begin(), c.after.end());
        ScriptPeer peer(script);
        init.port = peer.port();
        ASSERT_EQ(init.Open(), 0);
        const std::string copy = init.outName;
        const int r = send_text("hanako@example.jp");
        if (c.result == SMTP_ERR_DATA && r == SMTP_ERR_DATAEND) SUCCEED();
        else EXPECT_EQ(r, c.result);
        EXPECT_EQ(smtp_shut(1), 0);
        EXPECT_FALSE(kvtest::exists(dir.file(copy)));
        EXPECT_EQ(peer.received().find("QUIT"), std::string::npos);
    }
    EXPECT_EQ(uidl(), "");
}

// Every reply may span lines ("250-..." up to "250 ..."): each is read to its
// last line whatever step it answers, also when it arrives piecemeal; a
// refusal keeps the text of all its lines, and a line with another code in
// the middle of a reply fails the step.
TEST_F(SmtpSessionTest, MultiLineReplies) {
    const std::string greet = "220-peer.example ESMTP\r\n220-second line\r\n220 ready\r\n";
    const std::string ehlo = "250-peer.example\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250-8BITMIME\r\n250 SIZE\r\n";
    const std::string auth = "235-2.7.0 one\r\n235 2.7.0 Authentication successful\r\n";
    const std::string mail = "250-2.1.0 sender\r\n250 2.1.0 ok\r\n";
    const std::string rcpt = "250-2.1.5 recipient\r\n250 2.1.5 ok\r\n";
    const std::string data = "354-go ahead\r\n354 end with dot\r\n";
    const std::string queued = "250-2.0.0 queued\r\n250 2.0.0 as 4711\r\n";
    const std::string bye = "221-2.0.0 bye\r\n221 2.0.0 closing\r\n";
    auto three = [](const char* code, const char* enhanced) {
        return std::string(code) + "-" + enhanced + " line one\r\n" + code + "-" + enhanced + " line two\r\n" + code +
               " " + enhanced + " line three\r\n";
    };
    auto joined = [](const char* code, const char* enhanced) {
        return std::string(code) + " " + enhanced + " line one " + enhanced + " line two " + enhanced + " line three";
    };
    // Each refusal after an opening of one-line replies: the row shows that
    // reply alone.
    auto after = [](std::vector<ScriptPeer::Step> rest) {
        std::vector<ScriptPeer::Step> all = ScriptPeer::Opening();
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct Case {
        const char* what;
        int mech;
        std::vector<ScriptPeer::Step> script;
        std::vector<std::string> to;
        int init, send;
        std::string lastReply;  // the whole last reply ("" when not checked)
    } const cases[] = {
        {"every reply of several lines", SMTP_AUTH_PLAIN,
         {{K::Send, greet}, {K::Line, ehlo}, {K::Line, auth}, {K::Line, mail}, {K::Line, rcpt}, {K::Line, data},
          {K::Data, queued}, {K::Line, bye}},
         {"hanako@example.jp"}, 0, 0, ""},
        {"AUTH LOGIN steps of several lines", SMTP_AUTH_LOGIN,
         {{K::Send, greet}, {K::Line, ehlo}, {K::Line, "334-a\r\n334 VXNlcm5hbWU6\r\n"},
          {K::Line, "334-b\r\n334 UGFzc3dvcmQ6\r\n"}, {K::Line, auth}, {K::Line, mail}, {K::Line, rcpt},
          {K::Line, data}, {K::Data, queued}, {K::Line, bye}},
         {"hanako@example.jp"}, 0, 0, ""},
        {"HELO after an EHLO refusal of several lines", SMTP_AUTH_NONE,
         {{K::Send, greet}, {K::Line, "502-5.5.2 one\r\n502 5.5.2 EHLO not here\r\n"}, {K::Line, "250-peer\r\n250 hi\r\n"},
          {K::Line, mail}, {K::Line, rcpt}, {K::Line, data}, {K::Data, queued}, {K::Line, bye}},
         {"hanako@example.jp"}, 0, 0, ""},
        {"greeting refused", SMTP_AUTH_PLAIN, {{K::Send, three("554", "5.3.2")}}, {}, SMTP_ERR_CONNECT, 0,
         joined("554", "5.3.2")},
        {"AUTH refused", SMTP_AUTH_PLAIN, {{K::Send, greet}, {K::Line, ehlo}, {K::Line, three("535", "5.7.8")}}, {},
         SMTP_ERR_AUTHFAIL, 0, joined("535", "5.7.8")},
        {"MAIL refused", SMTP_AUTH_PLAIN,
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 AUTH PLAIN\r\n"}, {K::Line, "235 ok\r\n"},
          {K::Line, three("553", "5.7.1")}},
         {},
         SMTP_ERR_MAILFROM, 0, joined("553", "5.7.1")},
        {"RCPT deferred", SMTP_AUTH_PLAIN, after({{K::Line, three("451", "4.3.0")}}), {"hanako@example.jp"}, 0,
         SMTP_ERR_RCPT, joined("451", "4.3.0")},
        {"second RCPT refused", SMTP_AUTH_PLAIN,
         after({{K::Line, rcpt}, {K::Line, three("550", "5.1.1")}}), {"hanako@example.jp", "jiro@example.jp"}, 0,
         SMTP_ERR_RCPT, joined("550", "5.1.1")},
        {"DATA refused", SMTP_AUTH_PLAIN, after({{K::Line, rcpt}, {K::Line, three("554", "5.5.1")}}),
         {"hanako@example.jp"}, 0, SMTP_ERR_DATA, joined("554", "5.5.1")},
        {"end of data refused", SMTP_AUTH_PLAIN,
         after({{K::Line, rcpt}, {K::Line, data}, {K::Data, three("552", "5.3.4")}}), {"hanako@example.jp"}, 0,
         SMTP_ERR_DATAEND, joined("552", "5.3.4")},
        {"code changes within the greeting", SMTP_AUTH_PLAIN, {{K::Send, "220-a\r\n554 b\r\n"}}, {}, SMTP_ERR_CONNECT,
         0, "220 a 554 b"},
        {"code changes within the EHLO reply", SMTP_AUTH_PLAIN,
         {{K::Send, greet}, {K::Line, "250-peer\r\n550 AUTH PLAIN\r\n"}}, {}, SMTP_ERR_AUTH, 0,
         "250 peer 550 AUTH PLAIN"},
        {"code changes within a RCPT reply", SMTP_AUTH_PLAIN,
         after({{K::Line, "250-2.1.5 ok\r\n550 5.1.1 no\r\n"}, {K::Line, data}}), {"hanako@example.jp"}, 0,
         SMTP_ERR_RCPT, "250 2.1.5 ok 550 5.1.1 no"},
    };
    for (const bool split : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (split ? ", split" : ""));
            ScriptPeer peer(c.script, split);
            init.port = peer.port();
            init.mech = c.mech;
            const int opened = init.Open();
            EXPECT_EQ(opened, c.init) << smtp_last_reply();
            if (opened == 0 && c.init != 0) {
                EXPECT_EQ(smtp_shut(1), 0);
            }
            if (opened == 0 && c.init == 0) {
                const std::string copy = init.outName;
                EXPECT_EQ(send_text(c.to), c.send) << smtp_last_reply();
                EXPECT_EQ(smtp_shut(c.send == 0 ? 0 : 1), 0);
                EXPECT_EQ(kvtest::exists(dir.file(copy)), c.send == 0);
                if (c.send == 0) {
                    // QUIT got its own reply, not one left over.
                    EXPECT_EQ(log().find("smtp_quit error"), std::string::npos);
                    EXPECT_NE(peer.received().find("\r\n.\r\nQUIT\r\n"), std::string::npos);
                }
            }
            if (!c.lastReply.empty()) {
                EXPECT_STREQ(smtp_last_reply(), c.lastReply.c_str());
            }
            for (size_t i = 1; i < c.to.size() && c.send != 0; ++i)
                EXPECT_NE(peer.received().find("RCPT To:<" + c.to[i] + ">"), std::string::npos);
        }
    }
}

// A strict Postfix with a reject footer: its EHLO reply spans lines, and so
// does every refusal, which reaches the caller whole.
TEST_F(SmtpSessionTest, StrictPostfixWithMultiLineRefusals) {
    std::string why;
    if (!Postfix::Available(&why)) KV_SKIP(why);
    Postfix::Options opt;
    opt.recipientAccess = {"/^nobody@/ 550 5.1.1 no such user here", "/^later@/ 450 4.2.0 try again later"};
    opt.rejectFooter = "Contact postmaster@kvtest.example for help.";
    Postfix postfix;
    ASSERT_TRUE(postfix.Start(opt)) << postfix.why();
    init.port = postfix.portText();
    init.mech = SMTP_AUTH_NONE;
    const std::string footer = " 5.1.1 Contact postmaster@kvtest.example for help.";
    struct Case {
        std::vector<std::string> to;
        int result;
        std::string lastReply;
    } const cases[] = {
        {{"hanako@example.jp"}, 0, ""},
        {{"nobody@example.jp"}, SMTP_ERR_RCPT,
         "550 5.1.1 <nobody@example.jp>: Recipient address rejected: no such user here" + footer},
        {{"hanako@example.jp", "later@example.jp"}, SMTP_ERR_RCPT,
         "450 4.2.0 <later@example.jp>: Recipient address rejected: try again later 4.2.0 Contact "
         "postmaster@kvtest.example for help."},
    };
    size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to.back());
        ASSERT_EQ(init.Open(), 0) << smtp_last_reply() << postfix.Log();
        EXPECT_EQ(send_text(c.to, "multi-line replies\r\n"), c.result) << smtp_last_reply();
        EXPECT_EQ(smtp_shut(c.result == 0 ? 0 : 1), 0);
        if (c.result == 0) {
            ++delivered;
            EXPECT_EQ(log().find("smtp_quit error"), std::string::npos);
        } else {
            EXPECT_STREQ(smtp_last_reply(), c.lastReply.c_str());
        }
    }
    const auto copies = postfix.WaitDelivered(delivered);
    ASSERT_EQ(copies.size(), delivered) << postfix.Log();
    EXPECT_NE(copies[0].find("Delivered-To: hanako@example.jp"), std::string::npos);
    EXPECT_NE(copies[0].find("multi-line replies"), std::string::npos);
}

TEST_F(SmtpSessionTest, AFailedQuitAfterTheMessageWasAcceptedIsStillASuccess) {
    for (const char* quit : {"500 what\r\n", ""}) {
        auto script = ScriptPeer::Opening();
        script.push_back({K::Line, "250 ok\r\n"});
        script.push_back({K::Line, "354 go\r\n"});
        script.push_back({K::Data, "250 queued\r\n"});
        if (*quit) script.push_back({K::Line, quit});
        else script.push_back({K::Close, ""});
        ScriptPeer peer(script);
        init.port = peer.port();
        ASSERT_EQ(init.Open(), 0);
        const std::string copy = init.outName;
        ASSERT_EQ(send_text("hanako@example.jp"), 0);
        EXPECT_EQ(smtp_shut(0), 0);
        EXPECT_TRUE(kvtest::exists(dir.file(copy)));
        EXPECT_NE(uidl().find(copy + " out 1 0 0\r\n"), std::string::npos);
        EXPECT_NE(log().find("smtp_shut: smtp_quit error"), std::string::npos);
    }
}

TEST_F(SmtpSessionTest, AddressesWithLineEndsNeverReachTheConversation) {
    ScriptPeer peer(ScriptPeer::Opening());
    init.port = peer.port();
    init.sender = smtptest::addr("taro@example.jp\r\nRCPT To:<x@evil>");
    EXPECT_EQ(init.Open(), SMTP_ERR_MAILFROM);
    EXPECT_EQ(peer.received(), "");  // refused before connecting

    ScriptPeer peer2(ScriptPeer::Opening());
    init.port = peer2.port();
    init.sender = smtptest::addr("taro@example.jp");
    ASSERT_EQ(init.Open(), 0);
    for (const char* bad : {"a@example.jp\r\nDATA", "a@example.jp\nDATA", "a@example.jp\rDATA"}) {
        EXPECT_EQ(send_text(bad), SMTP_ERR_ADDRESS);
    }
    EXPECT_EQ(smtp_shut(1), 0);
    EXPECT_EQ(peer2.received().find("RCPT"), std::string::npos);
}

TEST(SmtpHmac, MatchesPythonsHmacMd5) {
    // RFC 2202 cases, a key longer than the block, and the RFC 2195 example.
    struct Case {
        std::string key, data, digest;
    } const cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>", "b913a602c7eda7a495b4e6e7334d3890"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hmac_md5(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(),
                           reinterpret_cast<const unsigned char*>(c.key.data()), c.key.size()),
                  c.digest);
    }
}

} // namespace
