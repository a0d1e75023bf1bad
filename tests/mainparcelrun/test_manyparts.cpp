// A message of many small parts: the parts are fetched several to a
// command, yet every part is judged by what the server sent for it, and
// each is saved byte for byte.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

struct Small {
    std::string name, bytes;
};

// count small parts in three encodings, with one large part among them.
std::string ManyParts(int count, std::vector<Small>* parts) {
    std::string m =
        "From: many@example.com\nTo: b@example.com\nSubject: many\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"z\"\n\n"
        "--z\nContent-Type: text/plain; charset=us-ascii\n\nmany parts\n";
    for (int i = 0; i < count; ++i) {
        Small p;
        p.name = "p" + std::to_string(i) + ".bin";
        std::string enc;
        std::string body;
        if (i == count / 2) {
            p.bytes = kvtest::pattern_bytes(300 * 1024, 1000 + i);   // one large part
            enc = "base64";
            body = kvtest::base64_lines(p.bytes);
        } else if (i % 3 == 1) {
            // The line end before the boundary belongs to the boundary.
            p.bytes = "line " + std::to_string(i) + " of a seven-bit part";
            body = p.bytes + "\n";
            enc = "7bit";
        } else if (i % 3 == 2) {
            p.bytes = "caf\xC3\xA9 " + std::to_string(i);
            enc = "quoted-printable";
            body = "caf=C3=A9 " + std::to_string(i) + "\n";
        } else {
            p.bytes = kvtest::pattern_bytes(1024, 2000 + i);
            enc = "base64";
            body = kvtest::base64_lines(p.bytes);
        }
        m += "--z\nContent-Type: application/octet-stream; name=\"" + p.name +
             "\"\nContent-Disposition: attachment; filename=\"" + p.name +
             "\"\nContent-Transfer-Encoding: " + enc + "\n\n" + body;
        parts->push_back(p);
    }
    return m + "--z--\n";
}

// The zip holds every part under its name, byte for byte.
void ExpectEveryPart(const std::vector<Small>& parts, const std::vector<ZipEntry>& got) {
    ASSERT_EQ(parts.size(), got.size());
    for (const auto& p : parts) {
        auto it = std::find_if(got.begin(), got.end(),
                               [&](const ZipEntry& e) { return e.name == p.name; });
        ASSERT_NE(got.end(), it) << p.name;
        EXPECT_TRUE(p.bytes == it->bytes) << p.name;
    }
}

// The fetch of an attachment (part 2 and after), alone or with others.
const char* const kPartFetch = "FETCH .*BODY\\.PEEK\\[([2-9]|[1-9][0-9])";

TEST_F(ParcelRunTest, ManySmallPartsAreSavedWholeInFewExchanges) {
    std::vector<Small> parts;
    long uid = Seed("manysmall", ManyParts(300, &parts));
    const struct {
        const char* what;
        const char* action;   // the answer to the first part fetch
        int code;
    } rows[] = {
        {"as sent", "sub:NOTHING-MATCHES=>x", 0},
        // Parts the server did not send with the others are fetched alone.
        {"the first batch answered NIL", "nil", 0},
        {"the first batch refused", "no", 0},
        // A part sent shorter than its size is never saved.
        {"the first batch cut short", "short", -22334},
        {"the connection dropped", "drop", -22334},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kvtest::ImapRelay relay;
        int times = row.code == 0 && std::string(row.action).rfind("sub:", 0) == 0 ? 0 : 1;
        ASSERT_TRUE(relay.Start(server->port(), kPartFetch, row.action, times)) << relay.why();
        ASSERT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
        BatchRun r = RunBatch(MsgId(uid));
        if (row.code != 0) {
            ExpectFailure(r, row.code, "The attachment could not be fetched");
            continue;
        }
        auto got = ExpectSuccess(r);
        ExpectEveryPart(parts, got);
        if (times == 0) {
            // 299 small parts in batches before and after the large one.
            EXPECT_LE(relay.Requests().size(), 6u);
        }
    }
}

