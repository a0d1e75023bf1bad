// Record sets: statements, paging, sorting and record ids.
#include "cmsdb/CMSdbRecordSet.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/sqltext.h"
#include "cmsutil/strutil.h"
#include "tmcom/comCgiConv.h"

namespace {

char* DupText(const std::string& s)
{
    char* p = static_cast<char*>(malloc(s.size() + 1));
    if (p) memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

using cmsdb_sql::Escaped;

bool IsEmptyText(const char* s)
{
    return !s || !*s;
}

// Takes the write lock of the file of an id table before its LAST_ID is
// read, so that two processes never issue the same id.
int LockIdTable(CMSdbConnection* conn, const char* tableName)
{
    CMSdbSQLite* sqlite = dynamic_cast<CMSdbSQLite*>(conn);
    if (!sqlite) return 0;
    return sqlite->LockForWrite(tableName);
}

// A fetched row: a pair list whose items and values come from one block
// sized for the whole row, so that a row costs a few allocations instead of
// two per column.  Values replaced later (SetValue) live on the heap as usual.
class CMSdbRow : public CMSPairList {
public:
    CMSdbRow(int columns, size_t textBytes)
        : CMSPairList(columns > 0 ? columns : 1)
    {
        size_t itemBytes = (sizeof(CMSPairItem) + alignof(CMSPairItem) - 1) & ~(alignof(CMSPairItem) - 1);
        m_size = size_t(columns > 0 ? columns : 1) * itemBytes + textBytes + size_t(columns > 0 ? columns : 1);
        m_block = static_cast<char*>(malloc(m_size));
    }
    ~CMSdbRow() override
    {
        RemoveByKey(nullptr);
        free(m_block);
    }
    bool Ok() const { return m_block && items; }

    // Appends a value of len bytes (not terminated at len) with a null key.
    int AppendText(const char* text, int len)
    {
        if (count >= capacity && Grow() < 0) return PAIRLIST_ERR_NOMEM;
        CMSPairItem* item = static_cast<CMSPairItem*>(Take(sizeof(CMSPairItem), alignof(CMSPairItem)));
        char* value = item ? static_cast<char*>(Take(size_t(len) + 1, 1)) : nullptr;
        if (!item || !value) {
            // Out of the block (cannot happen with a correct size): the heap.
            return AddString(nullptr, std::string(text, size_t(len)).c_str());
        }
        memcpy(value, text, size_t(len));
        value[len] = '\0';
        item->key = nullptr;
        item->value = value;
        items[count++] = item;
        return 0;
    }

    void Free(void* p) override
    {
        if (!InBlock(p)) CMSPairList::Free(p);
    }
    void FreeItem(CMSPairItem* item) override
    {
        if (!item) return;
        if (!InBlock(item)) {
            CMSPairList::FreeItem(item);
            return;
        }
        free(item->key);
        Free(item->value);
    }

private:
    char* m_block = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;

    bool InBlock(const void* p) const
    {
        return p && m_block && static_cast<const char*>(p) >= m_block &&
               static_cast<const char*>(p) < m_block + m_size;
    }
    void* Take(size_t n, size_t align)
    {
        size_t at = (m_used + align - 1) & ~(align - 1);
        if (!m_block || at + n > m_size) return nullptr;
        m_used = at + n;
        return m_block + at;
    }
};

} // namespace

// ---- C functions ------------------------------------------------------------

void cmsdb_column_name(int number, char* buf)
{
    if (!buf) return;
    switch (number) {
    case -1: strcpy(buf, "ID"); break;
    case -2: strcpy(buf, "REGIST_DATE"); break;
    case -3: strcpy(buf, "UPDATE_DATE"); break;
    case -4: strcpy(buf, "UPDATE_USER_NM"); break;
    case -5: strcpy(buf, "UPDATE_USER_ID"); break;
    case -6: strcpy(buf, "SEQNO"); break;
    default: snprintf(buf, 32, "COL%09d", number); break;
    }
}

void cmsdb_escape_quote(const char* src, char* dst)
{
    if (!dst) return;
    if (!src) {
        *dst = '\0';
        return;
    }
    while (*src) {
        if (*src == '\'') *dst++ = '\'';
        *dst++ = *src++;
    }
    *dst = '\0';
}

bool cmsdb_has_quote(const char* text)
{
    return text && strchr(text, '\'') != nullptr;
}

int cmsdb_cmp_text(const char* a, const char* b)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b ? b : "");
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return int(*x) - int(*y);
}

int cmsdb_cmp_text_desc(const char* a, const char* b)
{
    return cmsdb_cmp_text(b, a);
}

