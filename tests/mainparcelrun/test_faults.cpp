// parcelrun under faults: the IMAP server gone in the middle of a large
// attachment, a full disk while saving, the run killed and started again.
// Nothing may be reported as success that is not.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

// Bytes the process has read so far (sockets included).
long long ReadBytes(pid_t pid) {
    std::string io = kvtest::read_file("/proc/" + std::to_string(pid) + "/io");
    auto p = io.find("rchar: ");
    return p == std::string::npos ? -1 : std::atoll(io.c_str() + p + 7);
}

// The "imap" processes of the server whose master is `master`.
std::vector<pid_t> ImapProcesses(pid_t master) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string comm = kvtest::read_file("/proc/" + std::to_string(pid) + "/comm");
        if (comm != "imap\n") continue;
        std::string st = kvtest::read_file("/proc/" + std::to_string(pid) + "/stat");
        auto rp = st.rfind(')');
        int ppid = 0;
        if (rp != std::string::npos && std::sscanf(st.c_str() + rp + 1, " %*c %d", &ppid) == 1 &&
            ppid == master)
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

TEST_F(ParcelRunTest, ServerGoneInTheMiddleOfALargeAttachment) {
    kvtest::Dovecot own;
    ASSERT_TRUE(own.Start({kUser})) << own.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, own.port()));
    // Far more than the loopback socket buffers hold, so that most of the part
    // is still on the server's side when it goes.
    const size_t size = 24u * 1024 * 1024;
    long uid = own.Append(kUser, "INBOX",
                          kvtest::message_with_attachment("large.bin", kvtest::pattern_bytes(size, 9)));
    ASSERT_GT(uid, 0);
    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun r = Start(Args());
    long long start = -1;
    bool dropped = false;
    long long readAtDrop = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dropped && std::chrono::steady_clock::now() < until) {
        long long n = ReadBytes(r.pid);
        if (n < 0) break;  // the run ended
        if (start < 0 && fs::exists(files.work())) start = n;
        if (start >= 0 && n - start > 2 * 1024 * 1024) {
            // A little of the part has arrived: the server goes away.
            for (pid_t p : ImapProcesses(own.pid())) kill(p, SIGKILL);
            own.Stop();
            dropped = true;
            readAtDrop = n - start;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    Wait(r);
    ASSERT_TRUE(dropped) << "the run ended before the part was half read: " << r.out;
    auto st = Status();
    if (st["status"] == "0") {
        for (const auto& e : read_zip(files.zip(), dir.path() + "/unzip"))
            ADD_FAILURE() << "reported as success with " << e.name << " of " << e.bytes.size()
                          << " bytes, read at the drop " << readAtDrop;
    }
    ExpectFailure(r, -22334, "The attachment could not be fetched");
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
