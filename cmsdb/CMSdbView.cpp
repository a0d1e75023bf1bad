// Metadata tables: views, view columns and column definitions.
#include "cmsdb/CMSdbView.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsdb/sqltext.h"
#include "tmcom/comCgiConv.h"

namespace {

using cmsdb_sql::Escaped;

std::string Now()
{
    char now[32] = {};
    cgiconv_now(now);
    return now;
}

// An id written into a condition: at most 32 characters, no quote.
int CheckKey(const char* id)
{
    if (strlen(id) > 32) return DBERR_KEY_TOO_LONG;
    if (cmsdb_has_quote(id)) return DBERR_QUOTE;
    return 0;
}

// "COL IN('a','b')" for a comma list of record ids, "COL='a'" for one id.
int IdCondition(const char* column, const char* ids, std::string& out)
{
    if (!strchr(ids, ',')) {
        out = std::string(column) + "='" + Escaped(ids) + "'";
        return 0;
    }
    if (!cmsdb_is_id_list(ids)) return DBERR_ARG;
    out = std::string(column) + " IN(";
    bool first = true;
    for (const char* p = ids; *p;) {
        const char* comma = strchr(p, ',');
        size_t n = comma ? size_t(comma - p) : strlen(p);
        if (!first) out += ',';
        out += '\'';
        out.append(p, n);
        out += '\'';
        first = false;
        p += n;
        if (*p == ',') ++p;
    }
    out += ')';
    return 0;
}

// " AND <col> IN(1,2)" or " AND <col>=1" for column numbers.
int NumberCondition(const char* column, const char* ids, std::string& out)
{
    if (strchr(ids, ',')) {
        if (!cmsdb_is_number_list(ids)) return DBERR_ARG;
        out = std::string(" AND ") + column + " IN(" + ids + ")";
    } else {
        if (!cmsdb_is_number_text(ids)) return DBERR_ARG;
        out = std::string(" AND ") + column + "=" + ids;
    }
    return 0;
}

// "<alias>TABLE_ID='t'" for one table's columns, narrowed by a list of
// column numbers when one is given.
int ColumnsCondition(const char* alias, const char* tableId, const char* columnIds, std::string& out)
{
    if (!tableId || !*tableId) return DBERR_ARG;
    int r = CheckKey(tableId);
    if (r != 0) return r;
    out = std::string(alias) + "TABLE_ID='" + tableId + "'";
    if (columnIds && *columnIds) {
        std::string cond;
        if ((r = NumberCondition((std::string(alias) + "COLUMN_ID").c_str(), columnIds, cond)) != 0) return r;
        out += cond;
    }
    return 0;
}

// Sets an unquoted number column when the value is given.
int SetNumber(CMSdbRecordSet& rs, const char* name, const char* value)
{
    if (!value) return 0;
    if (!cmsdb_is_number_text(value)) return DBERR_ARG;
    return rs.SetColumnRaw(name, value);
}

int SetText(CMSdbRecordSet& rs, const char* name, const char* value)
{
    return value ? rs.SetColumn(name, value) : 0;
}

std::string MetaTable(const char* prefix, const char* name)
{
    return std::string(cmsdb_meta_prefix(prefix)) + name;
}

} // namespace

// ---- CMSdbView --------------------------------------------------------------

CMSdbView::CMSdbView(const char* prefix) : CMSdbSysTable(prefix)
{
    SetTableName(MetaTable(prefix, "TM_VIEW").c_str());
}

int CMSdbView::SelectViews(CMSdbConnection* conn, const char* where, int first, int last, int withSql)
{
    if (!m_tableName[0]) return DBERR_NOT_READY;
    std::string s = "SELECT VIEW_ID,REGIST_DATE,UPDATE_DATE,SEQNO,TABLE_ID,VIEW_KIND,";
    if (withSql == 1) s += "SQL_FORM,SQL_REAL,";
    s += std::string("NOTE FROM ") + m_tableName;
    if (where) s += std::string(" WHERE ") + where;
    s += " ORDER BY SEQNO";
    SetSql(s.c_str());
    return Select(conn, first, last);
}

