// The compression step of the attachment batch: the template batch file
// that names the tool, its argument expansion, and the tool's run with the
// home's "tools" directory in front of PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/procutil.h"
#include "cmsutil/strutil.h"
#include "mainparcelrun/KvAppBatEmlAttachDownload.h"
#include "zyrappbatch/ZYRBatchSignals.h"

namespace {

// Longest template line (bytes, line feed included).
constexpr size_t kLineMax = 1023;

bool is_comment(const char* s) {
    if ((s[0] != 'r' && s[0] != 'R') || (s[1] != 'e' && s[1] != 'E') ||
        (s[2] != 'm' && s[2] != 'M'))
        return false;
    char c = s[3];
    // A comment word alone on its line ends with the line end (CR LF in a
    // batch file) or with the text.
    return c == '\t' || c == '\n' || c == ' ' || c == '\r' || c == '\0';
}

// PATH as it was before the tool's run, put back on every way out.
class PathRestore {
public:
    PathRestore() {
        const char* p = std::getenv("PATH");
        m_had = p != nullptr;
        if (p) m_old = p;
    }
    ~PathRestore() { Restore(); }
    const std::string& Old() const { return m_old; }
    int Restore() {
        if (m_restored) return 0;
        m_restored = true;
        return m_had ? ::setenv("PATH", m_old.c_str(), 1) : ::unsetenv("PATH");
    }

private:
    std::string m_old;
    bool m_had = false;
    bool m_restored = false;
};

}  // namespace

int bat_expand_args(char** out, const char* line, const char* const args[10]) {
    if (!out) return APPERR_ARG;
    *out = nullptr;
    if (!line || !args) return APPERR_ARG;
    std::string text;
    try {
        for (const char* p = line; *p; ++p) {
            if (p[0] == '%' && p[1] >= '0' && p[1] <= '9') {
                const char* a = args[p[1] - '0'];
                if (a) text += a;
                ++p;
                continue;
            }
            text += *p;
        }
    } catch (const std::bad_alloc&) {
        return PRUN_ERR_NO_MEMORY;
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buf) return PRUN_ERR_NO_MEMORY;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    return 0;
}

int bat_read_command(const char* path, const char* const args[10], char** out) {
    if (!out) return APPERR_ARG;
    *out = nullptr;
    if (!path || !args) return APPERR_ARG;
    FILE* f = std::fopen(path, "rbe");
    if (!f) {
        app_trace("[%s][%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__,
                  PRUN_ERR_TEMPLATE, errno, path);
        return PRUN_ERR_TEMPLATE;
    }
    char line[kLineMax + 1];
    int ret = 0;
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        if (n == 0 || line[n - 1] != '\n') {
            // Only the last line may lack its line feed.
            int c = std::fgetc(f);
            if (c != EOF) {
                app_trace("[%s][%d] ret=[%d] line too long path=[%s]", __FILE__, __LINE__,
                          PRUN_ERR_TEMPLATE, path);
                ret = PRUN_ERR_TEMPLATE;
                break;
            }
        }
        const char* s = line;
        while (*s == '\t' || *s == ' ' || *s == '@') ++s;
        if (*s == '\0' || *s == '\n') continue;
        if (is_comment(s)) continue;
        if (!std::strstr(s, ".exe")) continue;
        ret = bat_expand_args(out, s, args);
        if (ret != 0) app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, ret);
        break;
    }
    std::fclose(f);
    return ret;
}

unsigned KvAppBatEmlAttachDownload::ZipTimeLimitMs() const {
    unsigned sec = PRUN_ZIP_TIMEOUT_SEC;
    const char* v = app_get_setting("ziptimeout");
    if (v && is_integer_text(v)) {
        long n = std::strtol(v, nullptr, 10);
        if (n > 0 && n <= 24L * 3600) sec = static_cast<unsigned>(n);
    }
    return sec * 1000u;
}

namespace {

// The end of the tool's output kept for its failure message.
constexpr size_t kToolOutputMax = 4096;

// The zip file's own directory for this run, made new inside the zip's
// directory: the tool writes there and nowhere else, and what it leaves is
// moved over the zip only once it succeeded.  Removed with what is in it.
class OwnZipDir {
public:
    explicit OwnZipDir(const std::string& zipPath) {
        size_t slash = zipPath.rfind('/');
        std::string dir = slash == std::string::npos ? "." : zipPath.substr(0, slash);
        std::string tmpl = dir + "/.zip-" + std::to_string(::getpid()) + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) m_dir = buf.data();
        else m_errno = errno;
    }
    ~OwnZipDir() {
        if (!m_dir.empty() && fs_remove_tree(m_dir.c_str()) != 0)
            app_trace("[%s][%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, errno, m_dir.c_str());
    }
    const std::string& Dir() const { return m_dir; }
    int Errno() const { return m_errno; }

private:
    std::string m_dir;
    int m_errno = 0;
};

// The detail of a failed run of the tool: its exit status or signal, or
// its time limit, and a full disk when the tool reported one.
std::string tool_failure_text(int r, const proc_watched_run& run) {
    char text[160];
    if (r == -4) {
        std::snprintf(text, sizeof text, "The compression tool timed out after %u s",
                      run.limit_ms / 1000u);
        return text;
    }
    if (r == -1 || r == -3) {
        std::snprintf(text, sizeof text, "The compression tool could not be started: %s",
                      std::strerror(run.os_error));
        return text;
    }
    if (run.signal != 0)
        std::snprintf(text, sizeof text, "The compression tool was ended by signal %d",
                      run.signal);
    else
        std::snprintf(text, sizeof text, "The compression tool exited with status %d",
                      run.exit_code);
    std::string out = text;
    // A full disk as the tool reports it (the C library's text of ENOSPC).
    static const char kNoSpace[] = "No space left on device";
    if (run.output.find(kNoSpace) != std::string::npos) out += std::string(": ") + kNoSpace;
    return out;
}

}  // namespace

