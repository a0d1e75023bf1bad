// CMSdbSQLite: the connection over several SQLite database files.
//
// Every table name carries a prefix that says which file holds it; the
// connection picks the file of each statement from the routes (prefix ->
// file name), begins one transaction per file at that file's first write,
// and commits or rolls back every changed file at the end of the run.  It
// also keeps the SQL log and a per-file queue of row-file directories that
// are removed as soon as the COMMIT of their file succeeds.
#pragma once

#include <string>

#include "cmsdb/CMSdbConnection.h"
#include "cmsutil/CMSString.h"

struct sqlite3;
struct sqlite3_stmt;

// One open database file.
struct CMSdbHandle {
    sqlite3* db = nullptr;
    CMSPairList* deleteQueue = nullptr; // keys: row-file directories to remove
    bool inTransaction = false;
};

// File name -> CMSdbHandle*.  Removing an item closes its database.
class CMSdbHandleMap : public CMSPairList {
public:
    explicit CMSdbHandleMap(int* closeResult) : m_closeResult(closeResult) {}
    ~CMSdbHandleMap() override;
    void Free(void* p) override;
    // The handle of a file name, or null.
    CMSdbHandle* Get(const char* fileName) const;
    // The handle at an index, or null.
    CMSdbHandle* HandleAt(int index) const;
    // Adds (file name -> handle); the map owns the handle afterwards.
    int AddHandle(const char* fileName, CMSdbHandle* handle);

private:
    int* m_closeResult;
};

class CMSdbSQLite : public CMSdbConnection {
public:
    CMSdbSQLite(int retryCount, int retryWait);
    ~CMSdbSQLite() override;

    int Open(const char* dbDir, const char* fileDir, const CMSdbRouteList* routes,
             const char* reserved, int busySeconds) override;
    int Close() override;
    int Execute(const char* sql, const char* param) override;
    int ColumnCount() override;
    int ColumnName(char* buf, int index) override;
    int ColumnText(char** out, int index) override;
    int CopyFileDir(const char* tableDir, const char* rowId, const char* subDir,
                    const char* dest) override;
    int Step() override;
    bool IsEof() override;
    int Finalize() override;
    int Commit() override;
    int Rollback() override;

    // Adds routes and opens their files.  With mustExist a missing or empty
    // file gives -1033.  0 or an error code.
    virtual int OpenDbs(const CMSdbRouteList* routes, bool mustExist);

    // Routes the table name and starts BEGIN IMMEDIATE on its file.
    int BeginImmediate(const char* tableName);
    // Makes sure this run holds the write lock of the file of the table:
    // BEGIN IMMEDIATE when the file is idle, else a write that changes
    // nothing, so that a read that follows sees no other writer.
    int LockForWrite(const char* tableName);
    // Queues the row-file directory for removal at the COMMIT of the file
    // that holds the table.
    int QueueDirDelete(const char* tableName, const char* tableDir,
                       const char* rowId, const char* subDir);
    // Bytes under a row-file directory, or a negative code.
    double FileDirSize(const char* tableDir, const char* rowId, const char* subDir);
    // "%s%s%s" (file directory, table directory, row id) [+ "/" sub-directory]
    // into buf (1024 bytes).  The row id must be [0-9a-z]+.  0, -1101, -1099.
    int FileDirPath(const char* tableDir, const char* rowId, const char* subDir,
                    char* buf);

    // The value of a column of the current row without a copy: *text points
    // into SQLite's buffer (valid until the next step) and *len is its length
    // after the trim that ColumnText applies; *text is null for SQL NULL.
    // 0, -1101, -1008.
    int ColumnTextView(int index, const char** text, int* len);

    // State for the table classes and tests.
    const char* GetDbDir() const { return m_dbDir.CStr(); }
    const char* GetFileDir() const { return m_fileDir.CStr(); }
    const CMSdbRouteList* GetRoutes() const { return m_routes; }
    // Number of open files, and whether the named file is in transaction.
    int OpenFileCount() const;
    bool IsInTransaction(const char* fileName) const;
    // Name of the file that the last routed statement chose ("" when none).
    const char* CurrentDbName() const;

protected:
    int RouteSql(const char* sql);
    int BeginIfIdle();
    int ExecDirect(const char* sql);
    int RollbackCurrent();
    int FinalizeStatement();
    void LogDbError();
    void LogErrno();

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_stmtColumns = 0; // column count of m_stmt
    int m_stepState = -1;
    CMSdbHandle* m_current = nullptr;
    CMSString m_fileDir;
    CMSString m_dbDir;
    CMSdbRouteList* m_routes = nullptr;
    CMSdbHandleMap* m_files = nullptr;
    int m_closeResult = 0;

    bool HasSqlLog() const { return m_sqlLog[0] != '\0'; }
    void UseSqlLog();
    void LogDbAccess(const char* sql);
    int MapStatus(const char* sql);
    void SyncTransaction();
};

// The text of a statement as the SQL log shows it: statements on the tables
// that hold stored passwords have every quoted value replaced by '***'.
std::string cmsdb_log_text(const char* sql);
// True when the statement names a table that holds stored passwords.
bool cmsdb_is_secret_sql(const char* sql);
