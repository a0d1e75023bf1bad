// The process-wide settings and path object and its app_ functions.
#include "cmsbase/CMSioObjApp.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "cmsbase/CMSioObjMessage.h"
#include "cmsutil/CMSPairList.h"
#include "cmsutil/CMSScramble.h"
#include "cmsutil/CMSString.h"
#include "cmsutil/logutil.h"
#include "platform/plat.h"
#include "smtp/smtp.h"
#include "tmcom/comCgiConv.h"
#include "zevutil/ZUFileIO.h"

namespace {

CMSioObjApp* g_app = nullptr;

constexpr const char kCommonDbName[] = "kvwmlcom.db";
constexpr const char kPrivateDbFormat[] = "kvwmlpri%s.db";
constexpr int kTraceMax = 8191;
constexpr int kScrambledMax = 767;

// Creates the object on first use.
CMSioObjApp* app_obj() {
    if (!g_app) g_app = new (std::nothrow) CMSioObjApp();
    return g_app;
}

bool ends_with_sep(const char* s) {
    size_t n = s ? std::strlen(s) : 0;
    return n > 0 && (s[n - 1] == '/' || s[n - 1] == '\\');
}

// out := a + b (+ c); the first failing string operation is returned.
int join(CMSString& out, const char* a, const char* b, const char* c = nullptr) {
    int ret = out.Assign(a);
    if (ret == 0) ret = out.Append(b);
    if (ret == 0 && c) ret = out.Append(c);
    return ret;
}

// atoi without undefined behaviour on overflow: blanks, a sign, digits.
int to_int(const char* s) {
    if (!s) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s++ - '0');
        if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
    }
    if (neg) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return (int)v;
}

// A language may only hold ASCII letters, digits and '-': it becomes part
// of a directory path.
bool lang_chars_ok(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Today as "%04d%02d%02d" (local time).
void today(char out[9]) {
    cgiconv_today(out);
}

const char* row_value(const CMSPairList* row, int index) {
    if (!row) return nullptr;
    const char* v = nullptr;
    if (row->ValueAt(index, &v) != 0) return nullptr;
    return v ? v : "";
}

const char* current_user_id() {
    if (!g_app) return nullptr;
    return row_value(g_app->m_user.get(), 0);
}

// Builds "<dir><sub><id>" style directories into out, with an optional '/'.
int make_dir_text(CMSString* out, const char* base, const char* mid,
                  const char* id, int slash) {
    int ret = join(*out, base, mid, id);
    if (ret == 0 && slash) ret = out->Append("/");
    return ret;
}

void replace_all(std::string& s, const std::string& what, const char* with) {
    if (what.empty()) return;
    size_t pos = 0;
    size_t wl = std::strlen(with);
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        pos += wl;
    }
}

// A secret this long cannot be mistaken for a code, a line number or an id:
// it is hidden wherever it stands.  Shorter ones would turn digits and
// words of the report into "****"; they are hidden as values of secret keys.
constexpr size_t kMaskAnywhere = 6;

// The key just before the "=" at eq names a password ("pwd", "password",
// "proxypwd", "smtppass", "secret", ...).
bool secret_key(const std::string& line, size_t eq) {
    size_t b = eq;
    while (b > 0 && (std::isalnum(static_cast<unsigned char>(line[b - 1])) || line[b - 1] == '_')) --b;
    std::string key = line.substr(b, eq - b);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key.find("pw") != std::string::npos || key.find("pass") != std::string::npos ||
           key.find("secret") != std::string::npos;
}

// Every value of a secret key becomes "****": "pwd=[x]" or "pwd=x" up to a
// blank or comma.  A bracketed value ends at a "]" before a blank, a comma
// or the end.
void mask_secret_values(std::string& line) {
    for (size_t eq = line.find('='); eq != std::string::npos; eq = line.find('=', eq + 1)) {
        if (!secret_key(line, eq)) continue;
        size_t v = eq + 1, end = std::string::npos;
        if (v < line.size() && line[v] == '[') {
            ++v;
            for (size_t e = line.find(']', v); e != std::string::npos; e = line.find(']', e + 1)) {
                if (e + 1 == line.size() || line[e + 1] == ' ' || line[e + 1] == ',' ||
                    line[e + 1] == '\n') {
                    end = e;
                    break;
                }
            }
        } else {
            end = line.find_first_of(" ,\t\n", v);
        }
        if (end == std::string::npos) end = line.size();
        if (end > v) line.replace(v, end - v, "****");
        eq = v;
    }
}