int cmsdb_cmp_num(const char* a, const char* b)
{
    bool ea = IsEmptyText(a), eb = IsEmptyText(b);
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    int x = atoi(a), y = atoi(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int cmsdb_cmp_num_desc(const char* a, const char* b)
{
    return cmsdb_cmp_num(b, a);
}

// ---- construction -------------------------------------------------------------

CMSdbRecordSet::CMSdbRecordSet() = default;

CMSdbRecordSet::CMSdbRecordSet(const char* prefix)
{
    if (prefix) snprintf(m_prefix, sizeof(m_prefix), "%s", prefix);
}

CMSdbRecordSet::~CMSdbRecordSet()
{
    delete m_params;
    delete m_columns;
    FreeRows(m_rows);
    m_rows = nullptr;
    free(m_sql);
}

void CMSdbRecordSet::SetTableName(const char* name)
{
    m_tableName[0] = '\0';
    if (name) snprintf(m_tableName, sizeof(m_tableName), "%s", name);
}

void CMSdbRecordSet::SetSql(const char* text)
{
    free(m_sql);
    m_sql = nullptr;
    if (text) m_sql = DupText(text);
}

void CMSdbRecordSet::SetQuoteFlag(int position, bool flag)
{
    if (position < 0) {
        memset(m_quote, flag ? 1 : 0, sizeof(m_quote));
    } else if (position < 64) {
        m_quote[position] = flag ? 1 : 0;
    }
}

int CMSdbRecordSet::AddParam(const char* text, bool quote)
{
    if (!m_params) {
        m_params = new (std::nothrow) CMSPairList();
        if (!m_params) return DBERR_NO_MEMORY;
    }
    int r;
    if (quote && text) {
        r = m_params->AddString(nullptr, Escaped(text).c_str());
    } else {
        r = m_params->AddString(nullptr, text);
    }
    return r == 0 ? 0 : DBERR_NO_MEMORY;
}

int CMSdbRecordSet::SetParams(int count, ...)
{
    if (m_params && m_params->Count() > 0) {
        int r = m_params->RemoveByKey(nullptr);
        if (r < 0) return DBERR_NO_MEMORY;
    }
    if (!m_params && count < 1) return 0;
    if (!m_params) {
        m_params = new (std::nothrow) CMSPairList(count);
        if (!m_params) return DBERR_NO_MEMORY;
    }
    va_list ap;
    va_start(ap, count);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const char* text = va_arg(ap, const char*);
        int r = AddParam(text, i < 64 && m_quote[i]);
        if (r != 0) {
            result = r;
            break;
        }
    }
    va_end(ap);
    return result;
}

// ---- columns --------------------------------------------------------------------

int CMSdbRecordSet::SetColumnRaw(const char* name, const char* value)
{
    if (!name) return DBERR_ARG;
    if (m_columns && m_columns->Count() > 0 && !value) {
        return m_columns->RemoveByKey(name) < 0 ? DBERR_NO_MEMORY : 0;
    }
    if (!m_columns) {
        m_columns = new (std::nothrow) CMSPairList();
        if (!m_columns) return DBERR_NO_MEMORY;
    }
    for (int i = 0; i < m_columns->Count(); ++i) {
        const char* key = nullptr;
        if (m_columns->KeyAt(i, &key) == 0 && key && strcmp(key, name) == 0) {
            int r = value ? m_columns->SetAt(value, int(strlen(value)) + 1, i)
                          : m_columns->SetAt(nullptr, 0, i);
            return r == 0 ? 0 : DBERR_NO_MEMORY;
        }
    }
    return m_columns->AddString(name, value) == 0 ? 0 : DBERR_NO_MEMORY;
}

int CMSdbRecordSet::SetColumn(const char* name, const char* value)
{
    if (!value) return SetColumnRaw(name, nullptr);
    std::string quoted;
    quoted.reserve(strlen(value) + 2);
    quoted += '\'';
    quoted += Escaped(value);
    quoted += '\'';
    return SetColumnRaw(name, quoted.c_str());
}

void CMSdbRecordSet::ClearColumns()
{
    if (m_columns) m_columns->RemoveByKey(nullptr);
}

int CMSdbRecordSet::SetBindParam(const char* text)
{
    return m_bind.Assign(text) == 0 ? 0 : DBERR_NO_MEMORY;
}

void CMSdbRecordSet::ClearBindParam()
{
    m_bind.Clear();
}

// ---- statement texts ----------------------------------------------------------

int CMSdbRecordSet::BuildSql(char** out)
{
    if (!out) return DBERR_ARG;
    *out = nullptr;
    if (!m_sql) return DBERR_NOT_READY;
    size_t need = 16 + strlen(m_sql) + 1;
    int nparams = m_params ? m_params->Count() : 0;
    for (int i = 0; i < nparams; ++i) {
        const char* v = nullptr;
        m_params->ValueAt(i, &v);
        if (v) need += strlen(v);
    }
    std::string s;
    s.reserve(need);
    s.assign(16, ' ');
    int next = 0;
    for (const char* p = m_sql; *p;) {
        if (p[0] == '%' && p[1] == 's' && next < nparams) {
            const char* v = nullptr;
            m_params->ValueAt(next++, &v);
            if (v) s += v;
            p += 2;
        } else {
            s += *p++;
        }
    }
    *out = DupText(s);
    return *out ? 0 : DBERR_NO_MEMORY;
}

int CMSdbRecordSet::BuildInsert(char** out)
{
    if (!out) return DBERR_ARG;
    *out = nullptr;
    if (!m_tableName[0] || !m_columns || m_columns->Count() < 1) return DBERR_NOT_READY;
    std::string names, values;
    for (int i = 0; i < m_columns->Count(); ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        m_columns->KeyAt(i, &k);
        m_columns->ValueAt(i, &v);
        if (i) {
            names += ',';
            values += ',';
        }
        names += k ? k : "";
        values += IsEmptyText(v) ? "NULL" : v;
    }
    *out = DupText(std::string("INSERT INTO ") + m_tableName + " (" + names + ") VALUES (" + values + ")");
    return *out ? 0 : DBERR_NO_MEMORY;
}

int CMSdbRecordSet::BuildUpdate(char** out, const char* where)
{
    if (!out) return DBERR_ARG;
    *out = nullptr;
    if (!m_tableName[0] || !m_columns || m_columns->Count() < 1) return DBERR_NOT_READY;
    std::string s = std::string("UPDATE ") + m_tableName + " SET ";
    for (int i = 0; i < m_columns->Count(); ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        m_columns->KeyAt(i, &k);
        m_columns->ValueAt(i, &v);
        if (i) s += ',';
        s += k ? k : "";
        s += '=';
        s += IsEmptyText(v) ? "null" : v;
    }
    if (!IsEmptyText(where)) {
        s += " WHERE ";
        s += where;
    }
    *out = DupText(s);
    return *out ? 0 : DBERR_NO_MEMORY;
}

int CMSdbRecordSet::BuildDelete(char** out, const char* where)
{
    if (!out) return DBERR_ARG;
    *out = nullptr;
    if (!m_tableName[0]) return DBERR_NOT_READY;
    std::string s = std::string("DELETE FROM ") + m_tableName;
    if (!IsEmptyText(where)) {
        s += " WHERE ";
        s += where;
    }
    *out = DupText(s);
    return *out ? 0 : DBERR_NO_MEMORY;
}

// ---- statements --------------------------------------------------------------------

namespace {

// Runs a built INSERT or UPDATE and frees it; the codes a caller asks for
// afterwards (foreign key, busy, not unique, no update) are kept as the last
// error.
int ExecuteWrite(CMSdbConnection* conn, char* sql, const char* bind)
{
    const int r = conn->Execute(sql, bind);
    free(sql);
    if (r == DBERR_FOREIGN_KEY || r == DBERR_BUSY || r == DBERR_NOT_UNIQUE || r == DBERR_NO_UPDATE) {
        cmsdb_set_last_error(r);
    }
    return r;
}

} // namespace

int CMSdbRecordSet::Insert(CMSdbConnection* conn)
{
    if (!conn) return DBERR_ARG;
    char* sql = nullptr;
    const int r = BuildInsert(&sql);
    if (r != 0) return r;
    return ExecuteWrite(conn, sql, nullptr);
}

int CMSdbRecordSet::Update(CMSdbConnection* conn, const char* where)
{
    if (!conn) return DBERR_ARG;
    char* sql = nullptr;
    const int r = BuildUpdate(&sql, where);
    if (r != 0) return r;
    return ExecuteWrite(conn, sql, m_bind.IsEmpty() ? nullptr : m_bind.CStr());
}

int CMSdbRecordSet::Delete(CMSdbConnection* conn, const char* where)
{
    if (!conn) return DBERR_ARG;
    char* sql = nullptr;
    int r = BuildDelete(&sql, where);
    if (r != 0) return r;
    r = conn->Execute(sql, nullptr);
    free(sql);
    if (r == DBERR_BUSY) cmsdb_set_last_error(r);
    return r;
}

int CMSdbRecordSet::Count(CMSdbConnection* conn)
{
    if (!conn) return DBERR_ARG;
    if (!m_sql) return DBERR_NOT_READY;
    char* text = nullptr;
    int r = BuildSql(&text);
    if (r != 0) return r;
    int len = int(strlen(text));
    for (int pos = 16; pos < len - 4; ++pos) {
        if (toupper((unsigned char)text[pos]) == 'F' && toupper((unsigned char)text[pos + 1]) == 'R' &&
            toupper((unsigned char)text[pos + 2]) == 'O' && toupper((unsigned char)text[pos + 3]) == 'M') {
            memcpy(text, "SELECT COUNT(*) ", 16);
            memset(text + 16, ' ', size_t(pos - 16));
            break;
        }
    }
    static const char kOrder[] = "ORDER BY";
    for (int pos = 16; pos < len - 4 && pos + 8 <= len; ++pos) {
        if (strncasecmp(text + pos, kOrder, 8) == 0) {
            text[pos] = '\0';
            break;
        }
    }
    r = conn->Execute(text, m_bind.IsEmpty() ? nullptr : m_bind.CStr());
    free(text);
    if (r != 0) {
        if (r == DBERR_BUSY) cmsdb_set_last_error(r);
        return r;
    }
    char* v = nullptr;
    r = conn->ColumnText(&v, 0);
    int n = (r == 0 && v) ? atoi(v) : 0;
    free(v);
    conn->Finalize();
    return r != 0 ? r : n;
}

namespace {

struct CellView {
    const char* text;
    int len;
};

// The name row of the statement's columns.
int ReadNames(CMSdbConnection* conn, int ncols, CMSPairList** out)
{
    CMSPairList* names = new (std::nothrow) CMSPairList(ncols > 0 ? ncols : 1);
    if (!names) return DBERR_NO_MEMORY;
    char buf[256];
    for (int c = 0; c < ncols; ++c) {
        if (conn->ColumnName(buf, c) != 0) buf[0] = '\0';
        names->AddString(nullptr, buf);
    }
    *out = names;
    return 0;
}

// The current row's values straight from SQLite's buffers into one block.
int ReadRowInOneBlock(CMSdbSQLite* conn, int ncols, std::vector<CellView>& views, CMSPairList** out)
{
    size_t bytes = 0;
    for (int c = 0; c < ncols; ++c) {
        CellView& v = views[size_t(c)];
        int cr = conn->ColumnTextView(c, &v.text, &v.len);
        if (cr != 0 && cr != DBERR_COLUMN_TEXT) return cr;
        if (cr != 0 || !v.text) v.len = 0;
        bytes += size_t(v.len);
    }
    CMSdbRow* row = new (std::nothrow) CMSdbRow(ncols, bytes);
    if (!row || !row->Ok()) {
        delete row;
        return DBERR_NO_MEMORY;
    }
    for (int c = 0; c < ncols; ++c) {
        const CellView& v = views[size_t(c)];
        if (row->AppendText(v.text ? v.text : "", v.len) != 0) {
            delete row;
            return DBERR_NO_MEMORY;
        }
    }
    *out = row;
    return 0;
}

// The current row's values, copied one by one (any connection).
int ReadRowCopied(CMSdbConnection* conn, int ncols, CMSPairList** out)
{
    CMSPairList* row = new (std::nothrow) CMSPairList(ncols > 0 ? ncols : 1);
    if (!row) return DBERR_NO_MEMORY;
    for (int c = 0; c < ncols; ++c) {
        char* v = nullptr;
        int cr = conn->ColumnText(&v, c);
        if (cr != 0 && cr != DBERR_COLUMN_TEXT) {
            free(v);
            delete row;
            return cr;
        }
        int ar = row->AddString(nullptr, v ? v : "");
        free(v);
        if (ar != 0) {
            delete row;
            return DBERR_NO_MEMORY;
        }
    }
    *out = row;
    return 0;
}

} // namespace

void CMSdbRecordSet::DropRows()
{
    FreeRows(m_rows);
    m_rows = nullptr;
    m_rowsAlloc = 0;
    m_storedRows = 0;
}

int CMSdbRecordSet::RowSlot(int index)
{
    if (index < m_rowsAlloc) return 0;
    int grown = m_rowsAlloc * 2;
    CMSPairList** p = static_cast<CMSPairList**>(realloc(m_rows, size_t(grown) * sizeof(CMSPairList*)));
    if (!p) return DBERR_NO_MEMORY;
    memset(p + m_rowsAlloc, 0, size_t(grown - m_rowsAlloc) * sizeof(CMSPairList*));
    m_rows = p;
    m_rowsAlloc = grown;
    return 0;
}

int CMSdbRecordSet::Select(CMSdbConnection* conn, int first, int last)
{
    if (!conn) return DBERR_ARG;
    if (!m_sql) return DBERR_NOT_READY;
    DropRows();

    bool paged = first >= 1 && last >= 1 && last >= first;
    int size = paged ? last - first + 3 : 129;
    m_rows = static_cast<CMSPairList**>(calloc(size_t(size), sizeof(CMSPairList*)));
    if (!m_rows) return DBERR_NO_MEMORY;
    m_rowsAlloc = size;

    char* text = nullptr;
    int r = BuildSql(&text);
    if (r == 0) {
        r = conn->Execute(text + 16, m_bind.IsEmpty() ? nullptr : m_bind.CStr());
        free(text);
    }
    if (r != 0) {
        if (r == DBERR_BUSY) cmsdb_set_last_error(r);
        DropRows();
        return r;
    }

    const int ncols = conn->ColumnCount();
    r = ReadNames(conn, ncols, &m_rows[0]);
    if (r != 0) {
        conn->Finalize();
        DropRows();
        return r;
    }

    CMSdbSQLite* fast = dynamic_cast<CMSdbSQLite*>(conn);
    std::vector<CellView> views(size_t(ncols > 0 ? ncols : 1));
    int seen = 0;
    bool stoppedAtEnd = false;
    int failure = 0;
    while (!conn->IsEof()) {
        if (last >= 1 && seen >= last) {
            stoppedAtEnd = true;
            break;
        }
        const int index = seen + 1;
        failure = RowSlot(index);
        if (failure) break;
        CMSPairList* row = nullptr;
        if (first >= 1 && seen < first - 1) {
            // A row before the page: kept as an empty placeholder.
            row = new (std::nothrow) CMSPairList(1);
            if (!row) failure = DBERR_NO_MEMORY;
        } else if (fast) {
            failure = ReadRowInOneBlock(fast, ncols, views, &row);
        } else {
            failure = ReadRowCopied(conn, ncols, &row);
        }
        if (failure) break;
        m_rows[index] = row;
        m_storedRows = index;
        ++seen;
        failure = conn->Step();
        if (failure) break;
    }
    conn->Finalize();
    if (failure) {
        if (failure == DBERR_BUSY) cmsdb_set_last_error(failure);
        DropRows();
        return failure;
    }
    if (!paged) {
        m_rowCount = m_storedRows;
    } else if (stoppedAtEnd || seen == last) {
        int total = Count(conn);
        m_rowCount = total > seen ? total : seen;
    } else {
        m_rowCount = seen;
    }
    return 0;
}

int CMSdbRecordSet::SelectMax(CMSdbConnection* conn, const char* column, const char* where)
{
    if (!conn || IsEmptyText(column)) return DBERR_ARG;
    if (!m_tableName[0]) return DBERR_NOT_READY;
    std::string s = std::string("SELECT MAX(") + column + ") FROM " + m_tableName;
    if (where) {
        s += " WHERE ";
        s += where;
    }
    SetSql(s.c_str());
    return Select(conn, 0, 0);
}

// ---- rows --------------------------------------------------------------------------

int CMSdbRecordSet::RowCount()
{
    return m_rowCount;
}

int CMSdbRecordSet::NameCount() const
{
    return (m_rows && m_rows[0]) ? m_rows[0]->Count() : 0;
}

CMSPairList* CMSdbRecordSet::Row(int i) const
{
    if (!m_rows || i < 0 || i > m_storedRows) return nullptr;
    return m_rows[i];
}

const char* CMSdbRecordSet::Cell(int row, int column) const
{
    CMSPairList* r = Row(row);
    if (!r) return nullptr;
    const char* v = nullptr;
    if (r->ValueAt(column, &v) != 0) return nullptr;
    return v;
}

int CMSdbRecordSet::ColumnIndex(const char* name)
{
    if (IsEmptyText(name)) return DBERR_ARG;
    if (!m_rows || !m_rows[0]) return DBERR_NOT_READY;
    CMSPairList* names = m_rows[0];
    for (int i = 0; i < names->Count(); ++i) {
        const char* v = nullptr;
        if (names->ValueAt(i, &v) == 0 && v && strcasecmp(v, name) == 0) return i;
    }
    return DBERR_NO_COLUMN;
}

int CMSdbRecordSet::GetValue(int row, int column, char** out)
{
    if (column < 0 || !out) return DBERR_ARG;
    if (row < 0 || row > m_storedRows) return DBERR_ROW_RANGE;
    if (!m_rows) return DBERR_NOT_READY;
    if (!m_rows[row]) return DBERR_ARG;
    return m_rows[row]->ValueAt(column, out);
}

int CMSdbRecordSet::GetValueByName(int row, const char* name, char** out)
{
    if (IsEmptyText(name) || !out) return DBERR_ARG;
    if (row < 0 || row > m_storedRows) return DBERR_ROW_RANGE;
    if (!m_rows || !m_rows[0]) return DBERR_NOT_READY;
    *out = nullptr;
    int c = ColumnIndex(name);
    if (c == DBERR_NO_COLUMN) return 0;
    if (c < 0) return c;
    int r = GetValue(row, c, out);
    return r == 0 ? 1 : r;
}

int CMSdbRecordSet::SetValue(int row, int column, const char* text)
{
    if (column < 0) return DBERR_ARG;
    if (row < 0 || row > m_storedRows) return DBERR_ROW_RANGE;
    if (!m_rows) return DBERR_NOT_READY;
    if (!m_rows[row]) return DBERR_ARG;
    if (!text) text = "";
    return m_rows[row]->SetAt(text, int(strlen(text)) + 1, column);
}

void CMSdbRecordSet::FreeRows(CMSPairList** rows)
{
    if (!rows) return;
    if (rows == m_rows) {
        for (int i = 0; i < m_rowsAlloc; ++i) delete rows[i];
    }
    free(rows);
}

int CMSdbRecordSet::FindRow(int column, const char* value)
{
    if (!value) return DBERR_ARG;
    if (!m_rows || !m_rows[0]) return DBERR_NOT_READY;
    for (int i = 1; i <= m_rowCount; ++i) {
        char* v = nullptr;
        if (GetValue(i, column, &v) != 0) continue;
        if (strcmp(v ? v : "", value) == 0) return i;
    }
    return DBERR_NO_ROW;
}

int CMSdbRecordSet::FindRowByName(const char* name, const char* value)
{
    if (IsEmptyText(name) || !value) return DBERR_ARG;
    int c = ColumnIndex(name);
    if (c == DBERR_NO_COLUMN) return DBERR_NO_ROW;
    if (c < 0) return c;
    return FindRow(c, value);
}

// ---- sorting ------------------------------------------------------------------------

int CMSdbRecordSet::NextSortKey(CMSPairList* spec, int first, int* column, cmsdb_cmp_fn* cmp)
{
    if (!spec || !column || !cmp) return DBERR_ARG;
    int ncols = NameCount();
    for (int i = first < 0 ? 0 : first; i < spec->Count(); ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        if (spec->KeyAt(i, &k) != 0 || spec->ValueAt(i, &v) != 0) continue;
        if (!k || !v || !is_integer_text(k) || !is_integer_text(v)) continue;
        int c = atoi(k);
        if (c < 0 || c >= ncols) continue;
        switch (atoi(v)) {
        case 1: *cmp = cmsdb_cmp_text; break;
        case -1: *cmp = cmsdb_cmp_text_desc; break;
        case 2: *cmp = cmsdb_cmp_num; break;
        case -2: *cmp = cmsdb_cmp_num_desc; break;
        default: continue;
        }
        *column = c;
        return i;
    }
    return DBERR_ARG;
}

int CMSdbRecordSet::FindSortBreak(int column, int first, int last, cmsdb_cmp_fn cmp,
                                  const char** pivot)
{
    for (int i = first + 1; i <= last; ++i) {
        const char* prev = Cell(i - 1, column);
        const char* cur = Cell(i, column);
        int c = cmp(prev, cur);
        if (c != 0) {
            if (pivot) *pivot = c < 0 ? cur : prev;
            return i;
        }
    }
    return 0;
}

int CMSdbRecordSet::Partition(int column, int first, int last, cmsdb_cmp_fn cmp, const char* pivot)
{
    int i = first, j = last;
    while (true) {
        while (i <= last && cmp(Cell(i, column), pivot) < 0) ++i;
        while (j >= first && cmp(Cell(j, column), pivot) >= 0) --j;
        if (j < i) break;
        CMSPairList* t = m_rows[i];
        m_rows[i] = m_rows[j];
        m_rows[j] = t;
        ++i;
        --j;
    }
    return i;
}

int CMSdbRecordSet::SortRange(CMSPairList* spec, int entry, int column, int first, int last,
                              cmsdb_cmp_fn cmp)
{
    while (first < last) {
        const char* pivot = nullptr;
        if (FindSortBreak(column, first, last, cmp, &pivot) == 0) {
            int nextColumn = 0;
            cmsdb_cmp_fn nextCmp = nullptr;
            int next = NextSortKey(spec, entry + 1, &nextColumn, &nextCmp);
            if (next >= 0) return SortRange(spec, next, nextColumn, first, last, nextCmp);
            return 0;
        }
        // The pivot points into a row that the partition may move; the
        // value stays valid, only its row changes place.
        int split = Partition(column, first, last, cmp, pivot);
        if (split - 1 - first < last - split) {
            int r = SortRange(spec, entry, column, first, split - 1, cmp);
            if (r != 0) return r;
            first = split;
        } else {
            int r = SortRange(spec, entry, column, split, last, cmp);
            if (r != 0) return r;
            last = split - 1;
        }
    }
    return 0;
}

int CMSdbRecordSet::Sort(CMSPairList* spec)
{
    if (m_rowCount < 2) return 0;
    if (!spec) return DBERR_ARG;
    int column = 0;
    cmsdb_cmp_fn cmp = nullptr;
    int entry = NextSortKey(spec, 0, &column, &cmp);
    if (entry < 0) return DBERR_ARG;
    return SortRange(spec, entry, column, 1, m_storedRows, cmp);
}

// ---- moving rows ---------------------------------------------------------------------

int CMSdbRecordSet::MoveRows(CMSdbConnection* conn, const char* orderColumn, CMSPairList* keys,
                             CMSPairList* selection, int offset, int raw, const char* extra)
{
    if (!conn || IsEmptyText(orderColumn) || !keys || keys->Count() < 1 || !selection ||
        selection->Count() < 1 || offset == 0) {
        return DBERR_ARG;
    }
    if (!m_tableName[0]) return DBERR_NOT_READY;
    int count = keys->Count();
    std::vector<char> selected(size_t(count), 0);
    int firstSel = -1, lastSel = -1;
    for (int i = 0; i < count; ++i) {
        const char* k = nullptr;
        keys->KeyAt(i, &k);
        for (int s = 0; k && s < selection->Count(); ++s) {
            const char* sk = nullptr;
            if (selection->KeyAt(s, &sk) == 0 && sk && strcmp(sk, k) == 0) {
                selected[size_t(i)] = 1;
                if (firstSel < 0) firstSel = i;
                lastSel = i;
                break;
            }
        }
    }
    if (firstSel < 0) return offset > 0 ? 0 : count - 1;
    if (offset > 0) {
        if (firstSel - offset < 0) offset = firstSel;
        if (offset == 0) return firstSel;
    } else {
        if (lastSel - offset >= count) offset = lastSel - count + 1;
        if (offset == 0) return lastSel;
    }
    int shift = offset > 0 ? offset : -offset;
    int nslots = count + shift;
    std::vector<int> slots(size_t(nslots), -1);
    if (offset > 0) {
        for (int i = 0; i < count; ++i) {
            if (selected[size_t(i)]) slots[size_t(i)] = i;
        }
        for (int i = 0; i < count; ++i) {
            if (selected[size_t(i)]) continue;
            int s = i + offset;
            while (s < nslots && slots[size_t(s)] >= 0) ++s;
            if (s >= nslots) return DBERR_ARG;
            slots[size_t(s)] = i;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            if (selected[size_t(i)]) slots[size_t(i + shift)] = i;
        }
        for (int i = count - 1; i >= 0; --i) {
            if (selected[size_t(i)]) continue;
            int s = i;
            while (s >= 0 && slots[size_t(s)] >= 0) --s;
            if (s < 0) return DBERR_ARG;
            slots[size_t(s)] = i;
        }
    }
    int firstChanged = -1, lastChanged = -1;
    int j = 0;
    for (int s = 0; s < nslots; ++s) {
        int from = slots[size_t(s)];
        if (from < 0) continue;
        if (from != j) {
            const char* value = nullptr;
            const char* key = nullptr;
            keys->ValueAt(j, &value);
            keys->KeyAt(from, &key);
            CMSdbRecordSet tmp;
            tmp.SetTableName(m_tableName);
            const char* v = IsEmptyText(value) ? "NULL" : value;
            int r = raw == 1 ? tmp.SetColumnRaw(orderColumn, v) : tmp.SetColumn(orderColumn, v);
            if (r != 0) return r;
            std::string where = key ? key : "";
            if (!IsEmptyText(extra)) where = where + " AND " + extra;
            r = tmp.Update(conn, where.c_str());
            if (r != 0) return r;
            if (firstChanged < 0) firstChanged = j;
            lastChanged = j;
        }
        ++j;
    }
    int result = offset > 0 ? (firstChanged < 0 ? 0 : firstChanged)
                            : (lastChanged < 0 ? count - 1 : lastChanged);
    return result < 0 ? 0 : result;
}

// ---- record ids ------------------------------------------------------------------------

int CMSdbRecordSet::DecimalToBase36(const char* digits, char* out)
{
    if (!digits || !out) return DBERR_ARG;
    size_t len = strlen(digits);
    if (len >= 128) return DBERR_ARG;
    std::vector<int> num;
    bool bad = false;
    for (size_t i = 0; i < len; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            bad = true;
            break;
        }
        num.push_back(digits[i] - '0');
    }
    if (num.empty()) {
        out[0] = '\0';
        return bad ? DBERR_ARG : 0;
    }
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string res;
    bool zero;
    do {
        int rem = 0;
        zero = true;
        for (int& d : num) {
            int cur = rem * 10 + d;
            d = cur / 36;
            rem = cur % 36;
            if (d) zero = false;
        }
        res += kDigits[rem];
    } while (!zero);
    size_t n = res.size();
    for (size_t i = 0; i < n; ++i) out[i] = res[n - 1 - i];
    out[n] = '\0';
    return bad ? DBERR_ARG : 0;
}

