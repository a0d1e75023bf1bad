// Every fetch of a run is bounded: the body text, read for the uuencoded
// blocks it may hold, is fetched once, under the time limit of the whole
// fetch and the cancel watch, like every attachment.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

const char* const kFetchPart1 = "FETCH .*BODY\\.PEEK\\[1\\]";

// A text body of about `size` bytes and one attachment.
std::string BodyAndAttachment(size_t size, const std::string& attachment) {
    std::string body;
    while (body.size() < size) body += "a line of the body text\n";
    return "From: body@example.com\n"
           "To: b@example.com\n"
           "Subject: body\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"z\"\n\n"
           "--z\n"
           "Content-Type: text/plain; charset=us-ascii\n\n" + body +
           "--z\n"
           "Content-Type: application/octet-stream; name=\"d.bin\"\n"
           "Content-Disposition: attachment; filename=\"d.bin\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines(attachment) + "--z--\n";
}

// The body text is fetched once, by the attachment walk, even when the
// server is slow: the answers with the structure and with the text (about
// 640 bytes each, one byte every 10 ms) each take about 6.5 s on a quiet
// machine.  A run that fetched the text with the structure asked for it
// again afterwards.  The time limit is not what is tested here: it is far
// above what the slow answers need on a loaded machine.
TEST_F(ParcelRunTest, TheBodyTextIsFetchedOnce) {
    const std::string bytes = kvtest::pattern_bytes(100, 8);
    long uid = Seed("bodyonce", BodyAndAttachment(540, bytes));
    kvtest::ImapRelay relay;
    ASSERT_TRUE(relay.Start(server->port(), "FETCH .*(BODYSTRUCTURE|BODY\\.PEEK\\[1\\])",
                            "trickle:0.01", 0))
        << relay.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
    ASSERT_EQ("", kvtest::sqlite(home.common_db(),
                                 "update VOVER_TBL000000000012 set COL000000003='120';"));
    BatchRun r = RunBatch(MsgId(uid));
    auto got = ExpectSuccess(r);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(bytes == got[0].bytes);
    auto requests = relay.Requests();
    EXPECT_EQ(1, std::count_if(requests.begin(), requests.end(), [](const std::string& q) {
                  return q.find("BODY.PEEK[1]") != std::string::npos;
              }));
    EXPECT_EQ(2u, requests.size());
}

// A body text of K uuencoded blocks is fetched once, by the listing, which
// writes each block into a file of its own as the text passes; saving a
// block takes its file.  The blocks' names clash and are of every size.
TEST_F(ParcelRunTest, TheBodyTextIsFetchedOnceWhateverBlocksItHolds) {
    const int kBlocks = 7;
    std::string text = "From: uu@example.com\nTo: b@example.com\nSubject: blocks\n"
                       "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n"
                       "the files follow\n";
    std::vector<std::string> bytes;
    for (int i = 0; i < kBlocks; ++i) {
        bytes.push_back(kvtest::pattern_bytes(i == 3 ? 0 : 1000 * i * i + 1, 40 + i));
        text += "file " + std::to_string(i) + "\n" +
                kvtest::uuencode_block(i < 4 ? "b" + std::to_string(i) + ".bin" : "same.bin",
                                       bytes.back());
    }
    // A begin line without an end line starts no block.
    text += "begin 644 open.bin\n%:&5L;&\\\n";
    long uid = Seed("uublocks", text);
    kvtest::ImapRelay relay;
    ASSERT_TRUE(relay.Start(server->port(), kFetchPart1, "sub:NOTHING-MATCHES=>x", 0)) << relay.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
    BatchRun r = RunBatch(MsgId(uid));
    auto got = ExpectSuccess(r);
    ASSERT_EQ(static_cast<size_t>(kBlocks), got.size());
    const std::string names[] = {"b0.bin", "b1.bin", "b2.bin", "b3.bin",
                                 "same.bin", "same_001.bin", "same_002.bin"};
    for (int i = 0; i < kBlocks; ++i) {
        SCOPED_TRACE(names[i]);
        auto it = std::find_if(got.begin(), got.end(),
                               [&](const ZipEntry& e) { return e.name == names[i]; });
        ASSERT_NE(got.end(), it);
        EXPECT_TRUE(bytes[i] == it->bytes);
    }
    EXPECT_EQ(1u, relay.Requests().size());
}