void mask_anywhere(std::string& line, const std::string& secret) {
    if (secret.size() >= kMaskAnywhere) replace_all(line, secret, "****");
}

}  // namespace

// ---- CMSioObjApp ---------------------------------------------------------------

CMSioObjApp::CMSioObjApp() : CMSioObj("app") {
    m_commonDbName.Assign(kCommonDbName);
    m_dbUser.Assign("zyr");
    m_docRoot.Assign("/kvwmlroot/");
    m_lang.Assign("ja");
    // Every SMTP session password becomes a secret of the trace.
    smtp_set_secret_hook(app_add_secret);
}

CMSioObjApp::~CMSioObjApp() = default;

int CMSioObjApp::GetName(char* buf) {
    if (!buf) return -2;
    std::memcpy(buf, "app", 4);
    return 0;
}

int CMSioObjApp::SetValue(const char* key, const char* value) {
    int ret = CMSioObj::SetValue(key, value);
    if (ret != 0) {
        // The value is left out: it may be a password.
        app_trace("[%s:%d] ret=[%d] key=[%s]", __FILE__, __LINE__, ret, key ? key : "");
        return APPERR_STORE_PAIR;
    }
    const char* v = value ? value : "";
    if (std::strcmp(key, "errlogfname") == 0) {
        char day[16] = "";
        today(day);
        if (std::strstr(v, day)) {
            m_errLogName.Assign(v);
            log_set_file(v);
        } else {
            m_errLogName.Clear();
        }
    } else if (std::strcmp(key, "logfname") == 0) {
        char day[16] = "";
        today(day);
        if (std::strstr(v, day)) {
            char tail[64];
            std::snprintf(tail, sizeof tail, ".%u%d.txt", (unsigned)plat_tick_count(),
                          (int)getpid());
            join(m_sqlLog, v, tail);
        } else {
            m_sqlLog.Clear();
        }
    } else if (std::strcmp(key, "locklog") == 0) {
        m_lockLogPrefix.Assign(v);
    } else if (std::strcmp(key, "imaplogdir") == 0) {
        m_imapLogDir.Assign(v);
    } else if (std::strcmp(key, "docroot") == 0) {
        m_docRoot.Assign(v);
    } else if (std::strcmp(key, "dbuser") == 0) {
        m_dbUser.Assign(v);
    } else if (std::strcmp(key, "dbpwd") == 0) {
        m_dbPassword.Assign(v);
    } else if (std::strcmp(key, "dbdirdata") == 0) {
        if (*v) join(m_dbDir, v, ends_with_sep(v) ? "" : "/");
    } else if (std::strcmp(key, "dbdirfile") == 0) {
        m_fileDir.Assign(v);
    } else if (std::strcmp(key, "sqltrace") == 0) {
        m_sqlTrace = to_int(v) == 1;
    } else if (std::strcmp(key, "sqlreadonly") == 0) {
        m_sqlReadOnly = to_int(v) == 1;
    } else if (std::strcmp(key, "tempdelday") == 0) {
        m_tempDelDays = to_int(v);
    } else if (std::strcmp(key, "retrycnt") == 0) {
        m_retryCount = to_int(v);
    } else if (std::strcmp(key, "retrytim") == 0) {
        m_retryWait = to_int(v);
    } else if (std::strcmp(key, "dbtimeout") == 0) {
        m_dbTimeout = to_int(v);
    } else if (std::strcmp(key, "lang") == 0) {
        // Taken whole, but only when it can safely name a directory.
        if (lang_chars_ok(v, std::strlen(v))) {
            if (m_lang.Compare(v) != 0) app_free_resource();
            m_lang.Assign(v);
        } else {
            app_trace("[%s:%d] lang refused", __FILE__, __LINE__);
        }
    }
    return 0;
}

