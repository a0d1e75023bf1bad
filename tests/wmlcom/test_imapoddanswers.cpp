// Odd server answers to the fetch of a part, alone or read ahead with
// others, through the scripted IMAP peer: parts out of order, a part sent
// twice, a string for another message or another section in between, a
// literal of the wrong size, fewer parts than asked, an expunge.  A part's
// file holds that part's bytes or the save fails; it never holds the bytes
// of another part or another message, and the session never stops on it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;
const Dovecot::User kUser{"shiro", "pw-shiro"};

// Parts 2 to 4 of both messages: seven-bit texts of 11 bytes each.
const std::vector<std::string> kParts = {"two-two-two", "three-three", "four-four-4"};
// Bytes of the same length that belong to no part of the message.
const char* const kEvil = "EVIL-EVIL-E";

std::string ThreeParts(const std::string& subject) {
    std::string m = "From: a@example.com\nTo: b@example.com\nSubject: " + subject +
                    "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"z\"\n\n"
                    "--z\nContent-Type: text/plain\n\nbody\n";
    for (size_t i = 0; i < kParts.size(); ++i) {
        std::string name = "p" + std::to_string(i + 2) + ".txt";
        m += "--z\nContent-Type: application/octet-stream; name=\"" + name +
             "\"\nContent-Disposition: attachment; filename=\"" + name +
             "\"\nContent-Transfer-Encoding: 7bit\n\n" + kParts[i] + "\n";
    }
    return m + "--z--\n";
}

// Part n of ThreeParts as BODYSTRUCTURE gives it.
std::string Part(int n) {
    const std::string name = "\"p" + std::to_string(n) + ".txt\"";
    return "(\"application\" \"octet-stream\" (\"name\" " + name + ") NIL NIL \"7bit\" 11 NIL " +
           "(\"attachment\" (\"filename\" " + name + ")) NIL NIL)";
}

// A literal of the answer text: {n}\r\n and the bytes.
std::string Lit(const std::string& bytes) {
    return "{" + std::to_string(bytes.size()) + "}\\r\\n" + bytes;
}

