#include "cmsapp/CMSApp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "cmsdb/CMSdbColumn.h"
#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbTable.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsdb/CMSdbViewColmn.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/logutil.h"
#include "platform/plat.h"
#include "zevutil/ZUFileIO.h"

CMSApp::CMSApp() { m_errFilePrefix.Assign("err"); }

CMSApp::~CMSApp() {
    CloseDb();
    delete m_message;
    m_message = nullptr;
}

int CMSApp::Run(int argc, char** argv) {
    int r = Init(argc, argv);
    if (r == 0) r = OpenDb(argc, argv);
    if (r == 0) r = Main();
    if (r == 1) r = 0;
    int result = End(r);
    Term(result);
    return result;
}

int CMSApp::LoadCardDb(const char* language) {
    CMSString dir;
    dir.Format("%skvwmllocal/%s", app_get_home_dir() ? app_get_home_dir() : "",
               language ? language : "");
    int r = carddb_load(dir.CStr());
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, r, errno,
                  dir.CStr());
        return APP_ERR_CARDDB;
    }
    return 0;
}

int CMSApp::Init(int argc, char** argv) {
    char home[APP_HOME_MAX];
    home[0] = '\0';
    int r = GetHomeDir(argc, argv, home, sizeof home);
    if (r != 0) return r;
    r = app_load_settings(home);
    if (r != 0) return r;
    return LoadResources();
}

void CMSApp::Term(int result) {
    (void)result;
    app_free();
    carddb_free();
}

int CMSApp::Main() { return 0; }

int CMSApp::LoadResources() {
    int r = app_load_resource("com");
    if (r != 0) return r;
    app_load_resource("version");
    r = LoadCardDb(app_get_lang());
    if (r != 0) app_trace("[%s:%d] iret=[%d]", __FILE__, __LINE__, r);
    return r;
}

int CMSApp::GetHomeDir(int argc, char** argv, char* buf, int size) {
    (void)argc;
    (void)argv;
    if (buf && size > 0) buf[0] = '\0';
    return APPERR_ARG;
}

int CMSApp::OpenDb(int argc, char** argv) {
    (void)argc;
    (void)argv;
    CMSdbSQLite* db = new (std::nothrow) CMSdbSQLite(app_get_retry_count(), app_get_retry_wait());
    if (!db) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return APP_ERR_NO_MEMORY;
    }
    m_conn = db;
    const char* sqlLog = app_get_sql_log();
    db->SetSqlLogPath(sqlLog ? sqlLog : "");
    int r = db->Open(app_get_db_dir(), app_get_file_dir(), app_get_common_db_list(), nullptr,
                     app_get_db_timeout());
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] open=[%s:%s] db=[%d:%s]", __FILE__, __LINE__, r,
                  app_get_db_dir() ? app_get_db_dir() : "",
                  app_get_file_dir() ? app_get_file_dir() : "", db->ErrorCode(),
                  db->ErrorText() ? db->ErrorText() : "");
        return APP_ERR_DB_OPEN;
    }
    return 0;
}

namespace {

// True when a file of the routes is missing or empty in the connection's
// database directory (what OpenDbs with mustExist answers with -1033).
bool AnyFileMissing(CMSdbSQLite* db, const CMSdbRouteList* routes) {
    if (!routes) return false;
    for (int i = 0; i < routes->Count(); ++i) {
        const char* file = nullptr;
        if (routes->ValueAt(i, &file) != 0 || !file || !*file) continue;
        CMSString path;
        path.Format("%s%s", db->GetDbDir(), file);
        if (fs_file_size(path.CStr()) <= 0) return true;
    }
    return false;
}

}  // namespace

int CMSApp::OpenUserDb(int mustExist) {
    CMSdbSQLite* db = dynamic_cast<CMSdbSQLite*>(m_conn);
    if (!db) {
        app_trace("[%s:%d] no connection", __FILE__, __LINE__);
        return APP_ERR_DB_OPEN;
    }
    // The connection keeps every route it is handed, also when the file
    // turns out to be missing; so a missing file is looked for first and
    // made from the template before the routes are handed over, once.
    const CMSdbRouteList* list = app_get_private_db_list(nullptr);
    int r = mustExist && AnyFileMissing(db, list) ? DBERR_DB_MISSING
                                                  : db->OpenDbs(list, mustExist != 0);
    if (r == DBERR_DB_MISSING) {
        int c = CreatePrivateDb(db, nullptr);
        if (c != 0) {
            app_trace("[%s:%d] iret=[%d]", __FILE__, __LINE__, c);
            return APP_ERR_PRIVATE_DB;
        }
        r = db->OpenDbs(list, false);
    }
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] db=[%d:%s]", __FILE__, __LINE__, r, db->ErrorCode(),
                  db->ErrorText() ? db->ErrorText() : "");
        return APP_ERR_DB_OPEN;
    }
    return 0;
}

int CMSApp::End(int result) {
    if (!m_conn) return 0;
    int r = result != 0 ? m_conn->Rollback() : m_conn->Commit();
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] db=[%d:%s]", __FILE__, __LINE__, r, m_conn->ErrorCode(),
                  m_conn->ErrorText() ? m_conn->ErrorText() : "");
        return APP_ERR_COMMIT;
    }
    return 0;
}

int CMSApp::CloseDb() {
    delete m_conn;
    m_conn = nullptr;
    return 0;
}

