// Small POSIX layer under the framework: file locks, child processes,
// tick count.  Everything above this module uses these calls instead of
// talking to the operating system for these services directly.
//
// Rules kept here for the whole program:
// - every descriptor opened through this layer is close-on-exec, so a child
//   process never inherits a lock, a log or a database;
// - '/' is the path separator;
// - locks are flock(2) locks on an open descriptor (not fcntl record locks,
//   which a process loses as soon as it closes any descriptor of the file).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Path separator of the platform.
inline constexpr char PLAT_PATH_SEP = '/';

// Value of a descriptor that is not open.
inline constexpr int PLAT_INVALID_FD = -1;

// Longest command line a child process may be started with (bytes, without
// the terminating zero).  A longer line is refused, never cut.
inline constexpr size_t PLAT_CMDLINE_MAX = 32767;

// Kind of lock taken by plat_open_locked.
enum plat_lock_kind {
    PLAT_LOCK_NONE = 0,      // plain open, no lock
    PLAT_LOCK_SHARED = 1,    // flock LOCK_SH: other shared holders allowed
    PLAT_LOCK_EXCLUSIVE = 2, // flock LOCK_EX: nobody else
    // A writer that lets others read: flock LOCK_SH, so shared (reading)
    // holders may come and stay, exclusive holders may not; and an open
    // file description write lock on the whole file (fcntl F_OFD_SETLK), so
    // a second holder of this kind is refused as well.  The descriptor must
    // be open for writing.
    PLAT_LOCK_SHARED_WRITE = 3
};

// Opens `path` with the open(2) flags `oflags` (O_CLOEXEC is always added)
// and `mode` for a created file, then takes a non-blocking flock of `kind`.
// After the lock is held the descriptor is compared (device and inode) with
// what the path names now; when the file was removed or replaced in the
// meantime the descriptor is dropped and the open is done again, so the
// caller never holds a lock on a file that no longer has its name.
//
// Returns the descriptor, or -1 with errno set:
//   EWOULDBLOCK  another open description holds a conflicting lock (the
//                "sharing violation" that callers retry);
//   anything else  the error of open(2) (ENOENT, ENOTDIR, EACCES, ...).
int plat_open_locked(const char* path, int oflags, plat_lock_kind kind,
                     mode_t mode = 0666);

// Closes a descriptor (EINTR is not retried: the descriptor is gone either
// way on Linux).  A negative descriptor is ignored.  0 or -1.
int plat_close(int fd);

// Milliseconds of the monotonic clock, cut to 32 bits (wraps after about
// 49.7 days, like the tick count the product was written against).
uint32_t plat_tick_count();

// Sleeps the given milliseconds, resuming after signals.
void plat_sleep_ms(unsigned ms);

// Replaces plat_sleep_ms by fn (nullptr: the real sleep again) and returns
// what it replaced: lets a test count the sleeps of a retry loop, or act
// during one, instead of timing them.
using plat_sleeper = void (*)(unsigned ms);
plat_sleeper plat_set_sleeper(plat_sleeper fn);

// Splits a command line into arguments.  Blanks and TABs separate arguments
// outside double quotes; a double quote switches quoting on or off and is
// not part of the argument; "" gives an empty argument; all other bytes,
// backslashes included, are taken as they are.  An unclosed quote runs to
// the end of the line.  Returns the number of arguments, or -1 with errno
// E2BIG when the line is longer than PLAT_CMDLINE_MAX.
int plat_split_command_line(const char* line, std::vector<std::string>& args);

// Descriptors a child gets as its standard input, output and error.
// PLAT_INVALID_FD means /dev/null.  The given descriptors are duplicated
// into the child; the caller still owns and closes them.
struct plat_child_io {
    int in_fd = PLAT_INVALID_FD;
    int out_fd = PLAT_INVALID_FD;
    int err_fd = PLAT_INVALID_FD;
};

// Starts argv[0] (looked up in PATH as it is now) with the arguments argv,
// without a shell, in a session of its own, inheriting the environment and
// the current directory.  Nothing but the three standard descriptors is
// passed on.
//
// With `detached` the child is not the caller's: nobody has to wait for it
// and *pid is set to 0.  Otherwise *pid is the child to pass to plat_wait,
// and the child does not outlive the caller: it gets SIGKILL when the
// caller ends, however it ends (kill -9 included), and does not start at
// all when the caller was already gone.  (The kernel ties this to the
// calling thread: start such children from a thread that lives as long as
// the wait.)
// Returns 0, or -1 with *osError (and errno) set to the error of fork or exec
// (for example ENOENT for a program that is not found).
int plat_spawn(const std::vector<std::string>& argv, const plat_child_io& io,
               bool detached, pid_t* pid, int* osError);

// Waits without a time limit for a child started by plat_spawn.  Returns 0
// with *exitCode set to its exit status (128 + signal number when a signal
// ended it), or -1 with *osError set.
int plat_wait(pid_t pid, int* exitCode, int* osError);

// As plat_wait, but for at most limitMs milliseconds.  A child still running
// then is killed with its whole process group (it leads a session of its
// own, see plat_spawn) and collected; one that ended by itself is collected
// after what it left running in its group was killed.  Returns 0 (ended,
// *exitCode set),
// 1 (time limit reached: killed and collected, *exitCode 128 + SIGKILL), or
// -1 with *osError set.
int plat_wait_limit(pid_t pid, unsigned limitMs, int* exitCode, int* osError);

// What plat_wait_watched watches while it waits.
struct plat_wait_opts {
    unsigned limit_ms = 0;               // time limit of the whole wait
    int (*stop)(void*) = nullptr;        // asked every stop_every_ms; non-zero: stop
    void* stop_data = nullptr;
    unsigned stop_every_ms = 1000;
    int capture_fd = PLAT_INVALID_FD;    // non-blocking read end of the child's output
    std::string* captured = nullptr;     // receives the last capture_max bytes of it
    size_t capture_max = 0;
};

struct plat_wait_result {
    int exit_code = 0;  // as plat_wait reports it (128 + signal for a signal)
    int signal = 0;     // the signal that ended the child, 0 when it exited
    int os_error = 0;
};

// As plat_wait_limit, and meanwhile asks o.stop at least every
// o.stop_every_ms and reads the child's output from o.capture_fd (what it
// writes later than its end is not waited for).  Returns 0 (ended), 1 (time
// limit reached) or 2 (stop asked), the child and its process group killed
// and collected in both cases (and in the first what the child left running
// in its group killed), or -1 with res->os_error set.
int plat_wait_watched(pid_t pid, const plat_wait_opts& o, plat_wait_result* res);
