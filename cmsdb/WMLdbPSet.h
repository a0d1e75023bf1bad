// WMLdbPSet: a table of personal settings that falls back to a system-wide
// default table.  When a select of the user's own table finds no rows, the
// default table is read and column and value questions are answered from it
// until DeleteDefault (or destruction).  RowCount keeps reporting the
// object's own rows.
//
// The object never keeps pointers into fetched rows: every question is
// passed to the table in use, so a later select of either table is safe.
#pragma once

#include <memory>

#include "cmsdb/CMSdbTable.h"

class WMLdbPSet : public CMSdbTable {
public:
    WMLdbPSet(const char* tableId, const char* privateId, const char* defaultTableId);
    ~WMLdbPSet() override;

    int ColumnIndex(const char* name) override;
    int GetValue(int row, int column, char** out) override;
    int GetValueByName(int row, const char* name, char** out) override;
    // The base select, then UseDefaultIfEmpty.  Failures are traced and
    // returned.
    int SelectAll(CMSdbConnection* conn, const char* order) override;
    int SelectById(CMSdbConnection* conn, const char* value, const char* column, int lock) override;

    // The default table, selected; null when it cannot be made or selected.
    // A subclass may supply a table that it owns itself.
    virtual CMSdbTable* OpenDefault(CMSdbConnection* conn);
    // Creates the owned default table object when there is none.  0 or -1102.
    virtual int CreateDefault();
    // Deletes the owned default table object; no default is in use after it.
    virtual void DeleteDefault();

    // Without own rows: the default table comes into use, unless it has no
    // rows either.  0.
    int UseDefaultIfEmpty(CMSdbConnection* conn);

    // The table that answers instead of this one, or null.
    CMSdbTable* DefaultInUse() const { return m_inUse; }
    const char* GetDefaultTableId() const { return m_defaultTableId.CStr(); }

protected:
    std::unique_ptr<CMSdbTable> m_default;  // owned default table object
    CMSString m_defaultTableId;
    CMSdbTable* m_inUse = nullptr;          // m_default, or a subclass's table
};
