// CMSAppCgi: home directory, language, the steps of a request and the
// failure answer.
#include "cmsappcgi/CMSAppCgi.h"
#include "cmsappcgi/CMSWn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsappcgi/CMSXmlResult.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbDefs.h"
#include "cmsutil/logutil.h"
#include "platform/plat_signals.h"

namespace {

// Removes the upload files, then lets the signal end the process as it
// would have: the default action is back in place, and the signal raised
// here stays blocked until the handler returns.
void remove_uploads_and_end(int sig) {
    int saved = errno;
    cgi_remove_uploads_now();
    raise(sig);
    errno = saved;
}

}  // namespace

CMSAppCgi::CMSAppCgi() = default;

int CMSAppCgi::Run(int argc, char** argv) {
    // A reader gone or a file-size limit make a write fail and the request
    // end with its error answer, its uploads removed; an end signal removes
    // the uploads and then ends the process as it would have.
    plat_signal_state saved;
    plat_signals_setup(remove_uploads_and_end, &saved);

    int result = CMSApp::Run(argc, argv);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        log_printf("CMSAppCgi::Run the answer could not be written errno=[%d]\r\n", errno);

    // The uploads are not needed after the request; removing them now
    // leaves no moment in which a signal finds them without a handler.
    cgi_free_list(&request);
    plat_signals_restore(saved);
    return result;
}

CMSAppCgi::~CMSAppCgi() {
    // Also removes the request's uploaded files.
    cgi_free_list(&request);
}

int CMSAppCgi::GetHomeDir(int argc, char** argv, char* buf, int size) {
    // The program path made absolute, at most 1024 bytes.
    std::string full = argc > 0 && argv && argv[0] ? argv[0] : "";
    if (!full.empty() && full[0] != '/') {
        char cwd[1024];
        if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
    }
    if (full.size() > 1023) full.resize(1023);
    char name[64];
    name[0] = '\0';
    cgi_split_script_path(1, full.c_str(), buf, size, name, sizeof name);
    return programName.Assign(name);
}

int CMSAppCgi::LoadResources() {
    char** langs = nullptr;
    int n = cgi_get_cookie(&langs, nullptr, "lang");
    if (n > 0) {
        bool accepted = false;
        for (int i = 0; i < n && !accepted; ++i)
            if (langs[i][0] && app_set_lang(langs[i]) == 0) accepted = true;
        cgi_free_params(n, langs, nullptr, nullptr, nullptr);
        if (!accepted) return CGI_APP_ERR_LANG_COOKIE;
    } else {
        CMSString def;
        if (app_get_default_lang(&def) == 0) {
            app_set_lang(def.CStr());
        } else {
            const char* accept = std::getenv("HTTP_ACCEPT_LANGUAGE");
            int r = app_set_lang(accept ? accept : "");
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] lang=[%s]", __FILE__, __LINE__, r,
                          accept ? accept : "");
                return CGI_APP_ERR_ACCEPT_LANG;
            }
        }
    }
    int r = CMSApp::LoadResources();
    if (r != 0) {
        app_set_lang(defaultLang);
        r = CMSApp::LoadResources();
        if (r != 0) app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
    }
    return r;
}

int CMSAppCgi::OpenDb(int argc, char** argv) {
    CMSString userId;
    CMSString password;
    int r = ParseInput(&userId, &password);
    if (r != 0) return r;
    r = CMSApp::OpenDb(argc, argv);
    if (r != 0) return r;
    bool withoutUser = false;
    r = CheckUser(&userId, &password);
    if (r == CGI_APP_ERR_NO_USER) {
        int o = OnNoUser();
        if (o != 1) return o == 0 ? 1 : o;
        withoutUser = true;
    } else if (r != 0) {
        return r;
    }
    r = CMSApp::OpenUserDb(withoutUser ? 1 : 0);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    return CheckSystemCommand();
}

int CMSAppCgi::End(int result) {
    int r = CMSApp::End(result);
    int report = result;
    if (result == 0 && r != 0) report = r;  // the commit failed
    OutputError(report, 0, nullptr, nullptr);
    SetErrorCode(0);
    cmsdb_set_last_error(0);
    return r;
}

int CMSAppCgi::OnNoUser() { return CGI_APP_ERR_NO_USER; }

int CMSAppCgi::CheckSystemCommand() { return 0; }

int CMSAppCgi::OutputError(int code, int download, const char* templ, const char* css) {
    if (code == 0) return 0;
    if (GetErrorCode() != 0) code = GetErrorCode();
    else if (cmsdb_last_error() != 0) code = cmsdb_last_error();

    if (htmlErrors) {
        // The HTML message page; when it fails, the plain answer.
        CMSWnMessage page(this, code, templ, css);
        page.SetDownload(download);
        int ret = page.Run();
        if (ret != 0) {
            log_print("Content-Type: %s\n", "text/plain\n");
            log_print("error [%d]\n", code);
        }
        return ret;
    }

    const char* text = nullptr;
    const char* entry = nullptr;
    GetMessage(code, &text, &entry, nullptr);
    if (!text) text = "";
    // An entry without a kind letter still gives its text.
    CMSString message;
    if (entry && entry[0]) message.Format("%c:%s", entry[0], text);
    else message.Assign(text);
    if (!m_detail.IsEmpty()) {
        message.Append("\n");
        message.Append(m_detail.CStr());
    }
    CMSXmlResult xml;
    xml.WriteAnswer("utf-8", "ng", code, message.CStr());
    std::fflush(stdout);

    if (code < 0) {
        if (userChecked) {
            WriteErrorReport(code, text, entry);
        } else {
            // Anyone can send a request without a session: one log line, no
            // report file.
            const char* addr = std::getenv("REMOTE_ADDR");
            char safe[64];
            std::snprintf(safe, sizeof safe, "%s", addr ? addr : "");
            for (char* p = safe; *p; ++p)
                if (*p == '\r' || *p == '\n') *p = ' ';
            log_printf("request without session user: %d remote=[%s]\r\n", code, safe);
            app_clear_trace();
        }
    }
    return 0;
}

int CMSAppCgi::MakeRedirectUrl(const char* query, const char* target) {
    const char* soft = std::getenv("SERVER_SOFTWARE");
    const char* scriptName = std::getenv("SCRIPT_NAME");
    auto has = [soft](const char* s) { return soft && std::strstr(soft, s); };
    std::string base;
    if (scriptName && ((has("Netscape") && has("Enterprise")) || (has("Oracle") && has("Web")) ||
                       has("iPlanet") || has("Sun ONE Web Server"))) {
        std::string sn(scriptName, strnlen(scriptName, 511));
        size_t slash = sn.rfind('/');
        base = slash == std::string::npos ? std::string() : sn.substr(0, slash + 1);
        if ((has("iPlanet") && has("Enterprise/")) || has("Sun ONE Web Server")) {
            const char* url = std::getenv("SERVER_URL");
            if (url) {
                std::string b = url;
                if (base.empty() || base[0] != '/') b += "/";
                base = (b + base).substr(0, 511);
            } else {
                base.clear();
            }
        }
    }
    std::string t = target ? target : "";
    std::string location;
    if (query && *query) {
        if (!t.empty())
            location = base + t + (t.back() == '?' ? "" : "&") + query;
        else
            location = base + "?" + query;
    } else {
        location = base + t;
    }
    cgi_redirect("%s", location.c_str());
    return 0;
}
