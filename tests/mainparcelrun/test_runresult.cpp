// A run's result is its own: a termination signal at any instant after the
// start, a batch killed outright while its tool runs, the cancel marker
// removed while the tool runs, links planted in the work directory, a tool
// that fails in any way.  No success status may name a zip that is not this
// run's, no tool may outlive the batch, nothing outside the work directory
// may be written or read into the zip.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;
using Clock = std::chrono::steady_clock;

// Waits (bounded) for the run to end; a run still going then is killed and
// reported.
bool WaitBounded(ParcelRunTest& t, BatchRun& r, int seconds) {
    auto until = Clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (waitpid(r.pid, &st, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(r.pid, SIGKILL);
            waitpid(r.pid, nullptr, 0);
            r.out = kvtest::read_file(r.outFile);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    r.out = kvtest::read_file(r.outFile);
    (void)t;
    return true;
}

// Waits (bounded) until the started program has reached its main: it holds
// SIGTERM back, or has a handler for it (whichever it does first), or it
// got past its start already (the previous status gone, or ended).  What
// it does from there on is its own; before it only the loader runs.
void WaitUntilInMain(pid_t pid, const std::string& statusFile) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const unsigned long long term = 1ULL << (SIGTERM - 1);
    for (int i = 0; i < 20000 && fs::exists(statusFile); ++i) {
        std::string status = kvtest::read_file(path);
        auto blocked = status.find("SigBlk:");
        auto caught = status.find("SigCgt:");
        if (blocked == std::string::npos || caught == std::string::npos) return;  // ended
        if ((std::strtoull(status.c_str() + blocked + 7, nullptr, 16) & term) ||
            (std::strtoull(status.c_str() + caught + 7, nullptr, 16) & term))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void WaitForFile(const std::string& path, int ms) {
    for (int i = 0; i < ms / 5 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

class RunResultTest : public ParcelRunTest {
protected:
    // A tool (python, one process from start to end) that records its
    // process id in `pidFile`, waits `seconds` and then becomes the real
    // zip with its arguments; the template runs it as Info-ZIP's is run.
    void SlowZipTool(const std::string& pidFile, double seconds) {
        std::string tool = home.home + "/tools/slowzip.exe";
        kvtest::write_file(tool,
                           "#!/usr/bin/python3\nimport os, sys, time\n"
                           "open(sys.argv[1] + '.tmp', 'w').write(str(os.getpid()))\n"
                           "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                           "time.sleep(" + std::to_string(seconds) + ")\n"
                           "os.execv('/usr/bin/zip', ['zip'] + sys.argv[2:])\n");
        chmod(tool.c_str(), 0755);
        kvtest::write_file(home.home + "/kvwmldwlcomp.bat",
                           "slowzip.exe " + pidFile + " -q -j -r %2 %1\r\n");
    }
    // Starts a run for msgid with the slow tool above; returns once the
    // tool runs, with its process id (0 when it never started).
    pid_t StartWhileTheToolRuns(const std::string& msgid, double seconds, BatchRun& r) {
        const std::string pidFile = dir.path() + "/tool.pid";
        fs::remove(pidFile);
        SlowZipTool(pidFile, seconds);
        kvtest::write_condition(home, "u1", msgid);
        r = Start(Args());
        WaitForFile(pidFile, 20000);
        return std::atoi(kvtest::read_file(pidFile).c_str());
    }
    void RealZip() {
        fs::copy_file(std::string(KV_SOURCE_DIR) + "/data/kvwmldwlcomp.bat",
                      home.home + "/kvwmldwlcomp.bat", fs::copy_options::overwrite_existing);
    }
    void SetZipTimeout(int seconds) {
        std::string app = kvtest::read_file(home.home + "/kvwmldata/app");
        kvtest::write_file(home.home + "/kvwmldata/app",
                           app + "ziptimeout=" + std::to_string(seconds) + "\r\n");
    }
};

// SIGTERM at any delay after the start of the program: the previous run's
// success (status 0 and its zip) never stands for this run.  Either this run got through
// (its own zip) or it ended cancelled with W gone.
TEST_F(RunResultTest, TerminationAtAnyInstantNeverLeavesThePreviousSuccess) {
    long before = Seed("old", kvtest::message_with_attachment("old.bin", kvtest::pattern_bytes(4096, 1)));
    long now = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    ASSERT_EQ(std::vector<std::string>{"old.bin"}, Names(ExpectSuccess(RunBatch(MsgId(before)))));
    const std::string saved = dir.path() + "/previous.zip";
    fs::copy_file(files.zip(), saved);
    const std::string previousStatus = kvtest::read_file(files.status());

    // -1: the starting program holds the signals back itself and sends
    // SIGTERM before the exec; the run takes it once it holds its lock.
    const int delaysMs[] = {-1, 0, 1, 2, 3, 5, 8, 12, 20, 30, 45, 60, 90, 130, 200, 300, 450, 700, 1000};
    for (int delay : delaysMs) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay) + " ms");
        // The previous run's success, as it left it.
        fs::create_directories(files.work());
        fs::copy_file(saved, files.zip(), fs::copy_options::overwrite_existing);
        kvtest::write_file(files.status(), previousStatus);
        kvtest::write_condition(home, "u1", MsgId(now));
        RunOptions o;
        if (delay < 0) {
            o.inChild = [] {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGTERM);
                if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
                return raise(SIGTERM) == 0;
            };
        }
        BatchRun r = Start(Args(), o);
        // The delays count from the start of the program's main: before it
        // the loader runs, which no program can guard.
        WaitUntilInMain(r.pid, files.status());
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (delay >= 0) kill(r.pid, SIGTERM);
        ASSERT_TRUE(WaitBounded(*this, r, 30)) << "the run did not end";
        auto st = Status();
        if (st["status"] == "0" && delay >= 0) {
            EXPECT_EQ(std::vector<std::string>{"new.bin"},
                      Names(read_zip(files.zip(), dir.path() + "/z" + std::to_string(delay))));
        } else {
            EXPECT_EQ("-10019", st["status"]) << st["msg"] << " signal " << r.signal;
            EXPECT_FALSE(fs::exists(files.work()));
        }
        EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
    }
}

// A signal that comes while the run still waits for the status lock (the
// previous run is finishing) is taken once the lock is held: the previous
// run's success does not stand for this run.
TEST_F(RunResultTest, TerminationWhileWaitingForTheLockTakesEffectOnceItIsHeld) {
    long before = Seed("old", kvtest::message_with_attachment("old.bin", kvtest::pattern_bytes(4096, 1)));
    long now = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    ASSERT_EQ(std::vector<std::string>{"old.bin"}, Names(ExpectSuccess(RunBatch(MsgId(before)))));
    auto other = std::make_unique<kvtest::LockHolder>(files.status() + ".lk", true);
    ASSERT_TRUE(other->ok());
    kvtest::write_condition(home, "u1", MsgId(now));
    BatchRun r = Start(Args());
    WaitUntilInMain(r.pid, files.status());
    kill(r.pid, SIGTERM);
    // The run's first try at the lock has failed by now; its next one gets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other->release();
    ASSERT_TRUE(WaitBounded(*this, r, 30)) << "the run did not end";
    EXPECT_EQ("-10019", Status()["status"]) << "signal " << r.signal;
    EXPECT_FALSE(fs::exists(files.work()));
    EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
}

// A run turned away by another run's status lock leaves that run's status
// and zip as they are, also when a termination signal came at its start;
// it ends (by that signal) without waiting for the other run.
TEST_F(RunResultTest, TerminationOfARunWithoutTheLockLeavesTheOtherRunsFiles) {
    long uid = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    fs::create_directories(files.work());
    kvtest::write_file(files.zip(), "the other run's zip");
    kvtest::write_file(files.status(), "status=0\r\nmsg=\r\n");
    kvtest::write_file(files.status() + ".lk", "");
    kvtest::LockHolder other(files.status() + ".lk", true);
    ASSERT_TRUE(other.ok());
    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun r = Start(Args());
    kill(r.pid, SIGTERM);
    ASSERT_TRUE(WaitBounded(*this, r, 30)) << "the run did not end";
    EXPECT_EQ(SIGTERM, r.signal);
    EXPECT_EQ("status=0\r\nmsg=\r\n", kvtest::read_file(files.status()));
    EXPECT_EQ("the other run's zip", kvtest::read_file(files.zip()));
}

// The batch killed outright while its tool runs takes the tool with it; a
// run started at once afterwards gets a zip that is whole and stays.
TEST_F(RunResultTest, KilledBatchTakesItsToolAlongAndTheRerunsZipStays) {
    long first = Seed("old", kvtest::message_with_attachment("old.bin", kvtest::pattern_bytes(4096, 1)));
    long second = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    BatchRun killed;
    pid_t tool = StartWhileTheToolRuns(MsgId(first), 3, killed);
    ASSERT_GT(tool, 0);
    kill(killed.pid, SIGKILL);
    Wait(killed);
    EXPECT_EQ(SIGKILL, killed.signal);
    bool gone = kvtest::process_gone(tool, 1000);
    EXPECT_TRUE(gone) << "the tool outlived the batch";

    RealZip();
    BatchRun again = RunBatch(MsgId(second));
    EXPECT_EQ(std::vector<std::string>{"new.bin"}, Names(ExpectSuccess(again)));
    // Past the time a surviving tool would have taken to finish.
    if (!gone) kvtest::process_gone(tool, 10000);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_TRUE(fs::exists(files.zip()));
    EXPECT_EQ("0", kvtest::shell_output("unzip -tq " + kvtest::shell_quote(files.zip()) +
                                        " >/dev/null 2>&1; echo $?"));
    EXPECT_EQ(std::vector<std::string>{"new.bin"},
              Names(read_zip(files.zip(), dir.path() + "/later")));
    if (!gone) kill(tool, SIGKILL);
}

// Removing the cancel marker while the tool runs ends the run within
// seconds: the tool killed, W removed, -10019.
TEST_F(RunResultTest, CancelWhileTheToolRuns) {
    long uid = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    BatchRun r;
    pid_t tool = StartWhileTheToolRuns(MsgId(uid), 60, r);
    ASSERT_GT(tool, 0);
    fs::remove(files.marker());
    bool ended = WaitBounded(*this, r, 15);
    EXPECT_TRUE(ended) << "the run went on with the tool after the cancel";
    EXPECT_TRUE(kvtest::process_gone(tool, 2000));
    if (tool > 0) kill(tool, SIGKILL);
    if (ended) ExpectFailure(r, -10019, "The job was cancelled");
}

// A failed zip step says why in "msg": the tool's exit status, the signal
// that ended it, its time limit, a full disk as the tool reports it.  The
// code stays -22807.
TEST_F(RunResultTest, AFailedZipSaysWhy) {
    // Attachments that fit a 512 KiB file system; their zip does not.
    long big = Seed("fill", kvtest::message_with_attachment("fill.bin",
                                                             kvtest::pattern_bytes(300 * 1024, 7)));
    const std::string work = files.work();
    struct Case {
        const char* what;
        std::string tool;  // shell body of tools/t.exe; "" for the real zip
        std::string detail;
        bool fullDisk;
    };
    const Case cases[] = {
        {"exit status", "exit 3", "The compression tool exited with status 3", false},
        {"signal", "kill -KILL $$", "The compression tool was ended by signal 9", false},
        {"time limit", "exec sleep 30", "The compression tool timed out after 1 s", false},
        {"full disk", "", "exited with status", true},
    };
    SetZipTimeout(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tool.empty()) {
            RealZip();
        } else {
            std::string tool = home.home + "/tools/t.exe";
            kvtest::write_file(tool, "#!/bin/sh\n" + c.tool + "\n");
            chmod(tool.c_str(), 0755);
            kvtest::write_file(home.home + "/kvwmldwlcomp.bat", "t.exe %2 %1\r\n");
        }
        RunOptions o;
        if (c.fullDisk) {
            // W is a small file system of the run's own (a mount namespace
            // of its own): the attachment fits, the zip does not.
            fs::create_directories(work);
            o.inChild = [work] {
                return unshare(CLONE_NEWNS) == 0 &&
                       mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", work.c_str(), "tmpfs", 0, "size=512k") == 0;
            };
        }
        BatchRun r = RunBatch(MsgId(big), o);
        if (c.fullDisk && r.exitCode == 118) {
            std::printf("no mount namespace here: the full-disk row is not run\n");
            continue;
        }
        auto st = Status();
        EXPECT_EQ("-22807", st["status"]) << st["msg"];
        EXPECT_NE(std::string::npos, st["msg"].find(c.detail)) << st["msg"];
        if (c.fullDisk) {
            EXPECT_NE(std::string::npos, st["msg"].find("No space left on device")) << st["msg"];
            fs::remove_all(work);
        } else {
            ExpectFailure(r, -22807, "the compression tool failed", c.detail);
        }
    }
}

