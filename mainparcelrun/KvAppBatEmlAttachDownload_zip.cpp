// The compression step of the attachment batch: the template batch file
// that names the tool, its argument expansion, and the tool's run with the
// home's "tools" directory in front of PATH.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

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

int KvAppBatEmlAttachDownload::MakeZip(CMSString& attachDir, CMSString& zipPath) {
    const char* home = app_get_home_dir();
    if (!home) home = "";
    std::string tmpl = std::string(home) + "kvwmldwlcomp.bat";

    std::string a1 = "\"" + std::string(attachDir.CStr()) + "\"";
    std::string a2 = "\"" + std::string(zipPath.CStr()) + "\"";
    path_to_backslash(a1.data());
    path_to_backslash(a2.data());
    const char* args[10] = {"exe", a1.c_str(), a2.c_str(), "", "", "", "", "", "", ""};

    char* command = nullptr;
    int r = bat_read_command(tmpl.c_str(), args, &command);
    if (r != 0) return r;
    if (!command) {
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
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP, errno);
        return PRUN_ERR_ZIP;
    }
    unsigned limit = ZipTimeLimitMs();
    int exitCode = 0, osError = 0;
    // A termination signal kills the tool's process group: the signals wait
    // from before the start until the tool's id is recorded.
    batch_signals_hold(true);
    r = proc_run_limit(line.c_str(), limit, &exitCode, &osError, [](pid_t pid) {
        batch_signals_set_child(pid);
        batch_signals_hold(false);
    });
    batch_signals_hold(false);
    batch_signals_set_child(0);
    int restored = path.Restore();
    if (r != 0) {
        app_trace("[%s][%d] ret=[%d] exit=[%d] errno=[%d] limit=[%u] cmd=[%s]", __FILE__,
                  __LINE__, r, exitCode, osError, limit, line.c_str());
        return PRUN_ERR_ZIP;
    }
    if (restored != 0) {
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP, errno);
        return PRUN_ERR_ZIP;
    }
    if (!fs_exists(zipPath.CStr())) {
        app_trace("[%s][%d] ret=[%d] no zip [%s]", __FILE__, __LINE__, PRUN_ERR_ZIP,
                  zipPath.CStr());
        return PRUN_ERR_ZIP;
    }
    return 0;
}
