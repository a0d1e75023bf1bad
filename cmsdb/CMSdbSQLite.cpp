// The connection over several SQLite database files.
#include "cmsdb/CMSdbSQLite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmsutil/fsutil.h"
#include "cmsutil/logutil.h"
#include "cmsutil/strutil.h"
#include "platform/plat.h"

// ---- process-wide state and small helpers -------------------------------

namespace {
int g_lastDbError = 0;

bool StartsWithSelect(const char* sql)
{
    return strncmp(sql, "select ", 7) == 0 || strncmp(sql, "SELECT ", 7) == 0;
}

bool StartsWithUpdate(const char* sql)
{
    return strncmp(sql, "update ", 7) == 0 || strncmp(sql, "UPDATE ", 7) == 0;
}

void CopyText(char* dst, size_t size, const char* src)
{
    if (size == 0) return;
    if (!src) src = "";
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Appends "/" to a non-empty directory that does not end in '/' or '\'.
int StoreDir(CMSString& dst, const char* dir)
{
    int r = dst.Assign(dir ? dir : "");
    if (r != 0) return DBERR_NO_MEMORY;
    int n = dst.Length();
    if (n > 0) {
        char last = dst.CStr()[n - 1];
        if (last != '/' && last != '\\' && dst.Append("/") != 0) return DBERR_NO_MEMORY;
    }
    return 0;
}

// Tables whose values include stored passwords: the user settings (row
// 000000000001 holds the scrambled mail password) and the SMTP account.
const char* const kSecretTables[] = {"_TBL000000000039", "_TBL000000000032"};
} // namespace

int cmsdb_set_last_error(int code)
{
    g_lastDbError = code;
    return code;
}

int cmsdb_last_error()
{
    return g_lastDbError;
}

const char* cmsdb_meta_prefix(const char* prefix)
{
    if (!prefix) return "";
    if (strcmp(prefix, CMSDB_DATA_PREFIX) == 0) return CMSDB_META_PREFIX;
    return prefix;
}

bool cmsdb_is_id_text(const char* text)
{
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'))) return false;
    }
    return true;
}

bool cmsdb_is_id_list(const char* text)
{
    if (!text || !*text) return false;
    bool needItem = true;
    for (const char* p = text; *p; ++p) {
        if (*p == ',') {
            if (needItem) return false;
            needItem = true;
        } else if ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z')) {
            needItem = false;
        } else {
            return false;
        }
    }
    return !needItem;
}