class ImapOddAnswers : public ::testing::Test {
protected:
    // The folder: a message expunged (so that UIDs and message numbers
    // differ), then "ours" (message 1, UID 2) and "last" (message 2, UID 3).
    static void SetUpTestSuite() {
        server = new Dovecot();
        ASSERT_TRUE(server->Start({kUser})) << server->why();
        long gone = server->Append(kUser, "INBOX", ThreeParts("gone"));
        ASSERT_EQ(2, server->Append(kUser, "INBOX", ThreeParts("ours")));
        ASSERT_EQ(3, server->Append(kUser, "INBOX", ThreeParts("last")));
        std::string u = std::to_string(gone);
        server->Session(kUser,
                        {"SELECT INBOX", "UID STORE " + u + " +FLAGS (\\Deleted)", "EXPUNGE"});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // A session through a relay that answers the first command matching
    // `match` with `answer` (an action of the relay when it starts with
    // "sub:" or "cut:").
    void Open(const std::string& match, const std::string& answer) {
        relay.Stop();
        s.imap_close();
        bool raw = answer.rfind("sub:", 0) == 0 || answer.rfind("cut:", 0) == 0;
        std::string action = raw ? answer : "answer:" + answer;
        ASSERT_TRUE(relay.Start(server->port(), match, action, 1)) << relay.why();
        ASSERT_EQ(0, s.imap_init("127.0.0.1", std::to_string(relay.port()).c_str(),
                                 kUser.name.c_str(), kUser.password.c_str(), 0, 30, "INBOX"))
            << s.error_message().CStr();
        UsePartFiles();
    }

    // Read-ahead parts held in memory, or (files) written into files of
    // their own in a directory of the session, as parcelrun has them.
    void UsePartFiles() { s.imap_set_uu_dir(files ? partDir().c_str() : ""); }
    std::string partDir() {
        std::string dir = tmp.file("parts");
        std::filesystem::create_directories(dir);
        return dir;
    }
    // After the session is closed no part file is left.
    void ExpectNoPartFileLeft() {
        s.imap_close();
        if (files) {
            const auto left = std::filesystem::directory_iterator(partDir());
            EXPECT_EQ(std::filesystem::end(left), left) << left->path();
        }
    }

    // Saves part `section` of uid: the code, and the file's bytes in *bytes.
    int Save(const char* uid, int section, std::string* bytes) {
        std::string path = tmp.file("p" + std::to_string(++saved) + ".bin");
        long long written = -1;
        int rc = s.imap_save_mattach(uid, std::to_string(section).c_str(), path.c_str(), "7bit", 0,
                                     &written);
        *bytes = rc == 0 ? kvtest::read_file(path) : "";
        return rc;
    }

    static Dovecot* server;
    kvtest::ImapRelay relay;
    WMLImapSession s;
    kvtest::TempDir tmp;
    int saved = 0;
    bool files = false;
};
Dovecot* ImapOddAnswers::server = nullptr;

// The answer to the command that reads parts 2 to 4 of message 1 ahead.
TEST_F(ImapOddAnswers, ReadAheadKeepsOnlyTheAskedPartsOfTheMessage) {
    const std::string p2 = "BODY[2] " + Lit(kParts[0]), p3 = "BODY[3] " + Lit(kParts[1]),
                      p4 = "BODY[4] " + Lit(kParts[2]), evil = Lit(kEvil);
    const std::string ok = "{tag} OK done\\r\\n";
    const struct {
        const char* what;
        std::string answer;
        int code2;  // of part 2; parts 3 and 4 are always saved whole
    } rows[] = {
        {"out of order", "* 1 FETCH (" + p4 + " " + p2 + ")\\r\\n* 1 FETCH (" + p3 + ")\\r\\n" + ok,
         0},
        {"another message's part between",
         "* 2 FETCH (BODY[2] " + evil + ")\\r\\n* 1 FETCH (" + p2 + " " + p3 + " " + p4 +
             ")\\r\\n" + ok,
         0},
        {"a part sent twice, the second other bytes",
         "* 1 FETCH (" + p2 + " " + p3 + " " + p4 + ")\\r\\n* 1 FETCH (BODY[2] " + evil +
             ")\\r\\n" + ok,
         0},
        {"a part sent twice in one answer",
         "* 1 FETCH (" + p2 + " BODY[2] " + evil + " " + p3 + " " + p4 + ")\\r\\n" + ok, 0},
        {"more parts than asked",
         "* 1 FETCH (BODY[1] " + evil + " " + p2 + " " + p3 + " " + p4 + ")\\r\\n" + ok, 0},
        {"another section of a part",
         "* 1 FETCH (BODY[2.MIME] " + evil + " " + p2 + " " + p3 + " " + p4 + ")\\r\\n" + ok, 0},
        {"only some parts", "* 1 FETCH (" + p3 + ")\\r\\n" + ok, 0},
        {"a literal shorter than the part",
         "* 1 FETCH (BODY[2] " + Lit("two") + " " + p3 + " " + p4 + ")\\r\\n" + ok, -313},
        {"refused", "{tag} NO [EXPUNGEISSUED] gone\\r\\n", 0},
    };
    for (bool toFiles : {false, true}) {
        files = toFiles;
        SCOPED_TRACE(toFiles ? "parts into files" : "parts held");
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            Open("FETCH 2 \\(BODY\\.PEEK\\[2\\]\\S* BODY\\.PEEK\\[3\\]", row.answer);
            ASSERT_EQ(0, s.imap_get_mattachlist("2", false)) << s.error_message().CStr();
            std::string got;
            EXPECT_EQ(row.code2, Save("2", 2, &got)) << s.error_message().CStr();
            if (row.code2 == 0) {
                EXPECT_EQ(kParts[0], got);
            }
            for (int section : {3, 4}) {
                EXPECT_EQ(0, Save("2", section, &got))
                    << section << ": " << s.error_message().CStr();
                EXPECT_EQ(kParts[static_cast<size_t>(section - 2)], got) << section;
            }
            EXPECT_EQ(1u, relay.Requests().size());
        }
        ExpectNoPartFileLeft();
    }
}

