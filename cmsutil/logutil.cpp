// Log files: the current log, numbered logs, the lock-retry line.
#include "cmsutil/logutil.h"

#include "platform/plat_file.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Mode of a log file created by the first line written to it.
constexpr mode_t kLogMode = 0640;

struct NumberedLog {
    uint32_t id;
    char path[LOG_PATH_MAX];
};

// Process globals; the programs are single-threaded.
char g_currentLog[LOG_PATH_MAX];
bool g_currentSet = false;
std::vector<NumberedLog> g_numbered;

bool fits(const char* path) { return std::strlen(path) < LOG_PATH_MAX; }

// Appends the timestamp and the formatted text to `path` in one write, so
// lines of several processes never mix inside a line.
void append_line(const char* path, const char* format, va_list ap) {
    if (!path || !*path) return;

    // "YYYY/MM/DD hh:mm:ss " is 20 bytes for four-digit years; leave room.
    char buf[32 + LOG_TEXT_MAX + 1];
    time_t now = ::time(nullptr);
    struct tm lt;
    if (!::localtime_r(&now, &lt)) std::memset(&lt, 0, sizeof lt);
    int head = std::snprintf(buf, 32, "%02d/%02d/%02d %02d:%02d:%02d ",
                             lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                             lt.tm_hour, lt.tm_min, lt.tm_sec);
    if (head < 0 || head >= 32) return;
    int n = std::vsnprintf(buf + head, LOG_TEXT_MAX + 1, format, ap);
    if (n < 0) return;
    size_t textLen = static_cast<size_t>(n) > LOG_TEXT_MAX ? LOG_TEXT_MAX : static_cast<size_t>(n);
    size_t total = static_cast<size_t>(head) + textLen;

    int fd = plat_open_append(path, kLogMode);
    if (fd < 0) return;
    int savedErrno = errno;
    size_t done = 0;
    while (done < total) {
        ssize_t w = ::write(fd, buf + done, total - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    errno = savedErrno;
}

} // namespace

int log_set_file(const char* path, char* oldPath, size_t oldSize) {
    if (oldPath && oldSize > 0) {
        const char* cur = g_currentSet ? g_currentLog : "";
        std::snprintf(oldPath, oldSize, "%s", cur);
    }
    if (!path || !*path) {
        g_currentSet = false;
        g_currentLog[0] = '\0';
        return 0;
    }
    if (!fits(path)) {
        g_currentSet = false;
        g_currentLog[0] = '\0';
        return -1;
    }
    std::memmove(g_currentLog, path, std::strlen(path) + 1);
    g_currentSet = true;
    return 0;
}

void log_printf(const char* format, ...) {
    if (!g_currentSet || !format) return;
    int savedErrno = errno;
    va_list ap;
    va_start(ap, format);
    append_line(g_currentLog, format, ap);
    va_end(ap);
    errno = savedErrno;
}

int log_add_file(const char* path, uint32_t id) {
    if (!path || !fits(path)) return -99;
    for (NumberedLog& e : g_numbered) {
        if (e.id == id) {
            std::memmove(e.path, path, std::strlen(path) + 1);
            return 0;
        }
    }
    try {
        NumberedLog e{};
        e.id = id;
        std::memcpy(e.path, path, std::strlen(path) + 1);
        g_numbered.push_back(e);
    } catch (const std::bad_alloc&) {
        return -10;
    }
    return 0;
}

void log_free_files() {
    g_numbered.clear();
    g_numbered.shrink_to_fit();
}

void log_printf_id(uint32_t id, const char* format, ...) {
    if (!format) return;
    for (const NumberedLog& e : g_numbered) {
        if (e.id != id) continue;
        if (!e.path[0]) return;
        int savedErrno = errno;
        va_list ap;
        va_start(ap, format);
        append_line(e.path, format, ap);
        va_end(ap);
        errno = savedErrno;
        return;
    }
}

void log_retry(const char* path, int tries, int seconds, int errnoValue,
               int osError, int lockMode) {
    log_printf_id(LOG_ID_LOCK,
                  "RETRY[%d] SLEEPTIME[%d] LOCKMODE[%d] ERRNO[%d] WINERRNO[%d]\n"
                  "                    FILE[%s]\n",
                  tries, seconds, lockMode, errnoValue, osError, path ? path : "");
}

void log_print(const char* format, ...) {
    if (!format) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}
