// Log files: one current log that several layers point at in turn, and
// numbered logs registered by id (id 1 is the per-user lock log that
// receives the lock-retry lines).
//
// Every line is opened, appended and closed in one go, so several processes
// can append to the same log and their lines interleave whole.  A log that
// cannot be opened loses the line silently.  Log files are created with
// mode 0640.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest log path plus its terminating zero.
inline constexpr size_t LOG_PATH_MAX = 512;

// Longest formatted text of one log call (longer text is cut).
inline constexpr size_t LOG_TEXT_MAX = 8191;

// Id of the per-user lock log.
inline constexpr uint32_t LOG_ID_LOCK = 1;

// Makes `path` the current log; null or "" switches the current log off.
// When `oldPath` is given, the previous path ("" when none was set) is
// copied into it first, cut to `oldSize` - 1 bytes.
// Returns 0, or -1 when the path has LOG_PATH_MAX bytes or more: the current
// log is then switched off rather than pointed at a cut path.
int log_set_file(const char* path, char* oldPath = nullptr,
                 size_t oldSize = LOG_PATH_MAX);

// Appends "YYYY/MM/DD hh:mm:ss " and the formatted text (at most
// LOG_TEXT_MAX bytes) to the current log.  No line end is added.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Registers `path` under `id`, or replaces the path of a registered id.
// 0; -99 when the path is null or too long (LOG_PATH_MAX bytes or more);
// -10 when out of memory.
int log_add_file(const char* path, uint32_t id);

// Forgets all numbered logs.
void log_free_files();

// As log_printf, into the log registered under `id`; nothing for an id that
// is not registered or whose path is "".
void log_printf_id(uint32_t id, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the lock-retry line to the lock log (id LOG_ID_LOCK):
// "RETRY[tries] SLEEPTIME[seconds] LOCKMODE[mode] ERRNO[err] WINERRNO[os]"
// then a line break, 20 blanks and "FILE[path]".
// Lock mode: 0 exclusive lock, 1 shared lock (or read sharing), 3 read and
// write sharing.
void log_retry(const char* path, int tries, int seconds, int errnoValue,
               int osError, int lockMode);

// printf to standard output.
void log_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
