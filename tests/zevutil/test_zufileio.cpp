// ZUFileIO against real files in a temporary directory and real second
// processes holding the ".lk" locks.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmsutil/logutil.h"
#include "tests/support/sleeps.h"
#include "tests/support/testsupport.h"
#include "zevutil/ZUFileIO.h"

extern char** environ;

// The paths of the descriptors this process flushes with fsync, in order;
// the calls go on to the C library.
std::vector<std::string>& Synced() {
    static std::vector<std::string> paths;
    return paths;
}
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (n > 0) Synced().emplace_back(buf, static_cast<size_t>(n));
    return real(fd);
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A plain value set over a vector; failAt makes SetValue fail at that pair.
class VecSet : public CMSioValueSet {
public:
    explicit VecSet(std::string p = "") : path(std::move(p)) {}
    int GetPath(char* buf) override {
        if (path.empty()) return -11;
        std::strcpy(buf, path.c_str());
        return 0;
    }
    int SetValue(const char* key, const char* value) override {
        if (failAt >= 0 && static_cast<int>(pairs.size()) == failAt) return -3;
        pairs.emplace_back(key, value ? value : "");
        return 0;
    }
    int GetAt(int index, const char** key, const char** value) override {
        if (index < 0 || index >= static_cast<int>(pairs.size())) return -20;
        *key = pairs[index].first.c_str();
        *value = pairs[index].second.c_str();
        return 0;
    }
    int AppendLine(const char* text) override {
        if (pairs.empty()) return -4;
        pairs.back().second += text;
        return 0;
    }
    std::string path;
    Pairs pairs;
    int failAt = -1;
};

// A forked child that holds a flock on a file until it is released.
class LockHolder {
public:
    LockHolder(const std::string& path, int op) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            char c = (fd >= 0 && flock(fd, op | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release_[0], &c, 1);  // until the parent lets go
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char c = 0;
        if (read(ready[0], &c, 1) == 1) ok_ = c == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool ok() const { return ok_; }
    void Release() {
        if (pid_ <= 0) return;
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool ok_ = false;
};

// Can another open description take this flock right now?
bool CanLock(const std::string& path, int op) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = flock(fd, op | LOCK_NB) == 0;
    close(fd);
    return ok;
}

int CountOpenFds() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

class ZUFileIOTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    std::string File(const char* name) { return dir.file(name); }

    // Reads text through FileInValue without locks.
    Pairs Read(const std::string& text, int* code = nullptr) {
        std::string p = File("in");
        kvtest::write_file(p, text);
        VecSet set(p);
        ZUFileIO io;
        io.SetNoLock(true);
        int r = io.FileInValue(&set);
        if (code) *code = r;
        else EXPECT_EQ(0, r);
        return set.pairs;
    }
};

// ---- the reading rules ----------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    Pairs expected;
};

