// parcelrun under faults: the IMAP server gone in the middle of a large
// attachment or answering anything but the part, a trickling server with
// the run cancelled meanwhile, a full disk while saving, the run killed and
// started again.  Nothing may be reported as success that is not.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

// A relay between the run and Dovecot that passes the server's bytes on
// until `cut` of them went through, then drops both connections: the
// server gone in the middle of a large part, at the same point every time.
// With a fourth argument it holds both connections open instead, silent,
// and creates that file: a run waiting in the middle of a download.
const char* kRelay = R"(
import socket, sys, threading, time
port_file, target, cut = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
hold = sys.argv[4] if len(sys.argv) > 4 else None
ls = socket.socket(); ls.bind(("127.0.0.1", 0)); ls.listen(4)
open(port_file + ".tmp", "w").write(str(ls.getsockname()[1])); __import__("os").rename(port_file + ".tmp", port_file)
def pump(a, b, count, sent):
    try:
        while True:
            d = a.recv(65536)
            if not d: break
            if count:
                room = cut - sent[0]
                if room <= 0 and hold:
                    open(hold, "w").close()
                    while True: time.sleep(60)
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
    sent = [0]  # the server's bytes of this connection
    threading.Thread(target=pump, args=(c, u, False, sent), daemon=True).start()
    threading.Thread(target=pump, args=(u, c, True, sent), daemon=True).start()
)";

