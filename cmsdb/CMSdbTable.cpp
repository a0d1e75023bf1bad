// Product tables: owner filter, selects by id, view and SQL, inserts with new
// record ids, updates and deletes by key, row-file directories.
#include "cmsdb/CMSdbTable.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbView.h"
#include "cmsdb/sqltext.h"

namespace {

using cmsdb_sql::Escaped;

bool Empty(const char* s)
{
    return !s || !*s;
}

// Runs `sql` as the table's select, all rows; a private table binds its
// owner to the statement's one parameter.
int SelectOwnRows(CMSdbTable& table, CMSdbConnection* conn, const std::string& sql, const CMSString& owner)
{
    if (!owner.IsEmpty()) {
        int r = table.SetBindParam(owner.CStr());
        if (r != 0) return r;
    }
    table.SetSql(sql.c_str());
    int r = table.Select(conn, 0, 0);
    table.ClearBindParam();
    return r;
}

} // namespace

int cmsdb_clamp_page_start(int pageSize, int start, int count)
{
    if (count == 0 || pageSize == 0 || start < 0) return 0;
    int last = (count / pageSize - (count % pageSize == 0 ? 1 : 0)) * pageSize;
    int r = start <= last ? start : last;
    return r < 0 ? 0 : r;
}

CMSdbTable::CMSdbTable(const char* prefix, const char* viewId, const char* tableId, const char* privateId,
                       const char* baseDir)
    : CMSdbSysTable(prefix)
{
    m_privateId.Assign(privateId);
    if (!Empty(viewId)) {
        m_viewId.Assign(viewId);
    } else if (!Empty(tableId)) {
        SetTableId(prefix, tableId, baseDir);
    }
}

CMSdbTable::~CMSdbTable() = default;

void CMSdbTable::SetTableId(const char* prefix, const char* tableId, const char* baseDir)
{
    char name[256];
    snprintf(name, sizeof name, "%s_TBL%s", prefix ? prefix : "", tableId ? tableId : "");
    SetTableName(name);
    if (m_privateId.IsEmpty()) {
        snprintf(m_tableDir, sizeof m_tableDir, "%s/", tableId ? tableId : "");
    } else if (!Empty(baseDir)) {
        snprintf(m_tableDir, sizeof m_tableDir, "%s/%s/%s/", baseDir, m_privateId.CStr(), tableId ? tableId : "");
    }
}

int CMSdbTable::SelectAll(CMSdbConnection* conn, const char* order)
{
    if (!m_tableName[0]) return DBERR_NOT_READY;
    const char* owner = m_privateId.IsEmpty() ? "" : " where PRIVATE_ID=?";
    std::string s = std::string("select * from ") + m_tableName + owner;
    if (order) s += std::string(" order by ") + order;
    if (s.size() >= 1024) return DBERR_KEY_TOO_LONG;
    return SelectOwnRows(*this, conn, s, m_privateId);
}

int CMSdbTable::SelectById(CMSdbConnection* conn, const char* value, const char* column, int lock)
{
    if (!m_tableName[0]) return DBERR_NOT_READY;
    if (Empty(value)) return DBERR_ARG;
    std::string s = std::string("select * from ") + m_tableName + " where " + (column ? column : "ID") + "='" +
                    Escaped(value) + "'";
    if (!m_privateId.IsEmpty()) s += " and PRIVATE_ID=?";
    if (s.size() >= 4096) return DBERR_KEY_TOO_LONG;
    if (lock) {
        CMSdbSQLite* sqlite = dynamic_cast<CMSdbSQLite*>(conn);
        if (!sqlite) return DBERR_ARG;
        int r = sqlite->BeginImmediate(m_tableName);
        if (r != 0) {
            if (r == DBERR_BUSY) cmsdb_set_last_error(r);
            return r;
        }
    }
    return SelectOwnRows(*this, conn, s, m_privateId);
}

CMSdbView* CMSdbTable::NewView(const char* prefix)
{
    return new (std::nothrow) CMSdbView(prefix);
}

void CMSdbTable::DeleteView(CMSdbView* view)
{
    delete view;
}

int CMSdbTable::SelectByView(CMSdbConnection* conn, const char* prefix, const char* param, int first, int last)
{
    if (m_viewId.IsEmpty()) return DBERR_NOT_READY;
    CMSdbView* view = NewView(prefix);
    if (!view) return DBERR_NO_MEMORY;
    char* sql = nullptr;
    int r = view->GetViewSql(conn, m_viewId.CStr(), &sql);
    if (r == 0) r = SelectBySql(conn, prefix, sql, param, first, last);
    DeleteView(view);
    return r;
}

int CMSdbTable::SelectBySql(CMSdbConnection* conn, const char* /*prefix*/, const char* sql, const char* param,
                            int first, int last)
{
    if (!m_privateId.IsEmpty() && !Empty(param)) return DBERR_ARG;
    int r = SetBindParam(m_privateId.IsEmpty() ? param : m_privateId.CStr());
    if (r != 0) return r;
    SetSql(sql);
    r = Select(conn, first, last);
    ClearBindParam();
    return r;
}

int CMSdbTable::UpdateById(CMSdbConnection* conn, const char* column, const char* value)
{
    if (Empty(value) || Empty(column)) return DBERR_ARG;
    std::string where = std::string(column) + "='" + Escaped(value) + "'";
    if (!m_privateId.IsEmpty()) where += " and PRIVATE_ID='" + Escaped(m_privateId.CStr()) + "'";
    if (where.size() >= 2048) return DBERR_KEY_TOO_LONG;
    return Update(conn, where.c_str());
}

