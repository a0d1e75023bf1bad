#include "platform/plat_sigsafe.h"

#include "platform/plat_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxDepth = 16;

// Directory entries as the kernel hands them out (getdents64); readdir
// would allocate.
struct LinuxDirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Empties the directory dirFd (closing it) and leaves the directory itself.
// 0 or -1.
int empty_dir(int dirFd, int depth) {
    int ret = 0;
    alignas(8) char buf[4096];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dirFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) ret = -1;
            break;
        }
        // Each batch is handled and read again from the start: entries
        // removed meanwhile do not come back, so the offset need not be kept.
        bool removedAny = false;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (is_dot(name)) continue;
            if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) {
                removedAny = true;
                continue;
            }
            if (errno != EISDIR && errno != EPERM) {
                ret = -1;
                continue;
            }
            if (depth >= kMaxDepth) {
                ret = -1;
                continue;
            }
            int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ret = -1;
                continue;
            }
            if (empty_dir(sub, depth + 1) != 0) ret = -1;
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
                removedAny = true;
            else
                ret = -1;
        }
        if (!removedAny) continue;  // read on past entries that stay
        if (::lseek(dirFd, 0, SEEK_SET) < 0) {
            ret = -1;
            break;
        }
        ret = 0;  // a fresh pass decides again
    }
    ::close(dirFd);
    return ret;
}

}  // namespace

int plat_sigsafe_remove_tree(const char* path) {
    if (!path || !*path || ::strlen(path) >= PLAT_SIGSAFE_PATH_MAX) return -1;
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return -1;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    int r = empty_dir(fd, 1);
    if (::rmdir(path) == 0 || errno == ENOENT) return r;
    return -1;
}

void plat_sigsafe_write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

int plat_sigsafe_replace_file(const char* path, const char* tmpPath, const char* data,
                              size_t len) {
    if (!path || !tmpPath) return -1;
    PlatSideFile side;
    bool ok = side.Open(path, tmpPath, 0600) == 0;
    while (ok && len > 0) {
        ssize_t n = ::write(side.fd(), data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    if (ok && side.Commit() == 0) return 0;
    side.Abandon();
    ::unlink(path);
    return -1;
}

size_t plat_sigsafe_decimal(char* out, long v) {
    char digits[24];
    size_t n = 0;
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    size_t len = 0;
    if (v < 0) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    return len;
}