int CMSdbView::GetViewSql(CMSdbConnection* conn, const char* viewId, char** out)
{
    if (!m_tableName[0]) return DBERR_NOT_READY;
    if (!viewId || !*viewId) return DBERR_ARG;
    int r = SetBindParam(viewId);
    if (r != 0) return r;
    SetSql((std::string("select VIEW_ID,SQL_REAL from ") + m_tableName + " where VIEW_ID=?").c_str());
    r = Select(conn, 0, 0);
    ClearBindParam();
    if (r != 0) return r;
    if (!out) return 0;
    *out = nullptr;
    if (RowCount() < 1) return DBERR_NO_VIEW;
    char* sql = nullptr;
    if (GetValueByName(1, "SQL_REAL", &sql) != 1 || !sql || !*sql) return DBERR_NO_VIEW_SQL;
    size_t n = strlen(sql);
    if (sql[0] == '"') {
        memmove(sql, sql + 1, n);
        --n;
    }
    if (n > 0 && sql[n - 1] == '"') sql[--n] = '\0';
    *out = sql;
    return 0;
}

int CMSdbView::DeleteViews(CMSdbConnection* conn, const char* ids)
{
    if (!ids || !*ids) return DBERR_ARG;
    std::string where;
    int r = IdCondition("VIEW_ID", ids, where);
    if (r != 0) return r;
    return Delete(conn, where.c_str());
}

int CMSdbView::InsertView(CMSdbConnection* conn, const char* tableId, const char* kind,
                          const char* sqlForm, const char* sql, const char* note, char* outId)
{
    if (!m_prefix[0]) return DBERR_NOT_READY;
    if (kind && !cmsdb_is_number_text(kind)) return DBERR_ARG;
    ClearColumns();
    char id[16];
    int r = GetNextIdSys(conn, "2", id, 1);
    if (r != 0) return r;
    if ((r = SetColumn("VIEW_ID", id)) != 0 || (r = SetColumn("SEQNO", id)) != 0 ||
        (r = SetColumn("REGIST_DATE", Now().c_str())) != 0 || (r = SetNumber(*this, "VIEW_KIND", kind)) != 0 ||
        (r = SetText(*this, "TABLE_ID", tableId)) != 0 || (r = SetText(*this, "NOTE", note)) != 0 ||
        (r = SetText(*this, "SQL_FORM", sqlForm)) != 0 || (r = SetText(*this, "SQL_REAL", sql)) != 0) {
        return r;
    }
    r = Insert(conn);
    if (r != 0) return r;
    if (outId) memcpy(outId, id, strlen(id) + 1);
    return 0;
}

int CMSdbView::UpdateViews(CMSdbConnection* conn, const char* ids, const char* kind, const char* sqlForm,
                           const char* sql, const char* note, const char* seqno, const char* tableId)
{
    if (!ids || !*ids) return DBERR_ARG;
    if (kind && !cmsdb_is_number_text(kind)) return DBERR_ARG;
    std::string where;
    int r = IdCondition("VIEW_ID", ids, where);
    if (r != 0) return r;
    ClearColumns();
    if ((r = SetColumn("UPDATE_DATE", Now().c_str())) != 0 || (r = SetNumber(*this, "VIEW_KIND", kind)) != 0 ||
        (r = SetText(*this, "SQL_FORM", sqlForm)) != 0 || (r = SetText(*this, "SQL_REAL", sql)) != 0 ||
        (r = SetText(*this, "NOTE", note)) != 0 || (r = SetText(*this, "SEQNO", seqno)) != 0 ||
        (r = SetText(*this, "TABLE_ID", tableId)) != 0) {
        return r;
    }
    return Update(conn, where.c_str());
}

// ---- CMSdbViewColmn -------------------------------------------------------------

CMSdbViewColmn::CMSdbViewColmn(const char* prefix, const char* viewId, const char* lang,
                               const char* privateId)
    : CMSdbSysTable(prefix)
{
    m_viewId.Assign(viewId);
    m_lang.Assign(lang);
    m_privateId.Assign(privateId);
    SetTableName(MetaTable(prefix, m_privateId.IsEmpty() ? "TM_VIEWCOLMN" : "TMPR_VIEWCOLMN").c_str());
}