// The answer to the fetch of part 2 alone, or read ahead with parts 3 and
// 4 (after the attachment list): a part for another message or UID, a part
// sent twice, an expunge while it comes.
TEST_F(ImapOddAnswers, APartIsThePartOfItsOwnMessageOnce) {
    const std::string ok = "{tag} OK done\\r\\n";
    // c-client asks for a part alone by its message number.
    const char* const kAlone = "^FETCH [0-9]+ BODY\\.PEEK\\[2\\]$";
    const char* const kBatch = "FETCH [0-9]+ \\(BODY\\.PEEK\\[2\\]\\S* BODY\\.PEEK\\[3\\]";
    const std::string rest = " BODY[3] " + Lit(kParts[1]) + " BODY[4] " + Lit(kParts[2]);
    const struct {
        const char* what;
        const char* uid;
        bool ahead;  // the part read ahead with the others
        std::string answer;
        int code;
        const char* match = nullptr;  // of the command answered, when not the part's
    } rows[] = {
        // A string for the part sent unasked after the message's structure.
        {"the part sent with the structure", "2", false,
         "sub:\\r\\n([0-9a-f]+ OK)=>\\r\\n* 1 FETCH (BODY[2] {11}\\r\\n" + std::string(kEvil) +
             ")\\r\\n\\1",
         0, "BODYSTRUCTURE"},
        // Message 2 is another message, whose number is our message's UID.
        {"another message whose number is the UID", "2", false,
         "* 2 FETCH (BODY[2] " + Lit(kEvil) + ")\\r\\n* 1 FETCH (BODY[2] " + Lit(kParts[0]) +
             ")\\r\\n" + ok,
         0},
        {"the part sent as a quoted string", "2", false,
         "* 1 FETCH (BODY[2] \"" + kParts[0] + "\")\\r\\n" + ok, 0},
        {"the part sent twice", "2", false,
         "* 1 FETCH (BODY[2] " + Lit(kParts[0]) + ")\\r\\n* 1 FETCH (BODY[2] " + Lit(kEvil) +
             ")\\r\\n" + ok,
         -313},
        // The server says our message's number holds another UID.
        {"the part sent for another UID", "2", false,
         "* 1 FETCH (UID 99 BODY[2] " + Lit(kEvil) + ")\\r\\n" + ok, -313},
        {"the batch sent for another UID", "2", true,
         "* 1 FETCH (UID 99 BODY[2] " + Lit(kEvil) + rest + ")\\r\\n" + ok, -313},
        // The message is expunged while its part comes: ours, then the last.
        {"our message expunged", "2", false, "* 1 EXPUNGE\\r\\n" + ok, -313},
        {"the last message expunged", "3", false, "* 2 EXPUNGE\\r\\n" + ok, -313},
        {"our message expunged during the batch", "2", true,
         "* 1 FETCH (BODY[2] " + Lit(kParts[0]) + rest + ")\\r\\n* 1 EXPUNGE\\r\\n" + ok, -313},
        {"the last message expunged during the batch", "3", true, "* 2 EXPUNGE\\r\\n" + ok, -313},
        // The structure of our message sent again while the batch comes:
        // nothing of the batch is kept, and the part is fetched alone.
        {"our message's structure sent again during the batch", "2", true,
         "* 1 FETCH (BODY[2] " + Lit(kParts[0]) + rest + ")\\r\\n* 1 FETCH (BODYSTRUCTURE (" +
             "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 NIL NIL NIL NIL)" + Part(2) + Part(3) +
             Part(4) + " \"mixed\" (\"boundary\" \"z\") NIL NIL NIL))\\r\\n" + ok,
         0},
    };
    for (bool toFiles : {false, true}) {
        files = toFiles;
        SCOPED_TRACE(toFiles ? "parts into files" : "parts held");
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            Open(row.match ? row.match : row.ahead ? kBatch : kAlone, row.answer);
            if (row.ahead) {
                ASSERT_EQ(0, s.imap_get_mattachlist(row.uid, false)) << s.error_message().CStr();
            }
            std::string got;
            int rc = Save(row.uid, 2, &got);
            EXPECT_EQ(row.code, rc) << s.error_message().CStr();
            if (rc == 0) {
                EXPECT_EQ(kParts[0], got);
            }
            EXPECT_EQ(1u, relay.Requests().size());
            // The session goes on with the next part as the server has it.
            if (row.code == 0) {
                EXPECT_EQ(0, Save(row.uid, 3, &got)) << s.error_message().CStr();
                EXPECT_EQ(kParts[1], got);
            }
        }
        ExpectNoPartFileLeft();
    }
}