void CMSdbRecordSet::IncrementBase36(const char* id, char* out)
{
    if (!id || !*id || !out) return;
    size_t n = strlen(id);
    std::string s(id);
    size_t i = n;
    while (i > 0) {
        --i;
        char c = s[i];
        if (c == 'z' || c == 'Z') {
            s[i] = '0';
            if (i == 0) {
                s.insert(s.begin(), '1');
                break;
            }
            continue;
        }
        s[i] = c == '9' ? 'a' : char(c + 1);
        break;
    }
    memcpy(out, s.c_str(), s.size() + 1);
}

int CMSdbRecordSet::NewTimeId(char* out)
{
    if (!out) return DBERR_ARG;
    char now[32] = {};
    cgiconv_now(now);
    char digits[40];
    snprintf(digits, sizeof(digits), "%.14s0001", now);
    char b36[64];
    int r = DecimalToBase36(digits, b36);
    if (r != 0) return r;
    size_t n = strlen(b36);
    if (n > 12) return DBERR_ID_TOO_LONG;
    memset(out, '0', 12 - n);
    memcpy(out + 12 - n, b36, n + 1);
    return 0;
}

namespace {

// The id that follows `last`: the time id while the last id is older (or
// missing), else the last id plus one.  DBERR_ID_TOO_LONG past 12 characters.
int NextIdAfter(CMSdbRecordSet& rs, const char* last, const char* timeId, char id[16])
{
    if (last && strlen(last) >= 12 && strcmp(last, timeId) >= 0) {
        // One more than an id longer than 12 characters is longer still.
        if (strlen(last) > 12) return DBERR_ID_TOO_LONG;
        rs.IncrementBase36(last, id);
    } else {
        snprintf(id, 16, "%s", timeId);
    }
    if (strlen(id) > 12) return DBERR_ID_TOO_LONG;
    return 0;
}

} // namespace