int CMSdbViewColmn::SelectViewColumns(CMSdbConnection* conn, const char* condition)
{
    if (!m_tableName[0] || m_viewId.IsEmpty()) return DBERR_NOT_READY;
    if (cmsdb_has_quote(m_lang.CStr())) return DBERR_QUOTE;
    std::string clauses;
    if (!m_privateId.IsEmpty()) clauses += " and a.PRIVATE_ID='" + Escaped(m_privateId.CStr()) + "'";
    if (condition) clauses += std::string(" and ") + condition;
    int r = SetBindParam(m_viewId.CStr());
    if (r != 0) return r;
    std::string meta = cmsdb_meta_prefix(m_prefix);
    std::string s =
        std::string("select a.TABLE_ID,a.COLUMN_ID,a.COLVIEW,b.COLUMN_TYPE,b.COLUMN_LEN,b.NOCHG,b.MUSTCHK,"
                    "b.PKEY,b.UNIQ,b.NAME_A,b.NAME_O,c.NAME,b.PREVAL,c.SELVAL,b.COLUMN_ATTR,b.NOTE,a.ID,"
                    "a.COLSEQNO from ") +
        m_tableName + " a," + meta + "TM_COLUMN b," + meta + "TM_LCOLUMN c where VIEW_ID=?" + clauses +
        " and a.TABLE_ID=b.TABLE_ID and a.COLUMN_ID=b.COLUMN_ID and b.TABLE_ID=c.TABLE_ID and "
        "b.COLUMN_ID=c.COLUMN_ID and c.LANG_ID='" + m_lang.CStr() + "' order by COLSEQNO";
    SetSql(s.c_str());
    r = Select(conn, 0, 0);
    ClearBindParam();
    return r;
}

int CMSdbViewColmn::InsertViewColumn(CMSdbConnection* conn, const char* tableId, const char* columnId,
                                     const char* colView, char* outId)
{
    if (m_viewId.IsEmpty() || !tableId || !*tableId || !columnId || !*columnId) return DBERR_ARG;
    if (!cmsdb_is_number_text(columnId)) return DBERR_ARG;
    ClearColumns();
    CMSdbViewColmn tmp(m_prefix, m_viewId.CStr(), m_lang.CStr(), m_privateId.CStr());
    std::string where = "VIEW_ID='" + Escaped(m_viewId.CStr()) + "'";
    if (!m_privateId.IsEmpty()) where += " AND PRIVATE_ID='" + Escaped(m_privateId.CStr()) + "'";
    int r = tmp.SelectMax(conn, "ID", where.c_str());
    if (r != 0) return r;
    char* max = nullptr;
    int next = (tmp.GetValue(1, 0, &max) == 0 && max ? atoi(max) : 0) + 1;
    char num[16];
    snprintf(num, sizeof num, "%d", next);
    if ((r = SetColumn("VIEW_ID", m_viewId.CStr())) != 0 || (r = SetColumnRaw("ID", num)) != 0 ||
        (r = SetColumn("TABLE_ID", tableId)) != 0 || (r = SetColumnRaw("COLUMN_ID", columnId)) != 0 ||
        (r = SetColumnRaw("COLSEQNO", num)) != 0 || (r = SetText(*this, "COLVIEW", colView)) != 0) {
        return r;
    }
    if (!m_privateId.IsEmpty() && (r = SetColumn("PRIVATE_ID", m_privateId.CStr())) != 0) return r;
    r = Insert(conn);
    if (r != 0) return r;
    if (outId) strcpy(outId, num);
    return 0;
}

int CMSdbViewColmn::UpdateViewColumn(CMSdbConnection* conn, const char* viewId, const char* id,
                                     const char* tableId, const char* columnId, const char* colSeqNo,
                                     const char* colView)
{
    if (!viewId || !*viewId || !id || !*id) return DBERR_ARG;
    ClearColumns();
    int r;
    if ((r = SetText(*this, "TABLE_ID", tableId)) != 0 || (r = SetText(*this, "COLUMN_ID", columnId)) != 0 ||
        (r = SetText(*this, "COLSEQNO", colSeqNo)) != 0 || (r = SetText(*this, "COLVIEW", colView)) != 0) {
        return r;
    }
    if ((r = CheckKey(viewId)) != 0 || (r = CheckKey(id)) != 0) return r;
    // The id is written unquoted: only a number is taken.
    if (!cmsdb_is_number_text(id)) return DBERR_ARG;
    std::string where = std::string("VIEW_ID='") + viewId + "' AND ID=" + id;
    return Update(conn, where.c_str());
}

