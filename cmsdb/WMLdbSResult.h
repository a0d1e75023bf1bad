// WMLdbSResult: the lines of a result store file (CMSioObjResult) as the
// rows of a record set, one line per row (row 1 = the first pair's value),
// its fields separated by the ESC character (0x1B) and counted from 0.
//
// A field is handed out from a private copy of its line, in which every ESC
// is a string end, so the store itself is never changed and a reload of the
// store leaves no pointer into freed text.  Field pointers stay valid until
// a field of another line is asked for.
#pragma once

#include <string>

#include "cmsbase/CMSioObjResult.h"
#include "cmsdb/CMSdbTable.h"

class WMLdbSResult : public CMSdbTable {
public:
    explicit WMLdbSResult(const char* name);
    ~WMLdbSResult() override;

    // Lines in the store (0 without a store).
    int RowCount() override;
    // -10012 without a store, -1006 no such row, -10020 no such field.
    int GetValue(int row, int field, char** out) override;
    // 1 found; -1013 for a name without a field number; else GetValue's code.
    int GetValueByName(int row, const char* name, char** out) override;

    // Field `field` of `line`.  0 or -10020.
    int GetField(const char* line, int field, char** out);

    // Column name -> field number (decimal text); filled by the owner.
    CMSPairList& Columns() { return m_columns; }
    // The result store (null when it could not be made); loaded by the owner.
    CMSioObjResult* Store() const { return m_store; }

protected:
    CMSPairList m_columns;
    CMSPairList m_unused;  // kept empty
    CMSioObjResult* m_store = nullptr;
    std::string m_line;    // text of the current line
    std::string m_split;   // the same with every ESC turned into a string end
};
