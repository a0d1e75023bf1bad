// The IMAP session against a private Dovecot on loopback: login, reuse of the
// connection, error codes from the server's answers, and the IMAP log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/dovecot.h"
#include "tests/support/testsupport.h"
#include "tests/wmlcom/imaplogin.h"
#include "tests/wmlcom/imapsessionprobe.h"
#include "wmlcom/WMLImapSession.h"

extern "C" void mm_log(char* string, long errflg);

namespace {

const kvtest::Dovecot::User kUser{"taro", "s3cret-Pass"};
const kvtest::Dovecot::User kFull{"full", "fullpass"};
// Stored hashed, as many sites store their users.
const kvtest::Dovecot::User kHashed{"hana", "h4shed-Pass", "SHA512-CRYPT"};
// No growing delay after failed logins from the tests' address.
const std::string kFastFail = "auth_failure_delay = 0\nlogin_trusted_networks = 127.0.0.0/8\n";

class ImapSession : public ::testing::Test {
protected:
    // A server of its own per test: Dovecot delays logins from an address
    // after failed ones, and these tests fail logins on purpose.
    void SetUp() override {
        server = new kvtest::Dovecot();
        ASSERT_TRUE(server->Start({kUser, kFull, kHashed}, kvtest::Dovecot::Layout::NoPrefix,
                                  kvtest::Dovecot::QuotaConf("20K") + kFastFail))
            << server->why();
        ASSERT_GT(server->Append(kUser, "INBOX", "Subject: hello\n\nbody\n"), 0);
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
    std::string port() const { return std::to_string(server->port()); }
    int Open(WMLImapSession& s, const char* mailbox = "INBOX", const char* password = nullptr) {
        return kvtest::ImapOpen(s, *server, kUser, mailbox, password);
    }
    kvtest::Dovecot* server = nullptr;
    kvtest::TempDir tmp;
};

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(ImapSession, LoginReusesWithinTheWindowAndReopensAfterIt) {
    // The set-up's own login, once the server has written it.
    int before = server->WaitCountInLog("Login: user=<taro>", 1);
    std::string logPath = tmp.file("reuse.log");
    {
        WMLImapSession s;
        s.imap_open_log(logPath.c_str());
        ASSERT_EQ(Open(s), 0) << s.error_message().CStr();
        ASSERT_NE(s.stream(), nullptr);
        EXPECT_STREQ(s.host().CStr(), "127.0.0.1");
        EXPECT_STREQ(s.port().CStr(), port().c_str());
        unsigned int validity = 0;
        EXPECT_EQ(s.imap_get_uidvalidity(&validity), 0);
        EXPECT_NE(validity, 0u);
        auto* stream = s.stream();
        // Same parameters inside the window: the stream is reused as it is.
        EXPECT_EQ(Open(s), 0);
        EXPECT_EQ(s.stream(), stream);
        EXPECT_EQ(count_of(kvtest::read_file(logPath), " SELECT INBOX"), 1);
        EXPECT_EQ(server->WaitCountInLog("Login: user=<taro>", before + 1), before + 1);
        // Past the window: handed to c-client again, which re-selects on the
        // same connection.
        WMLImapSessionProbe::age_open(s, s.timeout() + 1);
        EXPECT_EQ(Open(s), 0) << s.error_message().CStr();
        EXPECT_NE(s.stream(), nullptr);
        EXPECT_EQ(count_of(kvtest::read_file(logPath), " SELECT INBOX"), 2);
    }
    EXPECT_EQ(server->WaitCountInLog("Login: user=<taro>", before + 1), before + 1);
    WMLImapSession none;
    unsigned int v = 0;
    EXPECT_EQ(none.imap_get_uidvalidity(&v), -10);
}

// Login as mail clients do it: c-client tries the offered mechanisms in
// turn (CRAM-MD5 first) and falls back to the next when one fails, so a
// user whose password is stored hashed (CRAM-MD5 cannot succeed) logs in
// by PLAIN.  A wrong password reaches the server at most once per
// mechanism, never c-client's three retries of each, and the failure
// carries the server's text.
TEST_F(ImapSession, LoginFallsBackOverMechanismsAndSendsAWrongPasswordOncePerMechanism) {
    struct Case {
        const kvtest::Dovecot::User* user;
        const char* password;  // null: the user's own
        int rc;
    };
    const Case cases[] = {
        {&kHashed, nullptr, 0},
        {&kUser, nullptr, 0},
        {&kHashed, "wrong-password", -100},
        {&kUser, "wrong-password", -100},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user->name + (c.password ? " wrong" : " right"));
        std::string logPath = tmp.file("login" + std::to_string(++n) + ".log");
        int mismatches = server->CountInLog("Password mismatch");
        {
            WMLImapSession s;
            s.imap_open_log(logPath.c_str());
            EXPECT_EQ(kvtest::ImapOpen(s, *server, *c.user, "INBOX", c.password), c.rc)
                << s.error_message().CStr() << "\n"
                << kvtest::read_file(logPath);
            if (c.rc == 0) {
                EXPECT_NE(s.stream(), nullptr);
            } else {
                EXPECT_EQ(s.stream(), nullptr);
                EXPECT_NE(std::string(s.error_message().CStr()).find("[AUTHENTICATIONFAILED]"),
                          std::string::npos)
                    << s.error_message().CStr();
            }
        }
        std::string log = kvtest::read_file(logPath);
        for (const char* mech : {"CRAM-MD5", "PLAIN", "LOGIN"})
            EXPECT_LE(count_of(log, std::string(" AUTHENTICATE ") + mech + "\r\n"), 1)
                << mech << log;
        EXPECT_EQ(count_of(log, " LOGIN <suppressed>"), 0) << log;
        EXPECT_EQ(std::string::npos, log.find(c.user->password));
        if (c.password) {
            EXPECT_EQ(std::string::npos, log.find(c.password));
            // Each offered mechanism once at most: never more attempts.
            EXPECT_LE(server->WaitCountInLog("Password mismatch", mismatches + 1), mismatches + 3)
                << server->Log();
        }
    }
}

// A live session asked for other credentials logs in anew: a wrong
// password fails, another user gets a session of their own.
TEST_F(ImapSession, OtherCredentialsOnALiveSessionLogInAnew) {
    WMLImapSession s;
    ASSERT_EQ(Open(s), 0) << s.error_message().CStr();
    int mismatches = server->CountInLog("Password mismatch");
    EXPECT_EQ(Open(s, "INBOX", "wrong-password"), -100);
    EXPECT_EQ(s.stream(), nullptr);
    // Refused by each of the three offered mechanisms at most once.
    int refused = server->WaitCountInLog("Password mismatch", mismatches + 1);
    EXPECT_GT(refused, mismatches);
    EXPECT_LE(refused, mismatches + 3);
    ASSERT_EQ(Open(s), 0) << s.error_message().CStr();
    int logins = server->WaitCountInLog("Login: user=<full>", 0);
    ASSERT_EQ(kvtest::ImapOpen(s, *server, kFull), 0) << s.error_message().CStr();
    EXPECT_EQ(server->WaitCountInLog("Login: user=<full>", logins + 1), logins + 1);
    // full's INBOX is empty; taro's holds a message.
    s.imap_get_msglist(IMAP_SORTARRIVAL, 0, 0, 0, nullptr, nullptr, nullptr, 1, false);
    EXPECT_EQ(s.msg_count(), 0);
}

TEST_F(ImapSession, FailedOpenIsNotReusedWithinTheWindow) {
    WMLImapSession s;
    int rc = Open(s, "NoSuchFolder");
    EXPECT_EQ(rc, -207) << s.error_message().CStr();
    // The same call again is tried again, not taken for a reuse.
    rc = Open(s, "NoSuchFolder");
    EXPECT_EQ(rc, -207);
    // A good open after it works and is then reused.
    EXPECT_EQ(Open(s), 0) << s.error_message().CStr();
    EXPECT_EQ(Open(s), 0);

    WMLImapSession w;
    EXPECT_EQ(Open(w, "INBOX", "bad"), -100);
    EXPECT_EQ(Open(w, "INBOX", "bad"), -100);
}

TEST_F(ImapSession, ArgumentChecks) {
    std::string logPath = tmp.file("a.log");
    WMLImapSession s;
    s.imap_open_log(logPath.c_str());
    EXPECT_EQ(s.imap_init("127.0.0.1", port().c_str(), "u", nullptr, 0, 30, "INBOX"), -9);
    EXPECT_EQ(s.imap_init(nullptr, port().c_str(), "u", "p", 0, 30, "INBOX"), -9);
    EXPECT_EQ(s.imap_init("127.0.0.1", port().c_str(), std::string(1024, 'u').c_str(), "p", 0, 30,
                          "INBOX"),
              -9);
    EXPECT_EQ(s.imap_init("127.0.0.1", port().c_str(), "u", std::string(1024, 'p').c_str(), 0, 30,
                          "INBOX"),
              -9);
    // 1023 characters are accepted (and refused by the server).
    EXPECT_EQ(s.imap_init("127.0.0.1", port().c_str(), std::string(1023, 'u').c_str(), "p", 0, 30,
                          "INBOX"),
              -100);
    std::string log = kvtest::read_file(logPath);
    EXPECT_NE(log.find("imap_init:A user or a password or a hostid is NULL\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("imap_init:A user or a password is too long\r\n"), std::string::npos);
    // Timestamp "YYYY/MM/DD hh:mm:ss " before every line.
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log[4], '/');
    EXPECT_EQ(log[19], ' ');
}

TEST_F(ImapSession, TimeoutBelowTenKeepsThePreviousOne) {
    WMLImapSession s;
    EXPECT_EQ(s.timeout(), 30);
    ASSERT_EQ(s.imap_init("127.0.0.1", port().c_str(), kUser.name.c_str(), kUser.password.c_str(),
                          0, 5, "INBOX"),
              0);
    EXPECT_EQ(s.timeout(), 30);
    ASSERT_EQ(s.imap_init("127.0.0.1", port().c_str(), kUser.name.c_str(), kUser.password.c_str(),
                          0, 12, "INBOX"),
              0);
    EXPECT_EQ(s.timeout(), 12);
}

TEST_F(ImapSession, EmptyPortMeans143) {
    WMLImapSession s;
    // Nothing listens on 127.0.0.1:143 here, or something else does: either
    // way the port used is stored.
    s.imap_init("127.0.0.1", "", "u", "p", 0, 10, "INBOX");
    EXPECT_STREQ(s.port().CStr(), "143");
}

TEST_F(ImapSession, ServerErrorsBecomeCodes) {
    WMLImapSession s;
    // [NONEXISTENT] (Dovecot's "Mailbox doesn't exist").
    int rc = Open(s, "Missing");
    EXPECT_EQ(s.error_code(), -207) << s.error_message().CStr();
    EXPECT_NE(rc, 0);
    // Nothing selected after that: Dovecot's "No mailbox selected".
    EXPECT_EQ(s.imap_expunge(), -210) << s.error_message().CStr();
    // Over the quota: [OVERQUOTA] on APPEND.
    ASSERT_EQ(Open(s), 0) << s.error_message().CStr();
    std::string big = "Subject: big\r\n\r\n" + std::string(40000, 'x') + "\r\n";
    rc = s.imap_append_sent(big.c_str());
    EXPECT_EQ(s.error_code(), -209) << s.error_message().CStr();
    EXPECT_EQ(rc, -314);
}

TEST(ImapSessionLog, ErrorTextsMapToCodes) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"Mailbox does not exist", -207},
        {"[NONEXISTENT] Mailbox doesn't exist: X", -207},
        {"[TRYCREATE] Mailbox doesn't exist: Trash", -207},
        {"Over quota", -209},
        {"[OVERQUOTA] Quota exceeded (mailbox for user is full)", -209},
        {"Please select a mailbox first", -210},
        {"No mailbox selected.", -210},  // Dovecot's wording
        {"[BADCHARSET] Unknown", -401},
        {"xxUNKNOWNCHARSETxx", -401},
        {"Invalid character in search", -401},
        {"mailbox does NOT exist", -207},
        {"Something else", -1},
    };
    WMLImapSession s;
    for (const auto& c : cases) {
        s.imap_set_current();
        std::string t = c.text;
        mm_log(t.data(), 2);
        EXPECT_EQ(s.error_code(), c.code) << c.text;
        EXPECT_EQ(s.error_number(), 2);
        EXPECT_STREQ(s.error_message().CStr(), c.text);
    }
    // A later message of another kind keeps the code.
    std::string bye = "Server shutting down";
    mm_log(bye.data(), 4);
    EXPECT_EQ(s.error_code(), -1);
    EXPECT_EQ(s.error_number(), 4);
    EXPECT_STREQ(s.error_message().CStr(), "Server shutting down");
}

