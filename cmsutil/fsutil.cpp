// File-system helpers: trees, copies, renames, directories, lock opens.
#include "cmsutil/fsutil.h"

#include "cmsutil/logutil.h"
#include "platform/plat.h"
#include "platform/plat_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Directory part of a path: everything before its last '/' or '\'; "" when
// there is none.
std::string dir_part(const char* path) {
    const char* slash = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    if (!slash) return std::string();
    return std::string(path, static_cast<size_t>(slash - path));
}

std::string join(const std::string& dir, const char* name) {
    std::string s = dir;
    s.push_back('/');
    s.append(name);
    return s;
}

bool is_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

unsigned attrib_of(const struct stat& st) {
    unsigned a = S_ISDIR(st.st_mode) ? FS_ATTR_SUBDIR : FS_ATTR_ARCH;
    if (!(st.st_mode & S_IWUSR)) a |= FS_ATTR_RDONLY;
    return a;
}

struct Entry {
    std::string name;
    struct stat st;
};

// Calls take(fd, entry) for each entry but "." and ".." of the directory
// open at `dfd` (the descriptor is taken over and closed; fd is the
// listing's own, for *at calls on the entries).  take gives 0, ENOENT for an
// entry that went away while it was listed (skipped), or the errno that
// ends the listing.  0 or -1 with errno.
template <class Take>
int each_entry(int dfd, Take&& take) {
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        int e = errno;
        ::close(dfd);
        errno = e;
        return -1;
    }
    const int fd = ::dirfd(d);
    int err = 0;
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
        if (is_dot(de->d_name)) continue;
        err = take(fd, *de);
        if (err != 0 && err != ENOENT) break;
        err = 0;
        errno = 0;
    }
    if (!err) err = errno;
    ::closedir(d);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