// A part whose structure says 11 bytes is answered with 40 MB in the
// read-ahead batch: a string larger than a batch may hold is never read
// into memory whole; the part is fetched alone and streamed.  (Measured in
// a child forked once the message is on the server: its peak RSS starts at
// what it has then.)
TEST_F(ImapOddAnswers, ALargeStringForASmallPartIsNotHeldWhole) {
    std::string big;
    {
        std::string m = ThreeParts("big");
        std::string line(99, 'x');
        line += "\n";
        while (big.size() < 40u * 1024 * 1024) big += line;
        size_t at = m.find(kParts[1]);
        m.replace(at, kParts[1].size(), big.substr(0, big.size() - 1));
        ASSERT_EQ(4, server->Append(kUser, "INBOX", m));
    }
    // Stored with CR LF line ends: one more byte for each line end inside.
    const size_t bigSize = big.size() - 1 + big.size() / 100 - 1;
    big.clear();
    big.shrink_to_fit();
    ASSERT_TRUE(
        relay.Start(server->port(), "BODYSTRUCTURE", "sub:\"7bit\" [0-9]{8}=>\"7bit\" 11", 0))
        << relay.why();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        WMLImapSession c;
        if (c.imap_init("127.0.0.1", std::to_string(relay.port()).c_str(), kUser.name.c_str(),
                        kUser.password.c_str(), 0, 30, "INBOX") != 0 ||
            c.imap_get_mattachlist("4", false) != 0)
            _exit(250);
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        long before = ru.ru_maxrss;
        long long w2 = 0, w3 = 0;
        if (c.imap_save_mattach("4", "2", tmp.file("big2").c_str(), "7bit", 0, &w2) != 0)
            _exit(251);
        if (c.imap_save_mattach("4", "3", tmp.file("big3").c_str(), "7bit", 0, &w3) != 0)
            _exit(252);
        if (w2 != 11 || static_cast<size_t>(w3) != bigSize) _exit(253);
        getrusage(RUSAGE_SELF, &ru);
        _exit(static_cast<int>(std::min(200L, (ru.ru_maxrss - before) / 1024)));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    int mb = WEXITSTATUS(status);
    ASSERT_LT(mb, 250) << "the child failed at step " << mb;
    // Pieces of 64 KiB and the small parts: far below the 40 MB string.
    EXPECT_LT(mb, 16);
}

const char* const kEncodings[] = {"7bit", "base64", "quoted-printable"};
// The encoding of part `section` of TwelveParts(last).
const char* TwelveEncoding(int last, int section) {
    return kEncodings[(last + section - 13 + 3 * 4) % 3];
}

// Twelve parts of about 100 KB as sent, read ahead in two batches (parts 2
// to 11, then 12 and 13); the encodings rotate so that part 13 has the
// encoding `last` (0 7bit, 1 base64, 2 quoted-printable).
std::string TwelveParts(int last) {
    std::string m =
        "From: a@example.com\nTo: b@example.com\nSubject: twelve\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"z\"\n\n--z\nContent-Type: text/plain\n\nbody\n";
    for (int section = 2; section <= 13; ++section) {
        const char* name = TwelveEncoding(last, section);
        std::string body;
        if (name == kEncodings[0]) {
            for (int i = 0; i < 1000; ++i)
                body += std::string(97, static_cast<char>('a' + (i + section) % 26)) + "|\n";
        } else if (name == kEncodings[1]) {
            body =
                kvtest::base64_lines(kvtest::pattern_bytes(73000, static_cast<unsigned>(section)));
        } else {
            for (int i = 0; i < 1300; ++i)
                body += "caf=C3=A9 " + std::to_string(i) + " =E3=81=82 " + std::string(40, 'q') +
                        "=\nsoft " + std::to_string(section) + "\n";
        }
        std::string file = "t" + std::to_string(section) + ".bin";
        m += "--z\nContent-Type: application/octet-stream; name=\"" + file +
             "\"\nContent-Disposition: attachment; filename=\"" + file +
             "\"\nContent-Transfer-Encoding: " + name + "\n\n" + body;
    }
    return m + "--z--\n";
}

