// Lock opens against a second real process (util-linux flock).
#include "cmsutil/fsutil.h"
#include "cmsutil/logutil.h"

#include "tests/support/lockholder.h"
#include "tests/support/sleeps.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Sleeps = std::vector<unsigned>;

class FsLock : public ::testing::Test {
protected:
    void SetUp() override {
        log_free_files();
        log_set_file(nullptr);
        ASSERT_EQ(log_add_file(lockLog.c_str(), LOG_ID_LOCK), 0);
    }
    void TearDown() override { log_free_files(); }

    kvtest::TempDir dir;
    std::string lk = dir.file("status.lk");
    std::string lockLog = dir.file("lock1.txt");
};

// Three tries one second apart: two sleeps, none after the last try, then
// EACCES and one retry line in the lock log.
TEST_F(FsLock, ExhaustedTriesSleepBetweenTriesOnlyAndLogOnce) {
    kvtest::write_file(lk, "");
    kvtest::LockHolder holder(lk, /*exclusive=*/true);
    ASSERT_TRUE(holder.ok());

    struct Case {
        const char* what;
        int mode;
    } cases[] = {{"read", 1}, {"read sharing write", 3}, {"lock", 0}, {"shared lock", 1}};
    for (const Case& c : cases) {
        ::unlink(lockLog.c_str());
        kvtest::SleepRecorder sleeper;
        errno = 0;
        FS_HANDLE h = FS_INVALID_HANDLE;
        std::string which = c.what;
        if (which == "read") h = fs_open_read(lk.c_str(), 3, 1, false);
        if (which == "read sharing write") h = fs_open_read(lk.c_str(), 3, 1, true);
        if (which == "lock") h = fs_open_lock(lk.c_str(), 3, 1);
        if (which == "shared lock") h = fs_open_lock_shared(lk.c_str(), 3, 1, FS_ACCESS_READ);
        EXPECT_EQ(h, FS_INVALID_HANDLE) << c.what;
        EXPECT_EQ(errno, EACCES) << c.what;
        EXPECT_EQ(sleeper.sleeps(), (Sleeps{1000, 1000})) << c.what;

        std::string expect = "RETRY[3] SLEEPTIME[1] LOCKMODE[" + std::to_string(c.mode) +
                             "] ERRNO[" + std::to_string(EACCES) + "] WINERRNO[" +
                             std::to_string(EWOULDBLOCK) + "]\n" + std::string(20, ' ') +
                             "FILE[" + lk + "]\n";
        std::string text = kvtest::read_file(lockLog);
        ASSERT_GE(text.size(), 20u) << c.what;
        EXPECT_EQ(text.substr(20), expect) << c.what;
    }
}

TEST_F(FsLock, SingleTryFailsAtOnce) {
    kvtest::write_file(lk, "");
    kvtest::LockHolder holder(lk, true);
    ASSERT_TRUE(holder.ok());
    kvtest::SleepRecorder sleeper;
    EXPECT_EQ(fs_open_lock(lk.c_str(), 1, 5), FS_INVALID_HANDLE);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(sleeper.sleeps().empty());
}

// The holder lets go during our sleep: the next try succeeds.
TEST_F(FsLock, SucceedsWhenTheHolderLetsGo) {
    kvtest::write_file(lk, "");
    kvtest::LockHolder holder(lk, true);
    ASSERT_TRUE(holder.ok());
    kvtest::SleepRecorder sleeper([&] { holder.release(); });
    FS_HANDLE h = fs_open_lock(lk.c_str(), 3, 1);
    ASSERT_NE(h, FS_INVALID_HANDLE);
    EXPECT_EQ(sleeper.sleeps(), (Sleeps{1000}));
    EXPECT_TRUE(kvtest::lock_conflicts(lk, false));  // we hold it exclusively now
    fs_close(h);
    EXPECT_FALSE(kvtest::lock_conflicts(lk, false));
    EXPECT_FALSE(kvtest::exists(lockLog));  // no retry line for a success
}

TEST_F(FsLock, SharedLocksAdmitReadersNotWriters) {
    kvtest::write_file(lk, "");
    kvtest::LockHolder holder(lk, /*exclusive=*/false);
    ASSERT_TRUE(holder.ok());

    FS_HANDLE r = fs_open_read(lk.c_str(), 1, 0, false);
    EXPECT_NE(r, FS_INVALID_HANDLE);
    fs_close(r);
    FS_HANDLE s = fs_open_lock_shared(lk.c_str(), 1, 0, FS_ACCESS_READ | FS_ACCESS_WRITE);
    EXPECT_NE(s, FS_INVALID_HANDLE);
    // The shared writer lets others read, but no second writer in.
    r = fs_open_read(lk.c_str(), 1, 0, false);
    EXPECT_NE(r, FS_INVALID_HANDLE);
    fs_close(r);
    FS_HANDLE w = fs_open_lock_shared(lk.c_str(), 2, 0, FS_ACCESS_READ | FS_ACCESS_WRITE);
    EXPECT_EQ(w, FS_INVALID_HANDLE);
    EXPECT_EQ(errno, EACCES);
    fs_close(w);
    fs_close(s);
    EXPECT_EQ(fs_open_lock(lk.c_str(), 2, 0), FS_INVALID_HANDLE);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(FsLock, LockCreatesMissingDirectoriesAtTheFirstTry) {
    std::string deep = dir.file("a/b/c/x.lk");
    kvtest::SleepRecorder sleeper;
    FS_HANDLE h = fs_open_lock(deep.c_str(), 3, 5);
    ASSERT_NE(h, FS_INVALID_HANDLE);
    EXPECT_TRUE(sleeper.sleeps().empty());
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(kvtest::exists(deep));
    fs_close(h);

    FS_HANDLE s = fs_open_lock_shared(dir.file("p/q/y.lk").c_str(), 1, 0, FS_ACCESS_READ);
    EXPECT_NE(s, FS_INVALID_HANDLE);
    fs_close(s);

    // A directory that cannot be made: the mkdir error comes back.
    kvtest::write_file(dir.file("plain"), "");
    errno = 0;
    EXPECT_EQ(fs_open_lock(dir.file("plain/sub/z.lk").c_str(), 3, 1), FS_INVALID_HANDLE);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FsLock, ReadOfMissingFileFailsAtOnceWithEnoent) {
    kvtest::SleepRecorder sleeper;
    errno = 0;
    EXPECT_EQ(fs_open_read(dir.file("missing.lk").c_str(), 3, 2, false), FS_INVALID_HANDLE);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(fs_open_read(dir.file("nodir/missing.lk").c_str(), 3, 2, false), FS_INVALID_HANDLE);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(sleeper.sleeps().empty());
    EXPECT_FALSE(kvtest::exists(dir.file("missing.lk")));
}

// Without a registered lock log the retry line is simply lost.
TEST_F(FsLock, RetryLineNeedsTheLockLog) {
    log_free_files();
    log_retry("/x", 3, 2, EACCES, 11, 0);
    EXPECT_FALSE(kvtest::exists(lockLog));
}

} // namespace