// The relay above in front of server, started for this test; the run's
// server settings point at it.  Its process id (killed by the caller).
pid_t StartRelay(ParcelRunTest& t, const kvtest::Dovecot& server, const std::string& dir,
                 long cut, const std::string& hold, const kvtest::BatchHome& home) {
    std::string script = dir + "/relay.py", portFile = dir + "/relay.port";
    kvtest::write_file(script, kRelay);
    pid_t relay = fork();
    if (relay == 0) {
        std::string port = std::to_string(server.port()), n = std::to_string(cut);
        if (hold.empty())
            execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(), port.c_str(),
                  n.c_str(), (char*)nullptr);
        else
            execl("/usr/bin/python3", "python3", script.c_str(), portFile.c_str(), port.c_str(),
                  n.c_str(), hold.c_str(), (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int relayPort = std::atoi(kvtest::read_file(portFile).c_str());
    EXPECT_GT(relayPort, 0);
    EXPECT_TRUE(kvtest::add_parcelrun_home(home, relayPort));
    (void)t;
    return relay;
}

TEST_F(ParcelRunTest, ServerGoneInTheMiddleOfALargeAttachment) {
    kvtest::Dovecot own;
    ASSERT_TRUE(own.Start({kUser})) << own.why();
    const size_t size = 8u * 1024 * 1024;
    long uid = own.Append(kUser, "INBOX",
                          kvtest::message_with_attachment("large.bin", kvtest::pattern_bytes(size, 9)));
    ASSERT_GT(uid, 0);
    pid_t relay = StartRelay(*this, own, dir.path(), 2 * 1024 * 1024, "", home);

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
           std::chrono::steady_clock::now() - removed < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - removed).count();
    if (kill(r.pid, 0) == 0 && waitpid(r.pid, &st, WNOHANG) == 0) {
        kill(r.pid, SIGKILL);
        Wait(r);
        FAIL() << "the run was still fetching " << secs << " s after the cancel";
    }
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = kvtest::read_file(r.outFile);
    EXPECT_LT(secs, 15.0);  // the part would take days
    ExpectFailure(r, -10019, "The job was cancelled");
}

// A failing run whose standard output has no reader is not ended by
// SIGPIPE: its status is written first and replaces an earlier success.
TEST_F(ParcelRunTest, FailingRunWithoutAReaderStillWritesItsStatus) {
    kvtest::write_file(files.status(), "status=0\r\nmsg=\r\n");
    RunOptions o;
    o.noReader = true;
    BatchRun r = RunBatch(MsgId(99999), o);
    EXPECT_EQ(0, r.signal);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("-22220", Status()["status"]);
    EXPECT_NE(std::string::npos, ReportsText().find("-22220:")) << ReportsText();
    EXPECT_FALSE(fs::exists(files.work()));
    EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
}

// A run that ends any other way than by success leaves no success status
// behind: not when even the status cannot be written (a file size limit
// of a few bytes), not when it is killed outright.
TEST_F(ParcelRunTest, NoEndButSuccessLeavesASuccessStatus) {
    long uid = Seed("killed", kvtest::message_with_attachment(
                                  "k.bin", kvtest::pattern_bytes(8u * 1024 * 1024, 11)));
    struct Case {
        const char* what;
        long fileSizeLimit;
        bool kill;
    };
    const Case cases[] = {{"status cannot be written", 8, false}, {"killed", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::write_file(files.status(), "status=0\r\nmsg=\r\n");
        kvtest::write_condition(home, "u1", MsgId(uid));
        RunOptions o;
        o.fileSizeLimit = c.fileSizeLimit;
        BatchRun r = Start(Args(), o);
        if (c.kill) {
            for (int i = 0; i < 4000 && !fs::exists(files.work()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            kill(r.pid, SIGKILL);
        }
        Wait(r);
        EXPECT_EQ(c.kill ? SIGKILL : 0, r.signal);
        EXPECT_NE("0", Status()["status"]);
        EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
        if (!c.kill) {
            EXPECT_FALSE(fs::exists(files.work()));
        }
    }
}

// SIGTERM, SIGINT or SIGHUP in the middle of a download or while the
// compression tool runs: the tool's whole process group is gone, so are
// the work files, the status says cancelled, the lock is free.  A signal
// the starter ignores (nohup) stays ignored: the run goes on until a
// SIGTERM ends it.
TEST_F(ParcelRunTest, TerminationSignalsLeaveNoProcessNoFileAndAFailureStatus) {
    kvtest::Dovecot own;
    ASSERT_TRUE(own.Start({kUser})) << own.why();
    long big = own.Append(kUser, "INBOX", kvtest::message_with_attachment(
                                              "large.bin", kvtest::pattern_bytes(4u * 1024 * 1024, 5)));
    long small = own.Append(kUser, "INBOX", kvtest::Fixture("uuencode").message);
    ASSERT_GT(big, 0);
    ASSERT_GT(small, 0);
    std::string started = dir.path() + "/started", held = dir.path() + "/held";
    // The tool records its process group (its own session) and waits in a
    // child of its own.
    std::string tool = home.home + "/tools/slow.exe";
    kvtest::write_file(tool, "#!/bin/sh\necho $$ > \"" + started + ".tmp\"\nmv \"" + started +
                                 ".tmp\" \"" + started + "\"\nsleep 60\n");
    chmod(tool.c_str(), 0755);
    pid_t relay = StartRelay(*this, own, dir.path(), 1024 * 1024, held, home);
    kvtest::write_file(home.home + "/kvwmldwlcomp.bat", "slow.exe %2 %1\r\n");

    struct Case {
        int sig;
        bool inZip;
        bool starterIgnores = false;
    };
    const Case cases[] = {{SIGTERM, false}, {SIGTERM, true}, {SIGINT, true}, {SIGHUP, false},
                          {SIGHUP, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.inZip ? " in the zip" : " in the download") +
                     (c.starterIgnores ? ", ignored by the starter" : ""));
        fs::remove(started);
        fs::remove(held);
        kvtest::write_file(files.status(), "status=0\r\nmsg=\r\n");
        kvtest::write_condition(home, "u1", MsgId(c.inZip ? small : big));
        RunOptions o;
        if (c.starterIgnores)
            o.inChild = [sig = c.sig] { return signal(sig, SIG_IGN) != SIG_ERR; };
        BatchRun r = Start(Args(), o);
        const std::string& mark = c.inZip ? started : held;
        for (int i = 0; i < 2000 && !fs::exists(mark); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(mark));
        pid_t group = c.inZip ? std::atoi(kvtest::read_file(mark).c_str()) : 0;
        kill(r.pid, c.sig);
        if (c.starterIgnores) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(0, waitpid(r.pid, nullptr, WNOHANG)) << "a signal the starter ignored ended the run";
            kill(r.pid, SIGTERM);
        }
        // Bounded: a run that ignored the signal is ended here.
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = waitpid(r.pid, nullptr, WNOHANG) == r.pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(r.pid, SIGKILL);
            waitpid(r.pid, nullptr, 0);
        }
        EXPECT_TRUE(ended);
        if (group > 0) {
            bool gone = false;
            for (int i = 0; i < 500 && !gone; ++i) {
                gone = kill(-group, 0) != 0 && errno == ESRCH;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << "the tool's process group outlived the run";
            if (!gone) kill(-group, SIGKILL);
        }
        EXPECT_EQ("-10019", Status()["status"]);
        EXPECT_FALSE(fs::exists(files.work()));
        EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
    }
    kill(relay, SIGKILL);
    waitpid(relay, nullptr, 0);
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