// The structure says every part is one byte long (so the large part is
// asked for with the small ones): a string larger than the read-ahead may
// take is not taken and that part is fetched alone, while the others stand
// and are not asked for again.
TEST_F(ParcelRunTest, APartLargerThanTheStructureSaysLeavesTheOthersReadAhead) {
    std::vector<Small> parts;
    long uid = Seed("understated", ManyParts(300, &parts));
    kvtest::ImapRelay counter, structure;
    ASSERT_TRUE(counter.Start(server->port(), kPartFetch, "sub:NOTHING-MATCHES=>x", 0))
        << counter.why();
    ASSERT_TRUE(structure.Start(counter.port(), "BODYSTRUCTURE",
                                "sub:(\"(?:base64|7bit|quoted-printable)\") [0-9]+=>\\1 1", 0))
        << structure.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, structure.port()));
    auto got = ExpectSuccess(RunBatch(MsgId(uid)));
    ExpectEveryPart(parts, got);
    EXPECT_EQ(1u, structure.Requests().size()) << "the structure was rewritten";
    // The small parts in a few commands, and the large one alone.
    EXPECT_LE(counter.Requests().size(), 6u);
}

// Small parts read ahead are written straight at their names in A: a link
// or a hard link planted at such a name while the run waits is never
// written through (the part is not put there, and the run fails).
TEST_F(ParcelRunTest, AnEntryPlantedAtAReadAheadPartsNameIsNeverWrittenThrough) {
    std::vector<Small> parts;
    long uid = Seed("planted", ManyParts(12, &parts));
    const std::string victim = dir.path() + "/victim.txt";
    const struct {
        const char* what;
        void (*plant)(const std::string& victim, const std::string& at);
    } rows[] = {
        {"a link", [](const std::string& v, const std::string& at) { fs::create_symlink(v, at); }},
        {"a hard link",
         [](const std::string& v, const std::string& at) { fs::create_hard_link(v, at); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kvtest::write_file(victim, "victim data");
        kvtest::ImapRelay relay;
        BatchRun r = StartHeldAtTheStructure(relay, MsgId(uid));
        fs::create_directories(files.attach());
        row.plant(victim, files.attach() + "/" + parts[4].name);
        Wait(r);
        ExpectFailure(r, -20033, "The attachment could not be saved",
                      "The attachment directory was changed while the run used it");
        EXPECT_EQ("victim data", kvtest::read_file(victim));
    }
}

// The read-ahead sends its commands one after another, each of up to 500
// parts, and the parts of each are saved once it is answered OK: the
// second command refused leaves the first one's parts saved, and the rest
// are asked again, several to a command, when their turn comes.
TEST_F(ParcelRunTest, ARefusedCommandOfTheReadAheadLeavesTheOthersSaved) {
    std::vector<Small> parts;
    long uid = Seed("twelvehundred", ManyParts(1200, &parts));
    // The first command asks for part 2 and about 500 after it: a command
    // that starts beyond part 500 is the second.
    const char* const kSecond = "FETCH [0-9]+ \\(BODY\\.PEEK\\[([5-9][0-9]{2}|[0-9]{4})\\] ";
    kvtest::ImapRelay counter, refuser;
    ASSERT_TRUE(counter.Start(server->port(), kPartFetch, "sub:NOTHING-MATCHES=>x", 0))
        << counter.why();
    ASSERT_TRUE(refuser.Start(counter.port(), kSecond, "no", 1)) << refuser.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, refuser.port()));
    auto got = ExpectSuccess(RunBatch(MsgId(uid)));
    ExpectEveryPart(parts, got);
    EXPECT_EQ(1u, refuser.Requests().size()) << "the second command was not refused";
    // Three commands, the refused one's parts again, the large part alone.
    EXPECT_LE(counter.Requests().size(), 7u);
}

}  // namespace