TEST_F(ZUFileIOTest, ReadingRules) {
    const std::string l3000(3000, 'x');
    std::string longWithComment = "k=" + std::string(2045, 'a') + "b\tc;d";
    std::string longComment = ";" + std::string(2100, 'c');
    std::string exact = "k=" + std::string(2045, 'v');  // 2047 bytes
    const ReadCase cases[] = {
        {"tab lines, CR LF", "a=1\r\n\t2\r\n\t\r\n", {{"a", "1\n2\n"}}},
        {"tab lines, LF", "a=1\n\t2\n\t\n", {{"a", "1\n2\n"}}},
        {"tab and blanks add nothing", "a=1\r\n\t   \r\n", {{"a", "1"}}},
        {"continuation keeps leading blanks", "a=1\r\n\t  x  \r\n", {{"a", "1\n  x"}}},
        {"no comment in a continuation line", "a=1\r\n\tx ;y\r\n", {{"a", "1\nx ;y"}}},
        {"';' after a blank stays in the value", "k=v ;c\r\n", {{"k", "v ;c"}}},
        {"';' after a TAB ends the value", "k=v\t;c\r\n", {{"k", "v"}}},
        {"TAB anywhere before the ';'", "k=a\tb;c\r\n", {{"k", "a\tb"}}},
        {"comment lines", ";a=b\r\nx ;a=b\r\nx\t;a=b\r\n", {}},
        {"';' inside the key", "x;a=b\r\n", {{"x;a", "b"}}},
        {"TAB line before the first pair", "\tlost\r\na=1\r\n", {{"a", "1"}}},
        {"leading blanks stay, trailing go", " k = v \t\r\n", {{" k", " v"}}},
        {"lines without '='", "junk\r\n\r\n   \r\na=1\r\n", {{"a", "1"}}},
        {"first '=' splits", "a=b=c\r\n", {{"a", "b=c"}}},
        {"empty key and value", "=v\r\nk=\r\n", {{"", "v"}, {"k", ""}}},
        {"same key twice", "a=1\r\na=2\r\n", {{"a", "1"}, {"a", "2"}}},
        {"last line without line end", "a=1\r\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"last line ends in CR", "a=1\r\n\t\r", {{"a", "1\n"}}},
        {"lone CR inside a value", "a=x\ry\r\n", {{"a", "x\ry"}}},
        {"3000-byte line is one pair", "k=" + l3000 + "\r\n", {{"k", l3000}}},
        {"comment behind a TAB in a continuation piece", longWithComment + "\r\n",
         {{"k", std::string(2045, 'a') + "b\tc"}}},
        {"2047-byte line", exact + "\r\nz=1\r\n", {{"k", std::string(2045, 'v')}, {"z", "1"}}},
        {"tail of a long comment joins the last pair", "a=1\r\n" + longComment + "\r\n",
         {{"a", "1" + std::string(2100 - 2046, 'c')}}},
        {"long line, TAB lines, then the next pair",
         "k=" + std::string(5000, 'w') + "\r\n\tx\r\n\t" + l3000 + "\r\nz=1\r\n\ty\r\n",
         {{"k", std::string(5000, 'w') + "\nx\n" + l3000}, {"z", "1\ny"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Read(c.text));
    }
}

TEST_F(ZUFileIOTest, ReadAddsToExistingPairs) {
    std::string p = File("f");
    kvtest::write_file(p, "b=2\r\n\tmore\r\n");
    VecSet set(p);
    set.pairs = {{"a", "1"}};
    ZUFileIO io;
    io.SetNoLock(true);
    ASSERT_EQ(0, io.FileInValue(&set));
    EXPECT_EQ((Pairs{{"a", "1"}, {"b", "2\nmore"}}), set.pairs);
}

// ---- the writer --------------------------------------------------------------

TEST_F(ZUFileIOTest, WritesCrLfBytes) {
    VecSet set(File("out"));
    set.pairs = {{"a", "1\n2\n"},  {"b", ""},       {"c", "x\r\ny"}, {" k", " v"},
                 {"d", "tail\r"}, {"e", "\n"},     {"a", "again"}};
    ZUFileIO io;
    ASSERT_EQ(0, io.FileOutValue(&set));
    EXPECT_EQ("a=1\r\n\t2\r\n\t\r\n"
              "b=\r\n"
              "c=x\r\n\ty\r\n"
              " k= v\r\n"
              "d=tail\r\r\n"
              "e=\r\n\t\r\n"
              "a=again\r\n",
              kvtest::read_file(File("out")));
    // The lock file stays, the backup copy has been moved into place.
    EXPECT_TRUE(kvtest::exists(File("out.lk")));
    EXPECT_FALSE(kvtest::exists(File("out.bk")));
    EXPECT_FALSE(io.IsLocked());
}

TEST_F(ZUFileIOTest, RoundTripIsByteExact) {
    const std::string text = "a=1\r\n\t2\r\n\t\r\nkey=some value\r\n\tsecond line\r\n";
    std::string p = File("rt");
    kvtest::write_file(p, text);
    VecSet set(p);
    ZUFileIO io;
    io.SetNoLock(true);
    ASSERT_EQ(0, io.FileInValue(&set));
    EXPECT_EQ((Pairs{{"a", "1\n2\n"}, {"key", "some value\nsecond line"}}), set.pairs);
    ASSERT_EQ(0, io.FileOutValue(&set));
    EXPECT_EQ(text, kvtest::read_file(p));
}

TEST_F(ZUFileIOTest, WriteCreatesMissingDirectories) {
    VecSet set(File("a/b/c"));
    set.pairs = {{"k", "v"}};
    ZUFileIO io;
    ASSERT_EQ(0, io.FileOutValue(&set));
    EXPECT_EQ("k=v\r\n", kvtest::read_file(File("a/b/c")));
}

// A directory that may not be created is a write-lock failure (-15), not a
// lock held by someone else (-17), and logs no lock line.  The writer runs
// as an unprivileged user so that mkdir is refused.
TEST_F(ZUFileIOTest, DirectoryThatCannotBeCreatedIsNoLockContention) {
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    std::string ro = File("ro");
    ASSERT_EQ(0, mkdir(ro.c_str(), 0755));  // root's: others may not create in it
    std::string curLog = File("cur.log");
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
        log_set_file(curLog.c_str());
        VecSet set(ro + "/sub/status");
        set.pairs = {{"status", "1"}};
        ZUFileIO io;
        io.SetRetry(3, 1);
        int w = io.FileOutValue(&set);
        int l = io.LockWrite(&set);
        _exit(w == -15 && l == -15 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "kv-skip: cannot switch to an unprivileged user";
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(kvtest::exists(ro + "/sub"));
    std::string cur = kvtest::exists(curLog) ? kvtest::read_file(curLog) : "";
    EXPECT_EQ(std::string::npos, cur.find("LockFileWrite_")) << cur;
}

TEST_F(ZUFileIOTest, BackupThatCannotBeCreatedLeavesTheFile) {
    std::string p = File("f");
    kvtest::write_file(p, "old=1\r\n");
    ASSERT_EQ(0, mkdir((p + ".bk").c_str(), 0755));  // blocks the ".bk" file
    VecSet set(p);
    set.pairs = {{"new", "2"}};
    ZUFileIO io;
    EXPECT_EQ(-10, io.FileOutValue(&set));
    EXPECT_EQ("old=1\r\n", kvtest::read_file(p));
    EXPECT_FALSE(io.IsLocked());
    EXPECT_TRUE(CanLock(p + ".lk", LOCK_EX));
}

TEST_F(ZUFileIOTest, FailedWriteGivesMinus12AndKeepsTheFile) {
    std::string p = File("f");
    kvtest::write_file(p, "old=1\r\n");
    pid_t pid = fork();
    if (pid == 0) {
        // The file-size limit makes the write of the ".bk" copy fail.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {100, 100};
        setrlimit(RLIMIT_FSIZE, &rl);
        VecSet set(p);
        set.pairs = {{"k", std::string(200000, 'v')}};
        ZUFileIO io;
        int r = io.FileOutValue(&set);
        _exit(r == -12 && !io.IsLocked() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("old=1\r\n", kvtest::read_file(p));
}

// A writer killed after it wrote (part of) the ".bk" copy and before the
// rename leaves the old file as it was; the next writer goes ahead.
TEST_F(ZUFileIOTest, WriterKilledBeforeRenameLeavesOldFile) {
    std::string p = File("status");
    const std::string old = "status=0\r\nmsg=done\r\n";
    kvtest::write_file(p, old);

    class DyingSet : public VecSet {
    public:
        using VecSet::VecSet;
        int GetAt(int index, const char** key, const char** value) override {
            if (index == static_cast<int>(pairs.size())) raise(SIGKILL);
            return VecSet::GetAt(index, key, value);
        }
    };
    pid_t pid = fork();
    if (pid == 0) {
        DyingSet set(p);
        for (int i = 0; i < 5000; ++i)  // enough that part of it reaches the disk
            set.pairs.emplace_back("key" + std::to_string(i), std::string(40, 'x'));
        ZUFileIO io;
        io.FileOutValue(&set);
        _exit(3);  // not reached
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));

    EXPECT_EQ(old, kvtest::read_file(p));
    EXPECT_TRUE(kvtest::exists(p + ".bk"));
    EXPECT_GT(kvtest::read_file(p + ".bk").size(), 0u);

    VecSet reread(p);
    ZUFileIO io;
    ASSERT_EQ(0, io.FileInValue(&reread));  // the dead writer's lock is gone
    EXPECT_EQ((Pairs{{"status", "0"}, {"msg", "done"}}), reread.pairs);
    VecSet next(p);
    next.pairs = {{"status", "1"}};
    ASSERT_EQ(0, io.FileOutValue(&next));
    EXPECT_EQ("status=1\r\n", kvtest::read_file(p));
}

// ---- locks -------------------------------------------------------------------

TEST_F(ZUFileIOTest, ReadNeedsFileAndLockFile) {
    std::string p = File("f");
    VecSet set(p);
    ZUFileIO io;
    EXPECT_EQ(-16, io.FileInValue(&set));  // neither exists
    kvtest::write_file(p, "a=1\r\n");
    EXPECT_EQ(-16, io.FileInValue(&set));  // no ".lk"
    kvtest::write_file(p + ".lk", "");
    ASSERT_EQ(0, io.FileInValue(&set));
    EXPECT_EQ((Pairs{{"a", "1"}}), set.pairs);
    EXPECT_FALSE(io.IsLocked());
    unlink(p.c_str());
    EXPECT_EQ(-16, io.FileInValue(&set));  // ".lk" but no file
    EXPECT_FALSE(io.IsLocked());
    VecSet dirSet(dir.path());
    io.SetNoLock(true);
    EXPECT_EQ(-10, io.FileInValue(&dirSet));  // a directory is no file
    VecSet noPath;
    EXPECT_EQ(-11, io.FileInValue(&noPath));
    EXPECT_EQ(-2, io.FileInValue(nullptr));
    EXPECT_EQ(-2, io.FileOutValue(nullptr));
}

TEST_F(ZUFileIOTest, FailedReadClosesFileAndReleasesLock) {
    std::string p = File("f");
    kvtest::write_file(p, "a=1\r\nb=2\r\nc=3\r\n");
    kvtest::write_file(p + ".lk", "");
    VecSet set(p);
    set.failAt = 1;
    ZUFileIO io;
    int before = CountOpenFds();
    EXPECT_EQ(-3, io.FileInValue(&set));
    EXPECT_EQ(before, CountOpenFds());
    EXPECT_FALSE(io.IsLocked());
    EXPECT_TRUE(CanLock(p + ".lk", LOCK_EX));
    EXPECT_EQ((Pairs{{"a", "1"}}), set.pairs);
}

// A second writer gives up after 3 tries 2 seconds apart (about 4 seconds,
// no sleep after the last try) with -17 and logs the retry.
TEST_F(ZUFileIOTest, WriterWaitsForLockHeldByAnotherProcess) {
    std::string p = File("status");
    kvtest::write_file(p, "status=0\r\n");
    std::string lockLog = File("lock.log"), curLog = File("cur.log");
    ASSERT_EQ(0, log_add_file(lockLog.c_str(), LOG_ID_LOCK));
    log_set_file(curLog.c_str());

    LockHolder holder(p + ".lk", LOCK_EX);
    ASSERT_TRUE(holder.ok());
    VecSet set(p);
    set.pairs = {{"status", "1"}};
    ZUFileIO io;
    kvtest::SleepRecorder sleeper;
    EXPECT_EQ(-17, io.FileOutValue(&set));
    EXPECT_EQ((std::vector<unsigned>{2000, 2000}), sleeper.sleeps());
    EXPECT_FALSE(io.IsLocked());
    EXPECT_EQ("status=0\r\n", kvtest::read_file(p));
    EXPECT_FALSE(kvtest::exists(p + ".bk"));

    std::string retry = kvtest::read_file(lockLog);
    EXPECT_NE(std::string::npos, retry.find("RETRY[3] SLEEPTIME[2] LOCKMODE[0]")) << retry;
    EXPECT_NE(std::string::npos, retry.find("FILE[" + p + ".lk]")) << retry;
    std::string cur = kvtest::read_file(curLog);
    EXPECT_NE(std::string::npos,
              cur.find("ZUFileIO::LockFileWrite_[" + p + ".lk]errno=[13]\n"))
        << cur;
    io.SetRetry(2, 1);
    sleeper.clear();
    EXPECT_EQ(-17, io.LockWrite(&set));  // LockWrite alike: 2 tries, 1 second
    EXPECT_EQ((std::vector<unsigned>{1000}), sleeper.sleeps());
    EXPECT_FALSE(io.IsLocked());

    holder.Release();
    EXPECT_EQ(0, io.FileOutValue(&set));
    EXPECT_EQ("status=1\r\n", kvtest::read_file(p));
    log_set_file(nullptr);
    log_free_files();
}

// Readers wait for a writer; readers share.  The holders here are the
// util-linux flock command, a process of its own.
TEST_F(ZUFileIOTest, ReaderAgainstFlockCommand) {
    std::string p = File("cond");
    kvtest::write_file(p, "msgid=INBOX_12\r\n");
    std::string lk = p + ".lk";
    kvtest::write_file(lk, "");

    auto spawnFlock = [&](const char* mode, pid_t* pid) {
        // A process group of its own, so that the sleep goes with it.
        const char* argv[] = {"flock", mode, lk.c_str(), "sleep", "30", nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int r = posix_spawnp(pid, "flock", nullptr, &attr,
                             const_cast<char* const*>(argv), environ);
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(0, r);
        // Wait until the command holds its lock.
        for (int i = 0; i < 500 && CanLock(lk, mode[1] == 'x' ? LOCK_SH : LOCK_EX); ++i)
            usleep(10000);
    };
    auto stop = [](pid_t pid) {
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // The sleep under flock inherited the lock; wait until the whole
        // group is gone, not only flock itself.
        for (int i = 0; i < 500 && kill(-pid, 0) == 0; ++i) usleep(10000);
    };

    pid_t writer;
    spawnFlock("-x", &writer);
    VecSet set(p);
    ZUFileIO io;
    io.SetRetry(3, 1);
    kvtest::SleepRecorder sleeper;
    EXPECT_EQ(-17, io.FileInValue(&set));
    EXPECT_EQ((std::vector<unsigned>{1000, 1000}), sleeper.sleeps());
    EXPECT_TRUE(set.pairs.empty());
    io.SetRetry(1, 0);
    EXPECT_EQ(-17, io.LockRead(&set));
    stop(writer);

    pid_t reader;
    spawnFlock("-s", &reader);
    sleeper.clear();
    ASSERT_EQ(0, io.FileInValue(&set));  // shares with the other reader
    EXPECT_TRUE(sleeper.sleeps().empty()) << "no wait for another reader";
    EXPECT_EQ((Pairs{{"msgid", "INBOX_12"}}), set.pairs);
    ASSERT_EQ(0, io.LockRead(&set));
    EXPECT_TRUE(io.IsLocked());
    EXPECT_FALSE(CanLock(lk, LOCK_EX));
    EXPECT_EQ(-17, [&] {
        VecSet w(p);
        ZUFileIO other;
        other.SetRetry(1, 0);
        return other.FileOutValue(&w);  // a writer is shut out by the readers
    }());
    io.Unlock();
    stop(reader);
    // The lock goes when the last process of the holder's group (the sleep
    // that inherited it) is gone, a moment after flock itself is reaped.
    bool free = false;
    for (int i = 0; i < 500 && !(free = CanLock(lk, LOCK_EX)); ++i) usleep(10000);
    EXPECT_TRUE(free);
}

// A writer that already holds the file's lock keeps it through the write:
// another process spinning on the ".lk" never gets in.
TEST_F(ZUFileIOTest, WriteUnderHeldLockKeepsIt) {
    std::string p = File("status");
    std::string lk = p + ".lk";
    VecSet set(p);
    ZUFileIO io;
    ASSERT_EQ(0, io.LockWrite(&set));

    int result[2];
    ASSERT_EQ(0, pipe(result));
    int stopPipe[2];
    ASSERT_EQ(0, pipe(stopPipe));
    pid_t pid = fork();
    if (pid == 0) {
        close(stopPipe[1]);
        fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
        char got = 'n', c;
        while (read(stopPipe[0], &c, 1) != 0) {  // 0: the parent closed it
            if (CanLock(lk, LOCK_EX) || CanLock(lk, LOCK_SH)) got = 'y';
        }
        (void)!write(result[1], &got, 1);
        _exit(0);
    }
    close(stopPipe[0]);
    for (int i = 0; i < 300; ++i) {
        set.pairs = {{"status", std::to_string(i)}};
        ASSERT_EQ(0, io.FileOutValue(&set));
        ASSERT_TRUE(io.IsLocked());
    }
    close(stopPipe[1]);
    char got = '?';
    ASSERT_EQ(1, read(result[0], &got, 1));
    waitpid(pid, nullptr, 0);
    close(result[0]);
    close(result[1]);
    EXPECT_EQ('n', got) << "another process took the lock during a write";
    EXPECT_EQ("status=299\r\n", kvtest::read_file(p));

    // A read through the same object keeps the lock as well.
    VecSet again(p);
    ASSERT_EQ(0, io.FileInValue(&again));
    EXPECT_TRUE(io.IsLocked());
    EXPECT_FALSE(CanLock(lk, LOCK_EX));
    io.Unlock();
    EXPECT_TRUE(CanLock(lk, LOCK_EX));
}

TEST_F(ZUFileIOTest, RemoveFileTakesFileAndLockFile) {
    std::string p = File("f");
    VecSet set(p);
    set.pairs = {{"a", "1"}};
    ZUFileIO io;
    ASSERT_EQ(0, io.FileOutValue(&set));
    {
        LockHolder holder(p + ".lk", LOCK_SH);
        ASSERT_TRUE(holder.ok());
        io.SetRetry(2, 0);
        EXPECT_EQ(-17, io.RemoveFile(&set));
        EXPECT_TRUE(kvtest::exists(p));
    }
    EXPECT_EQ(0, io.RemoveFile(&set));
    EXPECT_FALSE(kvtest::exists(p));
    EXPECT_FALSE(kvtest::exists(p + ".lk"));
    EXPECT_FALSE(io.IsLocked());
    EXPECT_EQ(0, io.RemoveFile(&set));  // nothing there: still 0
}

// What another process gets while this one holds the write lock with the
// shared flag: the shared flag lets others read, never write.
TEST_F(ZUFileIOTest, SharedWriteLockAdmitsReadersOnly) {
    std::string p = File("proxy");
    VecSet mine(p);
    mine.pairs = {{"k", "fromA"}};
    ZUFileIO holder;
    holder.SetSharedWrite(true);
    ASSERT_EQ(0, holder.FileOutValue(&mine));
    // A reader (another process) already there does not keep the shared
    // writer out.
    LockHolder reader(p + ".lk", LOCK_SH);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(0, holder.LockWrite(&mine));

    // Each case runs in a forked child (a second process with its own
    // opens); the child sends back its code and what it read.
    auto inChild = [&](auto&& step) {
        int fds[2];
        if (pipe(fds) != 0) return std::string("no pipe");
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string out = step();
            (void)!write(fds[1], out.data(), out.size());
            _exit(0);
        }
        close(fds[1]);
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        return out;
    };
    auto writeAs = [&](bool shared) {
        return [&p, shared] {
            VecSet other(p);
            other.pairs = {{"k", "fromB"}};
            ZUFileIO io;
            io.SetSharedWrite(shared);
            io.SetRetry(2, 0);
            return std::to_string(io.FileOutValue(&other));
        };
    };
    auto readBack = [&p] {
        VecSet other(p);
        ZUFileIO io;
        io.SetRetry(1, 0);
        int r = io.FileInValue(&other);
        return std::to_string(r) + (other.pairs.empty() ? "" : ":" + other.pairs[0].second);
    };
    EXPECT_EQ("0:fromA", inChild(readBack));
    EXPECT_EQ("-17", inChild(writeAs(true)));   // a second shared writer
    EXPECT_EQ("-17", inChild(writeAs(false)));  // an exclusive writer
    EXPECT_EQ("k=fromA\r\n", kvtest::read_file(p));
    EXPECT_FALSE(kvtest::exists(p + ".bk"));

    // Once the holder lets go, the next writer gets the file.
    holder.Unlock();
    EXPECT_EQ("0", inChild(writeAs(true)));
    EXPECT_EQ("k=fromB\r\n", kvtest::read_file(p));
}

// The new content reaches the disk under the ".bk" name, before the rename;
// a new file's directory follows the rename.
TEST_F(ZUFileIOTest, WriteReachesTheDiskBeforeTheRename) {
    std::string p = File("settings");
    std::string dirPath = std::filesystem::canonical(p.substr(0, p.rfind('/'))).string();
    VecSet set(p);
    set.pairs = {{"a", "1"}};
    ZUFileIO io;
    Synced().clear();
    ASSERT_EQ(0, io.FileOutValue(&set));
    EXPECT_EQ(Synced(), (std::vector<std::string>{dirPath + "/settings.bk", dirPath}));
    Synced().clear();
    set.pairs = {{"a", "2"}};
    ASSERT_EQ(0, io.FileOutValue(&set));
    EXPECT_EQ(Synced(), (std::vector<std::string>{dirPath + "/settings.bk"}));
    EXPECT_EQ("a=2\r\n", kvtest::read_file(p));
}

// A remove that fails leaves the caller's lock held; the object's own lock
// goes.
TEST_F(ZUFileIOTest, FailedRemoveKeepsTheCallersLock) {
    std::string p = File("busy");
    ASSERT_EQ(0, mkdir(p.c_str(), 0700));   // a directory with an entry cannot go
    kvtest::write_file(p + "/x", "");
    VecSet set(p);
    ZUFileIO io;
    ASSERT_EQ(0, io.LockWrite(&set));
    EXPECT_EQ(-13, io.RemoveFile(&set));
    EXPECT_TRUE(io.IsLocked());
    EXPECT_FALSE(CanLock(p + ".lk", LOCK_EX));
    io.Unlock();
    EXPECT_EQ(-13, io.RemoveFile(&set));
    EXPECT_FALSE(io.IsLocked());
    EXPECT_TRUE(CanLock(p + ".lk", LOCK_EX));
}

// A value whose first line has a TAB before a ';' would read back cut at
// the ';': the writer refuses it and the file keeps its content; a text
// from elsewhere is made holdable without losing its tail.
TEST_F(ZUFileIOTest, ValueTheReaderWouldCutIsRefused) {
    const struct {
        const char* value;
        bool readsBack;
        const char* holdable;
    } cases[] = {
        {"a;b", true, "a;b"},
        {"a ;b\tc", true, "a ;b\tc"},
        {"a\tb", true, "a\tb"},
        {"a\tb;c", false, "a b;c"},
        {"x\t\ty ; z\tw", false, "x  y ; z w"},
        {"a\tb\n;c\td;e", true, "a\tb\n;c\td;e"},   // later lines are never cut
        {"a\tb;c\nx\ty;z", false, "a b;c\nx\ty;z"},
    };
    std::string p = File("status");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ZUFileIO::ReadsBack(c.value), c.readsBack);
        EXPECT_EQ(ZUFileIO::HoldableValue(c.value), c.holdable);
        kvtest::write_file(p, "old=1\r\n");
        VecSet set(p);
        set.pairs = {{"status", "-1"}, {"msg", c.value}};
        ZUFileIO io;
        EXPECT_EQ(io.FileOutValue(&set), c.readsBack ? 0 : -18);
        if (!c.readsBack) {
            EXPECT_EQ("old=1\r\n", kvtest::read_file(p));
            set.pairs[1].second = ZUFileIO::HoldableValue(c.value);
            ASSERT_EQ(0, io.FileOutValue(&set));
        }
        VecSet back(p);
        ASSERT_EQ(0, io.FileInValue(&back));
        EXPECT_EQ(back.pairs, set.pairs);
    }
}

TEST_F(ZUFileIOTest, BackupPath) {
    char out[CMSIO_PATH_MAX + 4];
    EXPECT_EQ(0, ZUFileIO::BackupPath("/d/status", out));
    EXPECT_STREQ("/d/status.bk", out);
    EXPECT_EQ(-2, ZUFileIO::BackupPath(nullptr, out));
}

}  // namespace