bool cmsdb_is_number_text(const char* text)
{
    if (!text) return false;
    if (*text == '-') ++text;
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

bool cmsdb_is_number_list(const char* text)
{
    if (!text || !*text) return false;
    const char* p = text;
    while (true) {
        const char* comma = strchr(p, ',');
        size_t n = comma ? size_t(comma - p) : strlen(p);
        if (n == 0 || n > 64) return false;
        char item[72];
        memcpy(item, p, n);
        item[n] = '\0';
        if (!cmsdb_is_number_text(item)) return false;
        if (!comma) return true;
        p = comma + 1;
    }
}

bool cmsdb_is_secret_sql(const char* sql)
{
    if (!sql) return false;
    // Table names are case-insensitive in SQL: "vover_tbl000000000039" is
    // the same table.
    for (const char* t : kSecretTables) {
        if (strcasestr(sql, t)) return true;
    }
    return false;
}

std::string cmsdb_log_text(const char* sql)
{
    if (!sql) return std::string();
    if (!cmsdb_is_secret_sql(sql)) return std::string(sql);
    std::string out;
    out.reserve(strlen(sql));
    const char* p = sql;
    while (*p) {
        if (*p != '\'') {
            out += *p++;
            continue;
        }
        // A quoted value: skip to its closing quote ('' is a quote inside).
        ++p;
        while (*p) {
            if (*p == '\'' && p[1] == '\'') {
                p += 2;
            } else if (*p == '\'') {
                ++p;
                break;
            } else {
                ++p;
            }
        }
        out += "'***'";
    }
    return out;
}

// ---- CMSdbConnection ----------------------------------------------------

CMSdbConnection::CMSdbConnection(int retryCount, int retryWait)
    : m_retryCount(retryCount), m_retryWait(retryWait)
{
}

CMSdbConnection::~CMSdbConnection() = default;

int CMSdbConnection::ErrorCode() const
{
    return m_status;
}

const char* CMSdbConnection::ErrorText() const
{
    return m_errText;
}

int CMSdbConnection::Changes() const
{
    return m_changes;
}

void CMSdbConnection::SetSqlLogPath(const char* path)
{
    CopyText(m_sqlLog, sizeof(m_sqlLog), path);
}

void CMSdbConnection::SetError(int code, const char* text)
{
    m_status = code;
    CopyText(m_errText, sizeof(m_errText), text);
}

// ---- CMSdbHandleMap -------------------------------------------------------

CMSdbHandleMap::~CMSdbHandleMap()
{
    RemoveByKey(nullptr);
}

void CMSdbHandleMap::Free(void* p)
{
    if (!p) return;
    CMSdbHandle* h = nullptr;
    memcpy(&h, p, sizeof(h));
    if (h) {
        if (h->db && sqlite3_close(h->db) != SQLITE_OK && m_closeResult) {
            *m_closeResult = DBERR_CLOSE;
        }
        delete h->deleteQueue;
        delete h;
    }
    CMSPairList::Free(p);
}

CMSdbHandle* CMSdbHandleMap::Get(const char* fileName) const
{
    void* v = nullptr;
    if (Find(fileName, &v) != 1 || !v) return nullptr;
    CMSdbHandle* h = nullptr;
    memcpy(&h, v, sizeof(h));
    return h;
}

CMSdbHandle* CMSdbHandleMap::HandleAt(int index) const
{
    void* v = nullptr;
    if (ValueAt(index, &v) != 0 || !v) return nullptr;
    CMSdbHandle* h = nullptr;
    memcpy(&h, v, sizeof(h));
    return h;
}

int CMSdbHandleMap::AddHandle(const char* fileName, CMSdbHandle* handle)
{
    return Add(fileName, &handle, sizeof(handle));
}

// ---- CMSdbSQLite ----------------------------------------------------------

CMSdbSQLite::CMSdbSQLite(int retryCount, int retryWait)
    : CMSdbConnection(retryCount, retryWait)
{
}

CMSdbSQLite::~CMSdbSQLite()
{
    Close();
}

void CMSdbSQLite::UseSqlLog()
{
    log_set_file(m_sqlLog);
}

void CMSdbSQLite::LogDbError()
{
    if (!m_current || !m_current->db) return;
    SetError(sqlite3_errcode(m_current->db), sqlite3_errmsg(m_current->db));
    log_printf("******************************\n");
    log_printf("Error      [%d]\n", m_status);
    log_printf("ErrorMsg   [%s]\n", m_errText);
    log_printf("******************************\n");
}

void CMSdbSQLite::LogErrno()
{
    int e = errno;
    SetError(e, e ? strerror(e) : "");
    log_printf("******************************\n");
    log_printf("Error      [%d]\n", m_status);
    log_printf("ErrorMsg   [%s]\n", m_errText);
    log_printf("******************************\n");
}

void CMSdbSQLite::LogDbAccess(const char* sql)
{
    std::string text = cmsdb_log_text(sql);
    if (text.size() > 7000) text.resize(6999);
    log_printf("DB access:sql[%s]sts[%d]err[%s]\n", text.c_str(), m_status, m_errText);
}

int CMSdbSQLite::Open(const char* dbDir, const char* fileDir, const CMSdbRouteList* routes,
                      const char* /*reserved*/, int busySeconds)
{
    if (!routes) return DBERR_ARG;
    if (StoreDir(m_dbDir, dbDir) != 0) return DBERR_NO_MEMORY;
    if (StoreDir(m_fileDir, fileDir) != 0) return DBERR_NO_MEMORY;
    m_busySeconds = busySeconds;
    m_stepState = -1;
    return OpenDbs(routes, false);
}

int CMSdbSQLite::OpenDbs(const CMSdbRouteList* routes, bool mustExist)
{
    if (!routes) return DBERR_ARG;
    // The template of the private files is never opened as a database of
    // the run (an empty user id would name it).
    char templateName[64];
    snprintf(templateName, sizeof(templateName), "kvwmlpri%s.db", "");
    for (int i = 0; i < routes->Count(); ++i) {
        const char* prefix = nullptr;
        const char* file = nullptr;
        if (routes->KeyAt(i, &prefix) != 0 || !prefix) return 0;
        if (routes->ValueAt(i, &file) != 0 || !file) return 0;
        if (!*prefix || !*file) return DBERR_ARG;
        if (strcmp(file, templateName) == 0) return DBERR_ARG;
        // A route names a file of the database directory, never a path.
        if (strpbrk(file, "/\\")) return DBERR_ARG;
        if (!m_routes) {
            m_routes = new (std::nothrow) CMSPairList();
            if (!m_routes) return DBERR_NO_MEMORY;
        }
        if (m_routes->AddString(prefix, file) != 0) return DBERR_NO_MEMORY;
        if (!m_files) {
            m_files = new (std::nothrow) CMSdbHandleMap(&m_closeResult);
            if (!m_files) return DBERR_NO_MEMORY;
        }
        if (m_files->Get(file)) continue;

        std::string path = std::string(m_dbDir.CStr()) + file;
        if (mustExist && fs_file_size(path.c_str()) <= 0) return DBERR_DB_MISSING;
        CMSdbHandle* h = new (std::nothrow) CMSdbHandle();
        if (!h) return DBERR_NO_MEMORY;
        if (HasSqlLog()) {
            UseSqlLog();
            log_printf("open db=[%s]\n", path.c_str());
        }
        // One thread uses a connection: SQLite's own mutexes are not needed.
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            SetError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            if (db) sqlite3_close(db);
            delete h;
            return DBERR_OPEN;
        }
        sqlite3_busy_timeout(db, m_busySeconds * 1000);
        // Foreign keys of the schema are enforced, so that a violation shows.
        sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
        h->db = db;
        if (m_files->AddHandle(file, h) != 0) {
            sqlite3_close(db);
            delete h;
            return DBERR_NO_MEMORY;
        }
        m_current = h;
    }
    return 0;
}