int CMSdbTable::InsertRow(CMSdbConnection* conn, const char* tableId, int seqFlag, char* outId,
                          const char* givenId)
{
    char id[16];
    if (givenId) {
        if (strlen(givenId) > 12) return DBERR_KEY_TOO_LONG;
        strcpy(id, givenId);
    } else {
        int r = GetNextId(conn, tableId, "-1", id, m_privateId.CStr(), 1);
        if (r != 0) return r;
    }
    int r = SetColumn("ID", id);
    if (r == 0 && !m_privateId.IsEmpty()) r = SetColumn("PRIVATE_ID", m_privateId.CStr());
    if (r == 0 && seqFlag) r = SetColumn("SEQNO", id);
    if (r != 0) return r;
    r = Insert(conn);
    if (outId) strcpy(outId, id);
    return r;
}

int CMSdbTable::DeleteById(CMSdbConnection* conn, const char* column, const char* value,
                           CMSdbRecordSet* columnDefs)
{
    if (!m_tableName[0]) return DBERR_NOT_READY;
    if (Empty(value)) return DBERR_ARG;
    if (Empty(column)) column = "ID";
    std::string where;
    if (strcasecmp(column, "ID") == 0) {
        if (strlen(value) > 32) return DBERR_KEY_TOO_LONG;
        if (cmsdb_has_quote(value)) return DBERR_QUOTE;
        where = std::string(column) + "='" + value + "'";
    } else {
        where = std::string(column) + "='" + Escaped(value) + "'";
    }
    if (!m_privateId.IsEmpty()) where += " and PRIVATE_ID='" + Escaped(m_privateId.CStr()) + "'";
    if (where.size() >= 2048) return DBERR_KEY_TOO_LONG;
    if (HasFileColumns(columnDefs)) {
        int r;
        if (strcmp(column, "ID") == 0) {
            r = QueueRowFiles(conn, columnDefs, value);
        } else {
            r = SelectById(conn, value, column, 0);
            if (r == 0) r = QueueSelectedFiles(conn, columnDefs);
        }
        if (r != 0) return r;
    }
    return Delete(conn, where.c_str());
}

int CMSdbTable::DeleteByView(CMSdbConnection* conn, const char* prefix, CMSdbRecordSet* columnDefs)
{
    if (m_viewId.IsEmpty()) return DBERR_NOT_READY;
    CMSdbView* view = NewView(prefix);
    if (!view) return DBERR_NO_MEMORY;
    char* sql = nullptr;
    int r = view->GetViewSql(conn, m_viewId.CStr(), &sql);
    if (r == 0 && HasFileColumns(columnDefs)) {
        CMSString owner(m_privateId);
        m_privateId.Clear();
        r = SelectBySql(conn, prefix, sql, nullptr, 0, 0);
        m_privateId.Assign(owner.CStr());
        if (r == 0) r = QueueSelectedFiles(conn, columnDefs);
    }
    if (r == 0) {
        SetSql(sql);
        char* text = nullptr;
        r = BuildSql(&text);
        if (r == 0) {
            char* order = strstr(text, " order ");
            if (!order) order = strstr(text, " ORDER ");
            if (order) *order = '\0';
            const char* where = strstr(text, " where ");
            if (!where) where = strstr(text, " WHERE ");
            r = Delete(conn, where ? where + 7 : nullptr);
            free(text);
        }
    }
    DeleteView(view);
    ClearBindParam();
    return r;
}

bool CMSdbTable::HasFileColumns(CMSdbRecordSet* defs)
{
    if (!defs) return false;
    int c = defs->ColumnIndex("COLUMN_TYPE");
    if (c < 0) return false;
    return defs->FindRow(c, "17") > 0 || defs->FindRow(c, "16") > 0;
}

int CMSdbTable::QueueRowFiles(CMSdbConnection* conn, CMSdbRecordSet* defs, const char* id)
{
    if (!defs) return 0;
    CMSdbSQLite* sqlite = dynamic_cast<CMSdbSQLite*>(conn);
    if (!sqlite) return DBERR_ARG;
    m_typeIndex = defs->ColumnIndex("COLUMN_TYPE");
    m_nameAIndex = defs->ColumnIndex("NAME_A");
    if (m_typeIndex < 0) return 0;
    bool any = false;
    for (int i = 1; i <= defs->RowCount(); ++i) {
        char* type = nullptr;
        if (defs->GetValue(i, m_typeIndex, &type) != 0 || !type) continue;
        if (strcmp(type, "17") != 0 && strcmp(type, "16") != 0) continue;
        char* nameA = nullptr;
        if (m_nameAIndex < 0 || defs->GetValue(i, m_nameAIndex, &nameA) != 0) nameA = nullptr;
        double size = sqlite->FileDirSize(m_tableDir, id, nameA);
        if (size < 0) return int(size);
        any = true;
    }
    if (!any) return 0;
    return sqlite->QueueDirDelete(m_tableName, m_tableDir, id, nullptr);
}

int CMSdbTable::QueueSelectedFiles(CMSdbConnection* conn, CMSdbRecordSet* defs)
{
    int c = ColumnIndex("ID");
    if (c < 0) return c;
    for (int i = 1; i <= RowCount(); ++i) {
        char* id = nullptr;
        int r = GetValue(i, c, &id);
        if (r != 0) return r;
        r = QueueRowFiles(conn, defs, id);
        if (r != 0) return r;
    }
    return 0;
}

int CMSdbTable::ClampPageStart(int pageSize, int start)
{
    return cmsdb_clamp_page_start(pageSize, start, RowCount());
}
