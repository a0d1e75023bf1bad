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
#include "tests/wmlcom/imapsessionprobe.h"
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
            << s.error_message().CStr();
        WMLImapSessionProbe::set_timeout(s, timeout);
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
    const char* action;  // how the relay answers the fetch of part 2
    int code;            // of both the whole and the streaming fetch
};

// Everything but the server's own full answer is a failed fetch.
const Answer kAnswers[] = {
    {"", 0},        {"nil", -313},   {"no", -313},    {"bad", -313},
    {"ok", -313},   {"short", -313}, {"empty", -313},  // an empty literal for a part that has bytes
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
        EXPECT_EQ(a.code, rc) << s.error_message().CStr();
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
        EXPECT_EQ(a.code, rc) << s.error_message().CStr();
        if (rc == 0) {
            EXPECT_EQ(Bytes(), kvtest::read_file(path));
            EXPECT_EQ(static_cast<long long>(Bytes().size()), written);
        } else if (std::string(a.action) != "no" && std::string(a.action) != "bad" &&
                   std::string(a.action) != "drop") {
            // Where the server said nothing about it, the reason is given
            // with the part's size.
            EXPECT_NE(std::string::npos, std::string(s.error_message().CStr()).find("bytes"))
                << s.error_message().CStr();
        }
    }
}

// The real server's answer for a message another session expunged after
// this one looked at its structure: no part, no empty success.
TEST_F(ImapPartFile, MessageExpungedByAnotherSessionIsNoPart) {
    long gone = server->Append(kUser, "INBOX", kvtest::message_with_attachment("g.bin", Bytes()));
    ASSERT_GT(gone, 0);
    Open("");
    std::string u = std::to_string(gone);
    ASSERT_EQ(0, s.imap_get_mattachlist(u.c_str(), false)) << s.error_message().CStr();
    std::string t = server->Session(
        kUser, {"SELECT INBOX", "UID STORE " + u + " +FLAGS (\\Deleted)", "UID EXPUNGE " + u});
    ASSERT_NE(std::string::npos, t.find("EXPUNGE")) << t;
    long long written = -1;
    EXPECT_EQ(-313,
              s.imap_save_mattach(u.c_str(), "2", tmp.file("g.bin").c_str(), "base64", 0, &written))
        << s.error_message().CStr();
    IMAP_MBODY out{};
    EXPECT_EQ(-313, s.imap_download_mattach(u.c_str(), "2", &out, "base64", 0))
        << s.error_message().CStr();
    free(out.text);
}

TEST_F(ImapPartFile, TrueEmptyPartIsEmptyAndQuotedPrintableStreams) {
    Open("");
    std::string u = std::to_string(emptyUid);
    std::string path = tmp.file("empty.bin");
    kvtest::write_file(path, "old bytes");
    long long written = -1;
    ASSERT_EQ(0, s.imap_save_mattach(u.c_str(), "2", path.c_str(), "7bit", 0, &written))
        << s.error_message().CStr();
    EXPECT_EQ(0, written);
    EXPECT_EQ("", kvtest::read_file(path));
    IMAP_MBODY out{};
    ASSERT_EQ(0, s.imap_download_mattach(u.c_str(), "2", &out, "7bit", 0))
        << s.error_message().CStr();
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
    int rc =
        s.imap_save_mattach(std::to_string(uid).c_str(), "2", path.c_str(), "base64", 0, nullptr);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(-313, rc) << s.error_message().CStr();
    EXPECT_NE(std::string::npos, std::string(s.error_message().CStr()).find("within 2 seconds"))
        << s.error_message().CStr();
    EXPECT_LT(secs, 30.0);  // the limit, not the days the part would take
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
    EXPECT_EQ(-330, rc) << s.error_message().CStr();
    EXPECT_EQ(2, asked);
    EXPECT_LT(secs, 30.0);  // the second look, not the 60 s time limit
    s.imap_set_fetch_watch(nullptr, nullptr);
}

