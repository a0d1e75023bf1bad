// Temporary key=value objects, the cancel watcher with a real marker file,
// and the result store, in the temporary directory of a real home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjResult.h"
#include "cmsbase/CMSioObjTemp.h"
#include "tests/cmsbase/settings_fixture.h"
#include "tests/support/lockholder.h"
#include "zevutil/ZUFileIO.h"

namespace fs = std::filesystem;

namespace {

class TempObj : public kvset::UserHomeTest {
protected:
    void SetUp() override {
        kvset::UserHomeTest::SetUp();
        fs::create_directories(tmpDir);
    }
    void TearDown() override {
        searchchk_close();
        kvset::UserHomeTest::TearDown();
    }

    std::string PathOf(CMSioObj& o) {
        char buf[CMSIO_PATH_MAX];
        EXPECT_EQ(0, o.GetPath(buf));
        return buf;
    }
    std::string Keys(CMSioValueFile& f) {
        std::string out;
        for (int i = 0; i < f.Count(); ++i) {
            const char *k, *v;
            f.GetAt(i, &k, &v);
            out += k;
        }
        return out;
    }
};

TEST_F(TempObj, FileIsTmpPlusNameInTheUsersTemporaryDirectory) {
    CMSioObjTemp status("mailattachzipsts");
    EXPECT_EQ(tmpDir + "tmpmailattachzipsts", PathOf(status));
    CMSioObjTemp bare("");
    EXPECT_EQ(tmpDir + "tmp", PathOf(bare));
    CMSioObjResult result("res");
    EXPECT_EQ(tmpDir + "res", PathOf(result));
}

TEST_F(TempObj, DirectoryIsFixedWhenBuilt) {
    app_free();
    app_set_lang("ja");  // a settings object without home
    CMSioObjTemp early("x");  // before the home is known: the relative "tmp"
    EXPECT_EQ("tmp/tmpx", PathOf(early));
}

TEST_F(TempObj, CancelWatcherCountsFiveThenTestsTheMarkerAndStaysCancelled) {
    std::string marker = tmpDir + "tmpmailattachzip";
    kvtest::write_file(marker, "");
    ASSERT_EQ(0, searchchk_open("mailattachzip"));
    // The marker goes away during the free checks: they do not look.
    fs::remove(marker);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, searchchk_check()) << i;
    kvtest::write_file(marker, "");
    EXPECT_EQ(0, searchchk_check());
    EXPECT_EQ(0, searchchk_check());
    fs::remove(marker);
    EXPECT_EQ(1, searchchk_check());
    kvtest::write_file(marker, "");
    EXPECT_EQ(1, searchchk_check());
    // The watcher never touches the marker.
    EXPECT_TRUE(kvtest::exists(marker));
    searchchk_close();
    EXPECT_EQ(0, searchchk_check());
}

TEST_F(TempObj, CancelWatcherMarkerNeverCreatedCancelsOnSixthCall) {
    CMSioObjSearchChk w("mailattachzip", 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, w.IsCancelled());
    EXPECT_EQ(1, w.IsCancelled());
    EXPECT_EQ(1, w.IsCancelled());
}

TEST_F(TempObj, CancelWatcherFailureToLookIsNoCancel) {
    // The temporary directory is a plain file: looking fails with ENOTDIR.
    fs::remove_all(tmpDir);
    kvtest::write_file(home + "/kvwmldata/share/user/u1/tmp", "");
    CMSioObjSearchChk w("mailattachzip", 0);
    EXPECT_EQ(0, w.IsCancelled());
    EXPECT_EQ(0, w.IsCancelled());
    EXPECT_STRNE("", app_get_trace());
}

TEST_F(TempObj, MoveEntry) {
    struct Case {
        const char* key;
        int step;
        const char* order;
        int ret;
    } cases[] = {
        {"a", 1, "abcd", 0},    // first pair towards the start: unchanged
        {"d", -1, "abcd", 0},   // last pair towards the end: unchanged
        {"c", 2, "cabd", 0},    // third pair two places up
        {"c", 9, "cabd", 0},    // never before the first place
        {"a", -1, "bacd", 0},   // one place down
        {"b", -2, "acdb", 0},   // to the end
        {"b", -3, "abcd", -10032},  // beyond the end
        {"x", 1, "abcd", 0},    // no such key
        {"", 1, "abcd", -10012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.step));
        kvtest::write_file(tmpDir + "tmplist", "a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
        kvtest::write_file(tmpDir + "tmplist.lk", "");
        CMSioObjTemp obj("list");
        EXPECT_EQ(c.ret, obj.MoveEntry(c.key, c.step));
        CMSioObjTemp check("list");
        ZUFileIO io;
        ASSERT_EQ(0, io.FileInValue(&check));
        EXPECT_EQ(c.order, Keys(check));
        EXPECT_STREQ("3", check.Value("c"));
    }
}