int CMSdbSQLite::RouteSql(const char* sql)
{
    if (!m_routes || !m_files) return DBERR_NOT_READY;
    m_current = nullptr;
    bool join = false;
    if (StartsWithSelect(sql)) {
        const char* from = strstr(sql, " from ");
        if (!from) from = strstr(sql, " FROM ");
        if (!from) return DBERR_NO_FROM;
        const char* where = strstr(sql, " where ");
        if (!where) where = strstr(sql, " WHERE ");
        if (where) {
            const char* comma = strchr(from, ',');
            join = comma && comma < where;
        }
    }
    CMSdbHandle* chosen = nullptr;
    for (int i = 0; i < m_routes->Count(); ++i) {
        const char* prefix = nullptr;
        const char* file = nullptr;
        if (m_routes->KeyAt(i, &prefix) != 0 || m_routes->ValueAt(i, &file) != 0) continue;
        if (!prefix || !file || !strstr(sql, prefix)) continue;
        CMSdbHandle* h = m_files->Get(file);
        if (!h) return DBERR_NO_DB;
        if (HasSqlLog()) {
            UseSqlLog();
            log_printf("db=[%s]\n", file);
        }
        if (chosen && chosen != h && !strstr(sql, "TMPR_VIEWCOLMN")) return DBERR_CROSS_DB;
        chosen = h;
        m_current = h;
        if (!join) break;
    }
    if (!chosen) return DBERR_NO_DB;
    return 0;
}