int CMSdbRecordSet::GetNextId(CMSdbConnection* conn, const char* tableId, const char* columnId,
                              char* out, const char* privateId, int update)
{
    if (!conn || !tableId || !columnId || !out) return DBERR_ARG;
    if (cmsdb_has_quote(tableId)) return DBERR_QUOTE;
    if (!cmsdb_is_number_text(columnId)) return DBERR_ARG;
    std::string table = std::string(cmsdb_meta_prefix(m_prefix)) +
                        (IsEmptyText(privateId) ? "TM_LASTID" : "TMPR_LASTID");
    if (update == 1) {
        int r = LockIdTable(conn, table.c_str());
        if (r != 0) return r;
    }
    char timeId[16];
    int r = NewTimeId(timeId);
    if (r != 0) return r;
    CMSdbRecordSet tmp;
    std::string sql = "SELECT LAST_ID FROM " + table + " WHERE TABLE_ID='" + tableId +
                      "' and COLUMN_ID=" + columnId;
    tmp.SetSql(sql.c_str());
    r = tmp.Select(conn, 0, 1);
    if (r != 0) return r;
    bool found = tmp.RowCount() > 0;
    const char* last = found ? tmp.Cell(1, 0) : nullptr;
    char id[16];
    r = NextIdAfter(*this, last, timeId, id);
    if (r != 0) return r;
    if (update == 1) {
        r = SetLastId(conn, tableId, columnId, id, privateId, found ? 1 : 0);
        if (r != 0) return r;
    }
    memcpy(out, id, strlen(id) + 1);
    return 0;
}

