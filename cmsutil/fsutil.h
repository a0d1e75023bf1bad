// File-system helpers: walk, measure, copy, remove and rename files and
// trees, create directories with their parents, and open files with retries
// so that processes sharing the data directories can use files as locks.
//
// Failures come back as -1 (or FS_INVALID_HANDLE) with errno set; the
// functions never print, and the ones that say so write a line into the
// current log (cmsutil/logutil.h).
//
// Locks: an exclusive lock is an open descriptor with flock LOCK_EX, a
// shared lock (and a read open) one with LOCK_SH.  Contention is resolved
// only by retrying: `tries` attempts, `seconds` of sleep between two of them
// and none after the last; when all are used up the lock-retry line goes to
// the lock log (log_retry) and errno is EACCES.
//
// Tree walks never follow a symbolic link inside the tree: a link is an
// entry of its own (removed, copied or counted as the link itself).
#pragma once

#include <cstddef>
#include <cstdint>

// An open file: a descriptor (close-on-exec).
using FS_HANDLE = int;
inline constexpr FS_HANDLE FS_INVALID_HANDLE = -1;

// Longest path the helpers build (bytes, terminating zero included).
inline constexpr size_t FS_PATH_MAX = 512;

// Attribute bits of a directory entry.
inline constexpr unsigned FS_ATTR_RDONLY = 0x01;  // owner may not write
inline constexpr unsigned FS_ATTR_SUBDIR = 0x10;  // a directory
inline constexpr unsigned FS_ATTR_ARCH = 0x20;    // a file (or link)

// Access rights for fs_open_lock_shared (may be combined).
inline constexpr int FS_ACCESS_READ = 0x1;
inline constexpr int FS_ACCESS_WRITE = 0x2;

// One directory entry as collected by fs_copy_tree.
struct fs_dir_entry {
    char name[260];
    unsigned attrib;
    fs_dir_entry* next;
};

// Filter of fs_remove_tree: true removes the entry, false keeps it.
// `isFile` is false for a directory.
using fs_remove_filter = bool (*)(const char* name, bool isFile, unsigned attrib);

// Filter of fs_copy_tree: true copies the entry, false skips it.
using fs_copy_filter = bool (*)(const char* sourceDir, const char* targetDir,
                                const fs_dir_entry* entry);

// Removes a file or a whole directory tree.  A missing path gives 0.  With a
// filter, only the entries it accepts go (a chosen directory goes whole) and
// a directory that keeps entries is no failure.  A symbolic link is removed
// as a link.  0 or -1.
int fs_remove_tree(const char* path, fs_remove_filter filter = nullptr);

// Size of a file in bytes (0 for a directory); when stat fails and the path
// ends in '/', tries once more without it.  -1 on failure.
long long fs_file_size(const char* path);

// Total bytes of the files of a tree (64-bit; directories and links count
// 0).  Names in `skip` (null-terminated list, compared byte for byte) are
// left out at every depth.  A missing path gives 0, a file its size; -1 on
// error.
long long fs_tree_size(const char* path, const char* const* skip = nullptr);

// Copies a tree.  Unless `keepExtra` is set, target entries that the source
// lacks are removed first.  A source that is not a directory is copied as a
// file; a missing source gives 0 and leaves no target.  Empty source
// directories produce no directory at the target.  0 or -1.
int fs_copy_tree(const char* source, const char* target,
                 fs_copy_filter filter = nullptr, bool keepExtra = false);

// Copies one file, creating the target's directories when they are missing.
// A missing source fails (-1, errno ENOENT).  0 or -1.
int fs_copy_file(const char* source, const char* target, bool failIfExists);

// One copy.  1 copied; 0 failed with errno: ENOENT not found (file or
// path), EACCES access denied or sharing violation (also copying a file
// onto itself, and a target that is a symbolic link: never followed),
// EEXIST target exists (with failIfExists), ENOSPC anything else.  A failed
// copy leaves no partial target.
int fs_copy(const char* source, const char* target, bool failIfExists);

// Copies the content of source into the open descriptor out (from its
// current position).  0, or -1 with errno (EISDIR for a directory).
int fs_copy_into(const char* source, int out);

// Rename that replaces the target (a non-empty directory in the way is
// removed as a tree, never "" or "/").  0 or -1.
int fs_rename(const char* oldPath, const char* newPath);

// Moves the entry `from` of the directory fromDir to `to` in toDir, never
// over anything at `to` (-1 with EEXIST then), nor through a link at
// either name.  Where the file system cannot refuse that in the move
// itself, `to` is looked up just before.  0, or -1 with errno.
int fs_rename_new_at(int fromDir, const char* from, int toDir, const char* to);

// Creates the directory part of `path` (everything before its last '/' or
// '\') and its missing parents.  The last component is never created:
// pass a file path, or a directory path with a trailing '/'.  A directory
// that already exists (also one created by another process meanwhile)
// gives 0.  -1 with errno on failure ("" directory part: EINVAL; a
// directory part of FS_PATH_MAX bytes or more: ENAMETOOLONG, never cut).
int fs_make_dirs(const char* path);

// One mkdir; on failure logs "_mkdir[dir] errno=[n]" to the current log.
// 0 or -1.
int fs_mkdir(const char* dir);

// True when the path exists.
bool fs_exists(const char* path);

// Opens an existing file for reading under a shared lock (waits for an
// exclusive holder).  `shareWrite` only changes the lock mode written to the
// retry line (3 instead of 1).  A missing file: errno ENOENT at once.
FS_HANDLE fs_open_read(const char* path, int tries, int seconds, bool shareWrite);

// Opens or creates a file for reading and writing under an exclusive lock.
// A missing directory part is created (fs_make_dirs) and the open tried
// again at once.
FS_HANDLE fs_open_lock(const char* path, int tries, int seconds);

// Opens or creates a file with the given access (FS_ACCESS_*) under a
// shared lock: others may take shared locks and read opens, not exclusive
// locks.  With FS_ACCESS_WRITE the holder is a writer that lets others
// read: a second such open is refused like an exclusive one (EACCES once
// the tries are used up).
FS_HANDLE fs_open_lock_shared(const char* path, int tries, int seconds, int access);

// Creates an empty file that must not exist yet.  0, or -1 with errno ENOENT
// (missing directory), EEXIST (file exists) or the open error; failures log
// "CreateFile[path] errno=[n]".
int fs_create_new(const char* path);

// Reads once (retrying after signals).  Bytes read, or -1.
long long fs_read(FS_HANDLE handle, void* buffer, size_t count);

// Closes a handle (which releases its lock).  An invalid handle is ignored.
// 0 or -1.
int fs_close(FS_HANDLE handle);