// ---- CMSdbColumn -------------------------------------------------------------------

CMSdbColumn::CMSdbColumn(const char* prefix, const char* lang) : CMSdbSysTable(prefix)
{
    m_lang.Assign(lang);
    SetTableName(MetaTable(prefix, "TM_COLUMN").c_str());
}

int CMSdbColumn::SelectColumns(CMSdbConnection* conn, const char* where, int first, int last)
{
    if (!m_tableName[0]) return DBERR_NOT_READY;
    if (cmsdb_has_quote(m_lang.CStr())) return DBERR_QUOTE;
    // NAME and SELVAL are the per-language texts of TM_LCOLUMN.
    std::string s =
        std::string("SELECT a.TABLE_ID,a.COLUMN_ID,a.COLUMN_TYPE,a.COLUMN_LEN,a.NOCHG,a.MUSTCHK,a.PKEY,"
                    "a.UNIQ,a.REGIST_DATE,a.UPDATE_DATE,a.NAME_A,a.NAME_O,b.NAME,a.PREVAL,b.SELVAL,"
                    "a.COLUMN_ATTR,a.NOTE,a.SEQNO FROM ") +
        m_tableName + " a," + cmsdb_meta_prefix(m_prefix) + "TM_LCOLUMN b" +
        " WHERE a.TABLE_ID=b.TABLE_ID AND a.COLUMN_ID=b.COLUMN_ID AND b.LANG_ID='" + m_lang.CStr() + "'";
    if (where) s += std::string(" AND ") + where;
    s += " ORDER BY SEQNO";
    SetSql(s.c_str());
    return Select(conn, first, last);
}

int CMSdbColumn::SelectByIds(CMSdbConnection* conn, const char* tableId, const char* columnIds)
{
    std::string where;
    const int r = ColumnsCondition("a.", tableId, columnIds, where);
    if (r != 0) return r;
    return SelectColumns(conn, where.c_str(), -1, -1);
}

int CMSdbColumn::InsertColumn(CMSdbConnection* conn, const char* tableId, const char* columnType,
                              const char* columnLen, const char* noChg, const char* mustChk, const char* pKey,
                              const char* uniq, const char* name, const char* preVal, const char* selVal,
                              const char* columnAttr, const char* note, const char* seqno, char* columnId)
{
    if (!tableId || !*tableId) return DBERR_ARG;
    ClearColumns();
    int number;
    int r;
    if (columnId && *columnId) {
        if (!cmsdb_is_number_text(columnId)) return DBERR_ARG;
        number = atoi(columnId);
    } else {
        std::string where = "TABLE_ID='" + Escaped(tableId) + "'";
        CMSdbColumn tmp(m_prefix, m_lang.CStr());
        if ((r = tmp.SelectMax(conn, "COLUMN_ID", where.c_str())) != 0) return r;
        char* v = nullptr;
        int maxColumn = tmp.GetValue(1, 0, &v) == 0 && v ? atoi(v) : 0;
        if ((r = tmp.SelectMax(conn, "SEQNO", where.c_str())) != 0) return r;
        v = nullptr;
        int maxSeq = tmp.GetValue(1, 0, &v) == 0 && v ? atoi(v) : 0;
        number = (maxColumn > maxSeq ? maxColumn : maxSeq) + 1;
    }
    char num[16], nameA[32];
    snprintf(num, sizeof num, "%d", number);
    cmsdb_column_name(number, nameA);
    if ((r = SetColumn("TABLE_ID", tableId)) != 0 || (r = SetColumnRaw("COLUMN_ID", num)) != 0 ||
        (r = SetColumn("NAME_A", nameA)) != 0 || (r = SetColumn("REGIST_DATE", Now().c_str())) != 0 ||
        (r = SetNumber(*this, "COLUMN_TYPE", columnType)) != 0 ||
        (r = SetNumber(*this, "COLUMN_LEN", columnLen)) != 0 || (r = SetText(*this, "NOCHG", noChg)) != 0 ||
        (r = SetText(*this, "MUSTCHK", mustChk)) != 0 || (r = SetText(*this, "PKEY", pKey)) != 0 ||
        (r = SetText(*this, "UNIQ", uniq)) != 0 || (r = SetText(*this, "NAME", name)) != 0 ||
        (r = SetText(*this, "PREVAL", preVal)) != 0 || (r = SetText(*this, "SELVAL", selVal)) != 0 ||
        (r = SetText(*this, "COLUMN_ATTR", columnAttr)) != 0 || (r = SetText(*this, "NOTE", note)) != 0 ||
        (r = SetNumber(*this, "SEQNO", seqno ? seqno : num)) != 0) {
        return r;
    }
    r = Insert(conn);
    if (r != 0) return r;
    if (columnId && !*columnId) strcpy(columnId, num);
    return 0;
}

