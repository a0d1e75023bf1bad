// Child processes: start, redirect, wait.
#include "cmsutil/procutil.h"

#include "platform/plat.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Mode of an output file created for a child.
constexpr mode_t kOutputMode = 0640;

bool has_name(const char* s) { return s && *s; }

// The program and its arguments; -1 (with *osError) for a command line that
// cannot be split or names no program.
int split_command(const char* command, std::vector<std::string>& args, int* osError) {
    if (plat_split_command_line(command, args) < 0) {
        *osError = errno;
        return -1;
    }
    if (args.empty()) {
        *osError = EINVAL;
        return -1;
    }
    return 0;
}

} // namespace

FS_HANDLE proc_open_output(const char* name) {
    if (!has_name(name)) return FS_INVALID_HANDLE;
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOutputMode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? FS_INVALID_HANDLE : fd;
}

int proc_run_argv(const char* const* argv, const char* outFile, int wait,
                  int* exitCode, int* osError, const char* errFile) {
    std::string line;
    for (const char* const* a = argv; a && *a; ++a) {
        line.append(*a);
        line.push_back(' ');
        if (line.size() > PROC_ARGV_LINE_MAX - 1) {
            if (exitCode) *exitCode = 0;
            if (osError) *osError = E2BIG;
            errno = E2BIG;
            return -1;
        }
    }
    return proc_run(line.c_str(), outFile, wait, exitCode, osError, errFile);
}

int proc_run(const char* command, const char* outFile, int wait,
             int* exitCode, int* osError, const char* errFile) {
    int dummyExit = 0, dummyOs = 0;
    if (!exitCode) exitCode = &dummyExit;
    if (!osError) osError = &dummyOs;
    *exitCode = 0;
    *osError = 0;

    std::vector<std::string> args;
    if (split_command(command, args, osError) != 0) return -1;

    plat_child_io io;
    if (wait) {
        if (has_name(outFile)) {
            io.out_fd = proc_open_output(outFile);
            if (io.out_fd == FS_INVALID_HANDLE) {
                *osError = errno;
                return -3;
            }
        }
        if (has_name(errFile)) {
            io.err_fd = proc_open_output(errFile);
            if (io.err_fd == FS_INVALID_HANDLE) {
                *osError = errno;
                plat_close(io.out_fd);
                return -3;
            }
        }
    }

    pid_t pid = 0;
    int startErr = 0;
    int r = plat_spawn(args, io, !wait, &pid, &startErr);
    if (r != 0) {
        plat_close(io.out_fd);
        plat_close(io.err_fd);
        *osError = startErr;
        return -1;
    }
    if (!wait) return 0;

    int code = 0, waitErr = 0;
    r = plat_wait(pid, &code, &waitErr);
    plat_close(io.out_fd);
    plat_close(io.err_fd);
    if (r != 0) {
        *osError = waitErr;
        return -2;
    }
    *exitCode = code;
    return code == 0 ? 0 : -2;
}

int proc_run_limit(const char* command, unsigned limitMs, int* exitCode, int* osError,
                   void (*started)(pid_t pid)) {
    proc_watched_run run;
    run.limit_ms = limitMs;
    run.started = started;
    int r = proc_run_watched(command, run);
    if (exitCode) *exitCode = run.exit_code;
    if (osError) *osError = run.os_error;
    return r;
}

int proc_run_watched(const char* command, proc_watched_run& run) {
    run.exit_code = 0;
    run.signal = 0;
    run.os_error = 0;
    run.output.clear();

    std::vector<std::string> args;
    if (split_command(command, args, &run.os_error) != 0) return -1;
    int outPipe[2] = {-1, -1};
    if (run.output_max > 0) {
        // Only the reading end is non-blocking: the child writes as usual.
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK) != 0) {
            run.os_error = errno;
            plat_close(outPipe[0]);
            plat_close(outPipe[1]);
            return -3;
        }
    }
    plat_child_io io;
    io.out_fd = outPipe[1];
    io.err_fd = outPipe[1];
    pid_t pid = 0;
    int startErr = 0;
    int r = plat_spawn(args, io, false, &pid, &startErr);
    // Only the child writes into the pipe: its end is seen when the child
    // (and whatever inherited the pipe from it) is done.
    plat_close(outPipe[1]);
    if (r != 0) {
        plat_close(outPipe[0]);
        run.os_error = startErr;
        return -1;
    }
    if (run.started) run.started(pid);
    plat_wait_opts o;
    o.limit_ms = run.limit_ms;
    o.stop = run.stop;
    o.stop_data = run.stop_data;
    o.capture_fd = outPipe[0];
    o.captured = &run.output;
    o.capture_max = run.output_max;
    plat_wait_result res;
    r = plat_wait_watched(pid, o, &res);
    plat_close(outPipe[0]);
    if (run.output.size() > run.output_max)
        run.output.erase(0, run.output.size() - run.output_max);
    run.os_error = res.os_error;
    if (r < 0) return -2;
    run.exit_code = res.exit_code;
    run.signal = res.signal;
    if (r == 1) {
        run.os_error = ETIMEDOUT;
        return -4;
    }
    if (r == 2) {
        run.os_error = ECANCELED;
        return -5;
    }
    return res.exit_code == 0 ? 0 : -2;
}