// ---- home, settings and directories --------------------------------------------

int app_set_home(const char* home) {
    CMSioObjApp* app = app_obj();
    if (!app) return APPERR_NO_MEMORY;
    int ret = join(app->m_homeDir, home, "/");
    if (ret == 0) ret = join(app->m_dataDir, app->m_homeDir.CStr(), "kvwmldata/");
    if (ret == 0) ret = join(app->m_shareDir, app->m_dataDir.CStr(), "share/");
    if (ret == 0) ret = join(app->m_fileDir, app->m_homeDir.CStr(), "kvwmlfile/");
    if (ret != 0) return ret;

    CMSioValueFile sharePath;
    ret = sharePath.SetPath("kvwmlsharepath", app->m_homeDir.CStr());
    if (ret != 0) return APPERR_SHAREPATH;
    ZUFileIO io;
    io.SetNoLock(true);
    ret = io.FileInValue(&sharePath);
    if (ret == 0) {
        const char* share = sharePath.Value("share");
        if (share && *share) {
            ret = join(app->m_shareDir, share, ends_with_sep(share) ? "" : "/");
            if (ret == 0) ret = join(app->m_fileDir, app->m_shareDir.CStr(), "kvwmlfile/");
            if (ret != 0) return ret;
        }
    } else if (ret != -16) {
        app_trace("[%s:%d] ret=[%d] home=[%s]", __FILE__, __LINE__, ret, app->m_homeDir.CStr());
        return APPERR_SHAREPATH;
    }
    return join(app->m_pageDir, app->m_homeDir.CStr(), "kvwmlpage/");
}

int app_load_settings(const char* home) {
    int ret = app_set_home(home);
    if (ret != 0) return ret;
    ZUFileIO io;
    io.SetNoLock(true);
    ret = io.FileInValue(g_app);
    if (ret == -16) return 0;
    if (ret != 0) app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, ret);
    return ret;
}

const char* app_get_home_dir() { return g_app ? g_app->m_homeDir.CStr() : nullptr; }
const char* app_get_data_dir() { return g_app ? g_app->m_dataDir.CStr() : nullptr; }
const char* app_get_share_dir() { return g_app ? g_app->m_shareDir.CStr() : nullptr; }
const char* app_get_page_dir() { return g_app ? g_app->m_pageDir.CStr() : nullptr; }
const char* app_get_doc_root() { return g_app ? g_app->m_docRoot.CStr() : nullptr; }
const char* app_get_file_dir() { return g_app ? g_app->m_fileDir.CStr() : nullptr; }
const char* app_get_sql_log() { return g_app ? g_app->m_sqlLog.CStr() : nullptr; }
const char* app_get_imap_log_dir() { return g_app ? g_app->m_imapLogDir.CStr() : nullptr; }

const char* app_get_db_dir() {
    if (!g_app) return nullptr;
    if (g_app->m_dbDir.IsEmpty()) join(g_app->m_dbDir, g_app->m_shareDir.CStr(), "db/");
    return g_app->m_dbDir.CStr();
}

int app_make_user_dir(const char* userId, CMSString* out, int slash) {
    if (!out) return APPERR_ARG;
    out->Clear();
    if (!g_app || !userId || !*userId) return 0;
    return make_dir_text(out, g_app->m_shareDir.CStr(), "user/", userId, slash);
}

int app_get_user_dir(CMSString* out, int slash) {
    return app_make_user_dir(current_user_id(), out, slash);
}

int app_make_user_tmp_dir(const char* userId, CMSString* out, int slash) {
    if (!out) return APPERR_ARG;
    out->Clear();
    if (!g_app) return 0;
    const char* tmp = slash ? "tmp/" : "tmp";
    if (userId && *userId) {
        int ret = make_dir_text(out, g_app->m_shareDir.CStr(), "user/", userId, 1);
        return ret == 0 ? out->Append(tmp) : ret;
    }
    return join(*out, g_app->m_shareDir.CStr(), tmp);
}

