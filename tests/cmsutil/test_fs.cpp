#include "cmsutil/fsutil.h"
#include "cmsutil/logutil.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using kvtest::exists;
using kvtest::read_file;
using kvtest::write_file;

class Fs : public ::testing::Test {
protected:
    void SetUp() override {
        log_free_files();
        log_set_file(log.c_str());
    }
    void TearDown() override {
        log_set_file(nullptr);
        log_free_files();
    }
    std::string p(const std::string& name) const { return dir.file(name); }
    void mkdirs(const std::string& rel) {
        std::string path = dir.path();
        size_t start = 0;
        while (start < rel.size()) {
            size_t slash = rel.find('/', start);
            if (slash == std::string::npos) slash = rel.size();
            path += "/" + rel.substr(start, slash - start);
            ::mkdir(path.c_str(), 0777);
            start = slash + 1;
        }
    }
    std::string logText() const { return read_file(log); }

    kvtest::TempDir dir;
    kvtest::TempDir logDir;
    std::string log = logDir.file("cur.log");
};

// ---- fs_remove_tree -------------------------------------------------------

TEST_F(Fs, RemoveTreeMissingFileAndTree) {
    EXPECT_EQ(fs_remove_tree(p("missing").c_str()), 0);
    EXPECT_EQ(fs_remove_tree(p("missing/deeper/x").c_str()), 0);

    write_file(p("f"), "x");
    EXPECT_EQ(fs_remove_tree(p("f").c_str()), 0);
    EXPECT_FALSE(exists(p("f")));

    mkdirs("t/a/b");
    mkdirs("t/empty");
    write_file(p("t/1"), "1");
    write_file(p("t/a/2"), "2");
    write_file(p("t/a/b/3"), "3");
    EXPECT_EQ(fs_remove_tree(p("t").c_str()), 0);
    EXPECT_FALSE(exists(p("t")));
}

bool keep_keepme(const char* name, bool, unsigned) { return std::string(name) != "keepme"; }

TEST_F(Fs, RemoveTreeWithFilterKeepsChosenEntries) {
    mkdirs("t/sub/inner");
    write_file(p("t/keepme"), "k");
    write_file(p("t/other"), "o");
    write_file(p("t/sub/keepme"), "inner keepme goes with its directory");
    EXPECT_EQ(fs_remove_tree(p("t").c_str(), keep_keepme), 0);
    EXPECT_TRUE(exists(p("t/keepme")));
    EXPECT_FALSE(exists(p("t/other")));
    EXPECT_FALSE(exists(p("t/sub")));
}

struct Seen {
    static inline std::vector<std::string> names;
    static inline std::vector<bool> files;
    static inline std::vector<unsigned> attrs;
};
bool record(const char* name, bool isFile, unsigned attrib) {
    Seen::names.push_back(name);
    Seen::files.push_back(isFile);
    Seen::attrs.push_back(attrib);
    return false;
}

TEST_F(Fs, RemoveTreeFilterSeesKindAndAttributes) {
    mkdirs("t/d");
    write_file(p("t/f"), "x");
    Seen::names.clear();
    Seen::files.clear();
    Seen::attrs.clear();
    EXPECT_EQ(fs_remove_tree(p("t").c_str(), record), 0);
    ASSERT_EQ(Seen::names.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        bool isDir = Seen::names[i] == "d";
        EXPECT_EQ(Seen::files[i], !isDir);
        EXPECT_EQ((Seen::attrs[i] & FS_ATTR_SUBDIR) != 0, isDir);
    }
    EXPECT_TRUE(exists(p("t/d")));
}