int CMSdbSQLite::ExecDirect(const char* sql)
{
    if (!m_current || !m_current->db) return DBERR_NOT_READY;
    int rc = sqlite3_exec(m_current->db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    if (rc == SQLITE_BUSY) {
        SetError(rc, sqlite3_errmsg(m_current->db));
        return DBERR_BUSY;
    }
    LogDbError();
    return -1;
}

int CMSdbSQLite::BeginIfIdle()
{
    if (!m_current) return DBERR_NOT_READY;
    if (m_current->inTransaction) return 0;
    int r = ExecDirect("BEGIN");
    if (r == DBERR_BUSY) return DBERR_BUSY;
    if (r != 0) return DBERR_BEGIN;
    m_current->inTransaction = true;
    return 0;
}

int CMSdbSQLite::BeginImmediate(const char* tableName)
{
    if (!tableName) return DBERR_ARG;
    int r = RouteSql(tableName);
    if (r != 0) return r;
    r = ExecDirect("BEGIN IMMEDIATE");
    if (r == DBERR_BUSY) return DBERR_BUSY;
    if (r != 0) return DBERR_BEGIN;
    m_current->inTransaction = true;
    return 0;
}

int CMSdbSQLite::LockForWrite(const char* tableName)
{
    if (!tableName || !*tableName) return DBERR_ARG;
    int r = RouteSql(tableName);
    if (r != 0) return r;
    if (!m_current->inTransaction) return BeginImmediate(tableName);
    // In a transaction already: a write that changes nothing takes the
    // file's write lock (waiting for the busy timeout like any write).
    std::string sql = std::string("DELETE FROM ") + tableName + " WHERE 0";
    r = ExecDirect(sql.c_str());
    SyncTransaction();
    if (r == DBERR_BUSY) return DBERR_BUSY;
    if (r != 0) return DBERR_SQL;
    return 0;
}

int CMSdbSQLite::FinalizeStatement()
{
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    m_stmtColumns = 0;
    return 0;
}

int CMSdbSQLite::Finalize()
{
    m_stepState = -1;
    return FinalizeStatement();
}

void CMSdbSQLite::SyncTransaction()
{
    // SQLite rolls a whole transaction back on some failures (busy among
    // them); the file is then idle again and its queue is void.
    if (m_current && m_current->db && m_current->inTransaction && sqlite3_get_autocommit(m_current->db)) {
        m_current->inTransaction = false;
        delete m_current->deleteQueue;
        m_current->deleteQueue = nullptr;
    }
}

int CMSdbSQLite::MapStatus(const char* sql)
{
    SyncTransaction();
    if (m_status == SQLITE_BUSY || m_status == SQLITE_LOCKED) return DBERR_BUSY;
    if (strstr(m_errText, "violates foreign key") || strstr(m_errText, "FOREIGN KEY constraint failed")) {
        return DBERR_FOREIGN_KEY;
    }
    if (m_status == SQLITE_CONSTRAINT || strstr(m_errText, " not unique") ||
        strstr(m_errText, "UNIQUE constraint failed")) {
        return DBERR_NOT_UNIQUE;
    }
    LogDbAccess(sql);
    return DBERR_SQL;
}

int CMSdbSQLite::Execute(const char* sql, const char* param)
{
    m_changes = 0;
    if (!sql) return DBERR_ARG;
    uint32_t start = plat_tick_count();
    bool hasParam = param && *param;
    if (HasSqlLog() && strlen(sql) < 7000) {
        UseSqlLog();
        bool secret = cmsdb_is_secret_sql(sql);
        log_printf("%s\n", cmsdb_log_text(sql).c_str());
        if (hasParam) log_printf("param=[%s]\n", secret ? "***" : param);
    }
    Finalize();
    int r = RouteSql(sql);
    if (r != 0) return r;
    bool isSelect = StartsWithSelect(sql);
    if (!isSelect) {
        r = BeginIfIdle();
        if (r != 0) return r;
    }
    int rc = sqlite3_prepare_v2(m_current->db, sql, -1, &m_stmt, nullptr);
    m_stmtColumns = m_stmt ? sqlite3_column_count(m_stmt) : 0;
    if (rc != SQLITE_OK || !m_stmt) {
        LogDbError();
        if (rc == SQLITE_OK) SetError(rc, "no statement");
        LogDbAccess(sql);
        FinalizeStatement();
        return MapStatus(sql);
    }
    if (hasParam) {
        rc = sqlite3_bind_text(m_stmt, 1, param, -1, SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) {
            LogDbError();
            FinalizeStatement();
            return DBERR_SQL;
        }
    }
    r = Step();
    if (r == DBERR_BUSY) {
        FinalizeStatement();
        SyncTransaction();
        return DBERR_BUSY;
    }
    if (r != 0) {
        FinalizeStatement();
        return MapStatus(sql);
    }
    if (!isSelect) {
        m_changes = sqlite3_changes(m_current->db);
        Finalize();
        if (StartsWithUpdate(sql) && m_changes == 0) return DBERR_NO_UPDATE;
    }
    if (HasSqlLog()) {
        UseSqlLog();
        log_printf("%d msec\n", int(plat_tick_count() - start));
    }
    m_status = 0;
    return 0;
}

int CMSdbSQLite::Step()
{
    if (!m_stmt) {
        m_stepState = -1;
        return DBERR_COLUMN_TEXT;
    }
    m_stepState = DBERR_COLUMN_TEXT;
    int rc = sqlite3_step(m_stmt);
    m_stepState = rc;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return 0;
    if (rc == SQLITE_BUSY) {
        if (m_current && m_current->db) SetError(rc, sqlite3_errmsg(m_current->db));
        return DBERR_BUSY;
    }
    LogDbError();
    return DBERR_COLUMN_TEXT;
}

bool CMSdbSQLite::IsEof()
{
    return m_stepState != SQLITE_ROW;
}

int CMSdbSQLite::ColumnCount()
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

int CMSdbSQLite::ColumnName(char* buf, int index)
{
    if (!m_stmt) return DBERR_NOT_READY;
    if (!buf || index < 0 || index >= sqlite3_column_count(m_stmt)) return DBERR_COLUMN_NAME;
    const char* name = sqlite3_column_name(m_stmt, index);
    if (!name) return DBERR_COLUMN_NAME;
    CopyText(buf, 256, name);
    return 0;
}

int CMSdbSQLite::ColumnText(char** out, int index)
{
    if (!m_stmt) return DBERR_NOT_READY;
    if (!out) return DBERR_ARG;
    *out = nullptr;
    if (index < 0 || index >= sqlite3_column_count(m_stmt)) return DBERR_COLUMN_TEXT;
    int type = sqlite3_column_type(m_stmt, index);
    if (type == SQLITE_NULL) return 0;
    if (type == SQLITE_BLOB) return DBERR_COLUMN_TEXT;
    const unsigned char* text = sqlite3_column_text(m_stmt, index);
    if (!text) return DBERR_COLUMN_TEXT;
    int n = sqlite3_column_bytes(m_stmt, index);
    char* copy = static_cast<char*>(malloc(size_t(n) + 1));
    if (!copy) return DBERR_NO_MEMORY;
    memcpy(copy, text, size_t(n));
    copy[n] = '\0';
    if (type == SQLITE_TEXT && n > 0) trim_line_end(copy, 0, 1);
    *out = copy;
    return 0;
}

namespace {
// Length of a TEXT value after trim_line_end (text, not Shift-JIS, empty when
// only ideographic spaces remain).
int TrimmedLength(const char* t, int n)
{
    while (n > 0 && (t[n - 1] == '\n' || t[n - 1] == '\r' || t[n - 1] == ' ')) --n;
    if (n == 0 || n % 3 != 0) return n;
    for (int i = 0; i < n; i += 3) {
        if ((unsigned char)t[i] != 0xE3 || (unsigned char)t[i + 1] != 0x80 || (unsigned char)t[i + 2] != 0x80) return n;
    }
    return 0;
}
} // namespace

int CMSdbSQLite::ColumnTextView(int index, const char** text, int* len)
{
    if (!m_stmt) return DBERR_NOT_READY;
    if (!text || !len) return DBERR_ARG;
    *text = nullptr;
    *len = 0;
    if (index < 0 || index >= m_stmtColumns) return DBERR_COLUMN_TEXT;
    // The connection runs without SQLite's mutexes (one thread), so the
    // column's value may be read directly: one call instead of three.
    sqlite3_value* value = sqlite3_column_value(m_stmt, index);
    int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return 0;
    if (type == SQLITE_BLOB) return DBERR_COLUMN_TEXT;
    const char* t = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!t) return DBERR_COLUMN_TEXT;
    // A text is read up to its first zero byte, as the row lists keep it.
    int n = int(strlen(t));
    *text = t;
    *len = type == SQLITE_TEXT ? TrimmedLength(t, n) : n;
    return 0;
}

