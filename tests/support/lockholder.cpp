#include "tests/support/lockholder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kvtest {

bool lock_conflicts(const std::string& path, bool exclusive) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool busy = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
                errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

LockHolder::LockHolder(const std::string& path, bool exclusive, double seconds) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", seconds);
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // -o: the lock stays with flock itself, not with sleep.
        ::execlp("flock", "flock", exclusive ? "-x" : "-s", "-o", path.c_str(),
                 "sleep", secs, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    // A holder of an exclusive lock blocks our shared probe; a holder of a
    // shared lock blocks our exclusive probe.
    for (int i = 0; i < 500; ++i) {
        if (lock_conflicts(path, !exclusive)) {
            ok_ = true;
            return;
        }
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        struct timespec ts{0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

// The sleep under flock inherited the lock: it is free only once the whole
// process group is gone, a moment after flock itself has been reaped.
static void wait_group_gone(pid_t pgid) {
    for (int i = 0; i < 500 && ::kill(-pgid, 0) == 0; ++i) ::usleep(10000);
}

void LockHolder::release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    wait_group_gone(pid_);
    pid_ = -1;
}

void LockHolder::wait() {
    if (pid_ <= 0) return;
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::kill(-pid_, SIGTERM);  // the sleep, should it outlive flock
    wait_group_gone(pid_);
    pid_ = -1;
}

LockHolder::~LockHolder() { release(); }

} // namespace kvtest
