// A spawned program starts with the default handling of every signal,
// whatever the caller catches, ignores or holds back: no handler of the
// caller can run in the child before the exec, and nothing ignored reaches
// the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/plat.h"
#include "tests/support/testsupport.h"

namespace {

// The hexadecimal mask of a "Sig...:" line of /proc/PID/status.
unsigned long long status_mask(const std::string& status, const char* key) {
    auto at = status.find(key);
    if (at == std::string::npos) return ~0ULL;
    return std::strtoull(status.c_str() + at + std::string(key).size(), nullptr, 16);
}

void on_signal(int) {}

TEST(PlatSpawnSignals, TheChildStartsWithDefaultHandlingOfEverySignal) {
    kvtest::TempDir dir;
    const int ignored[] = {SIGHUP, SIGUSR1, SIGQUIT};
    const int caught[] = {SIGTERM, SIGUSR2};
    struct sigaction saved[NSIG];
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    struct sigaction handler {};
    handler.sa_handler = on_signal;
    for (int s : ignored) sigaction(s, &ign, &saved[s]);
    for (int s : caught) sigaction(s, &handler, &saved[s]);
    sigset_t held, old;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    sigprocmask(SIG_BLOCK, &held, &old);

    std::string out = dir.file("status.txt");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    plat_child_io io;
    io.out_fd = fd;
    pid_t pid = 0;
    int os = -1;
    int r = plat_spawn({"cat", "/proc/self/status"}, io, false, &pid, &os);
    int code = -1;
    if (r == 0) plat_wait(pid, &code, &os);
    close(fd);

    sigprocmask(SIG_SETMASK, &old, nullptr);
    for (int s : ignored) sigaction(s, &saved[s], nullptr);
    for (int s : caught) sigaction(s, &saved[s], nullptr);

    ASSERT_EQ(r, 0) << os;
    EXPECT_EQ(code, 0);
    std::string status = kvtest::read_file(out);
    EXPECT_EQ(status_mask(status, "SigIgn:"), 0ULL) << status;
    EXPECT_EQ(status_mask(status, "SigBlk:"), 0ULL) << status;
}

}  // namespace