// Links and files planted in W while the run waits for the server (the
// structure's answer trickles): nothing is written through them, the zip
// is made new and holds the attachment alone, the outside files stay as
// they were.
TEST_F(RunResultTest, NothingPlantedInTheWorkDirectoryIsFollowedOrKept) {
    const std::string bytes = kvtest::pattern_bytes(4096, 2);
    long uid = Seed("new", kvtest::message_with_attachment("new.bin", bytes));
    const std::string outsideFile = dir.path() + "/outside.txt";
    const std::string outsideZip = dir.path() + "/outside.zip";
    const std::string plantedZip = dir.path() + "/planted.zip";
    kvtest::write_file(dir.path() + "/planted.txt", "planted");
    kvtest::shell_output("cd " + kvtest::shell_quote(dir.path()) +
                         " && zip -q planted.zip planted.txt && cp planted.zip outside.zip");
    const std::string outsideZipBytes = kvtest::read_file(outsideZip);
    ASSERT_FALSE(outsideZipBytes.empty());
    const std::string part = files.work() + "/attach.part";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"attach.part a link to an outside file",
         [&] { fs::create_symlink(outsideFile, part); }},
        {"the zip path a link to an outside zip",
         [&] { fs::create_symlink(outsideZip, files.zip()); }},
        {"a zip already at the zip path",
         [&] { fs::copy_file(plantedZip, files.zip(), fs::copy_options::overwrite_existing); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::write_file(outsideFile, "outside");
        kvtest::ImapRelay relay;
        BatchRun r = StartHeldAtTheStructure(relay, MsgId(uid));
        c.plant();
        ASSERT_TRUE(WaitBounded(*this, r, 60));
        auto got = ExpectSuccess(r);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("new.bin", got[0].name);
        EXPECT_TRUE(bytes == got[0].bytes);
        EXPECT_EQ("outside", kvtest::read_file(outsideFile));
        EXPECT_TRUE(outsideZipBytes == kvtest::read_file(outsideZip));
    }
}