// A link inside the tree, or the tree itself being a link, never leads the
// removal out of the tree.
TEST_F(Fs, RemoveTreeNeverFollowsSymbolicLinks) {
    mkdirs("outside/deep");
    write_file(p("outside/precious"), "keep");
    write_file(p("outside/deep/precious2"), "keep");
    mkdirs("t/sub");
    ASSERT_EQ(symlink(p("outside").c_str(), p("t/linkdir").c_str()), 0);
    ASSERT_EQ(symlink(p("outside/precious").c_str(), p("t/sub/linkfile").c_str()), 0);
    ASSERT_EQ(symlink(p("outside").c_str(), p("toplink").c_str()), 0);

    EXPECT_EQ(fs_remove_tree(p("toplink").c_str()), 0);
    EXPECT_FALSE(exists(p("toplink")));
    // Named with a trailing '/' (as directories usually are), still the link.
    ASSERT_EQ(symlink(p("outside").c_str(), p("toplink").c_str()), 0);
    EXPECT_EQ(fs_remove_tree((p("toplink") + "//").c_str()), 0);
    struct stat st;
    EXPECT_NE(lstat(p("toplink").c_str(), &st), 0);
    EXPECT_EQ(fs_remove_tree(p("t").c_str()), 0);
    EXPECT_FALSE(exists(p("t")));

    EXPECT_EQ(read_file(p("outside/precious")), "keep");
    EXPECT_EQ(read_file(p("outside/deep/precious2")), "keep");
}

