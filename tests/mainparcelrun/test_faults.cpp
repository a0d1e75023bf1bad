// parcelrun under faults: the IMAP server gone in the middle of a large
// attachment or answering anything but the part, a trickling server with
// the run cancelled meanwhile, a full disk while saving, the run killed and
// started again.  Nothing may be reported as success that is not.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

// A relay between the run and Dovecot that passes the server's bytes on
// until `cut` of them went through, then drops both connections: the
// server gone in the middle of a large part, at the same point every time.
const char* kRelay = R"(
import socket, sys, threading
port_file, target, cut = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ls = socket.socket(); ls.bind(("127.0.0.1", 0)); ls.listen(4)
open(port_file + ".tmp", "w").write(str(ls.getsockname()[1])); __import__("os").rename(port_file + ".tmp", port_file)
sent = [0]
def pump(a, b, count):
    try:
        while True:
            d = a.recv(65536)
            if not d: break
            if count:
                room = cut - sent[0]
                if room <= 0: break
                d = d[:room]; sent[0] += len(d)
            b.sendall(d)
    except OSError: pass
    for s in (a, b):
        try: s.shutdown(socket.SHUT_RDWR)
        except OSError: pass
while True:
    c, _ = ls.accept()
    u = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=pump, args=(c, u, False), daemon=True).start()
    threading.Thread(target=pump, args=(u, c, True), daemon=True).start()
)";

TEST_F(ParcelRunTest, ServerGoneInTheMiddleOfALargeAttachment) {
    kvtest::Dovecot own;
    ASSERT_TRUE(own.Start({kUser})) << own.why();
    const size_t size = 8u * 1024 * 1024;
    long uid = own.Append(kUser, "INBOX",
                          kvtest::message_with_attachment("large.bin", kvtest::pattern_bytes(size, 9)));
    ASSERT_GT(uid, 0);
    std::string script = dir.path() + "/relay.py", portFile = dir.path() + "/relay.port";
    kvtest::write_file(script, kRelay);
    pid_t relay = fork();
    if (relay == 0) {
        execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(),
              std::to_string(own.port()).c_str(), std::to_string(2 * 1024 * 1024).c_str(),
              (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int relayPort = std::atoi(kvtest::read_file(portFile).c_str());
    ASSERT_GT(relayPort, 0);
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, relayPort));

    BatchRun r = RunBatch(MsgId(uid));
    kill(relay, SIGKILL);
    waitpid(relay, nullptr, 0);
    ExpectFailure(r, -22334, "The attachment could not be fetched");
}

// The fetch of the attachment (part 2) as the scripted peer between the run
// and Dovecot rewrites it.
const char* const kFetchPart2 = "FETCH .*BODY\\.PEEK\\[2\\]";

// Only the server's own full answer saves the attachment: NIL, NO
// [EXPUNGEISSUED] (the message expunged by another session), BAD, a bare OK
// and a literal shorter than the part fail the run with -22334, without a
// zip and with W removed.
TEST_F(ParcelRunTest, AnAttachmentTheServerDidNotDeliverFailsTheRun) {
    const std::string bytes = kvtest::pattern_bytes(200 * 1024, 5);
    long uid = Seed("delivery", kvtest::message_with_attachment("d.bin", bytes));
    const struct {
        const char* action;
        int code;
    } rows[] = {
        {"", 0}, {"nil", -22334}, {"no", -22334}, {"bad", -22334}, {"ok", -22334}, {"short", -22334},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("answer ") + (*row.action ? row.action : "as sent"));
        kvtest::ImapRelay relay;
        int port = server->port();
        if (*row.action) {
            ASSERT_TRUE(relay.Start(server->port(), kFetchPart2, row.action, 0)) << relay.why();
            port = relay.port();
        }
        ASSERT_TRUE(kvtest::add_parcelrun_home(home, port));
        BatchRun r = RunBatch(MsgId(uid));
        if (row.code == 0) {
            auto got = ExpectSuccess(r);
            ASSERT_EQ(1u, got.size());
            EXPECT_TRUE(bytes == got[0].bytes);
            continue;
        }
        ExpectFailure(r, row.code, "The attachment could not be fetched");
        EXPECT_EQ(1u, relay.Requests().size()) << "the answer was rewritten once";
    }
}

// A server that sends the part a byte at a time holds the run no longer
// than it takes to see the cancel marker gone: the marker is looked at while
// the part downloads, and the run ends with -10019 and W removed.
TEST_F(ParcelRunTest, CancelWhileATricklingServerSendsAPart) {
    long uid = Seed("delivery", kvtest::message_with_attachment(
                                    "d.bin", kvtest::pattern_bytes(200 * 1024, 5)));
    kvtest::ImapRelay relay;
    ASSERT_TRUE(relay.Start(server->port(), kFetchPart2, "trickle:0.5", 0)) << relay.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun r = Start(Args());
    ASSERT_EQ(1u, relay.WaitRequests(1).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::remove(files.marker());
    auto removed = std::chrono::steady_clock::now();
    int st = 0;
    while (waitpid(r.pid, &st, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - removed < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - removed).count();
    if (kill(r.pid, 0) == 0 && waitpid(r.pid, &st, WNOHANG) == 0) {
        kill(r.pid, SIGKILL);
        Wait(r);
        FAIL() << "the run was still fetching " << secs << " s after the cancel";
    }
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = kvtest::read_file(r.outFile);
    EXPECT_LT(secs, 5.0);
    ExpectFailure(r, -10019, "The job was cancelled");
}

TEST_F(ParcelRunTest, FullDiskWhileSaving) {
    long uid = Seed("big", kvtest::Fixture("big").message);
    RunOptions o;
    o.fileSizeLimit = 1024 * 1024;  // the 5 MB part cannot be written
    BatchRun r = RunBatch(MsgId(uid), o);
    ExpectFailure(r, -20033, "The attachment could not be saved", "too large");
}

TEST_F(ParcelRunTest, RunKilledThenStartedAgainSucceeds) {
    long uid = Seed("killed", kvtest::message_with_attachment(
                                  "k.bin", kvtest::pattern_bytes(8u * 1024 * 1024, 11)));
    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun r = Start(Args());
    for (int i = 0; i < 4000 && !fs::exists(files.work()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(r.pid, SIGKILL);
    Wait(r);
    EXPECT_EQ(SIGKILL, r.signal);
    EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));

    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun again = Start(Args());
    Wait(again);
    auto got = ExpectSuccess(again);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("k.bin", got[0].name);
    EXPECT_TRUE(kvtest::pattern_bytes(8u * 1024 * 1024, 11) == got[0].bytes);
}

}  // namespace