// Three small attachments, read ahead in one command.
std::string SmallParts() {
    std::string m = "From: w@example.com\nTo: b@example.com\nSubject: watch\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"z\"\n\n"
                    "--z\nContent-Type: text/plain\n\nbody\n";
    for (int i = 2; i <= 4; ++i) {
        std::string name = "w" + std::to_string(i) + ".txt";
        m += "--z\nContent-Type: application/octet-stream; name=\"" + name +
             "\"\nContent-Disposition: attachment; filename=\"" + name +
             "\"\nContent-Transfer-Encoding: 7bit\n\npart " + std::to_string(i) + "\n";
    }
    return m + "--z--\n";
}

// Every kind of fetch of a run, its answer trickled a byte at a time (well
// over 20 s in all): the body text, the lookup of the UID, the message's
// structure, a batch of parts read ahead.  The run ends when the cancel
// marker goes, or when the time limit of the fetch is up, not when the
// last byte came.
TEST_F(ParcelRunTest, EveryTricklingFetchEndsAtTheTimeLimitOrOnCancel) {
    long bodyUid = Seed("bodytrickle", BodyAndAttachment(3000, "x"));
    long partsUid = Seed("watchkinds", SmallParts());
    const char* const kLookup = "^UID FETCH [0-9]+ UID$";
    const char* const kStructure = "BODYSTRUCTURE";
    const char* const kBatch = "BODY\\.PEEK\\[2\\]\\S* BODY\\.PEEK\\[3\\]";
    const struct {
        const char* what;
        long uid;
        const char* match;   // the command whose answer trickles
        const char* pace;    // seconds a byte
        int timeout;         // the server's time limit, seconds
        bool cancel;         // the marker removed 2 s after the fetch began
        int code;
        const char* text;
    } rows[] = {
        {"body, cancel", bodyUid, kFetchPart1, "0.01", 60, true, -10019, "The job was cancelled"},
        {"body, time limit", bodyUid, kFetchPart1, "0.01", 10, false, -22333,
         "The attachment list could not be fetched"},
        {"lookup, cancel", partsUid, kLookup, "0.5", 60, true, -10019, "The job was cancelled"},
        {"structure, cancel", partsUid, kStructure, "0.05", 60, true, -10019,
         "The job was cancelled"},
        {"structure, time limit", partsUid, kStructure, "0.05", 10, false, -22333,
         "The attachment list could not be fetched"},
        {"batch, cancel", partsUid, kBatch, "0.2", 60, true, -10019, "The job was cancelled"},
        {"batch, time limit", partsUid, kBatch, "0.2", 10, false, -22334,
         "The attachment could not be fetched"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        kvtest::ImapRelay relay;
        ASSERT_TRUE(relay.Start(server->port(), row.match, std::string("trickle:") + row.pace, 0))
            << relay.why();
        ASSERT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
        ASSERT_EQ("", kvtest::sqlite(home.common_db(),
                                     "update VOVER_TBL000000000012 set COL000000003='" +
                                         std::to_string(row.timeout) + "';"));
        kvtest::write_condition(home, "u1", MsgId(row.uid));
        BatchRun r = Start(Args());
        ASSERT_EQ(1u, relay.WaitRequests(1).size());
        auto began = std::chrono::steady_clock::now();
        if (row.cancel) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            fs::remove(files.marker());
        }
        // The run must end soon after the cancel or the time limit: well
        // before the trickle would end, and (for a cancel) well before the
        // 60 s limit, with room for a loaded machine.
        auto limit = std::chrono::seconds(row.cancel ? 2 + 20 : row.timeout + 15);
        int st = 0;
        while (waitpid(r.pid, &st, WNOHANG) == 0 && std::chrono::steady_clock::now() - began < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (kill(r.pid, 0) == 0 && waitpid(r.pid, &st, WNOHANG) == 0) {
            kill(r.pid, SIGKILL);
            Wait(r);
            ADD_FAILURE() << "the run was still fetching " << secs << " s after it began";
            continue;
        }
        r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = kvtest::read_file(r.outFile);
        ExpectFailure(r, row.code, row.text);
    }
}

}  // namespace
