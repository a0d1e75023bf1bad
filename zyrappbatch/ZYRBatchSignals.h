// Signals of a batch run.
//
// The program's signals are set up as every program's (platform/plat_signals.h):
// SIGPIPE and SIGXFSZ are ignored, so a reader gone from standard output or
// a file size limit makes the write fail (EPIPE, EFBIG) and the run end with
// its error code and status; a termination signal that whoever started the
// run ignores stays ignored.
//
// SIGTERM, SIGINT and SIGHUP end the run.  They are held back from the
// first instruction of the program's main until the run holds its status
// lock, has armed the handler and removed the previous run's status; a
// signal that came meanwhile is taken then, by the armed handler.  From then
// on ("armed") the handler, using only system calls on buffers prepared
// beforehand:
//   1. kills the process group of the child the run is waiting for (the
//      compression tool leads a session of its own), when that child has
//      not been collected yet;
//   2. removes the run's work directory;
//   3. replaces the status file with the prepared failure status
//      (the code given when armed, "msg" = "terminated by signal N");
//   4. prints the prepared error output;
//   5. ends the process (_exit(0)); the status lock goes with it.
// The run's own error report file is not written on this path.
//
// Where the signal can land:
// - before the status lock: held back.  A run that gets the lock takes it
//   once armed (below): status -10019 and the previous run's W removed, so
//   no earlier success and zip stay for it.  A run that never gets the lock
//   (another run holds it, or it failed before) takes it with the default
//   action when its run ends, having touched nothing of the other run's;
// - once armed (the lock is held; the old status is removed only after
//   arming): the handler as above, whatever the run is doing (writing an
//   attachment, removing W, writing its own status through the same ".bk"
//   file: the handler's status replaces it);
// - while the tool is being started: held back until its id is recorded;
//   after the tool was collected its id is not used (it may be another
//   process's by then);
// - after disarming: the status is final and the lock about to go: default
//   action.
// A second termination signal waits while the handler runs.
#pragma once

#include <sys/types.h>

// Ignores SIGPIPE and SIGXFSZ and installs the handler of SIGTERM, SIGINT
// and SIGHUP (not armed) for those of them the starter does not ignore.
void batch_signals_install();

// Arms the handler: statusPath is replaced (through tmpPath) on a
// termination signal with "status" = code; outputTitleAndText (the first
// line of the error output, with its line feed) is printed after it, then
// the detail "terminated by signal N" on a line of its own.  Paths longer
// than PLAT_SIGSAFE_PATH_MAX - 1 or an output longer than 2047 bytes: -1
// (not armed).
int batch_signals_arm(const char* statusPath, const char* tmpPath, int code,
                      const char* outputTitleAndText);

// The handler does nothing of the run's any more (default action again).
// Called before the status lock is released.
void batch_signals_disarm();

// The directory removed on a termination signal ("" or null: none).
int batch_signals_set_work_dir(const char* path);

// Holds the termination signals back (true) or lets them through (false):
// around starting a child, until its process id is recorded.
void batch_signals_hold(bool hold);

// The child (leader of its own process group) the run now waits for; 0
// when none.
void batch_signals_set_child(pid_t pid);
