// File operations that may run inside a signal handler: only system calls
// on buffers the caller prepared, no allocation, no locks, no stdio.
#pragma once

#include <cstddef>

// Longest path these helpers walk (bytes, with the terminating zero).
inline constexpr size_t PLAT_SIGSAFE_PATH_MAX = 1024;

// Removes path with everything below it (a file, a symbolic link or a
// directory tree, at most 16 levels deep; links are removed, never
// followed).  0 when nothing is left, -1 otherwise (also when path does not
// fit PLAT_SIGSAFE_PATH_MAX).  A missing path counts as removed.
int plat_sigsafe_remove_tree(const char* path);

// Replaces the file path with the len bytes of data: they are written to
// tmpPath (a PlatSideFile, mode 0600), flushed to the disk and renamed over
// path.  When any step fails tmpPath is removed and so is
// path, so that no earlier content stays behind.  0 (replaced) or -1.
int plat_sigsafe_replace_file(const char* path, const char* tmpPath, const char* data,
                              size_t len);

// Writes the decimal digits of v (with a leading '-' when negative) at out,
// which has room for 21 bytes; no terminating zero.  Returns the count.
size_t plat_sigsafe_decimal(char* out, long v);

// Writes all len bytes to fd, retrying after EINTR; errors are ignored.
void plat_sigsafe_write_all(int fd, const char* data, size_t len);
