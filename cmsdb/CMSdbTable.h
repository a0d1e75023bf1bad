// CMSdbTable: one product table "%s_TBL%s" (prefix, 12-digit table id) or
// one stored view.  Adds to the record set the owner filter (PRIVATE_ID),
// selects by id, by view and by given SQL, inserts with new record ids,
// updates and deletes by key, and the per-row file directories.
//
// With a private id set, SelectAll, SelectById, UpdateById and DeleteById
// only touch that user's rows, SelectBySql and SelectByView bind it to the
// statement's "?", and InsertRow stores it.
#pragma once

#include "cmsdb/CMSdbRecordSet.h"

class CMSdbView;

class CMSdbTable : public CMSdbSysTable {
public:
    // Each text optional.  With a view id the object has no table name and
    // selects through its view only.
    CMSdbTable(const char* prefix, const char* viewId, const char* tableId, const char* privateId,
               const char* baseDir);
    ~CMSdbTable() override;

    virtual void SetTableId(const char* prefix, const char* tableId, const char* baseDir);
    virtual int SelectAll(CMSdbConnection* conn, const char* order);
    // column: null = ID (may be an expression such as upper(COL000000001));
    // lock: take the file's write lock first (BEGIN IMMEDIATE).
    virtual int SelectById(CMSdbConnection* conn, const char* value, const char* column, int lock);
    virtual int DeleteByView(CMSdbConnection* conn, const char* prefix, CMSdbRecordSet* columnDefs);
    virtual int DeleteById(CMSdbConnection* conn, const char* column, const char* value,
                           CMSdbRecordSet* columnDefs);
    // outId: 13 bytes or null; givenId: used unchanged when given.
    virtual int InsertRow(CMSdbConnection* conn, const char* tableId, int seqFlag, char* outId,
                          const char* givenId);
    virtual int UpdateById(CMSdbConnection* conn, const char* column, const char* value);
    virtual CMSdbView* NewView(const char* prefix);
    virtual void DeleteView(CMSdbView* view);

    int SelectByView(CMSdbConnection* conn, const char* prefix, const char* param, int first, int last);
    int SelectBySql(CMSdbConnection* conn, const char* prefix, const char* sql, const char* param, int first,
                    int last);
    int ClampPageStart(int pageSize, int start);
    // Column definitions: a CMSdbColumn record set of the table's columns.
    bool HasFileColumns(CMSdbRecordSet* columnDefs);
    int QueueRowFiles(CMSdbConnection* conn, CMSdbRecordSet* columnDefs, const char* id);
    int QueueSelectedFiles(CMSdbConnection* conn, CMSdbRecordSet* columnDefs);

    const char* GetViewId() const { return m_viewId.CStr(); }
    const char* GetPrivateId() const { return m_privateId.CStr(); }
    const char* GetTableDir() const { return m_tableDir; }

protected:
    CMSString m_viewId;
    CMSString m_privateId;
    char m_tableDir[256] = {};
    int m_typeIndex = -1;
    int m_nameAIndex = -1;
};

// Start of the last page when start lies beyond it; 0 for an empty count,
// a page size of 0 or a negative start.
int cmsdb_clamp_page_start(int pageSize, int start, int count);