int KvAppBatEmlAttachDownload::MakeZip(CMSString& attachDir, CMSString& zipPath) {
    const char* home = app_get_home_dir();
    if (!home) home = "";
    std::string tmpl = std::string(home) + "kvwmldwlcomp.bat";

    const std::string target = zipPath.CStr();
    OwnZipDir own(target);
    if (own.Dir().empty()) {
        m_detail.Assign(std::strerror(own.Errno()));
        app_trace("[%s][%d] ret=[%d] errno=[%d] zip=[%s]", __FILE__, __LINE__, PRUN_ERR_ZIP,
                  own.Errno(), target.c_str());
        return PRUN_ERR_ZIP;
    }
    size_t slash = target.rfind('/');
    const std::string written =
        own.Dir() + "/" + (slash == std::string::npos ? target : target.substr(slash + 1));

    std::string a1 = "\"" + std::string(attachDir.CStr()) + "\"";
    std::string a2 = "\"" + written + "\"";
    path_to_backslash(a1.data());
    path_to_backslash(a2.data());
    const char* args[10] = {"exe", a1.c_str(), a2.c_str(), "", "", "", "", "", "", ""};

    char* command = nullptr;
    int r = bat_read_command(tmpl.c_str(), args, &command);
    if (r != 0) return r;
    if (!command) {
        m_detail.Assign("The template names no compression tool");
        app_trace("[%s][%d] ret=[%d] no command in [%s]", __FILE__, __LINE__, PRUN_ERR_ZIP,
                  tmpl.c_str());
        return PRUN_ERR_ZIP;
    }
    std::string line = command;
    std::free(command);

    PathRestore path;
    std::string tools = std::string(home) + "tools";
    std::string newPath = path.Old().empty() ? tools : tools + ":" + path.Old();
    if (::setenv("PATH", newPath.c_str(), 1) != 0) {
        m_detail.Assign(std::strerror(errno));
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP, errno);
        return PRUN_ERR_ZIP;
    }
    proc_watched_run run;
    run.limit_ms = ZipTimeLimitMs();
    run.stop = prun_cancel_watch;
    run.output_max = kToolOutputMax;
    // A termination signal kills the tool's process group: the signals wait
    // from before the start until the tool's id is recorded.
    batch_signals_hold(true);
    run.started = [](pid_t pid) {
        batch_signals_set_child(pid);
        batch_signals_hold(false);
    };
    r = proc_run_watched(line.c_str(), run);
    batch_signals_hold(false);
    batch_signals_set_child(0);
    int restored = path.Restore();
    if (r == -5) {
        app_trace("[%s][%d] ret=[%d] cancelled while the tool ran cmd=[%s]", __FILE__, __LINE__,
                  PRUN_ERR_CANCELLED, line.c_str());
        return PRUN_ERR_CANCELLED;
    }
    if (r != 0) {
        m_detail.Assign(tool_failure_text(r, run).c_str());
        app_trace("[%s][%d] ret=[%d] exit=[%d] signal=[%d] errno=[%d] limit=[%u] cmd=[%s] "
                  "output=[%s]",
                  __FILE__, __LINE__, r, run.exit_code, run.signal, run.os_error, run.limit_ms,
                  line.c_str(), run.output.c_str());
        return PRUN_ERR_ZIP;
    }
    if (restored != 0) {
        m_detail.Assign(std::strerror(errno));
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP, errno);
        return PRUN_ERR_ZIP;
    }
    // Only a file the tool wrote in its own directory becomes the zip; a
    // link or anything else at the zip's name is replaced, never written
    // through.
    struct stat st;
    if (::lstat(written.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_detail.Assign("The compression tool wrote no zip file");
        app_trace("[%s][%d] ret=[%d] no zip [%s]", __FILE__, __LINE__, PRUN_ERR_ZIP,
                  written.c_str());
        return PRUN_ERR_ZIP;
    }
    if (!WorkDirIsOurs()) return WorkDirReplaced();
    if (fs_rename(written.c_str(), target.c_str()) != 0) {
        int e = errno;
        m_detail.Assign(std::strerror(e));
        app_trace("[%s][%d] ret=[%d] errno=[%d] zip=[%s]", __FILE__, __LINE__, PRUN_ERR_ZIP, e,
                  target.c_str());
        return PRUN_ERR_ZIP;
    }
    return 0;
}

