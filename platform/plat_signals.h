// The signal set-up every program of the product shares.
//
// - SIGPIPE and SIGXFSZ are ignored: a reader gone from standard output or
//   a connection, and a file-size limit met while a file is written, make
//   that write fail (EPIPE, EFBIG), and the program ends with its own error
//   code and message instead of silently on the spot.
// - SIGTERM, SIGINT and SIGHUP (an operator, the web server giving up, a
//   closed terminal) go to the program's handler, with all three held back
//   while it runs.  The handler must end the process: it runs once (the
//   default action is back in place when it starts).
// - One rule for a signal that whoever started the program ignores (nohup,
//   a shell's background job, a server that ignores SIGHUP for its
//   children): it stays ignored, and the handler is not installed for it.
//   Ignoring a signal is how a starter says it must not end the program;
//   one that wants to hold signals back for a moment blocks them instead,
//   and a blocked signal is taken by the handler once let through.
#pragma once

#include <signal.h>

#include <cstddef>
#include <iterator>

// The signals that end a program from outside.
inline constexpr int PLAT_END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
inline constexpr size_t PLAT_END_SIGNAL_COUNT = std::size(PLAT_END_SIGNALS);

// What was in place before plat_signals_setup, for plat_signals_restore.
struct plat_signal_state {
    struct sigaction pipe_action;
    struct sigaction file_size_action;
    struct sigaction end_action[PLAT_END_SIGNAL_COUNT];
    bool end_installed[PLAT_END_SIGNAL_COUNT];
};

// Sets up the signals as above with onEnd as the handler of the end
// signals.  *saved (when given) receives what was in place before.
void plat_signals_setup(void (*onEnd)(int), plat_signal_state* saved);

// Puts back what plat_signals_setup found.
void plat_signals_restore(const plat_signal_state& saved);

// The set of the end signals.
sigset_t plat_end_signal_set();

// Blocks (hold) or unblocks the end signals of the calling thread; a signal
// that comes while they are blocked waits and is taken once they are let
// through.
void plat_signals_hold(bool hold);
