// A tool run under watch leaves nothing of its own behind: what it started
// in its process group goes with it also when the tool itself ended well
// (the batch that waited for it must not be outlived by a part of it).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cmsutil/procutil.h"
#include "tests/support/testsupport.h"

namespace {

TEST(ProcWatchGroup, WhatTheToolLeftRunningInItsGroupGoesWithIt) {
    kvtest::TempDir dir;
    const std::string pidFile = dir.file("leftover");
    struct Case {
        const char* what;
        const char* end;
        int result;
    } cases[] = {
        {"tool exited 0", "exit 0", 0},
        {"tool failed", "exit 3", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string command = "sh -c \"sleep 60 >/dev/null 2>&1 & echo $! > " + pidFile + "; " +
                              c.end + "\"";
        proc_watched_run run;
        run.limit_ms = 60000;
        run.output_max = 1024;
        EXPECT_EQ(c.result, proc_run_watched(command.c_str(), run));
        pid_t leftover = std::atoi(kvtest::read_file(pidFile).c_str());
        ASSERT_GT(leftover, 0);
        bool gone = kvtest::process_gone(leftover, 2000);
        EXPECT_TRUE(gone);
        if (!gone) kill(leftover, SIGKILL);
    }
}

}  // namespace