int app_get_user_tmp_dir(CMSString* out, int slash) {
    return app_make_user_tmp_dir(current_user_id(), out, slash);
}

int app_make_user_data_dir(const char* userId, CMSString* out, int slash) {
    if (!out) return APPERR_ARG;
    out->Clear();
    if (!g_app || !userId || !*userId) return 0;
    return make_dir_text(out, g_app->m_dataDir.CStr(), "user/", userId, slash);
}

int app_get_private_db_name(const char* userId, char* buf, size_t size) {
    if (!buf || size == 0) return APPERR_ARG;
    buf[0] = '\0';
    if (!g_app) return APPERR_NO_OBJECT;
    if (!userId) userId = current_user_id();
    if (!userId) return APPERR_NO_USER;
    int n = std::snprintf(buf, size, kPrivateDbFormat, userId);
    if (n < 0 || (size_t)n >= size) {
        buf[0] = '\0';
        return APPERR_ARG;
    }
    return 0;
}

int app_get_private_db_path(const char* userId, char* buf, size_t size) {
    if (!buf || size == 0) return APPERR_ARG;
    char name[CMSIO_PATH_MAX];
    int ret = app_get_private_db_name(userId, name, sizeof name);
    if (ret != 0) {
        buf[0] = '\0';
        return ret;
    }
    int n = std::snprintf(buf, size, "%s%s", app_get_db_dir(), name);
    if (n < 0 || (size_t)n >= size) {
        buf[0] = '\0';
        return APPERR_ARG;
    }
    return 0;
}

int app_get_private_db_template(char* buf, size_t size) {
    return app_get_private_db_path("", buf, size);
}

CMSPairList* app_get_common_db_list() {
    if (!g_app) return nullptr;
    if (!g_app->m_commonRoutes) {
        g_app->m_commonRoutes.reset(new (std::nothrow) CMSPairList());
        if (!g_app->m_commonRoutes) return nullptr;
    }
    CMSPairList* list = g_app->m_commonRoutes.get();
    list->RemoveByKey(nullptr);
    const char* name = g_app->m_commonDbName.CStr();
    if (list->AddString("KVWMLTM_", name) != 0 ||
        list->AddString("VOVER_TBL00000000001", name) != 0)
        return nullptr;
    return list;
}

CMSPairList* app_get_private_db_list(const char* userId) {
    if (!g_app) return nullptr;
    char name[CMSIO_PATH_MAX];
    if (app_get_private_db_name(userId, name, sizeof name) != 0) return nullptr;
    if (!g_app->m_privateRoutes) {
        g_app->m_privateRoutes.reset(new (std::nothrow) CMSPairList());
        if (!g_app->m_privateRoutes) return nullptr;
    }
    CMSPairList* list = g_app->m_privateRoutes.get();
    list->RemoveByKey(nullptr);
    static const char* const kPrefixes[] = {
        "KVWMLTMPR_", "VOVER_TBL00000000002", "VOVER_TBLATT00000000002",
        "VOVER_TBL00000000003", "VOVER_TBL00000000004"};
    for (const char* prefix : kPrefixes)
        if (list->AddString(prefix, name) != 0) return nullptr;
    return list;
}

int app_get_retry_count() { return g_app ? g_app->m_retryCount : 5; }
int app_get_retry_wait() { return g_app ? g_app->m_retryWait : 5; }
int app_get_db_timeout() { return g_app ? g_app->m_dbTimeout : -1; }

const char* app_get_setting(const char* key) {
    if (!g_app || !key) return nullptr;
    return g_app->Value(key);
}

// ---- language ---------------------------------------------------------------------

int app_set_lang(const char* code) {
    CMSioObjApp* app = app_obj();
    if (!app) return APPERR_NO_MEMORY;
    const char* lang = "ja";
    size_t n = 2;
    if (code && *code) {
        const char* comma = std::strchr(code, ',');
        n = comma ? (size_t)(comma - code) : std::strlen(code);
        if (n > 5) return APPERR_BAD_LANG;
        if (!lang_chars_ok(code, n)) return APPERR_BAD_LANG;
        lang = code;
    }
    const char* hyphen = (const char*)std::memchr(lang, '-', n);
    if (hyphen) n = (size_t)(hyphen - lang);
    char buf[8];
    std::memcpy(buf, lang, n);
    buf[n] = '\0';
    // Resource texts belong to one language: a change drops them, so that
    // the next load reads the new language's files.
    if (app->m_lang.Compare(buf) != 0) app_free_resource();
    return app->m_lang.Assign(buf);
}

