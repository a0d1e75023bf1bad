// POSIX implementation of the platform layer.
#include "platform/plat.h"
#include "platform/plat_deadline.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// How often a lock open is redone at once because the file was replaced
// between open and lock before the attempt counts as a sharing violation.
constexpr int kReplacedRetries = 64;

int flock_nb(int fd, int op) {
    int r;
    do {
        r = ::flock(fd, op | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r;
}

// A write lock of the whole file owned by the open file description (so,
// like flock, it belongs to this open and not to the process).  Works
// beside flock locks: the two kinds do not see each other.
int ofd_write_lock_nb(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int r;
    do {
        r = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

int plat_open_locked(const char* path, int oflags, plat_lock_kind kind, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    for (int round = 0; round < kReplacedRetries; ++round) {
        int fd;
        do {
            fd = ::open(path, oflags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return -1;
        if (kind == PLAT_LOCK_NONE) return fd;

        if (flock_nb(fd, kind == PLAT_LOCK_EXCLUSIVE ? LOCK_EX : LOCK_SH) != 0 ||
            (kind == PLAT_LOCK_SHARED_WRITE && ofd_write_lock_nb(fd) != 0)) {
            int e = errno;
            ::close(fd);
            // EWOULDBLOCK is the sharing violation; anything else is passed on.
            errno = (e == EAGAIN || e == EACCES) ? EWOULDBLOCK : e;
            return -1;
        }

        // The lock is only worth something when the path still names the
        // file we locked: a holder may have removed or replaced it while we
        // were waiting for the open.
        struct stat byFd, byPath;
        if (::fstat(fd, &byFd) == 0 && ::stat(path, &byPath) == 0 &&
            byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

int plat_close(int fd) {
    if (fd < 0) return 0;
    return (::close(fd) == 0 || errno == EINTR) ? 0 : -1;
}

uint32_t plat_tick_count() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

namespace {
std::atomic<plat_sleeper> g_sleeper{nullptr};
}

plat_sleeper plat_set_sleeper(plat_sleeper fn) {
    return g_sleeper.exchange(fn);
}

void plat_sleep_ms(unsigned ms) {
    if (plat_sleeper fn = g_sleeper.load()) {
        fn(ms);
        return;
    }
    struct timespec req;
    req.tv_sec = ms / 1000;
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec rem;
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int plat_split_command_line(const char* line, std::vector<std::string>& args) {
    args.clear();
    if (!line) return 0;
    size_t len = std::strlen(line);
    if (len > PLAT_CMDLINE_MAX) {
        errno = E2BIG;
        return -1;
    }
    size_t i = 0;
    while (i < len) {
        while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= len) break;
        std::string arg;
        bool quoted = false;
        while (i < len) {
            char c = line[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                arg.push_back(c);
            }
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return static_cast<int>(args.size());
}

namespace {

// Child side after fork: only async-signal-safe calls from here on.
// parent: the process this child must not outlive (0: none, a detached
// child).
[[noreturn]] void child_exec(char* const* argv, const plat_child_io& io, int errPipe,
                             pid_t parent) {
    if (parent > 0) {
        // Killed as soon as the process that waits for it is gone, also by
        // SIGKILL; the setting survives the exec.  A parent that died before
        // it was set left an orphan that must not start at all.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            int e = errno;
            ssize_t w = ::write(errPipe, &e, sizeof e);
            (void)w;
            ::_exit(127);
        }
        if (::getppid() != parent) ::_exit(127);
    }
    ::setsid();
    int fds[3] = {io.in_fd, io.out_fd, io.err_fd};
    // Move the given descriptors out of the way of 0..2 first, so that one
    // dup2 cannot overwrite a descriptor another one still needs.
    for (int& fd : fds) {
        if (fd >= 0 && fd <= 2) {
            int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) goto fail;
            fd = moved;
        }
    }
    for (int target = 0; target < 3; ++target) {
        int src = fds[target];
        if (src < 0) {
            src = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (src < 0) goto fail;
        }
        if (src == target) {
            // Our own standard descriptor was closed and /dev/null took its
            // number: dup2 would do nothing, so clear close-on-exec here.
            if (::fcntl(src, F_SETFD, 0) < 0) goto fail;
        } else if (::dup2(src, target) < 0) {
            goto fail;  // dup2 clears close-on-exec
        }
    }
    {
        // Default handling of every signal for the new program, set before
        // the signals are let through: a signal that comes before the exec
        // must not run a handler of the caller in this copy of it (an armed
        // handler would act for the caller), and ignored signals stay
        // ignored across exec, so a caller's SIG_IGN must not reach the
        // program.  (The C library's own signals refuse the change.)
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &sa, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    // Descriptors opened by libraries that do not ask for close-on-exec
    // (c-client's IMAP socket) must not reach the child either.
    if (::close_range(3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execvp(argv[0], argv);
fail:
    int e = errno;
    ssize_t w = ::write(errPipe, &e, sizeof e);
    (void)w;
    ::_exit(127);
}

int wait_pid(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

} // namespace

int plat_spawn(const std::vector<std::string>& argv, const plat_child_io& io,
               bool detached, pid_t* pid, int* osError) {
    if (pid) *pid = 0;
    if (osError) *osError = 0;
    if (argv.empty() || argv[0].empty()) {
        if (osError) *osError = EINVAL;
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        int e = errno;
        if (osError) *osError = e;
        return -1;
    }

    const pid_t self = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        if (osError) *osError = e;
        errno = e;
        return -1;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        if (detached) {
            // The grandchild runs the program; the intermediate child exits
            // at once so that nobody has to wait for the program.
            pid_t g = ::fork();
            if (g < 0) {
                int e = errno;
                ssize_t w = ::write(pipefd[1], &e, sizeof e);
                (void)w;
                ::_exit(127);
            }
            if (g > 0) ::_exit(0);
        }
        child_exec(cargv.data(), io, pipefd[1], detached ? 0 : self);
    }

    ::close(pipefd[1]);
    int childErr = 0;
    ssize_t got;
    do {
        got = ::read(pipefd[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(pipefd[0]);

    if (detached) {
        int status = 0;
        wait_pid(child, &status);
    }
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        // exec failed: collect the child and report its error.
        if (!detached) {
            int status = 0;
            wait_pid(child, &status);
        }
        if (osError) *osError = childErr;
        errno = childErr;
        return -1;
    }
    if (pid) *pid = detached ? 0 : child;
    return 0;
}

int plat_wait(pid_t pid, int* exitCode, int* osError) {
    if (exitCode) *exitCode = 0;
    if (osError) *osError = 0;
    int status = 0;
    if (pid <= 0 || wait_pid(pid, &status) != 0) {
        int e = pid <= 0 ? ECHILD : errno;
        if (osError) *osError = e;
        errno = e;
        return -1;
    }
    int code;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        code = 128 + WTERMSIG(status);
    } else {
        code = 255;
    }
    if (exitCode) *exitCode = code;
    return 0;
}

namespace {

// Exit code of a wait status, as plat_wait reports it.
int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

// True when the child has ended (it is not collected).
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Reads what fd (non-blocking) has now into the capture, which keeps the
// last capture_max bytes.  At most `budget` bytes are read, so a writer that
// never stops cannot keep the caller here.  True at the end of the data.
bool capture_output(int fd, const plat_wait_opts& o, size_t budget) {
    if (fd < 0) return true;
    char buf[4096];
    while (budget > 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        budget = budget > static_cast<size_t>(n) ? budget - static_cast<size_t>(n) : 0;
        if (!o.captured || o.capture_max == 0) continue;
        o.captured->append(buf, static_cast<size_t>(n));
        if (o.captured->size() > 2 * o.capture_max)
            o.captured->erase(0, o.captured->size() - o.capture_max);
    }
    return false;
}

// Waits until the child ends (true), the time limit passes or the stop hook
// asks to stop (false, *stopped set for the latter), reading the capture
// meanwhile.  The child is not collected.  A process descriptor is polled
// where the kernel has one; otherwise the child is looked at in short steps.
bool wait_ended(pid_t pid, const plat_wait_opts& o, bool* stopped) {
    *stopped = false;
    int pfd = -1;
#ifdef SYS_pidfd_open
    pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) ::fcntl(pfd, F_SETFD, FD_CLOEXEC);
#endif
    const PlatDeadline limit = PlatDeadline::Exchange(o.limit_ms);
    PlatDeadline nextStop = PlatDeadline::PerStep(o.stop_every_ms > 0 ? o.stop_every_ms : 1000);
    unsigned step = 1;
    bool ended = false;
    int cap = o.capture_fd;
    for (;;) {
        if (pfd < 0 ? has_ended(pid) : false) {
            ended = true;
            break;
        }
        if (limit.Passed()) break;
        if (o.stop && nextStop.Passed()) {
            nextStop.Restart();
            if (o.stop(o.stop_data) != 0) {
                *stopped = true;
                break;
            }
        }
        unsigned left = static_cast<unsigned>(limit.PollTimeout());
        if (o.stop && static_cast<unsigned>(nextStop.PollTimeout()) < left)
            left = static_cast<unsigned>(nextStop.PollTimeout());
        if (pfd < 0 && step < left) left = step;
        pollfd p[2];
        nfds_t n = 0;
        if (pfd >= 0) p[n++] = pollfd{pfd, POLLIN, 0};
        if (cap >= 0) p[n++] = pollfd{cap, POLLIN, 0};
        int r = n > 0 ? ::poll(p, n, static_cast<int>(left)) : 0;
        if (n == 0) plat_sleep_ms(left);
        if (r < 0 && errno != EINTR) {
            // Nothing to poll on any more: look at the child in steps.
            if (pfd >= 0) ::close(pfd);
            pfd = -1;
        }
        if (pfd < 0 && step < 20) step *= 2;
        if (capture_output(cap, o, 1u << 20)) cap = -1;
        if (pfd >= 0 && r > 0 && (p[0].revents & POLLIN)) {
            ended = true;
            break;
        }
    }
    if (pfd >= 0) ::close(pfd);
    return ended;
}

} // namespace

int plat_wait_watched(pid_t pid, const plat_wait_opts& o, plat_wait_result* res) {
    plat_wait_result dummy;
    if (!res) res = &dummy;
    *res = plat_wait_result{};
    if (pid <= 0) {
        res->os_error = ECHILD;
        errno = ECHILD;
        return -1;
    }
    bool stopped = false;
    bool ended = wait_ended(pid, o, &stopped);
    // The child leads its own session and process group: whatever it
    // started goes with it, also what it left running when it ended by
    // itself.  It is not collected yet, so the group's id is still its own.
    ::kill(-pid, SIGKILL);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    if (wait_pid(pid, &status) != 0) {
        res->os_error = errno;
        return -1;
    }
    // What the child wrote last is still in the pipe.
    capture_output(o.capture_fd, o, 1u << 20);
    res->exit_code = status_code(status);
    res->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (ended) return 0;
    return stopped ? 2 : 1;
}

int plat_wait_limit(pid_t pid, unsigned limitMs, int* exitCode, int* osError) {
    plat_wait_opts o;
    o.limit_ms = limitMs;
    plat_wait_result res;
    int r = plat_wait_watched(pid, o, &res);
    if (exitCode) *exitCode = res.exit_code;
    if (osError) *osError = res.os_error;
    if (r < 0) errno = res.os_error;
    return r;
}
