// One attachment part from the server, through the scripted IMAP peer
// between the session and Dovecot: whatever the server answers instead of
// the part (NIL, NO [EXPUNGEISSUED], BAD, a bare OK, a short literal, a
// dropped connection) is a failed fetch, never an empty success; only a true
// empty part is empty.  The streaming save writes exactly the decoded bytes,
// a trickling server is held to the time limit as a whole and the fetch
// watch stops a download within about a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;
const Dovecot::User kUser{"saburo", "pw-saburo"};

// Part 2 of the message: base64 of these bytes.
const std::string& Bytes() {
    static const std::string b = kvtest::pattern_bytes(300 * 1024, 77);
    return b;
}

// A message whose part 2 is empty, part 3 quoted-printable.
std::string EmptyPartMessage() {
    return "From: a@example.com\nTo: b@example.com\nSubject: empty\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"z\"\n\n"
           "--z\nContent-Type: text/plain\n\nbody\n"
           "--z\nContent-Type: application/octet-stream; name=\"empty.bin\"\n"
           "Content-Disposition: attachment; filename=\"empty.bin\"\n\n\n"
           "--z\nContent-Type: text/plain; name=\"qp.txt\"\n"
           "Content-Disposition: attachment; filename=\"qp.txt\"\n"
           "Content-Transfer-Encoding: quoted-printable\n\n"
           "caf=C3=A9 soft=\nbreak =3D done\n"
           "--z--\n";
}

// The answer of the fetch of part 2 as the relay passes it on.
const char* const kFetchPart2 = "FETCH .*BODY\\.PEEK\\[2\\]";

class ImapPartFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new Dovecot();
        ASSERT_TRUE(server->Start({kUser})) << server->why();
        uid = server->Append(kUser, "INBOX", kvtest::message_with_attachment("p.bin", Bytes()));
        emptyUid = server->Append(kUser, "INBOX", EmptyPartMessage());
        ASSERT_GT(uid, 0);
        ASSERT_GT(emptyUid, 0);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Opens the session through a relay that rewrites every fetch of part 2
    // with action ("" for none); the relay stays for the next opens.
    void Open(const std::string& action, int timeout = 30) {
        int port = server->port();
        if (!action.empty()) {
            if (!relay.running()) {
                ASSERT_TRUE(relay.Start(server->port(), kFetchPart2, action, 0)) << relay.why();
            }
            port = relay.port();
        }
        ASSERT_EQ(0, s.imap_init("127.0.0.1", std::to_string(port).c_str(), kUser.name.c_str(),
                                 kUser.password.c_str(), 0, 30, "INBOX"))
            << s.imapmsg.CStr();
        s.m_timeout = timeout;
    }

    static Dovecot* server;
    static long uid;
    static long emptyUid;
    kvtest::ImapRelay relay;
    WMLImapSession s;
    kvtest::TempDir tmp;
};
Dovecot* ImapPartFile::server = nullptr;
long ImapPartFile::uid = 0;
long ImapPartFile::emptyUid = 0;

struct Answer {
    const char* action;   // how the relay answers the fetch of part 2
    int code;             // of both the whole and the streaming fetch
};

// Everything but the server's own full answer is a failed fetch.
const Answer kAnswers[] = {
    {"", 0},
    {"nil", -313},
    {"no", -313},
    {"bad", -313},
    {"ok", -313},
    {"short", -313},
    {"empty", -313},   // an empty literal for a part that has bytes
    {"drop", -313},
};