int CMSdbSQLite::RollbackCurrent()
{
    if (!m_current) return DBERR_NOT_READY;
    if (!m_current->inTransaction) return 0;
    if (ExecDirect("ROLLBACK") != 0) {
        // A failed ROLLBACK that still ended the transaction counts as done.
        if (m_current->db && sqlite3_get_autocommit(m_current->db)) m_current->inTransaction = false;
        return DBERR_ROLLBACK;
    }
    m_current->inTransaction = false;
    delete m_current->deleteQueue;
    m_current->deleteQueue = nullptr;
    return 0;
}

int CMSdbSQLite::Commit()
{
    if (!m_routes || !m_files) return DBERR_COMMIT;
    if (HasSqlLog()) {
        UseSqlLog();
        log_printf("%s Start\n", "COMMIT");
    }
    for (int i = 0; i < m_files->Count(); ++i) {
        CMSdbHandle* h = m_files->HandleAt(i);
        if (!h) continue;
        m_current = h;
        if (!h->inTransaction) continue;
        if (HasSqlLog()) {
            const char* name = nullptr;
            m_files->KeyAt(i, &name);
            UseSqlLog();
            log_printf("db=[%s]\n", name ? name : "");
        }
        Finalize();
        if (ExecDirect("COMMIT") != 0) {
            // The transaction stays open unless SQLite ended it; the queued
            // directories stay on disk either way.
            if (sqlite3_get_autocommit(h->db)) h->inTransaction = false;
            return DBERR_COMMIT;
        }
        h->inTransaction = false;
        // This file's changes are final: its queued row-file directories go
        // now, whatever happens to the files after it.
        if (h->deleteQueue) {
            for (int k = 0; k < h->deleteQueue->Count(); ++k) {
                const char* dir = nullptr;
                if (h->deleteQueue->KeyAt(k, &dir) == 0 && dir && *dir) fs_remove_tree(dir);
            }
            delete h->deleteQueue;
            h->deleteQueue = nullptr;
        }
    }
    if (HasSqlLog()) {
        UseSqlLog();
        log_printf("%s End\n", "COMMIT");
    }
    return 0;
}