const char* app_get_lang() {
    if (!g_app || g_app->m_lang.IsEmpty()) return nullptr;
    return g_app->m_lang.CStr();
}

int app_get_default_lang(CMSString* out) {
    if (!out) return APPERR_ARG;
    if (!g_app) return -1;
    CMSioValueFile deflang;
    if (deflang.SetPath("deflang", g_app->m_shareDir.CStr()) != 0) return -1;
    ZUFileIO io;
    io.SetNoLock(true);
    io.FileInValue(&deflang);
    const char* key = nullptr;
    const char* value = nullptr;
    if (deflang.GetAt(0, &key, &value) == 0) out->Assign(value);
    return out->IsEmpty() ? -1 : 0;
}

// ---- current user and mail password --------------------------------------------

int app_set_user(CMSPairList* row) {
    CMSioObjApp* app = app_obj();
    if (!app) {
        delete row;
        return APPERR_NO_MEMORY;
    }
    app->m_user.reset(row);
    if (!app->m_lockLogPrefix.IsEmpty()) {
        log_free_files();
        const char* id = row_value(row, 0);
        if (id && *id) {
            CMSString path;
            path.Format("%s%s.txt", app->m_lockLogPrefix.CStr(), id);
            log_add_file(path.CStr(), LOG_ID_LOCK);
        }
    }
    return 0;
}

int app_get_user(CMSPairList** out) {
    if (!out) return APPERR_ARG;
    if (!g_app || !g_app->m_user) return APPERR_NO_USER;
    *out = g_app->m_user.get();
    return 0;
}

static int user_column(int index, const char** out) {
    if (!out) return APPERR_ARG;
    if (!g_app || !g_app->m_user) return APPERR_NO_USER;
    const char* v = row_value(g_app->m_user.get(), index);
    if (!v) return APPERR_NO_USER;
    *out = v;
    return 0;
}

int app_get_user_id(const char** out) { return user_column(0, out); }
int app_get_login_id(const char** out) { return user_column(3, out); }

int app_get_user_id(CMSString* out) {
    const char* v = nullptr;
    if (!out) return APPERR_ARG;
    int ret = user_column(0, &v);
    return ret == 0 ? out->Assign(v) : ret;
}

int app_get_login_id(CMSString* out) {
    const char* v = nullptr;
    if (!out) return APPERR_ARG;
    int ret = user_column(3, &v);
    return ret == 0 ? out->Assign(v) : ret;
}

int app_set_mail_password(const char* scrambled) {
    CMSioObjApp* app = app_obj();
    if (!app) return APPERR_NO_MEMORY;
    CMSScramble sc;
    if (scrambled) {
        size_t n = std::strlen(scrambled);
        if (n > (size_t)kScrambledMax) n = kScrambledMax;
        std::memcpy(sc.m_scrambled, scrambled, n);
        sc.m_scrambled[n] = '\0';
    }
    const char* plain = sc.Decode();
    int ret = app->m_mailPassword.Assign(plain ? plain : "");
    std::memset(sc.m_plain, 0, sizeof sc.m_plain);
    // The scrambled form reads back to the password: kept out of the trace
    // as well.
    if (ret == 0) ret = app_add_secret(sc.m_scrambled);
    return ret;
}

int app_get_mail_password(const char** out) {
    if (!out) return APPERR_ARG;
    if (!g_app || !g_app->m_user) return APPERR_NO_USER;
    *out = g_app->m_mailPassword.CStr();
    return 0;
}

int app_get_mail_password(CMSString* out) {
    const char* v = nullptr;
    if (!out) return APPERR_ARG;
    int ret = app_get_mail_password(&v);
    return ret == 0 ? out->Assign(v) : ret;
}