TEST(ImapSessionLog, KindsAreWrittenAndByeIsNot) {
    kvtest::TempDir tmp;
    std::string path = tmp.file("k.log");
    WMLImapSession s;
    s.imap_open_log(path.c_str());
    s.imap_set_current();
    std::string a = "plain", b = "warned", c = "failed", d = "parsed", e = "bye";
    mm_log(a.data(), 0);
    mm_log(b.data(), 1);
    mm_log(c.data(), 2);
    mm_log(d.data(), 3);
    mm_log(e.data(), 4);
    std::string log = kvtest::read_file(path);
    EXPECT_NE(log.find(" [plain]\r\n"), std::string::npos);
    EXPECT_NE(log.find(" WARN [warned]\r\n"), std::string::npos);
    EXPECT_NE(log.find(" ERROR [failed]\r\n"), std::string::npos);
    EXPECT_NE(log.find(" PARSE [parsed]\r\n"), std::string::npos);
    EXPECT_EQ(log.find("bye"), std::string::npos);
    EXPECT_EQ(count_of(log, "\r\n"), 4);
}

TEST(ImapSessionLog, OpenCreatesDirectoriesAndMode0600) {
    kvtest::TempDir tmp;
    std::string path = tmp.file("sub/dir/u1.log");
    {
        WMLImapSession s;
        s.imap_open_log(path.c_str());
        EXPECT_TRUE(imap_log_is_open());
        s.imap_log("hello %d", 5);
    }
    EXPECT_FALSE(imap_log_is_open());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(kvtest::read_file(path).find("hello 5\r\n"), std::string::npos);
    {
        // No separator and an open that fails: stays closed.
        WMLImapSession s;
        s.imap_open_log("");
        EXPECT_FALSE(imap_log_is_open());
        s.imap_open_log("/proc/nonexistent-kv/x.log");
        EXPECT_FALSE(imap_log_is_open());
    }
}

TEST_F(ImapSession, LogHoldsNoPasswordOrAuthExchange) {
    std::string path = tmp.file("imap.log");
    {
        WMLImapSession s;
        s.imap_open_log(path.c_str());
        ASSERT_EQ(Open(s), 0) << s.error_message().CStr();
    }
    {
        WMLImapSession s;
        s.imap_open_log(path.c_str());
        EXPECT_EQ(Open(s, "INBOX", "another-Secret"), -100);
    }
    std::string log = kvtest::read_file(path);
    EXPECT_NE(log.find("AUTHENTICATE"), std::string::npos) << log;  // telemetry is there
    EXPECT_EQ(log.find(kUser.password), std::string::npos) << log;
    EXPECT_EQ(log.find("another-Secret"), std::string::npos) << log;
    // PLAIN's base64 "\0taro\0s3cret-Pass" starts with "AHRhcm8A"; CRAM-MD5's
    // answer starts with the base64 of "taro ".
    EXPECT_EQ(log.find("AHRhcm8A"), std::string::npos) << log;
    EXPECT_EQ(log.find("dGFybyA"), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
