// Creating and replacing files: one set of rules for every file the program
// makes.  Every descriptor is close-on-exec, and a link standing at a name
// is never followed: in a directory that others can write it could point a
// write anywhere.  All of it is system calls on the caller's buffers, so it
// may run inside a signal handler.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Creates path as a new file open for writing, with mode (less the umask).
// Fails with EEXIST when anything stands at the name, a link too.  The
// descriptor, or -1 (errno).
int plat_create_new(const char* path, mode_t mode);

// As plat_create_new, but whatever stands at the name (a file or a link an
// earlier run left) is removed first, never followed or truncated; a
// directory there is an error.  The descriptor, or -1 (errno).
int plat_create_fresh(const char* path, mode_t mode);

// Opens path for appending (logs, the outbox list), created with mode when
// missing.  Unlike the calls above it follows a link: an operator may point
// a log elsewhere.  The descriptor, or -1 (errno).
int plat_open_append(const char* path, mode_t mode);

// Writes all len bytes of data to fd, resuming after signals; *written
// (when given) grows by what was written.  0, or the errno of the write
// that failed.
int plat_write_all(int fd, const void* data, size_t len, long long* written = nullptr);

// How PlatSideFile::Commit puts the side file in place.
enum plat_commit_kind {
    PLAT_COMMIT_REPLACE = 0,    // renamed over the name, whatever was there
    PLAT_COMMIT_IF_MISSING = 1  // only when nothing has the name (EEXIST)
};

// A file replaced through a side file: the new content is written to the
// side name (made fresh), flushed to the disk, and only then takes the real
// name, so a reader sees the old file or the new one, never a part, and a
// power loss leaves one of them.  A side file not committed is removed when
// the object goes.  Holds only the caller's two paths (they must outlive
// it).
class PlatSideFile {
public:
    PlatSideFile() = default;
    PlatSideFile(const PlatSideFile&) = delete;
    PlatSideFile& operator=(const PlatSideFile&) = delete;
    ~PlatSideFile() { Abandon(); }

    // Makes sidePath fresh (plat_create_fresh) for path.  0, or -1 (errno).
    int Open(const char* path, const char* sidePath, mode_t mode);
    // The side file's descriptor while open (the object closes it).
    int fd() const { return fd_; }
    // Flushes what was written to the disk.  0, or -1 (errno).  Commit
    // flushes again only when Flush was not the last step before it.
    int Flush();
    // Flushes the side file, closes it and puts it in place; the directory
    // is flushed too when the name is new.  0, or -1 (errno) with the side
    // file removed and path as it was.
    int Commit(plat_commit_kind kind = PLAT_COMMIT_REPLACE);
    // Closes and removes the side file (nothing when none is open).
    void Abandon();

private:
    const char* path_ = nullptr;
    const char* side_ = nullptr;
    int fd_ = -1;
    bool flushed_ = false;
};