// Two processes moving pairs of one file at once: each reads and writes
// under one write lock, so neither move is lost.  A reader holds the file
// for a moment, so that both moves are under way together.
TEST_F(TempObj, MoveEntryKeepsTheMoveOfAnotherProcess) {
    kvtest::write_file(tmpDir + "tmplist", "a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
    kvtest::write_file(tmpDir + "tmplist.lk", "");
    {
        kvtest::LockHolder reader(tmpDir + "tmplist.lk", false, 1.0);
        ASSERT_TRUE(reader.ok());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CMSioObjTemp obj("list");
            _exit(obj.MoveEntry("d", 9) == 0 ? 0 : 1);   // to the front
        }
        usleep(500 * 1000);   // the child's move is waiting for the lock
        CMSioObjTemp obj("list");
        EXPECT_EQ(0, obj.MoveEntry("b", -1));   // one place down
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CMSioObjTemp check("list");
    ZUFileIO io;
    ASSERT_EQ(0, io.FileInValue(&check));
    EXPECT_EQ("dacb", Keys(check));   // both moves, in either order
    // Pairs the object already holds are not written a second time.
    CMSioObjTemp held("list");
    ASSERT_EQ(0, io.FileInValue(&held));
    EXPECT_EQ(0, held.MoveEntry("c", 1));
    EXPECT_EQ("d=4\r\nc=3\r\na=1\r\nb=2\r\n", kvtest::read_file(tmpDir + "tmplist"));
}

TEST_F(TempObj, MoveEntryWithoutFileOrLockFileChangesNothing) {
    CMSioObjTemp obj("none");
    EXPECT_EQ(0, obj.MoveEntry("a", 1));
    EXPECT_FALSE(kvtest::exists(tmpDir + "tmpnone"));
    kvtest::write_file(tmpDir + "tmpnolk", "a=1\r\nb=2\r\n");
    CMSioObjTemp nolk("nolk");
    EXPECT_EQ(0, nolk.MoveEntry("b", 1));
    EXPECT_EQ("a=1\r\nb=2\r\n", kvtest::read_file(tmpDir + "tmpnolk"));
}

TEST_F(TempObj, CopyFileFrom) {
    kvtest::write_file(tmpDir + "tmpsrc", "k=v\r\n");
    CMSioObjTemp dst("dst");
    EXPECT_EQ(0, dst.CopyFileFrom("src"));
    EXPECT_EQ("k=v\r\n", kvtest::read_file(tmpDir + "tmpdst"));
    // A source without a file removes the target's file.
    EXPECT_EQ(0, dst.CopyFileFrom("missing"));
    EXPECT_FALSE(kvtest::exists(tmpDir + "tmpdst"));
    EXPECT_EQ(0, dst.CopyFileFrom("missing"));
}

TEST_F(TempObj, CopyFileFromCutShortKeepsTheTarget) {
    // A copy killed half-way (by the file-size limit, in the middle of its
    // writes) leaves the target as it was, not truncated or half-written.
    kvtest::write_file(tmpDir + "tmpdst", "old=1\r\n");
    kvtest::write_file(tmpDir + "tmpbig", "k=" + std::string(200000, 'v') + "\r\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        CMSioObjTemp dst("dst");
        dst.CopyFileFrom("big");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ("old=1\r\n", kvtest::read_file(tmpDir + "tmpdst"));
    CMSioObjTemp dst("dst");
    EXPECT_EQ(0, dst.CopyFileFrom("big"));
    EXPECT_EQ(kvtest::read_file(tmpDir + "tmpbig"), kvtest::read_file(tmpDir + "tmpdst"));
    EXPECT_FALSE(kvtest::exists(tmpDir + "tmpdst." + std::to_string(getpid()) + ".tmp"));
}

TEST_F(TempObj, ResultStoreUsesItsOwnListAndRoundTrips) {
    CMSioObjResult res("res");
    ASSERT_EQ(0, res.SetValue("1", "a\x1b" "b"));
    ASSERT_EQ(0, res.SetValue("2", "c"));
    ZUFileIO io;
    ASSERT_EQ(0, io.FileOutValue(&res));
    CMSioObjResult back("res");
    ASSERT_EQ(0, io.FileInValue(&back));
    EXPECT_EQ(2, back.Count());
    EXPECT_STREQ("a\x1b" "b", back.Value("1"));
}

}  // namespace
