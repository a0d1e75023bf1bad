// POSIX implementation of the platform layer.
#include "platform/plat.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

void plat_sleep_ms(unsigned ms) {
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
[[noreturn]] void child_exec(char* const* argv, const plat_child_io& io, int errPipe) {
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
        // Default signal handling for the new program.
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across exec: a caller's SIG_IGN of
        // these must not reach the new program.
        ::sigaction(SIGPIPE, &sa, nullptr);
        ::sigaction(SIGXFSZ, &sa, nullptr);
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
        child_exec(cargv.data(), io, pipefd[1]);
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

// Waits up to ms for the child to end, without collecting it.  True when it
// ended.  A process descriptor is polled where the kernel has one; otherwise
// the child is looked at in short steps.
bool wait_ended(pid_t pid, unsigned ms) {
#ifdef SYS_pidfd_open
    int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        ::fcntl(pfd, F_SETFD, FD_CLOEXEC);
        uint32_t start = plat_tick_count();
        int r;
        for (;;) {
            uint32_t spent = plat_tick_count() - start;
            int left = spent >= ms ? 0 : static_cast<int>(ms - spent);
            pollfd p{pfd, POLLIN, 0};
            r = ::poll(&p, 1, left);
            if (r >= 0 || errno != EINTR) break;
        }
        ::close(pfd);
        return r > 0;
    }
#endif
    uint32_t start = plat_tick_count();
    unsigned step = 1;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        uint32_t spent = plat_tick_count() - start;
        if (spent >= ms) return false;
        plat_sleep_ms(step < ms - spent ? step : ms - spent);
        if (step < 20) step *= 2;
    }
}

} // namespace

int plat_wait_limit(pid_t pid, unsigned limitMs, int* exitCode, int* osError) {
    if (exitCode) *exitCode = 0;
    if (osError) *osError = 0;
    if (pid <= 0) {
        if (osError) *osError = ECHILD;
        errno = ECHILD;
        return -1;
    }
    bool ended = wait_ended(pid, limitMs);
    if (!ended) {
        // The child leads its own session and process group: whatever it
        // started goes with it.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    if (wait_pid(pid, &status) != 0) {
        int e = errno;
        if (osError) *osError = e;
        return -1;
    }
    if (exitCode) *exitCode = status_code(status);
    return ended ? 0 : 1;
}
