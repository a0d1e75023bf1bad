#include "platform/plat.h"

#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(PlatTick, MonotonicMillisecondsCutTo32Bits) {
    uint32_t a = plat_tick_count();
    plat_sleep_ms(30);
    uint32_t b = plat_tick_count();
    // Unsigned difference also survives a wrap of the 32-bit counter.
    uint32_t d = b - a;
    EXPECT_GE(d, 30u);
    EXPECT_LT(d, 60000u);

    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    uint32_t t = plat_tick_count();
    EXPECT_LT(uint32_t(t - uint32_t(ms)), 1000u);
}

TEST(PlatSplit, HonoursDoubleQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"zip.exe -r out.zip dir", {"zip.exe", "-r", "out.zip", "dir"}},
        {"  a\tb  ", {"a", "b"}},
        {"tool \"/tmp/a b/c\" \"x\"", {"tool", "/tmp/a b/c", "x"}},
        {"tool a\"b c\"d", {"tool", "ab cd"}},
        {"tool \"\" end", {"tool", "", "end"}},
        {"tool C:\\dir\\ \"C:\\a b\\\"", {"tool", "C:\\dir\\", "C:\\a b\\"}},
        {"tool \"unclosed rest", {"tool", "unclosed rest"}},
        {"a b ", {"a", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(plat_split_command_line(c.line, got), int(c.args.size())) << c.line;
        EXPECT_EQ(got, c.args) << c.line;
    }
}

TEST(PlatSplit, TooLongLineFailsInsteadOfBeingCut) {
    std::string line(PLAT_CMDLINE_MAX, 'a');
    std::vector<std::string> got;
    EXPECT_EQ(plat_split_command_line(line.c_str(), got), 1);
    line.push_back('b');
    errno = 0;
    EXPECT_EQ(plat_split_command_line(line.c_str(), got), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_TRUE(got.empty());
}

class PlatLock : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    std::string lk = dir.file("status.lk");
};