int CMSdbSQLite::Rollback()
{
    if (!m_routes || !m_files) return DBERR_ROLLBACK;
    if (HasSqlLog()) {
        UseSqlLog();
        log_printf("%s Start\n", "ROLLBACK");
    }
    Finalize();
    for (int i = 0; i < m_files->Count(); ++i) {
        CMSdbHandle* h = m_files->HandleAt(i);
        if (!h) continue;
        m_current = h;
        if (HasSqlLog()) {
            const char* name = nullptr;
            m_files->KeyAt(i, &name);
            UseSqlLog();
            log_printf("db=[%s]\n", name ? name : "");
        }
        int r = RollbackCurrent();
        if (r != 0) return r;
    }
    if (HasSqlLog()) {
        UseSqlLog();
        log_printf("%s End\n", "ROLLBACK");
    }
    return 0;
}

int CMSdbSQLite::Close()
{
    Finalize();
    if (m_routes && m_files) Rollback();
    delete m_routes;
    m_routes = nullptr;
    m_current = nullptr;
    if (m_files) {
        m_files->RemoveByKey(nullptr);
        delete m_files;
        m_files = nullptr;
    }
    return m_closeResult;
}

int CMSdbSQLite::FileDirPath(const char* tableDir, const char* rowId, const char* subDir, char* buf)
{
    if (!buf) return DBERR_ARG;
    buf[0] = '\0';
    if (!tableDir || !*tableDir || !rowId || !*rowId) return DBERR_NOT_READY;
    // The row id names a directory: only the form of a record id is taken.
    if (!cmsdb_is_id_text(rowId)) return DBERR_ARG;
    int n;
    if (subDir && *subDir) {
        n = snprintf(buf, 1024, "%s%s%s/%s", m_fileDir.CStr(), tableDir, rowId, subDir);
    } else {
        n = snprintf(buf, 1024, "%s%s%s", m_fileDir.CStr(), tableDir, rowId);
    }
    if (n < 0 || n >= 1024) {
        buf[0] = '\0';
        return DBERR_KEY_TOO_LONG;
    }
    return 0;
}

