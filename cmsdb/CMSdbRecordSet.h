// CMSdbRecordSet: one SQL statement with its parameters, its column list for
// INSERT/UPDATE and its fetched rows; the base of every table class.
//
// Row 0 holds the column names of the last select (as values); rows 1..n
// hold the values in column order.  Rows keep their absolute numbers when a
// page is fetched: rows before the page are empty.  The record set never
// owns the connection that is passed to each operation.
//
// Naming of the product tables: "%s_TBL%s" (prefix, 12-digit table id); data
// columns "COL%09d"; system columns ID, REGIST_DATE, UPDATE_DATE,
// UPDATE_USER_NM, UPDATE_USER_ID, SEQNO and, in per-user tables, PRIVATE_ID.
// Record ids are 12 characters of base 36 (0-9a-z).
#pragma once

#include "cmsbase/CMSRowSource.h"
#include "cmsdb/CMSdbConnection.h"
#include "cmsutil/CMSPairList.h"
#include "cmsutil/CMSString.h"

// Comparator of two cell texts (null counts as "").
using cmsdb_cmp_fn = int (*)(const char* a, const char* b);

class CMSdbRecordSet : public CMSRowSource {
public:
    CMSdbRecordSet();
    explicit CMSdbRecordSet(const char* prefix);
    CMSdbRecordSet(const CMSdbRecordSet&) = delete;
    CMSdbRecordSet& operator=(const CMSdbRecordSet&) = delete;
    virtual ~CMSdbRecordSet();

    virtual void SetTableName(const char* name);
    virtual void SetSql(const char* text);
    // Position 0-63, or negative for all; a set flag doubles the single
    // quotes of the parameter added at that position.
    virtual void SetQuoteFlag(int position, bool flag);
    // Replaces the parameters with count texts (the "%s" values in order).
    virtual int SetParams(int count, ...);
    // value: final SQL form (quoted already), or null to remove the column.
    virtual int SetColumnRaw(const char* name, const char* value);
    // value: plain text, written quoted; null = SQL NULL.
    virtual int SetColumn(const char* name, const char* value);
    virtual int Count(CMSdbConnection* conn);
    // Fetches rows first..last (1-based); 0, 0 fetches all.
    virtual int Select(CMSdbConnection* conn, int first, int last);
    virtual int Insert(CMSdbConnection* conn);
    virtual int Update(CMSdbConnection* conn, const char* where);
    virtual int Delete(CMSdbConnection* conn, const char* where);
    // Moves the selected rows by offset places by rewriting the order
    // column.  Position, or an error code.
    virtual int MoveRows(CMSdbConnection* conn, const char* orderColumn, CMSPairList* keys,
                         CMSPairList* selection, int offset, int raw, const char* extra);
    virtual int SetLastId(CMSdbConnection* conn, const char* tableId, const char* columnId,
                          const char* lastId, const char* privateId, int exists);
    virtual int GetNextId(CMSdbConnection* conn, const char* tableId, const char* columnId,
                          char* out, const char* privateId, int update);
    virtual int SelectMax(CMSdbConnection* conn, const char* column, const char* where);
    int RowCount() override;
    int ColumnIndex(const char* name) override;
    int GetValue(int row, int column, char** out) override;
    // 1 found, 0 no such column, or an error code.
    virtual int GetValueByName(int row, const char* name, char** out);
    virtual int SetValue(int row, int column, const char* text);
    // Deletes every row of the array, then the array.
    virtual void FreeRows(CMSPairList** rows);
    virtual int FindRow(int column, const char* value);
    virtual int FindRowByName(const char* name, const char* value);
    // keys: column index as integer text; values "1", "-1", "2", "-2".
    virtual int Sort(CMSPairList* spec);
    virtual int BuildSql(char** out);
    virtual int BuildInsert(char** out);
    virtual int BuildUpdate(char** out, const char* where);
    virtual int BuildDelete(char** out, const char* where);
    virtual int DecimalToBase36(const char* digits, char* out);
    virtual void IncrementBase36(const char* id, char* out);
    virtual int NewTimeId(char* out);
    virtual int NextSortKey(CMSPairList* spec, int first, int* column, cmsdb_cmp_fn* cmp);
    virtual int SortRange(CMSPairList* spec, int entry, int column, int first, int last,
                          cmsdb_cmp_fn cmp);
    virtual int FindSortBreak(int column, int first, int last, cmsdb_cmp_fn cmp,
                              const char** pivot);
    virtual int Partition(int column, int first, int last, cmsdb_cmp_fn cmp, const char* pivot);

    // Appends one "%s" parameter (quote: double its single quotes).
    int AddParam(const char* text, bool quote);

    // Access for the table classes and their callers.
    const char* GetTableName() const { return m_tableName; }
    const char* GetPrefix() const { return m_prefix; }
    const char* GetSql() const { return m_sql; }
    int StoredRows() const { return m_storedRows; }
    // Number of columns of the name row (0 without rows).
    int NameCount() const;
    // Row i (0 = names), or null.
    CMSPairList* Row(int i) const;
    CMSPairList* GetColumnList() const { return m_columns; }
    CMSPairList* GetParamList() const { return m_params; }
    // Text bound to the statement's "?" (null or "" = nothing).
    int SetBindParam(const char* text);
    void ClearBindParam();
    const char* GetBindParam() const { return m_bind.CStr(); }
    // Removes every column set for INSERT/UPDATE.
    void ClearColumns();

protected:
    CMSPairList* m_params = nullptr;   // "%s" parameters
    CMSString m_bind;                  // text bound to "?"
    CMSPairList* m_columns = nullptr;  // column -> SQL value
    CMSPairList** m_rows = nullptr;    // row 0: names; 1..: values
    int m_rowCount = 0;
    char m_prefix[64] = {};
    char m_tableName[256] = {};
    char* m_sql = nullptr;
    unsigned char m_quote[64] = {};
    int m_storedRows = 0;
    int m_rowsAlloc = 0;

    const char* Cell(int row, int column) const;

private:
    // Frees the fetched rows and forgets them.
    void DropRows();
    // Makes row index fit the row array (it doubles when full); 0 or
    // DBERR_NO_MEMORY.
    int RowSlot(int index);
};

// CMSdbRecordSet with system ids of the id table TM_LASTID_SYS.
class CMSdbSysTable : public CMSdbRecordSet {
public:
    CMSdbSysTable() = default;
    explicit CMSdbSysTable(const char* prefix) : CMSdbRecordSet(prefix) {}
    virtual int SetLastIdSys(CMSdbConnection* conn, const char* kind, const char* lastId,
                             int exists);
    virtual int GetNextIdSys(CMSdbConnection* conn, const char* kind, char* out, int update);
};

// Column number -> name: -1 ID, -2 REGIST_DATE, -3 UPDATE_DATE,
// -4 UPDATE_USER_NM, -5 UPDATE_USER_ID, -6 SEQNO, else "COL%09d".  buf: at
// least 32 bytes.
void cmsdb_column_name(int number, char* buf);
// Copies src to dst doubling every single quote; dst holds 2 * len + 1.
void cmsdb_escape_quote(const char* src, char* dst);
bool cmsdb_has_quote(const char* text);
int cmsdb_cmp_text(const char* a, const char* b);
int cmsdb_cmp_text_desc(const char* a, const char* b);
int cmsdb_cmp_num(const char* a, const char* b);
int cmsdb_cmp_num_desc(const char* a, const char* b);