// Lists the directory open at `dfd` (the descriptor is taken over and
// closed).  Entries are described by lstat, so links are never followed.
// 0 or -1 with errno.
int list_fd(int dfd, std::vector<Entry>& out) {
    return each_entry(dfd, [&](int fd, const dirent& de) {
        Entry e;
        e.name = de.d_name;
        if (::fstatat(fd, de.d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        out.push_back(std::move(e));
        return 0;
    });
}

// An entry to remove: its name, and whether it is a directory.
struct Doomed {
    std::string name;
    bool dir;
};

// As list_fd, for a removal: the kind comes from the directory entry itself
// where the file system gives it, so thousands of entries cost no stat and
// no stat record each.
int list_fd(int dfd, std::vector<Doomed>& out) {
    return each_entry(dfd, [&](int fd, const dirent& de) {
        bool dir = de.d_type == DT_DIR;
        if (de.d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, de.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            dir = S_ISDIR(st.st_mode);
        }
        out.push_back({de.d_name, dir});
        return 0;
    });
}

// Lists the directory open at `dfd` (taken over, as by list_fd) and returns
// a second descriptor of it for the *at calls on its entries; -1 with errno.
template <class Listed>
int list_keep(int dfd, std::vector<Listed>& out) {
    const int keep = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    if (keep < 0) {
        const int e = errno;
        ::close(dfd);
        errno = e;
        return -1;
    }
    if (list_fd(dfd, out) != 0) {
        const int e = errno;
        ::close(keep);
        errno = e;
        return -1;
    }
    return keep;
}

// Opens a directory for listing without following a link at its last
// component (`follow` allows it, for the top of a walk the caller named).
int open_dir(int atfd, const char* path, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::openat(atfd, path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Removes everything inside the directory open at `dfd` (taken over), then
// the directory `name` itself from `parentFd`.  Nothing below is followed
// through a link: entries are unlinked relative to their directory.
int remove_dir_at(int parentFd, const char* name, int dfd) {
    std::vector<Doomed> entries;
    const int keep = list_keep(dfd, entries);
    if (keep < 0) return -1;
    for (const Doomed& e : entries) {
        if (e.dir) {
            int sub = open_dir(keep, e.name.c_str(), false);
            if (sub < 0) {
                if (errno == ENOENT) continue;
                if (errno == ELOOP || errno == ENOTDIR) {
                    // Replaced by something else meanwhile: remove that.
                    if (::unlinkat(keep, e.name.c_str(), 0) == 0 || errno == ENOENT) continue;
                }
                int err = errno;
                ::close(keep);
                errno = err;
                return -1;
            }
            if (remove_dir_at(keep, e.name.c_str(), sub) != 0) {
                int err = errno;
                ::close(keep);
                errno = err;
                return -1;
            }
        } else if (::unlinkat(keep, e.name.c_str(), 0) != 0 && errno != ENOENT) {
            int err = errno;
            ::close(keep);
            errno = err;
            return -1;
        }
    }
    ::close(keep);
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return -1;
    return 0;
}

// Removes a path that is not a directory: success or a missing path is 0.
int remove_file(const char* path) {
    if (::unlink(path) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;
    return -1;
}

long long tree_size(int dfd, const char* const* skip) {
    std::vector<Entry> entries;
    const int keep = list_keep(dfd, entries);
    if (keep < 0) return -1;
    long long total = 0;
    for (const Entry& e : entries) {
        bool skipped = false;
        for (const char* const* s = skip; s && *s; ++s) {
            if (std::strcmp(*s, e.name.c_str()) == 0) {
                skipped = true;
                break;
            }
        }
        if (skipped) continue;
        if (S_ISDIR(e.st.st_mode)) {
            int sub = open_dir(keep, e.name.c_str(), false);
            if (sub < 0) {
                if (errno == ENOENT) continue;
                ::close(keep);
                return -1;
            }
            long long s = tree_size(sub, skip);
            if (s < 0) {
                ::close(keep);
                return -1;
            }
            total += s;
        } else if (S_ISREG(e.st.st_mode)) {
            total += static_cast<long long>(e.st.st_size);
        }
        // Links and special files count 0: nothing is followed.
    }
    ::close(keep);
    return total;
}

// Maps an errno of open/read/write to the four values fs_copy reports.
int copy_errno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ENOENT;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ELOOP:   // a symbolic link at the target
        return EACCES;
    case EEXIST:
        return EEXIST;
    default:
        return ENOSPC;
    }
}

int retry_open(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Copies what is left to read of in to out; 0 or errno.
int copy_bytes(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// The open-with-retries loop shared by the three lock opens.
FS_HANDLE open_with_retries(const char* path, int tries, int seconds, int oflags,
                            plat_lock_kind kind, bool create, int lockMode) {
    if (!path || !*path) {
        errno = ENOENT;
        return FS_INVALID_HANDLE;
    }
    if (tries < 1) tries = 1;
    if (seconds < 0) seconds = 0;
    int lastError = 0;
    bool madeDirs = false;
    for (int attempt = 1; attempt <= tries;) {
        int fd = plat_open_locked(path, oflags, kind);
        if (fd >= 0) return fd;
        int e = errno;
        lastError = e;
        if (e == ENOENT || e == ENOTDIR) {
            if (!create) {
                errno = ENOENT;
                return FS_INVALID_HANDLE;
            }
            if (madeDirs) return FS_INVALID_HANDLE;  // still missing: give up
            if (fs_make_dirs(path) != 0) return FS_INVALID_HANDLE;  // errno of mkdir
            madeDirs = true;
            continue;  // at once, and this try does not count
        }
        if (e == EWOULDBLOCK || e == EACCES || e == EPERM) {
            if (attempt < tries) plat_sleep_ms(static_cast<unsigned>(seconds) * 1000u);
            ++attempt;
            continue;
        }
        errno = e;
        return FS_INVALID_HANDLE;
    }
    log_retry(path, tries, seconds, EACCES, lastError, lockMode);
    errno = EACCES;
    return FS_INVALID_HANDLE;
}

} // namespace

int fs_remove_tree(const char* path, fs_remove_filter filter) {
    if (!path || !*path) {
        errno = ENOENT;
        return 0;
    }
    // Callers often name a directory with a trailing '/'; with it the open
    // would follow a link that the path names.  The link itself is what goes.
    std::string named(path);
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    path = named.c_str();
    int dfd = open_dir(AT_FDCWD, path, false);
    if (dfd < 0) {
        if (errno == ENOENT) return 0;
        if (errno == ENOTDIR || errno == ELOOP) return remove_file(path);  // a file or a link
        return -1;
    }

    // Without a filter nothing but each entry's kind is needed.
    if (!filter) return remove_dir_at(AT_FDCWD, path, dfd);

    std::vector<Entry> entries;
    const int keep = list_keep(dfd, entries);
    if (keep < 0) return -1;
    for (const Entry& e : entries) {
        bool isDir = S_ISDIR(e.st.st_mode);
        if (filter && !filter(e.name.c_str(), !isDir, attrib_of(e.st))) continue;
        int r = 0;
        if (isDir) {
            int sub = open_dir(keep, e.name.c_str(), false);
            if (sub >= 0) {
                r = remove_dir_at(keep, e.name.c_str(), sub);
            } else if (errno == ELOOP || errno == ENOTDIR) {
                r = (::unlinkat(keep, e.name.c_str(), 0) == 0 || errno == ENOENT) ? 0 : -1;
            } else if (errno != ENOENT) {
                r = -1;
            }
        } else if (::unlinkat(keep, e.name.c_str(), 0) != 0 && errno != ENOENT) {
            r = -1;
        }
        if (r != 0) {
            int err = errno;
            ::close(keep);
            errno = err;
            return -1;
        }
    }
    ::close(keep);

    if (::rmdir(path) == 0 || errno == ENOENT) return 0;
    if (filter && (errno == ENOTEMPTY || errno == EEXIST || errno == EACCES)) return 0;
    return -1;
}

long long fs_file_size(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        size_t n = std::strlen(path);
        if (n == 0 || path[n - 1] != '/') return -1;
        std::string trimmed(path, n - 1);
        if (::stat(trimmed.c_str(), &st) != 0) return -1;
    }
    if (S_ISDIR(st.st_mode)) return 0;
    return static_cast<long long>(st.st_size);
}

long long fs_tree_size(const char* path, const char* const* skip) {
    if (!path || !*path) return 0;
    int dfd = open_dir(AT_FDCWD, path, true);
    if (dfd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            long long s = fs_file_size(path);
            if (s >= 0) return s;
            return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
        }
        return -1;
    }
    return tree_size(dfd, skip);
}

int fs_copy(const char* source, const char* target, bool failIfExists) {
    if (!source || !target || !*source || !*target) {
        errno = ENOENT;
        return 0;
    }
    int in = retry_open(source, O_RDONLY, 0);
    if (in < 0) {
        errno = copy_errno(errno);
        return 0;
    }
    struct stat sst;
    int statErr = ::fstat(in, &sst) != 0 ? errno : (S_ISDIR(sst.st_mode) ? EISDIR : 0);
    if (statErr) {
        int e = statErr;
        ::close(in);
        errno = copy_errno(e);
        return 0;
    }
    // A symbolic link at the target is never followed: in a directory that
    // others can write it could point the copy anywhere.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (failIfExists ? O_EXCL : 0);
    int out = retry_open(target, flags, sst.st_mode & 0777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        errno = copy_errno(e);
        return 0;
    }
    struct stat tst;
    if (::fstat(out, &tst) == 0 && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino) {
        // Copying a file onto itself would truncate it.
        ::close(out);
        ::close(in);
        errno = EACCES;
        return 0;
    }
    int err = 0;
    if (::ftruncate(out, 0) != 0) err = errno;
    if (!err) err = copy_bytes(in, out);
    ::close(in);
    if (::close(out) != 0 && !err && errno != EINTR) err = errno;
    if (err) {
        ::unlink(target);  // no partial copy stays behind
        errno = copy_errno(err);
        return 0;
    }
    return 1;
}

int fs_copy_into(const char* source, int out) {
    if (!source || !*source) {
        errno = ENOENT;
        return -1;
    }
    int in = retry_open(source, O_RDONLY, 0);
    if (in < 0) return -1;
    struct stat st;
    int err = ::fstat(in, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (!err) err = copy_bytes(in, out);
    ::close(in);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

int fs_copy_file(const char* source, const char* target, bool failIfExists) {
    if (fs_copy(source, target, failIfExists)) return 0;
    if (errno != ENOENT) return -1;
    struct stat st;
    if (!source || ::stat(source, &st) != 0) {
        // A source that is not there is a failed copy.
        return -1;
    }
    if (fs_make_dirs(target) != 0) return -1;
    return fs_copy(source, target, failIfExists) ? 0 : -1;
}

int fs_copy_tree(const char* source, const char* target, fs_copy_filter filter, bool keepExtra) {
    if (!source || !target || !*source || !*target) {
        errno = EINVAL;
        return -1;
    }
    int sfd = open_dir(AT_FDCWD, source, true);
    if (sfd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            struct stat st;
            bool missing = ::lstat(source, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
            if (fs_remove_tree(target) != 0) return -1;
            if (missing) return 0;  // nothing to copy: the target mirrors that
            return fs_copy_file(source, target, false);
        }
        return -1;
    }
    std::vector<Entry> entries;
    if (list_fd(sfd, entries) != 0) return -1;

    if (!keepExtra) {
        int tfd = open_dir(AT_FDCWD, target, true);
        if (tfd >= 0) {
            std::vector<Entry> existing;
            if (list_fd(tfd, existing) != 0) return -1;
            for (const Entry& t : existing) {
                bool inSource = false;
                for (const Entry& s : entries) {
                    if (s.name == t.name) {
                        inSource = true;
                        break;
                    }
                }
                if (inSource) continue;
                int r = fs_remove_tree(join(target, t.name.c_str()).c_str());
                if (r != 0) return r;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return -1;
        }
    }

    std::string src(source), dst(target);
    for (const Entry& e : entries) {
        fs_dir_entry de{};
        std::snprintf(de.name, sizeof de.name, "%s", e.name.c_str());
        de.attrib = attrib_of(e.st);
        de.next = nullptr;
        if (filter && !filter(source, target, &de)) continue;
        std::string s = join(src, e.name.c_str());
        std::string t = join(dst, e.name.c_str());
        if (S_ISDIR(e.st.st_mode)) {
            struct stat tst;
            if (::lstat(t.c_str(), &tst) == 0 && !S_ISDIR(tst.st_mode)) {
                if (::unlink(t.c_str()) != 0 && errno != ENOENT) return -1;
            }
            int r = fs_copy_tree(s.c_str(), t.c_str(), filter, keepExtra);
            if (r != 0) return r;
        } else if (S_ISLNK(e.st.st_mode)) {
            // A link is copied as a link, never followed.
            if (fs_remove_tree(t.c_str()) != 0) return -1;
            std::vector<char> buf(static_cast<size_t>(e.st.st_size > 0 ? e.st.st_size : 255) + 2);
            ssize_t n = ::readlink(s.c_str(), buf.data(), buf.size() - 1);
            if (n < 0) return -1;
            buf[static_cast<size_t>(n)] = '\0';
            if (::symlink(buf.data(), t.c_str()) != 0) {
                if (errno != ENOENT || fs_make_dirs(t.c_str()) != 0 ||
                    ::symlink(buf.data(), t.c_str()) != 0)
                    return -1;
            }
        } else {
            if (fs_remove_tree(t.c_str()) != 0) return -1;
            int r = fs_copy_file(s.c_str(), t.c_str(), false);
            if (r != 0) return r;
        }
    }
    return 0;
}

int fs_rename_new_at(int fromDir, const char* from, int toDir, const char* to) {
    if (!from || !to) {
        errno = EINVAL;
        return -1;
    }
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::renameat(fromDir, from, toDir, to);
}

int fs_rename(const char* oldPath, const char* newPath) {
    if (!oldPath || !newPath) {
        errno = EINVAL;
        return -1;
    }
    if (::rename(oldPath, newPath) == 0) return 0;
    if (errno != EEXIST && errno != EISDIR && errno != ENOTEMPTY) return -1;
    if (::remove(newPath) != 0) {
        log_printf("rename unlink[%s] errno=[%d]\n", newPath, errno);
        if (newPath[0] == '\0' || std::strcmp(newPath, "/") == 0) return -1;
        fs_remove_tree(newPath);
    }
    if (::rename(oldPath, newPath) == 0) return 0;
    int e = errno;
    log_printf("rename[%s->%s] errno=[%d]\n", oldPath, newPath, e);
    errno = e;
    return -1;
}

int fs_mkdir(const char* dir) {
    if (!dir) {
        errno = EINVAL;
        return -1;
    }
    if (::mkdir(dir, 0777) == 0) return 0;
    int e = errno;
    log_printf("_mkdir[%s] errno=[%d]\n", dir, e);
    errno = e;
    return -1;
}

namespace {

bool is_directory(const std::string& dir) {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing parents.  An existing directory is success.
int make_dir_chain(const std::string& dir, int depth) {
    if (dir.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (depth > 256) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int e = errno;
    // An existing directory (also one another process created just now) is
    // no failure and leaves no line.  Every other failed mkdir on the way
    // writes its line, the missing parents' ENOENT included.
    if (e == EEXIST && is_directory(dir)) return 0;
    log_printf("_mkdir[%s] errno=[%d]\n", dir.c_str(), e);
    std::string parent = e == ENOENT ? dir_part(dir.c_str()) : std::string();
    if (parent.empty()) {
        errno = e;  // EEXIST: a file stands in the way
        return -1;
    }
    if (make_dir_chain(parent, depth + 1) != 0) return -1;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    e = errno;
    if (e == EEXIST && is_directory(dir)) return 0;
    log_printf("_mkdir[%s] errno=[%d]\n", dir.c_str(), e);
    errno = e;
    return -1;
}

} // namespace

int fs_make_dirs(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::string dir = dir_part(path);
    if (dir.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (dir.size() > FS_PATH_MAX - 1) {
        // Cutting it would create some other directory.
        errno = ENAMETOOLONG;
        return -1;
    }
    return make_dir_chain(dir, 0);
}

bool fs_exists(const char* path) { return path && ::access(path, F_OK) == 0; }

FS_HANDLE fs_open_read(const char* path, int tries, int seconds, bool shareWrite) {
    return open_with_retries(path, tries, seconds, O_RDONLY, PLAT_LOCK_SHARED, false,
                             shareWrite ? 3 : 1);
}

FS_HANDLE fs_open_lock(const char* path, int tries, int seconds) {
    return open_with_retries(path, tries, seconds, O_RDWR | O_CREAT, PLAT_LOCK_EXCLUSIVE, true, 0);
}

FS_HANDLE fs_open_lock_shared(const char* path, int tries, int seconds, int access) {
    int mode;
    if ((access & FS_ACCESS_READ) && (access & FS_ACCESS_WRITE))
        mode = O_RDWR;
    else if (access & FS_ACCESS_WRITE)
        mode = O_WRONLY;
    else
        mode = O_RDONLY;
    // With write access it is a writer: readers may share it, another
    // writer (shared or not) may not.
    plat_lock_kind kind = (access & FS_ACCESS_WRITE) ? PLAT_LOCK_SHARED_WRITE : PLAT_LOCK_SHARED;
    return open_with_retries(path, tries, seconds, mode | O_CREAT, kind, true, 1);
}

int fs_create_new(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    int fd = plat_create_new(path, 0666);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    int e = errno;
    log_printf("CreateFile[%s] errno=[%d]\n", path, e);
    if (e == ENOENT || e == ENOTDIR)
        errno = ENOENT;
    else
        errno = e;
    return -1;
}

long long fs_read(FS_HANDLE handle, void* buffer, size_t count) {
    if (handle < 0 || (!buffer && count)) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = ::read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long long>(n);
}

int fs_close(FS_HANDLE handle) { return plat_close(handle); }