// What the streaming save writes is what the whole-text decoding of the
// same part gives: every attachment of every fixture, and parts made to
// put the decoders' hard cases on the 64 KB boundaries of the stream (a
// quoted-printable escape or soft line break cut by it, base64 padding split
// over a line break, a base64 text with a stray character, which is
// delivered raw, and one whose quanta straddle line ends and blanks).
TEST_F(ImapPartFile, StreamedBytesEqualTheWholeTextDecoding) {
    // A message expunged first: the UIDs of those after it are not their
    // message numbers (c-client names a part by either, at different steps).
    long gap = server->Append(kUser, "INBOX", kvtest::message_with_attachment("x.bin", "x"));
    server->Session(kUser,
                    {"SELECT INBOX", "UID STORE " + std::to_string(gap) + " +FLAGS (\\Deleted)",
                     "UID EXPUNGE " + std::to_string(gap)});
    auto fixtures = kvtest::SeedFixtures(*server, kUser);
    std::string qp;
    for (int i = 0; qp.size() < 300 * 1024; ++i)
        qp += std::string(static_cast<size_t>(i % 75), 'q') +
              (i % 3 ? "=3D=\n" : "=E3=81=82 =  \n") + "tail=4" + std::to_string(i % 10) + "\n";
    std::string b64 = kvtest::base64_lines(kvtest::pattern_bytes(200 * 1024 + 2, 9));
    std::string split = b64.substr(0, b64.size() - 2) + "\n=\n";  // "==" cut by a line end
    std::string junk = b64.substr(0, 70000) + "*" + b64.substr(70000);
    // Lines of 73 characters with a blank or a tab now and then: quanta
    // straddle line ends and blanks.
    std::string odd;
    {
        std::string flat;
        for (char ch : b64)
            if (ch != '\n') flat += ch;
        for (size_t at = 0; at < flat.size(); at += 73)
            odd += flat.substr(at, 73) + (at % 5 == 1 ? " \n" : at % 7 == 3 ? "\t\n" : "\n");
        odd.insert(odd.size() / 2 + 1, " ");
    }
    auto part = [](const std::string& enc, const std::string& body) {
        return "--z\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n"
               "Content-Transfer-Encoding: " +
               enc + "\n\n" + body + "\n";
    };
    long crafted = server->Append(
        kUser, "INBOX",
        "From: a@example.com\nSubject: c\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"z\"\n\n--z\nContent-Type: text/plain\n\nx\n" +
            part("quoted-printable", qp) + part("base64", split) + part("base64", junk) +
            part("base64", odd) + "--z--\n");
    ASSERT_GT(crafted, 0);
    struct Case {
        std::string uid, section, encoding;
        int uuindex;
    };
    std::vector<Case> cases = {{std::to_string(crafted), "2", "quoted-printable", 0},
                               {std::to_string(crafted), "3", "base64", 0},
                               {std::to_string(crafted), "4", "base64", 0},
                               {std::to_string(crafted), "5", "base64", 0}};
    for (const auto& f : kvtest::MailFixtures())
        for (const auto& a : f.attachments)
            cases.push_back({std::to_string(fixtures.at(f.key)), a.section, a.encoding, a.uuindex});
    Open("");
    for (const Case& c : cases) {
        SCOPED_TRACE("uid " + c.uid + " part " + c.section + " " + c.encoding);
        IMAP_MBODY whole{};
        ASSERT_EQ(0, s.imap_download_mattach(c.uid.c_str(), c.section.c_str(), &whole,
                                             c.encoding.c_str(), c.uuindex))
            << s.error_message().CStr();
        std::string expected(whole.text, static_cast<size_t>(whole.length));
        free(whole.text);
        std::string path = tmp.file("s.bin");
        long long written = -1;
        ASSERT_EQ(0, s.imap_save_mattach(c.uid.c_str(), c.section.c_str(), path.c_str(),
                                         c.encoding.c_str(), c.uuindex, &written))
            << s.error_message().CStr();
        EXPECT_TRUE(expected == kvtest::read_file(path))
            << expected.size() << " bytes expected, " << kvtest::read_file(path).size()
            << " written";
        EXPECT_EQ(static_cast<long long>(expected.size()), written);
    }
}

}  // namespace