double CMSdbSQLite::FileDirSize(const char* tableDir, const char* rowId, const char* subDir)
{
    char path[1024];
    int r = FileDirPath(tableDir, rowId, subDir, path);
    if (r != 0) return r;
    long long size = fs_tree_size(path);
    if (size < 0) {
        LogErrno();
        return DBERR_DIR_SIZE;
    }
    return double(size);
}

int CMSdbSQLite::CopyFileDir(const char* tableDir, const char* rowId, const char* subDir,
                             const char* dest)
{
    if (!dest || !*dest) return DBERR_ARG;
    char path[1024];
    int r = FileDirPath(tableDir, rowId, subDir, path);
    if (r != 0) return r;
    if (fs_copy_tree(path, dest, nullptr, false) != 0) {
        LogErrno();
        return DBERR_DIR_COPY;
    }
    return 0;
}

int CMSdbSQLite::QueueDirDelete(const char* tableName, const char* tableDir, const char* rowId,
                                const char* subDir)
{
    if (!tableName) return DBERR_ARG;
    int r = RouteSql(tableName);
    if (r != 0) return r;
    char path[1024];
    r = FileDirPath(tableDir, rowId, subDir, path);
    if (r != 0) return r;
    if (!m_current->deleteQueue) {
        m_current->deleteQueue = new (std::nothrow) CMSPairList();
        if (!m_current->deleteQueue) {
            errno = ENOMEM;
            LogErrno();
            return DBERR_NO_MEMORY;
        }
    }
    if (m_current->deleteQueue->AddString(path, nullptr) != 0) {
        errno = ENOMEM;
        LogErrno();
        return DBERR_NO_MEMORY;
    }
    return 0;
}

int CMSdbSQLite::OpenFileCount() const
{
    return m_files ? m_files->Count() : 0;
}

bool CMSdbSQLite::IsInTransaction(const char* fileName) const
{
    if (!m_files || !fileName) return false;
    CMSdbHandle* h = m_files->Get(fileName);
    return h && h->inTransaction;
}

const char* CMSdbSQLite::CurrentDbName() const
{
    if (!m_files || !m_current) return "";
    for (int i = 0; i < m_files->Count(); ++i) {
        if (m_files->HandleAt(i) == m_current) {
            const char* name = nullptr;
            m_files->KeyAt(i, &name);
            return name ? name : "";
        }
    }
    return "";
}