TEST_F(ImapPartFile, OnlyTheServersFullAnswerIsAPart) {
    for (const Answer& a : kAnswers) {
        SCOPED_TRACE(std::string("answer ") + (*a.action ? a.action : "as sent"));
        relay.Stop();
        s.imap_close();
        Open(a.action, 30);
        std::string u = std::to_string(uid);
        IMAP_MBODY out{};
        int rc = s.imap_download_mattach(u.c_str(), "2", &out, "base64", 0);
        EXPECT_EQ(a.code, rc) << s.imapmsg.CStr();
        if (rc == 0) {
            EXPECT_EQ(Bytes(), std::string(out.text, static_cast<size_t>(out.length)));
        }
        free(out.text);

        // The same answer to the streaming save.
        s.imap_close();
        Open(a.action, 30);
        std::string path = tmp.file(std::string("p-") + a.action + ".bin");
        long long written = -1;
        rc = s.imap_save_mattach(u.c_str(), "2", path.c_str(), "base64", 0, &written);
        EXPECT_EQ(a.code, rc) << s.imapmsg.CStr();
        if (rc == 0) {
            EXPECT_EQ(Bytes(), kvtest::read_file(path));
            EXPECT_EQ(static_cast<long long>(Bytes().size()), written);
        } else if (std::string(a.action) != "no" && std::string(a.action) != "bad" &&
                   std::string(a.action) != "drop") {
            // Where the server said nothing about it, the reason is given
            // with the part's size.
            EXPECT_NE(std::string::npos, std::string(s.imapmsg.CStr()).find("bytes"))
                << s.imapmsg.CStr();
        }
    }
}

TEST_F(ImapPartFile, TrueEmptyPartIsEmptyAndQuotedPrintableStreams) {
    Open("");
    std::string u = std::to_string(emptyUid);
    std::string path = tmp.file("empty.bin");
    kvtest::write_file(path, "old bytes");
    long long written = -1;
    ASSERT_EQ(0, s.imap_save_mattach(u.c_str(), "2", path.c_str(), "7bit", 0, &written))
        << s.imapmsg.CStr();
    EXPECT_EQ(0, written);
    EXPECT_EQ("", kvtest::read_file(path));
    IMAP_MBODY out{};
    ASSERT_EQ(0, s.imap_download_mattach(u.c_str(), "2", &out, "7bit", 0)) << s.imapmsg.CStr();
    EXPECT_EQ(0, out.length);
    free(out.text);

    std::string qp = tmp.file("qp.txt");
    ASSERT_EQ(0, s.imap_save_mattach(u.c_str(), "3", qp.c_str(), "quoted-printable", 0, &written));
    EXPECT_EQ("caf\xC3\xA9 softbreak = done", kvtest::read_file(qp));
}

TEST_F(ImapPartFile, TrickleIsHeldToTheTimeLimitAsAWhole) {
    // One byte every 0.2 s would take days for the part: the fetch ends
    // when the time limit of the whole fetch is up, not at the first pause
    // as long as the read limit.
    Open("trickle:0.2", 2);
    std::string path = tmp.file("t.bin");
    auto t0 = std::chrono::steady_clock::now();
    int rc = s.imap_save_mattach(std::to_string(uid).c_str(), "2", path.c_str(), "base64", 0,
                                 nullptr);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(-313, rc) << s.imapmsg.CStr();
    EXPECT_NE(std::string::npos, std::string(s.imapmsg.CStr()).find("within 2 seconds"))
        << s.imapmsg.CStr();
    EXPECT_LT(secs, 10.0);
}

TEST_F(ImapPartFile, FetchWatchStopsADownloadWithinAboutASecond) {
    Open("trickle:0.2", 60);
    int asked = 0;
    s.imap_set_fetch_watch([](void* data) { return ++*static_cast<int*>(data) >= 2 ? 1 : 0; },
                           &asked);
    auto t0 = std::chrono::steady_clock::now();
    int rc = s.imap_save_mattach(std::to_string(uid).c_str(), "2", tmp.file("c.bin").c_str(),
                                 "base64", 0, nullptr);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(-330, rc) << s.imapmsg.CStr();
    EXPECT_EQ(2, asked);
    EXPECT_LT(secs, 10.0);
    s.imap_set_fetch_watch(nullptr, nullptr);
}

} // namespace
