// Child processes: start a program, optionally with its standard output and
// standard error redirected to files, and wait for its exit code.
//
// The command line is split into arguments at blanks and TABs, honouring
// double quotes (see plat_split_command_line); no shell is involved.  The
// child runs in a session of its own; without redirection its standard
// input, output and error are /dev/null, so it never writes into the
// caller's output.
#pragma once

#include <sys/types.h>

#include <string>

#include "cmsutil/fsutil.h"

// Size of the command line buffer of proc_run_argv (longest line + 1).
inline constexpr size_t PROC_ARGV_LINE_MAX = 4096;

// Joins the null-terminated argument vector into one command line (each
// argument followed by one blank) and calls proc_run with the other
// arguments.  A line longer than PROC_ARGV_LINE_MAX - 1 bytes is refused:
// -1 with *osError = E2BIG.
int proc_run_argv(const char* const* argv, const char* outFile, int wait,
                  int* exitCode, int* osError, const char* errFile);

// Starts `command`.  Results:
//   0   started (without `wait`), or ended with exit code 0;
//  -1   could not be started (*osError = the error, e.g. ENOENT; E2BIG for a
//       line that is too long; EINVAL for an empty line);
//  -2   ended with a non-zero exit code (*exitCode), or waiting failed
//       (*osError set);
//  -3   an output file could not be created (*osError set).
// Output files are opened only when `wait` is set; null or "" means no
// redirection of that stream.  Standard input of the child is /dev/null.
int proc_run(const char* command, const char* outFile, int wait,
             int* exitCode, int* osError, const char* errFile);

// Creates (or truncates) `name` for writing, mode 0640.  The handle is
// close-on-exec; proc_run hands it to the child explicitly.  An invalid
// handle when the name is null or "" or the file cannot be created.
FS_HANDLE proc_open_output(const char* name);

// Starts `command` as proc_run does (no redirection: the child's standard
// descriptors are /dev/null) and waits at most limitMs milliseconds.
// Results as proc_run with `wait`, and -4 when the time limit was reached:
// the child and its process group were killed (*exitCode 128 + SIGKILL).
// started, when given, is called with the child's process id (the leader
// of its own process group) as soon as it runs, before the wait.
int proc_run_limit(const char* command, unsigned limitMs, int* exitCode, int* osError,
                   void (*started)(pid_t pid) = nullptr);

// One run of a tool under watch (proc_run_watched): what it is given and
// what came of it.
struct proc_watched_run {
    // In.
    unsigned limit_ms = 0;               // time limit of the whole run
    void (*started)(pid_t pid) = nullptr; // as for proc_run_limit
    int (*stop)(void*) = nullptr;        // asked at least once a second; non-zero: stop
    void* stop_data = nullptr;
    size_t output_max = 0;               // output kept (last bytes); 0: /dev/null
    // Out.
    int exit_code = 0;    // 128 + signal when a signal ended it
    int signal = 0;       // the signal that ended it, 0 when it exited
    int os_error = 0;
    std::string output;   // the end of its standard output and error (one
                          // stream, as written), at most output_max bytes
};

// Starts `command` as proc_run_limit does and waits for it, asking
// run.stop meanwhile and keeping the end of what it writes to its standard
// output and error (tools report failures on either).  Results as
// proc_run_limit, and -5 when run.stop asked to stop (the child and its
// process group killed and collected).
int proc_run_watched(const char* command, proc_watched_run& run);
