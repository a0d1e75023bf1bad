#include "platform/plat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Flushes the directory that holds path (a new name lives there).
void sync_directory_of(const char* path) {
    char dir[4096];
    const char* slash = std::strrchr(path, '/');
    size_t n = slash ? static_cast<size_t>(slash - path) : 0;
    if (n >= sizeof dir) return;
    if (!slash) {
        dir[0] = '.';
        n = 1;
    } else if (n == 0) {
        dir[0] = '/';
        n = 1;
    } else {
        std::memcpy(dir, path, n);
    }
    dir[n] = '\0';
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int plat_create_new(const char* path, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    return open_retrying(path, kNewFile, mode);
}

int plat_create_fresh(const char* path, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // Made new; only when something is at the name is it removed first
    // (a link itself, never what it points to).  Another process that puts
    // something there again meanwhile gets it removed again, a few times.
    for (int tries = 0;; ++tries) {
        int fd = open_retrying(path, kNewFile, mode);
        if (fd >= 0 || errno != EEXIST || tries == 8) return fd;
        if (::unlink(path) != 0 && errno != ENOENT) return -1;
    }
}

int plat_open_append(const char* path, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    return open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
}

int plat_write_all(int fd, const void* data, size_t len, long long* written) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t w = ::write(fd, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written) *written += w;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return 0;
}

int PlatSideFile::Open(const char* path, const char* sidePath, mode_t mode) {
    Abandon();
    if (!path || !*path || !sidePath || !*sidePath) {
        errno = EINVAL;
        return -1;
    }
    fd_ = plat_create_fresh(sidePath, mode);
    if (fd_ < 0) return -1;
    flushed_ = false;
    path_ = path;
    side_ = sidePath;
    return 0;
}

int PlatSideFile::Commit(plat_commit_kind kind) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    int err = 0;
    if (!flushed_ && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    struct stat st;
    const bool isNew = ::lstat(path_, &st) != 0;
    if (!err) {
        if (kind == PLAT_COMMIT_REPLACE) {
            if (std::rename(side_, path_) != 0) err = errno;
        } else if (::link(side_, path_) != 0) {
            err = errno;
            if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
                // No hard links on this file system: a rename onto a name
                // that is still missing does the same.
                err = !isNew ? EEXIST : std::rename(side_, path_) != 0 ? errno : 0;
            }
        }
    }
    if (err || kind == PLAT_COMMIT_IF_MISSING) ::unlink(side_);
    if (!err && isNew) sync_directory_of(path_);
    path_ = side_ = nullptr;
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

int PlatSideFile::Flush() {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (::fsync(fd_) != 0) return -1;
    flushed_ = true;
    return 0;
}

void PlatSideFile::Abandon() {
    if (fd_ < 0) return;
    int saved = errno;
    ::close(fd_);
    ::unlink(side_);
    fd_ = -1;
    path_ = side_ = nullptr;
    errno = saved;
}