int CMSdbColumn::UpdateColumn(CMSdbConnection* conn, const char* tableId, const char* columnId,
                              const char* columnType, const char* noChg, const char* name, const char* preVal,
                              const char* selVal, const char* columnAttr, const char* note,
                              const char* columnLen, const char* mustChk, const char* pKey, const char* uniq,
                              const char* seqno, const char* nameA)
{
    if (!tableId || !*tableId || !columnId || !*columnId) return DBERR_ARG;
    ClearColumns();
    int r;
    if ((r = SetColumn("UPDATE_DATE", Now().c_str())) != 0 ||
        (r = SetNumber(*this, "COLUMN_TYPE", columnType)) != 0 ||
        (r = SetNumber(*this, "COLUMN_LEN", columnLen)) != 0 || (r = SetText(*this, "NOCHG", noChg)) != 0 ||
        (r = SetText(*this, "MUSTCHK", mustChk)) != 0 || (r = SetText(*this, "PKEY", pKey)) != 0 ||
        (r = SetText(*this, "UNIQ", uniq)) != 0 || (r = SetText(*this, "NAME_A", nameA)) != 0 ||
        (r = SetText(*this, "NAME", name)) != 0 || (r = SetText(*this, "PREVAL", preVal)) != 0 ||
        (r = SetText(*this, "SELVAL", selVal)) != 0 || (r = SetText(*this, "COLUMN_ATTR", columnAttr)) != 0 ||
        (r = SetText(*this, "NOTE", note)) != 0 || (r = SetNumber(*this, "SEQNO", seqno)) != 0) {
        return r;
    }
    if ((r = CheckKey(tableId)) != 0 || (r = CheckKey(columnId)) != 0) return r;
    if (!cmsdb_is_number_text(columnId)) return DBERR_ARG;
    std::string where = std::string("TABLE_ID='") + tableId + "' AND COLUMN_ID=" + columnId;
    return Update(conn, where.c_str());
}

int CMSdbColumn::DeleteColumns(CMSdbConnection* conn, const char* tableId, const char* columnIds)
{
    std::string where;
    const int r = ColumnsCondition("", tableId, columnIds, where);
    if (r != 0) return r;
    return Delete(conn, where.c_str());
}

int CMSdbColumn::MoveColumn(CMSdbConnection* conn, const char* tableId, CMSPairList* selection, int offset)
{
    std::string where;
    if (tableId && *tableId) {
        int r = CheckKey(tableId);
        if (r != 0) return r;
        where = std::string("a.TABLE_ID='") + tableId + "'";
    }
    int r = SelectColumns(conn, where.empty() ? nullptr : where.c_str(), -1, -1);
    if (r != 0) return r;
    int ct = ColumnIndex("TABLE_ID"), cc = ColumnIndex("COLUMN_ID"), cs = ColumnIndex("SEQNO");
    if (ct < 0 || cc < 0 || cs < 0) return DBERR_NO_COLUMN;
    CMSPairList keys;
    for (int i = 1; i <= RowCount(); ++i) {
        char *t = nullptr, *c = nullptr, *s = nullptr;
        if (GetValue(i, ct, &t) != 0 || GetValue(i, cc, &c) != 0 || GetValue(i, cs, &s) != 0) {
            return DBERR_NO_COLUMN;
        }
        std::string key = "TABLE_ID='" + Escaped(t) + "' AND COLUMN_ID=" + (cmsdb_is_number_text(c) ? c : "NULL");
        if (keys.AddString(key.c_str(), s) != 0) return DBERR_NO_MEMORY;
    }
    return MoveRows(conn, "SEQNO", &keys, selection, offset, 1, nullptr);
}
