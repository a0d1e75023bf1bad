// Process-wide settings and path object and its plain app_ functions.
//
// All code reaches the settings object through the app_ functions below.
// The object is created on first use by the functions that need it and
// deleted by app_free.  Functions that only read return their "none" value
// (null, -1, 5, ...) when the object does not exist yet.
//
// Texts handed out stay valid until the value changes or app_free runs.
#pragma once

#include <cstddef>

class CMSString;
class CMSPairList;
class CMSioObjResource;

// Result codes of the settings layer.
enum {
    APPERR_ARG = -10001,          // missing argument / output
    APPERR_NO_MEMORY = -10002,    // the object cannot be created
    APPERR_NO_USER = -10011,      // no current user
    APPERR_NO_OBJECT = -10012,    // no object / empty name
    APPERR_STORE_PAIR = -10032,   // a settings pair cannot be stored
    APPERR_BAD_LANG = -10100,     // language code too long or not allowed
    APPERR_SHAREPATH = -10102,    // "kvwmlsharepath" unreadable
};

// ---- home, settings and directories ---------------------------------------
int app_load_settings(const char* home);
int app_set_home(const char* home);
const char* app_get_home_dir();
const char* app_get_data_dir();
const char* app_get_share_dir();
const char* app_get_page_dir();
const char* app_get_doc_root();
const char* app_get_file_dir();
const char* app_get_db_dir();

// Directory outputs: the text is assigned to *out (cleared first).  slash
// non-zero appends a trailing '/'.  0, or a string error / -10001 without out.
int app_get_user_dir(CMSString* out, int slash);
int app_make_user_dir(const char* userId, CMSString* out, int slash);
int app_make_user_tmp_dir(const char* userId, CMSString* out, int slash);
int app_get_user_tmp_dir(CMSString* out, int slash);
int app_make_user_data_dir(const char* userId, CMSString* out, int slash);

// Database file names and paths; userId null means the current user.
// The buffer holds size bytes (1024 when not given).
int app_get_private_db_name(const char* userId, char* buf, size_t size = 1024);
int app_get_private_db_path(const char* userId, char* buf, size_t size = 1024);
int app_get_private_db_template(char* buf, size_t size = 1024);

// Routing lists (table-name prefix -> database file name), rebuilt on every
// call and owned by the settings object.  The database layer's route list is
// built from (or is) such a pair list.  Null without object.
CMSPairList* app_get_common_db_list();
CMSPairList* app_get_private_db_list(const char* userId);

int app_get_retry_count();
int app_get_retry_wait();
int app_get_db_timeout();
const char* app_get_sql_log();
const char* app_get_imap_log_dir();

// ---- language ----------------------------------------------------------------
// Accepts a code such as "ja", "en-US,ja"; only ASCII letters, digits and '-'
// may form the language (anything else gives -10100).
int app_set_lang(const char* code);
const char* app_get_lang();
int app_get_default_lang(CMSString* out);

// ---- current user and mail password -----------------------------------------
// app_set_user takes ownership of the row (heap object, deleted through its
// virtual destructor).  The row holds ID, COL000000001, COL000000004,
// COL000000002 in this order.
int app_set_user(CMSPairList* row);
// *out receives the settings object's own row (not a copy).
int app_get_user(CMSPairList** out);
int app_get_user_id(CMSString* out);
int app_get_user_id(const char** out);
int app_get_login_id(CMSString* out);
int app_get_login_id(const char** out);
int app_set_mail_password(const char* scrambled);
int app_get_mail_password(CMSString* out);
int app_get_mail_password(const char** out);

// ---- trace log -----------------------------------------------------------------
// Callers pass the source position first: "[%s:%d] ret=[%d]", __FILE__, __LINE__, ...
// Never pass a password or a password-bearing text.  As a safety net the
// value of any key naming a password ("pwd=[...]", "password=...") is stored
// as "****", and so is every secret of six or more characters (shorter ones
// would hide codes and line numbers).
int app_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* app_get_trace();
void app_clear_trace();

void app_free();

// ---- resource texts (message catalogues) ----------------------------------------
int app_load_resource(const char* name);
CMSioObjResource* app_get_resource();
const char* app_get_text(const char* key);
void app_format_date(const char* format, const char* dateTime, char* buf, int size);

// Adds a secret text that app_trace must never store (a proxy or session
// password known to a caller).  The mail password and the "dbpwd" setting
// are always kept out.  Null or "" is ignored.  0 or -10002.
int app_add_secret(const char* secret);

// Value of the first pair with the key in the settings file "app" (keys the
// settings object does not interpret, such as "translatehost"), or null.
const char* app_get_setting(const char* key);

// Drops the resource texts (and the weekday name caches built from them), so
// that the next app_load_resource starts afresh for the current language.
void app_free_resource();

// ---- the settings object -----------------------------------------------------
#include <memory>
#include <string>
#include <vector>

#include "cmsbase/CMSioObj.h"

class CMSioObjApp : public CMSioObj {
public:
    CMSioObjApp();
    ~CMSioObjApp() override;

    // Stores the pair, then interprets the key.  -10032 when it cannot be
    // stored.
    int SetValue(const char* key, const char* value) override;
    // "app"
    int GetName(char* buf) override;

    // Members, in the order of the settings they come from.
    CMSString m_errLogName;     // "errlogfname"
    CMSString m_sqlLog;         // "logfname" (+ ".%u%d.txt")
    CMSString m_lockLogPrefix;  // "locklog"
    CMSString m_imapLogDir;     // "imaplogdir"
    CMSString m_commonDbName;   // "kvwmlcom.db"
    CMSString m_dbDir;          // "dbdirdata" or share + "db/"
    CMSString m_fileDir;        // "dbdirfile" or derived
    std::unique_ptr<CMSPairList> m_commonRoutes;
    std::unique_ptr<CMSPairList> m_privateRoutes;
    CMSString m_dbUser;         // "dbuser", "zyr"
    CMSString m_dbPassword;     // "dbpwd"
    unsigned char m_sqlTrace = 0;
    unsigned char m_sqlReadOnly = 0;
    int m_dbTimeout = 30;
    int m_tempDelDays = 3;
    int m_retryCount = 5;
    int m_retryWait = 5;
    std::unique_ptr<CMSPairList> m_user;
    CMSString m_mailPassword;
    std::unique_ptr<CMSioObjResource> m_resource;
    CMSString m_dataDir;
    CMSString m_pageDir;
    CMSString m_homeDir;
    CMSString m_shareDir;
    CMSString m_docRoot;        // "/kvwmlroot/"
    CMSString m_lang;           // "ja"
    std::string m_trace;        // hex-encoded trace lines, CR LF after each
    std::vector<std::string> m_secrets; // never traced
};
