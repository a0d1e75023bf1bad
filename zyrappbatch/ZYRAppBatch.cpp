#include "zyrappbatch/ZYRAppBatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "cmsdb/CMSdbDefs.h"
#include "cmsutil/fsutil.h"
#include "zyrappbatch/ZYRBatchSignals.h"

ZYRAppBatch::ZYRAppBatch() = default;

ZYRAppBatch::~ZYRAppBatch() = default;

int ZYRAppBatch::Run(int argc, char** argv) {
    // Held until the run has claimed its status (the search layer lets them
    // through then); a run that never did takes a signal that came meanwhile
    // only here, with the default action: it touched nothing of another
    // run's.
    batch_signals_hold(true);
    batch_signals_install();
    int r = CMSApp::Run(argc, argv);
    batch_signals_hold(false);
    return r;
}

const char* ZYRAppBatch::GetOption(const char* name) const {
    const char* value = nullptr;
    if (!name || m_options.Find(name, &value) != 1) return nullptr;
    return value;
}

int ZYRAppBatch::ParseOptions(int count, char** args, const char* const* names,
                              const int* required) {
    if (!names) return 0;
    for (int n = 0; names[n]; ++n) {
        const char* name = names[n];
        int found = -1;
        for (int i = 1; i < count && args; ++i) {
            if (args[i] && std::strcmp(args[i], name) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0 || found + 1 >= count || !args[found + 1]) {
            if (required && required[n]) {
                app_trace("[%s][%d] ret=[%d] opt=[%s]", __FILE__, __LINE__, BAT_ERR_PARAM, name);
                return BAT_ERR_PARAM;
            }
            continue;
        }
        if (m_options.AddString(name, args[found + 1]) != 0) {
            app_trace("[%s][%d] errno=[%d]", __FILE__, __LINE__, errno);
            return APPERR_NO_MEMORY;
        }
    }
    return 0;
}

int ZYRAppBatch::GetHomeDir(int argc, char** argv, char* buf, int size) {
    (void)argc;
    (void)argv;
    if (buf && size > 0) buf[0] = '\0';
    const char* home = GetOption("-h");
    if (!home) {
        app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, BAT_ERR_PARAM);
        return BAT_ERR_PARAM;
    }
    size_t n = std::strlen(home);
    // The home directory and the paths built from it must fit the path
    // buffers of the file and log helpers: a longer value is refused, never
    // cut.
    if (!buf || size <= 0 || n + 1 >= (size_t)size || n >= (size_t)BAT_HOME_MAX) {
        m_detail.Format("%s : No such directory.", home);
        app_trace("[%s][%d] ret=[%d] len=[%zu]", __FILE__, __LINE__, BAT_ERR_PARAM, n);
        return BAT_ERR_PARAM;
    }
    std::memcpy(buf, home, n + 1);
    return 0;
}

int ZYRAppBatch::CheckHomeDir() {
    CMSioObjMessage message;
    char path[CMSIO_PATH_MAX];
    path[0] = '\0';
    int r = message.GetPath(path);
    if (r == 0 && fs_exists(path)) return 0;
    int err = errno;
    const char* home = app_get_home_dir();
    m_detail.Format("%s : No such directory.", home ? home : "");
    app_trace("[%s][%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, r, err, path);
    return BAT_ERR_PARAM;
}

int ZYRAppBatch::End(int result) {
    int r = CMSApp::End(result);
    int outcome = result;
    if (result == 0 && r != 0) outcome = r;
    if (outcome != 0) {
        int code = outcome;
        if (m_errorCode != 0)
            code = m_errorCode;
        else if (cmsdb_last_error() != 0)
            code = cmsdb_last_error();
        OutputError(code);
    }
    return r;
}

std::string ZYRAppBatch::ErrorOutputFirstLine(int code, const char** text, const char** entry) {
    *text = "";
    *entry = nullptr;
    if (code != 0) GetMessage(code, text, entry, nullptr);
    const char* title = nullptr;
    if (*entry) {
        switch ((*entry)[0]) {
        case 'C':
        case 'c':
            title = app_get_text("battitlewrn");
            break;
        case 'E':
        case 'P':
            title = app_get_text("battitleerr");
            break;
        default:
            break;
        }
    }
    std::string line = title ? title : "";
    line += *text ? *text : "";
    line += '\n';
    return line;
}

void ZYRAppBatch::OutputError(int code) {
    const char* text = "";
    const char* entry = nullptr;
    std::string first = ErrorOutputFirstLine(code, &text, &entry);
    // Standard output may have no reader (SIGPIPE is ignored): the error
    // report is written whatever printing gives.
    std::printf("%s%s\n", first.c_str(), m_detail.CStr());
    std::fflush(stdout);
    WriteErrorReport(code, text, entry);
}
