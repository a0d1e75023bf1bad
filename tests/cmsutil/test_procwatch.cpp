// A tool run under watch: stopped on request with its process group, the
// end of its output kept within a bound, the signal that ended it told
// apart from an exit status, and no tool left when the program that waits
// for it is killed outright.
#include "cmsutil/procutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/testsupport.h"

namespace {

class ProcWatch : public ::testing::Test {
protected:
    kvtest::TempDir dir;

    pid_t WaitForPid(const std::string& file) {
        for (int i = 0; i < 2000 && !kvtest::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::atoi(kvtest::read_file(file).c_str());
    }
};

int g_asked = 0;
int StopOnThirdQuestion(void*) { return ++g_asked >= 3 ? 1 : 0; }

TEST_F(ProcWatch, StopKillsTheToolWithItsGroup) {
    std::string pidFile = dir.file("grandchild");
    std::string command = "sh -c \"sleep 60 & echo $! > " + pidFile + "; wait\"";
    proc_watched_run run;
    run.limit_ms = 60000;
    run.stop = StopOnThirdQuestion;
    g_asked = 0;
    EXPECT_EQ(-5, proc_run_watched(command.c_str(), run));
    EXPECT_EQ(3, g_asked);
    EXPECT_EQ(SIGKILL, run.signal);
    pid_t grandchild = WaitForPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(kvtest::process_gone(grandchild, 2000));
}

TEST_F(ProcWatch, OutputEndKeptWithinItsBoundAndHowTheToolEnded) {
    struct Case {
        const char* what;
        std::string command;
        int result, exitCode, signal;
        std::string outputEnd;
    } cases[] = {
        {"exit status after much output",
         "sh -c \"i=0; while [ $i -lt 3000 ]; do echo line $i; i=$((i+1)); done; "
         "echo disk full >&2; exit 4\"",
         -2, 4, 0, "line 2999\ndisk full\n"},
        {"a signal", "sh -c \"echo going; kill -TERM $$\"", -2, 128 + SIGTERM, SIGTERM, "going\n"},
        {"success", "sh -c \"echo fine\"", 0, 0, 0, "fine\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        proc_watched_run run;
        run.limit_ms = 30000;
        run.output_max = 100;
        EXPECT_EQ(c.result, proc_run_watched(c.command.c_str(), run));
        EXPECT_EQ(c.exitCode, run.exit_code);
        EXPECT_EQ(c.signal, run.signal);
        EXPECT_LE(run.output.size(), 100u);
        ASSERT_GE(run.output.size(), c.outputEnd.size()) << run.output;
        EXPECT_EQ(c.outputEnd, run.output.substr(run.output.size() - c.outputEnd.size()));
    }
}

// The program that waits for the tool killed with SIGKILL: the tool goes
// with it.
TEST_F(ProcWatch, ToolDiesWithTheProgramThatWaitsForIt) {
    std::string pidFile = dir.file("tool");
    pid_t waiter = fork();
    if (waiter == 0) {
        std::string command = "sh -c \"echo $$ > " + pidFile + "; exec sleep 60\"";
        proc_watched_run run;
        run.limit_ms = 60000;
        proc_run_watched(command.c_str(), run);
        _exit(0);
    }
    pid_t tool = WaitForPid(pidFile);
    ASSERT_GT(tool, 0);
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    bool gone = kvtest::process_gone(tool, 2000);
    EXPECT_TRUE(gone);
    if (!gone) kill(tool, SIGKILL);
}

}  // namespace