// The connection ends inside the last literal of a read-ahead batch, the
// first or a later one, whatever the part's encoding: that part is never
// saved (and no part is saved other than whole).
TEST_F(ImapOddAnswers, ACutInsideTheLastLiteralOfABatchFailsThatPart) {
    std::vector<long> uids;
    std::vector<std::vector<std::string>> whole;  // by message, the parts 2..13 as saved
    for (int last = 0; last < 3; ++last) {
        uids.push_back(server->Append(kUser, "INBOX", TwelveParts(last)));
        ASSERT_GT(uids.back(), 0);
    }
    // The parts as a session straight to the server saves them.
    ASSERT_EQ(0, s.imap_init("127.0.0.1", std::to_string(server->port()).c_str(),
                             kUser.name.c_str(), kUser.password.c_str(), 0, 30, "INBOX"));
    for (long uid : uids) {
        std::string u = std::to_string(uid);
        ASSERT_EQ(0, s.imap_get_mattachlist(u.c_str(), false)) << s.error_message().CStr();
        whole.emplace_back();
        const int last = static_cast<int>(whole.size()) - 1;
        for (int section = 2; section <= 13; ++section) {
            std::string path = tmp.file("whole" + u + "-" + std::to_string(section));
            ASSERT_EQ(0,
                      s.imap_save_mattach(u.c_str(), std::to_string(section).c_str(), path.c_str(),
                                          TwelveEncoding(last, section), 0, nullptr))
                << s.error_message().CStr();
            whole.back().push_back(kvtest::read_file(path));
        }
    }
    const char* const kFirst = "FETCH [0-9]+ \\(BODY\\.PEEK\\[2\\]\\S* ";
    const char* const kLater = "FETCH [0-9]+ \\(BODY\\.PEEK\\[(?!2\\])";
    for (bool toFiles : {false, true}) {
        files = toFiles;
        SCOPED_TRACE(toFiles ? "parts into files" : "parts held");
        for (int last = 0; last < 3; ++last) {
            for (const char* match : {kFirst, kLater}) {
                // Right after the count, inside the first line, one byte short.
                for (const char* cut : {"cut:0", "cut:200", "cut:-1"}) {
                    const int cutPart = match == kFirst ? 11 : 13;
                    SCOPED_TRACE(std::string("last encoding ") + std::to_string(last) + ", part " +
                                 std::to_string(cutPart) + ", " + cut);
                    Open(match, cut);
                    std::string u = std::to_string(uids[static_cast<size_t>(last)]);
                    ASSERT_EQ(0, s.imap_get_mattachlist(u.c_str(), false))
                        << s.error_message().CStr();
                    for (int section = 2; section <= 13; ++section) {
                        std::string path = tmp.file("p" + std::to_string(++saved) + ".bin");
                        int rc = s.imap_save_mattach(u.c_str(), std::to_string(section).c_str(),
                                                     path.c_str(), TwelveEncoding(last, section), 0,
                                                     nullptr);
                        if (section == cutPart) {
                            EXPECT_EQ(-313, rc) << section;
                        } else if (rc == 0) {
                            EXPECT_TRUE(whole[static_cast<size_t>(last)][static_cast<size_t>(
                                            section - 2)] == kvtest::read_file(path))
                                << section;
                        }
                    }
                    EXPECT_EQ(1u, relay.Requests().size());
                }
            }
        }
        ExpectNoPartFileLeft();
    }
}

}  // namespace
