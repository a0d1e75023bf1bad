// CMSdbConnection: the database connection that the table classes and the
// application use.  It accepts one SQL statement at a time; CMSdbSQLite is
// the implementation over several SQLite files.
#pragma once

#include "cmsdb/CMSdbDefs.h"

class CMSdbConnection {
public:
    // Retry count and wait are kept for the owner; no operation uses them.
    CMSdbConnection(int retryCount, int retryWait);
    CMSdbConnection(const CMSdbConnection&) = delete;
    CMSdbConnection& operator=(const CMSdbConnection&) = delete;
    virtual ~CMSdbConnection();

    // Opens the database files of the route list.  0 or an error code.
    virtual int Open(const char* dbDir, const char* fileDir,
                     const CMSdbRouteList* routes, const char* reserved,
                     int busySeconds) = 0;
    // Rolls back what is open and closes every file; 0 or -1003.
    virtual int Close() = 0;
    // Runs one statement; `param` (null or "" = none) is bound to its single
    // "?".  A SELECT stays open on its first row.  0 or an error code.
    virtual int Execute(const char* sql, const char* param) = 0;
    // Columns of the current statement, 0 without one.
    virtual int ColumnCount() = 0;
    // Column name into buf (at least 256 bytes).  0, -1101, -1007.
    virtual int ColumnName(char* buf, int index) = 0;
    // *out = a heap copy of the value's text (caller frees with free()), or
    // null for SQL NULL.  0, -1101, -1008.
    virtual int ColumnText(char** out, int index) = 0;
    // Copies a row-file directory to dest.  0, -1101, -1023.
    virtual int CopyFileDir(const char* tableDir, const char* rowId,
                            const char* subDir, const char* dest) = 0;
    // Next row.  0 on row or end, -1010 busy, -1008 other.
    virtual int Step() = 0;
    // True unless the last step produced a row.
    virtual bool IsEof() = 0;
    // Drops the current statement.  0.
    virtual int Finalize() = 0;
    // Commits every file in transaction.  0 or -1004.
    virtual int Commit() = 0;
    // Rolls back every file.  0 or -1005.
    virtual int Rollback() = 0;

    // Last SQLite result code (or errno) recorded by a failure.
    virtual int ErrorCode() const;
    // Message of the status code.
    virtual const char* ErrorText() const;
    // Rows changed by the last write.
    virtual int Changes() const;

    // File of the SQL log; null or "" means none.  Set before Open.
    void SetSqlLogPath(const char* path);
    const char* GetSqlLogPath() const { return m_sqlLog; }
    int GetBusyTimeout() const { return m_busySeconds; }
    int GetRetryCount() const { return m_retryCount; }
    int GetRetryWait() const { return m_retryWait; }

protected:
    int m_status = 0;          // last SQLite result code or errno
    char m_errText[256] = {};  // message of the status code
    char m_sqlLog[512] = {};   // SQL log path, "" = no SQL log
    int m_busySeconds = 0;     // busy timeout in seconds (set by Open)
    int m_changes = 0;         // rows changed by the last write
    int m_retryCount = 0;
    int m_retryWait = 0;

    void SetError(int code, const char* text);
};