int app_add_secret(const char* secret) {
    if (!secret || !*secret) return 0;
    CMSioObjApp* app = app_obj();
    if (!app) return APPERR_NO_MEMORY;
    try {
        for (const std::string& s : app->m_secrets)
            if (s == secret) return 0;
        app->m_secrets.emplace_back(secret);
    } catch (const std::bad_alloc&) {
        return APPERR_NO_MEMORY;
    }
    return 0;
}

// ---- trace log ---------------------------------------------------------------------

int app_trace(const char* format, ...) {
    CMSioObjApp* app = app_obj();
    if (!app) return APPERR_NO_MEMORY;
    if (!format) return APPERR_ARG;
    char text[kTraceMax + 1];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return APPERR_ARG;
    static const char kHex[] = "0123456789abcdef";
    try {
        std::string line(text);
        if (n > kTraceMax) {
            // Format the whole text, so that a password across the cut is
            // hidden before the cut, not left there in part.
            line.assign(static_cast<size_t>(n) + 1, '\0');
            va_start(ap, format);
            std::vsnprintf(line.data(), line.size(), format, ap);
            va_end(ap);
            line.resize(static_cast<size_t>(n));
        }
        // Passwords never reach the trace: values of secret keys are hidden,
        // and so is every known secret long enough not to hide other text.
        mask_secret_values(line);
        for (const std::string& s : app->m_secrets) mask_anywhere(line, s);
        mask_anywhere(line, app->m_mailPassword.CStr());
        mask_anywhere(line, app->m_dbPassword.CStr());
        if (line.size() > static_cast<size_t>(kTraceMax)) line.resize(kTraceMax);
        std::string enc;
        enc.reserve(line.size() * 2 + 2);
        for (unsigned char c : line) {
            if (c == '\n') {
                enc += "\r\n";
            } else if (c != '\r') {
                enc += kHex[c >> 4];
                enc += kHex[c & 0x0f];
            }
        }
        app->m_trace += enc;
        if (!app->m_trace.empty()) app->m_trace += "\r\n";
    } catch (const std::bad_alloc&) {
        return -3;
    }
    return 0;
}

const char* app_get_trace() { return g_app ? g_app->m_trace.c_str() : nullptr; }

void app_clear_trace() {
    if (g_app) g_app->m_trace.clear();
}

void app_free() {
    CMSioObjApp* app = g_app;
    g_app = nullptr;
    CMSioObjMessage::ResetWeekdayCache();
    delete app;
}

// ---- resource texts ----------------------------------------------------------------

int app_load_resource(const char* name) {
    CMSioObjApp* app = app_obj();
    if (!app) return APPERR_NO_MEMORY;
    if (!name || !*name) return APPERR_ARG;
    if (!app->m_resource) {
        app->m_resource.reset(new (std::nothrow) CMSioObjResource());
        if (!app->m_resource) return APPERR_NO_MEMORY;
    }
    int ret = app->m_resource->SetName(name);
    if (ret != 0) return ret;
    ZUFileIO io;
    io.SetNoLock(true);
    ret = io.FileInValue(app->m_resource.get());
    if (ret == -16) return 0;
    if (ret != 0) app_trace("[%s:%d] ret=[%d] name=[%s]", __FILE__, __LINE__, ret, name);
    return ret;
}

CMSioObjResource* app_get_resource() {
    return g_app ? g_app->m_resource.get() : nullptr;
}

const char* app_get_text(const char* key) {
    CMSioObjResource* res = app_get_resource();
    if (!res || !key) return nullptr;
    return res->Value(key);
}

void app_format_date(const char* format, const char* dateTime, char* buf, int size) {
    if (!buf || size <= 0) return;
    CMSioObjResource* res = app_get_resource();
    if (res) {
        res->FormatDate(format, dateTime, buf, size);
        return;
    }
    std::snprintf(buf, (size_t)size, "%s", dateTime ? dateTime : "");
}

void app_free_resource() {
    CMSioObjMessage::ResetWeekdayCache();
    if (g_app) g_app->m_resource.reset();
}
