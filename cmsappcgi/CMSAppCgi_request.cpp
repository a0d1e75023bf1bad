// CMSAppCgi: decoding the request, the session, the command and the user.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjSession.h"
#include "cmsdb/CMSdbConnection.h"
#include "cmsdb/CMSdbUser.h"

namespace {

const char* env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int map_decoder_result(int r) {
    switch (r) {
    case CGI_ERR_SHORT_BODY: return CGI_APP_ERR_SHORT_BODY;
    case CGI_ERR_NO_LENGTH: return CGI_APP_ERR_NO_LENGTH;
    case CGI_ERR_READ: return CGI_APP_ERR_READ;
    case CGI_ERR_SHORT_READ: return CGI_APP_ERR_SHORT_READ;
    case CGI_ERR_MULTIPART: return CGI_APP_ERR_MULTIPART;
    default: return CGI_APP_ERR_NO_MEMORY;
    }
}

}  // namespace

int CMSAppCgi::ParseInput(CMSString* userId, CMSString* password) {
    const char* share = app_get_share_dir() ? app_get_share_dir() : "";
    size_t len = std::strlen(share);
    std::string uploadDir = std::string(share) + (len && share[len - 1] != '/' ? "/" : "") + "tmp/";
    cgi_free_list(&request);
    int n = cgi_parse_input(&request.names, &request.values, &request.files, &request.types,
                            uploadDir.c_str());
    if (n < 0) {
        int err = errno;
        // The query string may carry the session id: written masked.
        char* query = cgi_mask_secrets(std::getenv("QUERY_STRING"));
        app_trace("[%s:%d] ret=[%d] errno=[%d] REQUEST_METHOD=[%s] CONTENT_TYPE=[%s] "
                  "CONTENT_LENGTH=[%s] QUERY_STRING=[%s]",
                  __FILE__, __LINE__, n, err, env_or_empty("REQUEST_METHOD"),
                  env_or_empty("CONTENT_TYPE"), env_or_empty("CONTENT_LENGTH"),
                  query ? query : "");
        std::free(query);
        request = CgiParamList{0, nullptr, nullptr, nullptr, nullptr};
        return map_decoder_result(n);
    }
    request.count = n;
    int r = CheckRequest(userId, password);
    if (r == 1) return 0;
    if (r == 0) {
        MergeQueryString(userId, password);
        return 0;
    }
    app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
    return CGI_APP_ERR_CHECK;
}

int CMSAppCgi::CheckRequest(CMSString* userId, CMSString* password) {
    int i = cgi_find_text_param("rssid", &request);
    if (i >= 0 && request.values[i] && request.values[i][0]) {
        const char* sid = request.values[i];
        app_add_secret(sid);
        cookieEnv.Format("HTTP_COOKIE=kvwmlsid=%s;", sid);
        setenv("HTTP_COOKIE", cookieEnv.CStr() + std::strlen("HTTP_COOKIE="), 1);
    }
    int r = GetSessionUser(userId, password);
    if (r != 0 && r != 1)
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
    int c = ReadCommand();
    return c != 0 ? c : r;
}

int CMSAppCgi::ReadCommand() {
    auto copy = [this](const char* value) -> int {
        const char* v = value ? value : "";
        int n = (int)strnlen(v, CGI_CMD_MAX);
        int r = cmd.AssignN(v, n);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
            return CGI_APP_ERR_COPY;
        }
        return 0;
    };
    const char* pg = nullptr;
    bool seenPg = false;
    for (int i = 0; i < request.count; ++i) {
        if (cgi_is_upload(&request, i)) continue;
        const char* name = request.names[i] ? request.names[i] : "";
        if (strcasecmp(name, "cmd") == 0 && cmd.IsEmpty()) {
            int r = copy(request.values[i]);
            if (r != 0) return r;
        } else if (strcasecmp(name, "pg") == 0) {
            pg = request.values[i];
            seenPg = true;
        }
    }
    if (cmd.IsEmpty() && seenPg) return copy(pg);
    return 0;
}

// A browser may hold several "kvwmlsid" cookies (one left from an older
// install path, one a sibling host set for the parent domain) and sends the
// one with the longest path first: each non-empty value is tried in order
// and the first whose session file loads is the session; when none loads
// there is no session user.
int CMSAppCgi::GetSessionUser(CMSString* userId, CMSString* password) {
    char** ids = nullptr;
    int n = cgi_get_cookie(&ids, nullptr, "kvwmlsid");
    if (n <= 0) return n;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        app_add_secret(ids[i]);
        if (ids[i][0]) any = true;
    }
    std::string user;
    std::string pwd;
    if (any) {
        std::unique_ptr<CMSioObjSession> loaded;
        for (int i = 0; i < n && !loaded; ++i) {
            if (!ids[i][0]) continue;
            auto candidate = std::make_unique<CMSioObjSession>();
            if (candidate->Load(ids[i]) == 0) loaded = std::move(candidate);
        }
        if (!loaded) {
            cgi_free_params(n, ids, nullptr, nullptr, nullptr);
            return 0;
        }
        const char* u = nullptr;
        const char* p = nullptr;
        int r = loaded->GetValue("userid", &u);
        if (r == 0) r = loaded->GetValue("pwd", &p);
        if (r != 0) {
            cgi_free_params(n, ids, nullptr, nullptr, nullptr);
            return r;
        }
        user = u ? u : "";
        pwd = p ? p : "";
        if (!pwd.empty()) app_add_secret(pwd.c_str());
    }
    cgi_free_params(n, ids, nullptr, nullptr, nullptr);
    if (userId) userId->Assign(user.c_str());
    if (password) password->Assign(pwd.c_str());
    return user.empty() ? 0 : 1;
}

int CMSAppCgi::CheckUser(CMSString* userId, CMSString* password) {
    if (!userId || userId->IsEmpty()) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return CGI_APP_ERR_NO_USER;
    }
    CMSdbUser users;
    int r = users.SelectUser(m_conn, userId->CStr());
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] db=[%d:%s]", __FILE__, __LINE__, r,
                  m_conn ? m_conn->ErrorCode() : 0,
                  m_conn && m_conn->ErrorText() ? m_conn->ErrorText() : "");
        return CGI_APP_ERR_USER_SELECT;
    }
    if (users.RowCount() < 1) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return CGI_APP_ERR_NO_USER;
    }
    CMSdbUserRow* row = users.NewUserRow();
    r = row ? app_set_user(row) : CGI_APP_ERR_COPY;
    if (r == 0) r = app_set_mail_password(password ? password->CStr() : "");
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    userChecked = true;
    return 0;
}

int CMSAppCgi::MergeQueryString(CMSString* userId, CMSString* password) {
    const char* type = std::getenv("CONTENT_TYPE");
    const char* query = std::getenv("QUERY_STRING");
    if (!cmd.IsEmpty() || !type || strncasecmp(type, "multipart/form-data;", 20) != 0 || !query ||
        !*query)
        return 0;
    setenv("REQUEST_METHOD", "GET", 1);
    char** names = nullptr;
    char** values = nullptr;
    int n = cgi_parse_input(&names, &values, nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
        int r = cgi_append_param(names[i], values[i], &request, 1);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
            cgi_free_params(n, names, values, nullptr, nullptr);
            return CGI_APP_ERR_COPY;
        }
    }
    int r = CheckRequest(userId, password);
    if (n > 0) cgi_free_params(n, names, values, nullptr, nullptr);
    return r;
}