TEST_F(PlatLock, ExclusiveAndSharedAgainstAnotherProcess) {
    kvtest::write_file(lk, "");
    {
        kvtest::LockHolder holder(lk, /*exclusive=*/true);
        ASSERT_TRUE(holder.ok());
        for (plat_lock_kind k : {PLAT_LOCK_SHARED, PLAT_LOCK_EXCLUSIVE}) {
            errno = 0;
            EXPECT_EQ(plat_open_locked(lk.c_str(), O_RDWR, k), -1);
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
        int plain = plat_open_locked(lk.c_str(), O_RDONLY, PLAT_LOCK_NONE);
        EXPECT_GE(plain, 0);
        plat_close(plain);
    }
    {
        kvtest::LockHolder holder(lk, /*exclusive=*/false);
        ASSERT_TRUE(holder.ok());
        int fd = plat_open_locked(lk.c_str(), O_RDONLY, PLAT_LOCK_SHARED);
        EXPECT_GE(fd, 0);
        plat_close(fd);
        errno = 0;
        EXPECT_EQ(plat_open_locked(lk.c_str(), O_RDWR, PLAT_LOCK_EXCLUSIVE), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    // Holder gone: free again.
    int fd = plat_open_locked(lk.c_str(), O_RDWR, PLAT_LOCK_EXCLUSIVE);
    EXPECT_GE(fd, 0);
    plat_close(fd);
}

TEST_F(PlatLock, DescriptorIsCloseOnExecAndErrorsPassThrough) {
    int fd = plat_open_locked(lk.c_str(), O_RDWR | O_CREAT, PLAT_LOCK_EXCLUSIVE);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    plat_close(fd);

    errno = 0;
    EXPECT_EQ(plat_open_locked(dir.file("no/such/x.lk").c_str(), O_RDWR | O_CREAT,
                               PLAT_LOCK_EXCLUSIVE), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A process that keeps replacing the lock file while it holds the lock (the
// way a remover of ".lk" files works) must never make us hold a lock on a
// file that no longer carries the name.
TEST_F(PlatLock, NeverHoldsALockOnAReplacedFile) {
    kvtest::write_file(lk, "");
    std::string tmp = dir.file("status.lk.new");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 20000; ++i) {
            int fd = plat_open_locked(lk.c_str(), O_RDWR | O_CREAT, PLAT_LOCK_EXCLUSIVE);
            if (fd < 0) continue;
            int nfd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (nfd >= 0) close(nfd);
            rename(tmp.c_str(), lk.c_str());
            close(fd);
        }
        _exit(0);
    }
    int held = 0, stale = 0;
    for (int i = 0; i < 20000; ++i) {
        int fd = plat_open_locked(lk.c_str(), O_RDWR | O_CREAT, PLAT_LOCK_EXCLUSIVE);
        if (fd < 0) {
            ASSERT_EQ(errno, EWOULDBLOCK);
            continue;
        }
        ++held;
        struct stat a, b;
        ASSERT_EQ(fstat(fd, &a), 0);
        if (stat(lk.c_str(), &b) != 0 || a.st_ino != b.st_ino) ++stale;
        close(fd);
    }
    int status;
    waitpid(child, &status, 0);
    EXPECT_GT(held, 0);
    EXPECT_EQ(stale, 0);
}

class PlatSpawn : public ::testing::Test {
protected:
    kvtest::TempDir dir;
};

TEST_F(PlatSpawn, ExitCodeAndRedirectedOutput) {
    std::string out = dir.file("out.txt");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    plat_child_io io;
    io.out_fd = fd;
    io.err_fd = fd;
    pid_t pid = 0;
    int os = -1;
    ASSERT_EQ(plat_spawn({"sh", "-c", "echo out; echo err >&2; exit 7"}, io, false, &pid, &os), 0);
    EXPECT_EQ(os, 0);
    ASSERT_GT(pid, 0);
    int code = -1;
    EXPECT_EQ(plat_wait(pid, &code, &os), 0);
    EXPECT_EQ(code, 7);
    close(fd);
    EXPECT_EQ(kvtest::read_file(out), "out\nerr\n");
}

TEST_F(PlatSpawn, SignalEndsWith128PlusSignal) {
    pid_t pid = 0;
    int os = 0, code = 0;
    ASSERT_EQ(plat_spawn({"sh", "-c", "kill -TERM $$"}, {}, false, &pid, &os), 0);
    EXPECT_EQ(plat_wait(pid, &code, &os), 0);
    EXPECT_EQ(code, 128 + SIGTERM);
}

TEST_F(PlatSpawn, ProgramNotFoundReportsTheError) {
    for (bool detached : {false, true}) {
        pid_t pid = 123;
        int os = 0;
        EXPECT_EQ(plat_spawn({"/no/such/program"}, {}, detached, &pid, &os), -1);
        EXPECT_EQ(os, ENOENT);
        EXPECT_EQ(pid, 0);
    }
    int os = 0;
    pid_t pid;
    EXPECT_EQ(plat_spawn({}, {}, false, &pid, &os), -1);
    EXPECT_EQ(os, EINVAL);
    // Nothing left to reap: exec failures were collected.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(PlatSpawn, DetachedChildNeedsNoWaitAndRuns) {
    std::string marker = dir.file("ran");
    pid_t pid = 1;
    int os = 0;
    ASSERT_EQ(plat_spawn({"sh", "-c", "echo x > '" + marker + "'"}, {}, true, &pid, &os), 0);
    EXPECT_EQ(pid, 0);
    for (int i = 0; i < 500 && kvtest::read_file(marker) != "x\n"; ++i) plat_sleep_ms(10);
    EXPECT_EQ(kvtest::read_file(marker), "x\n");
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no zombie of ours
}

// A child must not inherit a lock: once we close our descriptor, another
// process can take the lock although the child still runs.
TEST_F(PlatSpawn, ChildDoesNotInheritALock) {
    std::string lk = dir.file("x.lk");
    int fd = plat_open_locked(lk.c_str(), O_RDWR | O_CREAT, PLAT_LOCK_EXCLUSIVE);
    ASSERT_GE(fd, 0);
    pid_t pid = 0;
    int os = 0;
    ASSERT_EQ(plat_spawn({"sleep", "5"}, {}, false, &pid, &os), 0);
    plat_close(fd);
    EXPECT_FALSE(kvtest::lock_conflicts(lk, true));
    kill(pid, SIGTERM);
    int code = 0;
    plat_wait(pid, &code, &os);
}

TEST_F(PlatSpawn, ChildInheritsNoDescriptorEvenOneOpenedWithoutCloseOnExec) {
    // As a library's socket would be: opened without O_CLOEXEC.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    pid_t pid = 0;
    int os = 0, code = -1;
    std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(plat_spawn({"sh", "-c", probe}, {}, false, &pid, &os), 0);
    ASSERT_EQ(plat_wait(pid, &code, &os), 0);
    EXPECT_EQ(code, 1);
    // Still open on our side.
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0);
    ::close(fd);
}

TEST_F(PlatSpawn, ChildRunsInASessionOfItsOwn) {
    std::string out = dir.file("sid");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    plat_child_io io;
    io.out_fd = fd;
    pid_t pid = 0;
    int os = 0, code = 0;
    ASSERT_EQ(plat_spawn({"sh", "-c", "echo $$; cat /proc/$$/stat"}, io, false, &pid, &os), 0);
    ASSERT_EQ(plat_wait(pid, &code, &os), 0);
    close(fd);
    std::string text = kvtest::read_file(out);
    int shpid = 0, sid = 0;
    // /proc/<pid>/stat: pid (comm) state ppid pgrp session ...
    size_t rp = text.rfind(')');
    ASSERT_NE(rp, std::string::npos);
    ASSERT_EQ(std::sscanf(text.c_str(), "%d", &shpid), 1);
    ASSERT_EQ(std::sscanf(text.c_str() + rp + 1, " %*c %*d %*d %d", &sid), 1);
    EXPECT_EQ(sid, shpid);
    EXPECT_NE(sid, getsid(0));
}

// A program started with its standard descriptors closed (as a daemon may
// start us) still gives its child /dev/null on all three: otherwise the
// child's first opened files would take their numbers and its output would
// land in them.
TEST_F(PlatSpawn, ChildGetsDevNullWhenOurStandardDescriptorsAreClosed) {
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        close(0);
        close(1);
        close(2);
        pid_t pid = 0;
        int os = 0, code = 0;
        if (plat_spawn({"sh", "-c",
                        "for n in 0 1 2; do "
                        "[ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 1; done"},
                       {}, false, &pid, &os) != 0)
            _exit(2);
        if (plat_wait(pid, &code, &os) != 0) _exit(3);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatWait, BadPidFails) {
    int code = 5, os = 0;
    EXPECT_EQ(plat_wait(0, &code, &os), -1);
    EXPECT_EQ(os, ECHILD);
    EXPECT_EQ(code, 0);
}

} // namespace