int CMSApp::NewViewObjects(const char* viewId, CMSdbTable** table, CMSdbViewColmn** viewColumns,
                           const char* condition, const char* viewColumnPrivateId,
                           const char* tablePrivateId) {
    if (table) {
        *table = new (std::nothrow) CMSdbTable("VOVER", viewId, nullptr, tablePrivateId, nullptr);
        if (!*table) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return APP_ERR_NO_MEMORY;
        }
    }
    if (viewColumns) {
        *viewColumns =
            new (std::nothrow) CMSdbViewColmn("VOVER", viewId, app_get_lang(), viewColumnPrivateId);
        if (!*viewColumns) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return APP_ERR_NO_MEMORY;
        }
        int r = (*viewColumns)->SelectViewColumns(m_conn, condition);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] vid=[%s] db=[%d:%s]", __FILE__, __LINE__, r,
                      viewId ? viewId : "", m_conn ? m_conn->ErrorCode() : 0,
                      m_conn && m_conn->ErrorText() ? m_conn->ErrorText() : "");
            return APP_ERR_SELECT;
        }
    }
    return 0;
}

int CMSApp::NewTableObjects(const char* tableId, CMSdbTable** table, CMSdbColumn** columns,
                            const char* privateId) {
    if (table) {
        *table = new (std::nothrow) CMSdbTable("VOVER", nullptr, tableId, privateId, nullptr);
        if (!*table) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return APP_ERR_NO_MEMORY;
        }
    }
    if (columns) {
        *columns = new (std::nothrow) CMSdbColumn("VOVER", app_get_lang());
        if (!*columns) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return APP_ERR_NO_MEMORY;
        }
        int r = (*columns)->SelectByIds(m_conn, tableId, nullptr);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r,
                      tableId ? tableId : "", m_conn ? m_conn->ErrorCode() : 0,
                      m_conn && m_conn->ErrorText() ? m_conn->ErrorText() : "");
            return APP_ERR_SELECT;
        }
    }
    return 0;
}

void CMSApp::DeleteObjects(CMSdbRecordSet* a, CMSdbRecordSet* b, CMSdbRecordSet* c) {
    delete a;
    delete b;
    delete c;
}

int CMSApp::SelectTable(const char* tableId, CMSdbTable** table, const char* order,
                        const char* privateId) {
    if (!tableId || !*tableId) return APPERR_ARG;
    if (!table) return 0;
    *table = new (std::nothrow) CMSdbTable("VOVER", nullptr, tableId, privateId, nullptr);
    if (!*table) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return APP_ERR_NO_MEMORY;
    }
    int r = (*table)->SelectAll(m_conn, order);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, tableId,
                  m_conn ? m_conn->ErrorCode() : 0,
                  m_conn && m_conn->ErrorText() ? m_conn->ErrorText() : "");
        return APP_ERR_SELECT;
    }
    return 0;
}

void CMSApp::GetMessage(int code, const char** text, const char** entry, int* flag) {
    if (!text) return;
    *text = "";
    if (entry) *entry = nullptr;
    if (flag) *flag = 0;
    if (!m_message) {
        m_message = new (std::nothrow) CMSioObjMessage();
        if (!m_message) return;
        ZUFileIO io;
        io.SetNoLock(true);
        int r = io.FileInValue(m_message);
        if (r != 0 && r != -16)
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
    }
    char key[16];
    std::snprintf(key, sizeof key, "%d", code);
    const char* value = nullptr;
    if (m_message->GetValue(key, &value) != 0 || !value) {
        // Remember the code itself as its text, so the pointer stays valid.
        if (m_message->SetValue(key, key) != 0 || m_message->GetValue(key, &value) != 0 ||
            !value)
            return;
        *text = value;
        return;
    }
    if (std::strlen(value) > 2 && value[1] == ',') {
        *text = value + 2;
        if (entry) *entry = value;
        return;
    }
    *text = value;
}

namespace {

// Writes the trace buffer and a closing "\n" into the current log.  One log
// line takes at most LOG_TEXT_MAX bytes, so a longer trace goes out in
// pieces that end after a whole encoded line (CR LF) wherever one fits; only
// an encoded line longer than a piece is split.  Each piece starts with its
// timestamp, as the first does.
void WriteTrace(const char* trace) {
    const char* p = trace ? trace : "";
    size_t left = std::strlen(p);
    const size_t room = LOG_TEXT_MAX - 1;  // leaves space for the closing "\n"
    while (left > room) {
        size_t n = room;
        for (size_t i = room; i >= 2; --i) {
            if (p[i - 2] == '\r' && p[i - 1] == '\n') {
                n = i;
                break;
            }
        }
        log_printf("%.*s", (int)n, p);
        p += n;
        left -= n;
    }
    log_printf("%s\n", p);
}

}  // namespace

void CMSApp::WriteErrorReport(int code, const char* text, const char* entry) {
    CMSString dir;
    app_get_user_tmp_dir(&dir, 1);
    char oldPath[LOG_PATH_MAX];
    oldPath[0] = '\0';
    bool switched = false;
    if (!dir.IsEmpty()) {
        fs_make_dirs(dir.CStr());
        CMSString path;
        path.Format("%s%s.%u%d.txt", dir.CStr(), m_errFilePrefix.CStr(),
                    (unsigned)plat_tick_count(), (int)getpid());
        log_set_file(path.CStr(), oldPath, sizeof oldPath);
        m_lastReport.Assign(path.CStr());
        switched = true;
    }
    // An entry without a kind letter leaves the kind field empty.
    char kind[2] = {entry && entry[0] ? entry[0] : '\0', '\0'};
    log_printf("%d:%s:%s\r\n", code, kind, text ? text : "");
    WriteTrace(app_get_trace());
    app_clear_trace();
    if (switched) log_set_file(oldPath[0] ? oldPath : nullptr);
}