int CMSdbRecordSet::SetLastId(CMSdbConnection* conn, const char* tableId, const char* columnId,
                              const char* lastId, const char* privateId, int exists)
{
    if (!conn || !tableId || !columnId || !lastId) return DBERR_ARG;
    if (!m_prefix[0]) return DBERR_NOT_READY;
    if (cmsdb_has_quote(tableId)) return DBERR_QUOTE;
    if (!cmsdb_is_number_text(columnId)) return DBERR_ARG;
    bool priv = !IsEmptyText(privateId);
    std::string table = std::string(cmsdb_meta_prefix(m_prefix)) + (priv ? "TMPR_LASTID" : "TM_LASTID");
    CMSdbRecordSet tmp;
    tmp.SetTableName(table.c_str());
    int r;
    if (priv && (r = tmp.SetColumn("PRIVATE_ID", privateId)) != 0) return r;
    if ((r = tmp.SetColumn("LAST_ID", lastId)) != 0) return r;
    if (exists == 1) {
        std::string where = std::string("TABLE_ID='") + tableId + "' and COLUMN_ID=" + columnId;
        return tmp.Update(conn, where.c_str());
    }
    if ((r = tmp.SetColumn("TABLE_ID", tableId)) != 0) return r;
    if ((r = tmp.SetColumnRaw("COLUMN_ID", columnId)) != 0) return r;
    return tmp.Insert(conn);
}

