#include "cmsutil/procutil.h"

#include "tests/support/lockholder.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

using kvtest::exists;
using kvtest::read_file;
using kvtest::write_file;

class Proc : public ::testing::Test {
protected:
    kvtest::TempDir dir;
};

TEST_F(Proc, RedirectedOutputAndNonZeroExitCode) {
    std::string out = dir.file("out.txt"), err = dir.file("err.txt");
    write_file(out, "old content that must go");
    int code = -1, os = -1;
    int r = proc_run("sh -c \"echo to out; echo to err >&2; exit 3\"", out.c_str(), 1,
                     &code, &os, err.c_str());
    EXPECT_EQ(r, -2);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(os, 0);
    EXPECT_EQ(read_file(out), "to out\n");
    EXPECT_EQ(read_file(err), "to err\n");

    EXPECT_EQ(proc_run("true", out.c_str(), 1, &code, &os, nullptr), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(out), "");
}

TEST_F(Proc, ArgumentsHonourDoubleQuotes) {
    std::string out = dir.file("out.txt");
    int code = -1, os = -1;
    EXPECT_EQ(proc_run("printf [%s] \"a b\"  c \"\" \"/x y/\"", out.c_str(), 1, &code, &os, ""), 0);
    EXPECT_EQ(read_file(out), "[a b][c][][/x y/]");

    // No shell: its special characters are plain bytes.
    EXPECT_EQ(proc_run("printf [%s] $HOME;x >y", out.c_str(), 1, &code, &os, ""), 0);
    EXPECT_EQ(read_file(out), "[$HOME;x][>y]");
}

TEST_F(Proc, CommandThatCannotStart) {
    int code = 9, os = 0;
    EXPECT_EQ(proc_run("/no/such/tool arg", nullptr, 1, &code, &os, nullptr), -1);
    EXPECT_EQ(os, ENOENT);
    EXPECT_EQ(code, 0);

    write_file(dir.file("notexec"), "#!/bin/sh\n");
    EXPECT_EQ(proc_run(dir.file("notexec").c_str(), nullptr, 1, &code, &os, nullptr), -1);
    EXPECT_EQ(os, EACCES);

    EXPECT_EQ(proc_run("   ", nullptr, 1, &code, &os, nullptr), -1);
    EXPECT_EQ(os, EINVAL);
}

TEST_F(Proc, OutputFileThatCannotBeCreated) {
    int code = 0, os = 0;
    std::string good = dir.file("good.txt");
    EXPECT_EQ(proc_run("true", dir.file("no/dir/out").c_str(), 1, &code, &os, nullptr), -3);
    EXPECT_EQ(os, ENOENT);
    os = 0;
    EXPECT_EQ(proc_run("true", good.c_str(), 1, &code, &os, dir.file("no/dir/err").c_str()), -3);
    EXPECT_EQ(os, ENOENT);
    EXPECT_EQ(proc_open_output(nullptr), FS_INVALID_HANDLE);
    EXPECT_EQ(proc_open_output(""), FS_INVALID_HANDLE);
}

