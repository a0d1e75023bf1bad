#include "zyrappbatch/ZYRBatchSignals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/plat_signals.h"
#include "platform/plat_sigsafe.h"

namespace {

// Written only while the termination signals are held back, read only by
// the handler: it never sees a half-written buffer.
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_child = 0;
char g_statusPath[PLAT_SIGSAFE_PATH_MAX];
char g_statusTmp[PLAT_SIGSAFE_PATH_MAX];
char g_workDir[PLAT_SIGSAFE_PATH_MAX];
char g_code[16];
char g_output[2048];

// Appends text to buf (size bytes, always terminated); async-signal-safe.
void append(char* buf, size_t size, size_t& len, const char* text) {
    for (; *text && len + 1 < size; ++text) buf[len++] = *text;
    buf[len] = '\0';
}

void append_number(char* buf, size_t size, size_t& len, int n) {
    char digits[24];
    digits[plat_sigsafe_decimal(digits, n)] = '\0';
    append(buf, size, len, digits);
}

void on_terminate(int sig) {
    if (!g_armed) {
        // Nothing of the run to clean up: the default action (back in place
        // since the handler started), once this handler returns and the
        // signal is let through again.
        ::raise(sig);
        return;
    }
    int saved = errno;
    pid_t child = g_child;
    if (child > 0) {
        // Only a child not collected yet: its id (and so its group's) is
        // still ours, never a later process's.
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
        }
    }
    if (g_workDir[0]) plat_sigsafe_remove_tree(g_workDir);

    char detail[48];
    size_t dl = 0;
    append(detail, sizeof detail, dl, "terminated by signal ");
    append_number(detail, sizeof detail, dl, sig);

    char status[128];
    size_t sl = 0;
    append(status, sizeof status, sl, "status=");
    append(status, sizeof status, sl, g_code);
    append(status, sizeof status, sl, "\r\nmsg=");
    append(status, sizeof status, sl, detail);
    append(status, sizeof status, sl, "\r\n");
    plat_sigsafe_replace_file(g_statusPath, g_statusTmp, status, sl);

    plat_sigsafe_write_all(1, g_output, std::strlen(g_output));
    plat_sigsafe_write_all(1, detail, dl);
    plat_sigsafe_write_all(1, "\n", 1);
    errno = saved;
    ::_exit(0);
}

// Copies text into a buffer of the handler; false when it does not fit.
bool copy_into(char* buf, size_t size, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n >= size) return false;
    if (n) std::memcpy(buf, text, n);
    buf[n] = '\0';
    return true;
}

// Holds the signals back while the handler's buffers change.
class Held {
public:
    Held() {
        sigset_t set = plat_end_signal_set();
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~Held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

}  // namespace

void batch_signals_install() { plat_signals_setup(on_terminate, nullptr); }

int batch_signals_arm(const char* statusPath, const char* tmpPath, int code,
                      const char* outputTitleAndText) {
    Held held;
    g_armed = 0;
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    if (!copy_into(g_statusPath, sizeof g_statusPath, statusPath) ||
        !copy_into(g_statusTmp, sizeof g_statusTmp, tmpPath) ||
        !copy_into(g_code, sizeof g_code, number) ||
        !copy_into(g_output, sizeof g_output, outputTitleAndText) || !g_statusPath[0] ||
        !g_statusTmp[0])
        return -1;
    g_armed = 1;
    return 0;
}

void batch_signals_disarm() {
    Held held;
    g_armed = 0;
    g_child = 0;
    g_workDir[0] = '\0';
}

int batch_signals_set_work_dir(const char* path) {
    Held held;
    if (!copy_into(g_workDir, sizeof g_workDir, path)) {
        g_workDir[0] = '\0';
        return -1;
    }
    return 0;
}

void batch_signals_hold(bool hold) { plat_signals_hold(hold); }

void batch_signals_set_child(pid_t pid) { g_child = pid > 0 ? pid : 0; }