// ---- CMSdbSysTable ----------------------------------------------------------------------

int CMSdbSysTable::GetNextIdSys(CMSdbConnection* conn, const char* kind, char* out, int update)
{
    if (!conn || !kind || !out) return DBERR_ARG;
    std::string table = std::string(cmsdb_meta_prefix(m_prefix)) + "TM_LASTID_SYS";
    if (update == 1) {
        int r = LockIdTable(conn, table.c_str());
        if (r != 0) return r;
    }
    char timeId[16];
    int r = NewTimeId(timeId);
    if (r != 0) return r;
    CMSdbRecordSet tmp;
    std::string sql = "SELECT LAST_ID FROM " + table + " WHERE TABLE_KIND='" + Escaped(kind) + "'";
    tmp.SetSql(sql.c_str());
    r = tmp.Select(conn, 1, 1);
    if (r != 0) return r;
    bool found = tmp.RowCount() > 0;
    char* last = nullptr;
    if (found && tmp.GetValue(1, 0, &last) != 0) last = nullptr;
    char id[16];
    r = NextIdAfter(*this, last, timeId, id);
    if (r != 0) return r;
    if (update == 1) {
        r = SetLastIdSys(conn, kind, id, found ? 1 : 0);
        if (r != 0) return r;
    }
    memcpy(out, id, strlen(id) + 1);
    return 0;
}

int CMSdbSysTable::SetLastIdSys(CMSdbConnection* conn, const char* kind, const char* lastId, int exists)
{
    if (!conn || !kind || !lastId) return DBERR_ARG;
    if (!m_prefix[0]) return DBERR_NOT_READY;
    CMSdbRecordSet tmp;
    tmp.SetTableName((std::string(cmsdb_meta_prefix(m_prefix)) + "TM_LASTID_SYS").c_str());
    int r = tmp.SetColumn("LAST_ID", lastId);
    if (r != 0) return r;
    if (exists == 1) {
        std::string where = "TABLE_KIND='" + Escaped(kind) + "'";
        return tmp.Update(conn, where.c_str());
    }
    if ((r = tmp.SetColumn("TABLE_KIND", kind)) != 0) return r;
    return tmp.Insert(conn);
}
