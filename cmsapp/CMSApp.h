// CMSApp: the program skeleton.  A program derives its application class,
// builds one object of it on the stack of its entry function and calls Run,
// which performs Init, OpenDb, Main, End and Term in this order.
//
// The application object owns the database connection of the run (from
// OpenDb to CloseDb or its destructor) and the message catalogue (from the
// first GetMessage to its destructor).
//
// Results: 0 success, a negative code failure, 1 from Main for "done, nothing
// more to do" (counted as 0).
#pragma once

#include "cmsutil/CMSString.h"

class CMSdbConnection;
class CMSdbRecordSet;
class CMSdbTable;
class CMSdbViewColmn;
class CMSdbColumn;
class CMSioObjMessage;

// Result codes of the skeleton.
enum {
    APP_ERR_NO_MEMORY = -10002,   // no memory for an object
    APP_ERR_SELECT = -10021,      // a ready-made table could not be selected
    APP_ERR_DB_OPEN = -10022,     // a database file failed to open
    APP_ERR_COMMIT = -10024,      // commit or rollback failed
    APP_ERR_CARDDB = -10028,      // card data missing or unreadable
    APP_ERR_PRIVATE_DB = -10029,  // creating the private database failed
};

// Size of the home directory buffer handed to GetHomeDir.
inline constexpr int APP_HOME_MAX = 2048;

class CMSApp {
public:
    CMSApp();
    CMSApp(const CMSApp&) = delete;
    CMSApp& operator=(const CMSApp&) = delete;
    virtual ~CMSApp();

    // Init, OpenDb (when Init succeeded), Main (when both succeeded), End,
    // Term.  Returns End's result.
    virtual int Run(int argc, char** argv);
    // Reads the card data of the language (home + "kvwmllocal/" + language).
    // 0 or -10028.
    virtual int LoadCardDb(const char* language);
    // GetHomeDir, settings from the home directory, LoadResources.
    virtual int Init(int argc, char** argv);
    // Frees the settings object and the card data.
    virtual void Term(int result);
    // The program's own work; the base does nothing (0).
    virtual int Main();
    // Resource texts "com" and "version", then LoadCardDb.
    virtual int LoadResources();
    // Copies the home directory into buf (size bytes).  The base has none
    // (-10001).
    virtual int GetHomeDir(int argc, char** argv, char* buf, int size);
    // Creates the connection and opens the common database.  0, -10002,
    // -10022.
    virtual int OpenDb(int argc, char** argv);
    // Commit (result 0) or rollback.  0 or -10024; 0 without a connection.
    virtual int End(int result);
    // Deletes the connection.  0.
    virtual int CloseDb();
    // Opens the current user's database files; with mustExist a missing
    // file is created from the template first.  0, -10029, -10022.
    virtual int OpenUserDb(int mustExist);
    // A table object for the view and/or its view columns (selected).
    // 0, -10002, -10021.
    virtual int NewViewObjects(const char* viewId, CMSdbTable** table,
                               CMSdbViewColmn** viewColumns, const char* condition,
                               const char* viewColumnPrivateId, const char* tablePrivateId);
    // A table object and its column definitions (selected).  0, -10002,
    // -10021.
    virtual int NewTableObjects(const char* tableId, CMSdbTable** table,
                                CMSdbColumn** columns, const char* privateId);
    // Deletes each non-null object.
    virtual void DeleteObjects(CMSdbRecordSet* a, CMSdbRecordSet* b, CMSdbRecordSet* c);
    // A table object with all rows selected.  0, -10001, -10002, -10021.
    virtual int SelectTable(const char* tableId, CMSdbTable** table, const char* order,
                            const char* privateId);
    // Message text of an error code from the catalogue of the current
    // language.  Every given output is set first (text "", entry null, flag
    // 0).  Found "K,text": text after the comma, entry the whole value (its
    // first character is the kind letter).  Not found: the decimal code.
    // The texts stay valid while the application object lives.
    virtual void GetMessage(int code, const char** text, const char** entry, int* flag);

    // Appends the error line and the trace of the run to the error report
    // file in the user's temporary directory (error-file prefix + "." + tick
    // count + process id + ".txt"), then clears the trace.
    void WriteErrorReport(int code, const char* text, const char* entry);

    CMSdbConnection* GetConnection() const { return m_conn; }
    CMSString& DetailMessage() { return m_detail; }
    int GetErrorCode() const { return m_errorCode; }
    void SetErrorCode(int code) { m_errorCode = code; }
    const char* GetErrorFilePrefix() const { return m_errFilePrefix.CStr(); }
    void SetErrorFilePrefix(const char* prefix) { m_errFilePrefix.Assign(prefix); }
    // Path of the last error report written ("" before any).
    const char* LastErrorReport() const { return m_lastReport.CStr(); }

protected:
    CMSdbConnection* m_conn = nullptr;
    CMSString m_detail;
    int m_errorCode = 0;
    CMSString m_errFilePrefix;
    CMSioObjMessage* m_message = nullptr;
    CMSString m_lastReport;
};
