// Rows a key=value object can be filled from.  The database layer's record
// set (which lies above this module) is one; this module sees only these
// three operations.
#pragma once

class CMSRowSource {
public:
    virtual ~CMSRowSource() = default;
    // Number of data rows (rows 1..n; row 0 holds the column names).
    virtual int RowCount() = 0;
    // Index of the column of that name, or a negative code.
    virtual int ColumnIndex(const char* name) = 0;
    // The cell's text (owned by the rows) through *out; 0 or a negative code.
    virtual int GetValue(int row, int column, char** out) = 0;
};
