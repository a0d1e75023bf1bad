// The signal set-up both programs share: what it ignores, which end signals
// get the handler (a signal the starter ignored stays ignored), and that
// restoring puts back what was there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plat_signals.h"

namespace {

void end_with_code(int sig) { _exit(100 + sig); }

sighandler_t current(int sig) {
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

// Runs body in a child and returns its exit code (or 200 + signal).
template <class F>
int in_child(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 200 + WTERMSIG(st);
}

}  // namespace

TEST(PlatSignals, EndSignalsReachTheHandlerUnlessTheStarterIgnoredThem) {
    for (int sig : PLAT_END_SIGNALS) {
        SCOPED_TRACE(sig);
        // Default disposition at the start: the handler takes the signal.
        EXPECT_EQ(100 + sig, in_child([sig] {
                      signal(sig, SIG_DFL);
                      plat_signals_setup(end_with_code, nullptr);
                      raise(sig);
                      _exit(1);
                  }));
        // Ignored by the starter: still ignored, the program goes on.
        EXPECT_EQ(7, in_child([sig] {
                      signal(sig, SIG_IGN);
                      plat_signals_setup(end_with_code, nullptr);
                      raise(sig);
                      _exit(current(sig) == SIG_IGN ? 7 : 1);
                  }));
    }
    // Writes to a gone reader fail instead of ending the process.
    EXPECT_EQ(9, in_child([] {
                  plat_signals_setup(end_with_code, nullptr);
                  int p[2];
                  if (pipe(p) != 0) _exit(1);
                  close(p[0]);
                  _exit(write(p[1], "x", 1) < 0 && errno == EPIPE ? 9 : 1);
              }));
}

TEST(PlatSignals, HeldSignalsWaitAndRestoreGivesBackWhatWasThere) {
    // A signal that comes while held is taken by the handler once let through.
    EXPECT_EQ(100 + SIGTERM, in_child([] {
                  signal(SIGTERM, SIG_DFL);
                  plat_signals_setup(end_with_code, nullptr);
                  plat_signals_hold(true);
                  raise(SIGTERM);
                  usleep(10000);
                  plat_signals_hold(false);
                  _exit(1);
              }));
    EXPECT_EQ(0, in_child([] {
                  signal(SIGPIPE, SIG_DFL);
                  signal(SIGXFSZ, SIG_DFL);
                  signal(SIGTERM, SIG_DFL);
                  signal(SIGHUP, SIG_IGN);
                  plat_signal_state saved;
                  plat_signals_setup(end_with_code, &saved);
                  if (current(SIGTERM) != end_with_code || current(SIGPIPE) != SIG_IGN) _exit(2);
                  plat_signals_restore(saved);
                  if (current(SIGTERM) != SIG_DFL || current(SIGPIPE) != SIG_DFL ||
                      current(SIGXFSZ) != SIG_DFL || current(SIGHUP) != SIG_IGN)
                      _exit(3);
              }));
}