// A move into a directory never replaces what is at the name there, a
// link neither (nor what it points to), and never moves what a link at the
// source name points to.
TEST_F(Fs, RenameNewAtNeverReplaces) {
    mkdirs("from/");
    mkdirs("to/");
    write_file(p("elsewhere"), "keep");
    int from = open(p("from").c_str(), O_RDONLY | O_DIRECTORY);
    int to = open(p("to").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    write_file(p("from/a"), "part a");
    EXPECT_EQ(0, fs_rename_new_at(from, "a", to, "a.bin"));
    EXPECT_EQ("part a", read_file(p("to/a.bin")));
    EXPECT_FALSE(exists(p("from/a")));

    write_file(p("from/b"), "part b");
    ASSERT_EQ(symlink(p("elsewhere").c_str(), p("to/link.bin").c_str()), 0);
    const struct {
        const char* target;
        const char* holds;
    } taken[] = {{"a.bin", "part a"}, {"link.bin", "keep"}};
    for (const auto& t : taken) {
        SCOPED_TRACE(t.target);
        errno = 0;
        EXPECT_EQ(-1, fs_rename_new_at(from, "b", to, t.target));
        EXPECT_EQ(EEXIST, errno);
        EXPECT_EQ(t.holds, read_file(p("to/") + t.target));
        EXPECT_EQ("part b", read_file(p("from/b")));
    }
    // A link at the source name is moved as the link it is.
    ASSERT_EQ(symlink(p("elsewhere").c_str(), p("from/c").c_str()), 0);
    EXPECT_EQ(0, fs_rename_new_at(from, "c", to, "c.bin"));
    struct stat st;
    ASSERT_EQ(0, lstat(p("to/c.bin").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("keep", read_file(p("elsewhere")));
    close(from);
    close(to);
}

// Something the tree removal cannot take away: a file in a directory
// without write permission; root is not held back by that, so for root the
// file is made immutable instead (and made mutable again however the test
// ends).
TEST_F(Fs, RemoveTreeReportsFailure) {
    mkdirs("t/locked");
    write_file(p("t/locked/f"), "x");
    const std::string f = p("t/locked/f");
    struct Unlock {
        std::string dirPath, file;
        bool immutable = false;
        ~Unlock() {
            if (immutable) set_immutable(file, false);
            chmod(dirPath.c_str(), 0755);
        }
        static bool set_immutable(const std::string& path, bool on) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) return false;
            int flags = 0;
            bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            close(fd);
            return ok;
        }
    } unlock{p("t/locked"), f};
    if (geteuid() == 0) {
        unlock.immutable = Unlock::set_immutable(f, true);
        if (!unlock.immutable)
            KV_SKIP("root, and the file system of " << dir.path() << " has no immutable files");
    } else {
        ASSERT_EQ(chmod(p("t/locked").c_str(), 0555), 0);
    }
    EXPECT_EQ(fs_remove_tree(p("t").c_str()), -1);
    EXPECT_TRUE(exists(f));
}

// ---- sizes ----------------------------------------------------------------

TEST_F(Fs, FileSize) {
    write_file(p("f"), "12345");
    EXPECT_EQ(fs_file_size(p("f").c_str()), 5);
    EXPECT_EQ(fs_file_size((p("f") + "/").c_str()), 5);  // trailing '/' tried away
    EXPECT_EQ(fs_file_size(p("missing").c_str()), -1);
    mkdirs("d");
    EXPECT_EQ(fs_file_size(p("d").c_str()), 0);  // a directory counts 0
    EXPECT_EQ(fs_file_size((p("d") + "/").c_str()), 0);
}

TEST_F(Fs, TreeSizeSkipsNamesAtEveryDepthAndCountsDirectoriesZero) {
    EXPECT_EQ(fs_tree_size(p("missing").c_str()), 0);
    write_file(p("single"), "123");
    EXPECT_EQ(fs_tree_size(p("single").c_str()), 3);

    mkdirs("t/a/b");
    mkdirs("t/skipme/x");
    write_file(p("t/one"), "1");
    write_file(p("t/a/two"), "22");
    write_file(p("t/a/b/four"), "4444");
    write_file(p("t/a/skipme"), "not counted at depth either");
    write_file(p("t/skipme/x/big"), std::string(1000, 'x'));
    ASSERT_EQ(symlink(p("t/skipme/x/big").c_str(), p("t/link").c_str()), 0);
    EXPECT_EQ(fs_tree_size(p("t").c_str()), 1 + 2 + 4 + 27 + 1000);
    const char* skip[] = {"skipme", nullptr};
    EXPECT_EQ(fs_tree_size(p("t").c_str(), skip), 7);
}

TEST_F(Fs, TreeSizeIs64Bit) {
    mkdirs("t");
    long long big = 5LL * 1024 * 1024 * 1024 + 3;  // beyond 32 bits
    int fd = open(p("t/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, big), 0);
    close(fd);
    write_file(p("t/small"), "12");
    EXPECT_EQ(fs_file_size(p("t/sparse").c_str()), big);
    EXPECT_EQ(fs_tree_size(p("t").c_str()), big + 2);
}

// ---- copies ---------------------------------------------------------------

TEST_F(Fs, CopyFileOfMissingSourceFailsAndCreatesNothing) {
    errno = 0;
    EXPECT_EQ(fs_copy_file(p("missing").c_str(), p("new/dir/target").c_str(), false), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(exists(p("new")));
}

TEST_F(Fs, CopyFileCreatesTargetDirectories) {
    std::string data("a\0b\r\n\xff", 6);
    write_file(p("src"), data);
    EXPECT_EQ(fs_copy_file(p("src").c_str(), p("x/y/z/dst").c_str(), false), 0);
    EXPECT_EQ(read_file(p("x/y/z/dst")), data);
}

TEST_F(Fs, CopyResultsAndErrnoValues) {
    write_file(p("src"), "new");
    write_file(p("dst"), "old content");
    mkdirs("d");
    // Symbolic links a local user left at the target: never followed.
    write_file(p("elsewhere"), "theirs");
    ASSERT_EQ(symlink(p("elsewhere").c_str(), p("link").c_str()), 0);
    ASSERT_EQ(symlink(p("nothing").c_str(), p("dangling").c_str()), 0);

    struct Case {
        std::string from, to;
        bool failIfExists;
        int result, err;
    } cases[] = {
        {p("src"), p("dst"), true, 0, EEXIST},
        {p("missing"), p("t1"), false, 0, ENOENT},
        {p("src"), p("nodir/t2"), false, 0, ENOENT},
        {p("src"), p("src"), false, 0, EACCES},  // onto itself: refused, not truncated
        {p("d"), p("t3"), false, 0, ENOSPC},     // a directory is no file
        {p("src"), p("link"), false, 0, EACCES},
        {p("src"), p("link"), true, 0, EEXIST},
        {p("src"), p("dangling"), false, 0, EACCES},
        {p("src"), p("dangling"), true, 0, EEXIST},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(fs_copy(c.from.c_str(), c.to.c_str(), c.failIfExists), c.result) << c.from << " " << c.to;
        EXPECT_EQ(errno, c.err) << c.from << " " << c.to;
    }
    EXPECT_EQ(read_file(p("dst")), "old content");
    EXPECT_EQ(read_file(p("src")), "new");
    EXPECT_FALSE(exists(p("t3")));
    EXPECT_EQ(read_file(p("elsewhere")), "theirs");
    EXPECT_FALSE(exists(p("nothing")));

    EXPECT_EQ(fs_copy(p("src").c_str(), p("dst").c_str(), false), 1);
    EXPECT_EQ(read_file(p("dst")), "new");
    EXPECT_EQ(fs_copy_file(p("src").c_str(), p("dst").c_str(), true), -1);
}

bool skip_tmp(const char*, const char*, const fs_dir_entry* e) {
    return std::string(e->name) != "skip.tmp";
}

TEST_F(Fs, CopyTreeMirrorsSourceUnlessKeepExtra) {
    mkdirs("src/a/b");
    mkdirs("src/emptydir");
    write_file(p("src/top"), "top");
    write_file(p("src/a/mid"), std::string("m\0id", 4));
    write_file(p("src/a/b/deep"), "deep");
    write_file(p("src/a/skip.tmp"), "skipped");
    mkdirs("dst/extradir");
    write_file(p("dst/extra"), "extra");
    write_file(p("dst/top"), "old top");
    write_file(p("dst/a"), "a file where a directory comes");

    EXPECT_EQ(fs_copy_tree(p("src").c_str(), p("dst").c_str(), skip_tmp, false), 0);
    EXPECT_EQ(read_file(p("dst/top")), "top");
    EXPECT_EQ(read_file(p("dst/a/mid")), std::string("m\0id", 4));
    EXPECT_EQ(read_file(p("dst/a/b/deep")), "deep");
    EXPECT_FALSE(exists(p("dst/a/skip.tmp")));
    EXPECT_FALSE(exists(p("dst/extra")));
    EXPECT_FALSE(exists(p("dst/extradir")));
    EXPECT_FALSE(exists(p("dst/emptydir")));  // empty directories are not made

    write_file(p("dst/extra"), "extra");
    EXPECT_EQ(fs_copy_tree(p("src").c_str(), p("dst").c_str(), nullptr, true), 0);
    EXPECT_EQ(read_file(p("dst/extra")), "extra");
    EXPECT_EQ(read_file(p("dst/a/skip.tmp")), "skipped");
}

TEST_F(Fs, CopyTreeOfFileOrMissingSource) {
    write_file(p("f"), "file");
    mkdirs("target/sub");
    EXPECT_EQ(fs_copy_tree(p("f").c_str(), p("target").c_str()), 0);
    EXPECT_EQ(read_file(p("target")), "file");

    // A missing source copies as nothing: the target goes.
    EXPECT_EQ(fs_copy_tree(p("missing").c_str(), p("target").c_str()), 0);
    EXPECT_FALSE(exists(p("target")));
}

TEST_F(Fs, CopyTreeCopiesLinksAsLinks) {
    mkdirs("outside");
    write_file(p("outside/f"), "o");
    mkdirs("src");
    ASSERT_EQ(symlink(p("outside").c_str(), p("src/link").c_str()), 0);
    write_file(p("src/f"), "x");
    EXPECT_EQ(fs_copy_tree(p("src").c_str(), p("dst").c_str()), 0);
    struct stat st;
    ASSERT_EQ(lstat(p("dst/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(p("dst/f")), "x");
}

// ---- rename ---------------------------------------------------------------

TEST_F(Fs, RenameReplacesFilesAndDirectoryTrees) {
    write_file(p("a"), "A");
    write_file(p("b"), "B");
    EXPECT_EQ(fs_rename(p("a").c_str(), p("b").c_str()), 0);
    EXPECT_EQ(read_file(p("b")), "A");
    EXPECT_FALSE(exists(p("a")));

    mkdirs("newdir");
    write_file(p("newdir/n"), "n");
    mkdirs("olddir/x");
    write_file(p("olddir/x/y"), "y");
    EXPECT_EQ(fs_rename(p("newdir").c_str(), p("olddir").c_str()), 0);
    EXPECT_EQ(read_file(p("olddir/n")), "n");
    EXPECT_FALSE(exists(p("olddir/x")));
    EXPECT_NE(logText().find("rename unlink["), std::string::npos);

    errno = 0;
    EXPECT_EQ(fs_rename(p("missing").c_str(), p("b").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_file(p("b")), "A");
}

// ---- directories ----------------------------------------------------------

TEST_F(Fs, MakeDirsCreatesChainAndAcceptsExisting) {
    std::string file = p("a/b/c/file.txt");
    EXPECT_EQ(fs_make_dirs(file.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(p("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(exists(file));  // the last component is never created
    // Each mkdir that failed for a missing parent wrote its line.
    std::string e = "] errno=[" + std::to_string(ENOENT) + "]\n";
    std::string text = logText();
    size_t first = text.find('\n') + 1;
    ASSERT_GT(first, 20u) << text;
    EXPECT_EQ(text.substr(20, first - 20), "_mkdir[" + p("a/b/c") + e);
    ASSERT_GT(text.size(), first + 20) << text;
    EXPECT_EQ(text.substr(first + 20), "_mkdir[" + p("a/b") + e);
    ::unlink(log.c_str());

    EXPECT_EQ(fs_make_dirs(file.c_str()), 0);
    EXPECT_EQ(fs_make_dirs((p("a/b/c") + "/").c_str()), 0);
    EXPECT_EQ(logText(), "");  // an existing directory is no failure

    // A file where the directory should be: -1 with the mkdir's EEXIST.
    write_file(p("a/b/c/f"), "x");
    errno = 0;
    EXPECT_EQ(fs_make_dirs(p("a/b/c/f/g").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(logText().substr(20),
              "_mkdir[" + p("a/b/c/f") + "] errno=[" + std::to_string(EEXIST) + "]\n");

    errno = 0;
    EXPECT_EQ(fs_make_dirs("nodirectorypart"), -1);
    EXPECT_EQ(fs_make_dirs(""), -1);

    // An over-long directory part is refused, not cut to another directory.
    std::string longDir = p(std::string(FS_PATH_MAX - dir.path().size(), 'd'));
    errno = 0;
    EXPECT_EQ(fs_make_dirs((longDir + "/f").c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_FALSE(exists(longDir.substr(0, FS_PATH_MAX - 1)));

    write_file(p("plain"), "x");
    EXPECT_EQ(fs_make_dirs(p("plain/sub/f").c_str()), -1);
    EXPECT_NE(logText().find("_mkdir["), std::string::npos);
}

// Several processes creating the same chain at once all succeed.
TEST_F(Fs, MakeDirsRacingProcessesAllSucceed) {
    for (int round = 0; round < 20; ++round) {
        std::string file = p("r" + std::to_string(round) + "/x/y/z/w/f");
        std::vector<pid_t> kids;
        for (int k = 0; k < 6; ++k) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) _exit(fs_make_dirs(file.c_str()) == 0 ? 0 : 1);
            kids.push_back(pid);
        }
        for (pid_t pid : kids) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file;
        }
    }
}

TEST_F(Fs, MkdirLogsFailure) {
    EXPECT_EQ(fs_mkdir(p("d").c_str()), 0);
    errno = 0;
    EXPECT_EQ(fs_mkdir(p("d").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    std::string text = logText();
    EXPECT_NE(text.find("_mkdir[" + p("d") + "] errno=[" + std::to_string(EEXIST) + "]\n"),
              std::string::npos) << text;
}

TEST_F(Fs, CreateNewExistsAndRead) {
    EXPECT_FALSE(fs_exists(p("n").c_str()));
    EXPECT_EQ(fs_create_new(p("n").c_str()), 0);
    EXPECT_TRUE(fs_exists(p("n").c_str()));
    EXPECT_EQ(read_file(p("n")), "");

    errno = 0;
    EXPECT_EQ(fs_create_new(p("n").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(fs_create_new(p("nodir/n").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    std::string text = logText();
    EXPECT_NE(text.find("CreateFile[" + p("n") + "] errno=["), std::string::npos);
    EXPECT_NE(text.find("CreateFile[" + p("nodir/n") + "] errno=["), std::string::npos);

    write_file(p("r"), "hello");
    FS_HANDLE h = fs_open_read(p("r").c_str(), 1, 0, false);
    ASSERT_NE(h, FS_INVALID_HANDLE);
    char buf[16];
    EXPECT_EQ(fs_read(h, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(fs_read(h, buf, sizeof buf), 0);
    EXPECT_EQ(fs_close(h), 0);
    EXPECT_EQ(fs_read(FS_INVALID_HANDLE, buf, sizeof buf), -1);
}

} // namespace