// attach.part swapped for a link to an outside file while the part is
// being fetched: the link is not taken for the attachment, so the outside
// file never reaches the zip; the run fails, the outside file is unchanged.
TEST_F(RunResultTest, PartFileSwappedForALinkDuringTheFetchIsNotTaken) {
    long uid = Seed("slowpart", kvtest::message_with_attachment("s.bin", kvtest::pattern_bytes(2048, 4)));
    const std::string outsideFile = dir.path() + "/outside.txt";
    kvtest::write_file(outsideFile, "outside secret");
    kvtest::ImapRelay relay;
    ASSERT_TRUE(relay.Start(server->port(), "FETCH .*BODY\\.PEEK\\[2\\]", "trickle:0.001", 1))
        << relay.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun r = Start(Args());
    ASSERT_EQ(1u, relay.WaitRequests(1).size());
    const std::string part = files.work() + "/attach.part";
    WaitForFile(part, 5000);
    ASSERT_TRUE(fs::exists(part));
    fs::remove(part);
    fs::create_symlink(outsideFile, part);
    ASSERT_TRUE(WaitBounded(*this, r, 60));
    ExpectFailure(r, -20033, "The attachment could not be saved", "replaced");
    EXPECT_EQ("outside secret", kvtest::read_file(outsideFile));
}

}  // namespace