TEST_F(Proc, OutputFileModeAndCloseOnExec) {
    mode_t old = umask(0);
    FS_HANDLE h = proc_open_output(dir.file("o").c_str());
    umask(old);
    ASSERT_NE(h, FS_INVALID_HANDLE);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    struct stat st;
    ASSERT_EQ(fstat(h, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    close(h);
}

// Without redirection the child writes nowhere near our standard output.
TEST_F(Proc, UnredirectedChildDoesNotWriteIntoOurOutput) {
    std::string ours = dir.file("ours.txt");
    fflush(stdout);
    int saved = dup(1);
    int fd = open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    int code = 0, os = 0;
    int r = proc_run("sh -c \"echo noise; echo noise >&2\"", nullptr, 1, &code, &os, nullptr);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read_file(ours), "");
}

// A search path changed just before the run applies to the child.
TEST_F(Proc, ChildSeesTheChangedSearchPath) {
    std::string tools = dir.file("tools");
    ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
    std::string tool = tools + "/mkzip";
    write_file(tool, "#!/bin/sh\nprintf '%s' \"$1\" > \"$2\"\nexit 0\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const char* oldPath = getenv("PATH");
    std::string saved = oldPath ? oldPath : "";
    setenv("PATH", (tools + ":" + saved).c_str(), 1);
    std::string out = dir.file("made.zip");
    int code = -1, os = -1;
    int r = proc_run(("mkzip \"payload here\" " + out).c_str(), nullptr, 1, &code, &os, nullptr);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r, 0) << os;
    EXPECT_EQ(read_file(out), "payload here");
}

TEST_F(Proc, WithoutWaitReturnsAtOnce) {
    std::string marker = dir.file("m");
    int code = -1, os = -1;
    // Output files are only used when waiting.
    EXPECT_EQ(proc_run(("sh -c \"sleep 0.2; echo done > " + marker + "\"").c_str(),
                       dir.file("never").c_str(), 0, &code, &os, nullptr), 0);
    EXPECT_FALSE(exists(dir.file("never")));
    for (int i = 0; i < 300 && read_file(marker) != "done\n"; ++i) usleep(10000);
    EXPECT_EQ(read_file(marker), "done\n");
}

TEST_F(Proc, ArgvJoinsWithBlanksAndRefusesOverlongLines) {
    std::string out = dir.file("out.txt");
    const char* argv[] = {"printf", "[%s]", "one", "two", nullptr};
    int code = -1, os = -1;
    EXPECT_EQ(proc_run_argv(argv, out.c_str(), 1, &code, &os, nullptr), 0);
    EXPECT_EQ(read_file(out), "[one][two]");

    // Exactly 4095 bytes fits; one more byte is refused, not cut.
    std::string fill(4095 - std::string("printf [%s] ").size() - 1, 'x');
    const char* fits[] = {"printf", "[%s]", fill.c_str(), nullptr};
    EXPECT_EQ(proc_run_argv(fits, out.c_str(), 1, &code, &os, nullptr), 0);
    EXPECT_EQ(read_file(out), "[" + fill + "]");
    std::string more = fill + "y";
    const char* tooLong[] = {"printf", "[%s]", more.c_str(), nullptr};
    os = 0;
    write_file(out, "untouched");
    EXPECT_EQ(proc_run_argv(tooLong, out.c_str(), 1, &code, &os, nullptr), -1);
    EXPECT_EQ(os, E2BIG);
    EXPECT_EQ(read_file(out), "untouched");

    std::string huge(40000, 'z');
    EXPECT_EQ(proc_run(("printf " + huge).c_str(), nullptr, 1, &code, &os, nullptr), -1);
    EXPECT_EQ(os, E2BIG);
}

// A lock the caller holds is not handed to the child.
TEST_F(Proc, ChildInheritsNoLock) {
    std::string lk = dir.file("status.lk");
    FS_HANDLE h = fs_open_lock(lk.c_str(), 1, 0);
    ASSERT_NE(h, FS_INVALID_HANDLE);
    int code = 0, os = 0;
    EXPECT_EQ(proc_run("sleep 3", nullptr, 0, &code, &os, nullptr), 0);
    fs_close(h);
    EXPECT_FALSE(kvtest::lock_conflicts(lk, true));
}

} // namespace

namespace {

// A child that outlives the time limit is killed together with what it
// started; one that ends in time gives its exit code.
TEST_F(Proc, TimeLimitKillsTheChildAndItsGroup) {
    std::string pidFile = dir.file("grandchild");
    int code = -1, os = -1;
    int r = proc_run_limit(("sh -c \"sleep 30 & echo $! > " + pidFile + "; wait\"").c_str(), 300,
                           &code, &os);
    EXPECT_EQ(r, -4);
    EXPECT_EQ(os, ETIMEDOUT);
    EXPECT_EQ(code, 128 + SIGKILL);
    pid_t grandchild = std::atoi(read_file(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    // Killed with the group (at most a zombie waiting for init).
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::string st = read_file("/proc/" + std::to_string(grandchild) + "/stat");
        gone = st.empty() || st.find(") Z") != std::string::npos;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);

    EXPECT_EQ(proc_run_limit("sh -c \"exit 3\"", 10000, &code, &os), -2);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(proc_run_limit("true", 10000, &code, &os), 0);
    EXPECT_EQ(proc_run_limit("/no/such/tool", 10000, &code, &os), -1);
    EXPECT_EQ(os, ENOENT);
}

}  // namespace
