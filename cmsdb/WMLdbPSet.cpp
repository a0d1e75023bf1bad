#include "cmsdb/WMLdbPSet.h"

#include <new>

#include "cmsbase/CMSioObjApp.h"

WMLdbPSet::WMLdbPSet(const char* tableId, const char* privateId, const char* defaultTableId)
    : CMSdbTable(CMSDB_DATA_PREFIX, nullptr, tableId, privateId, nullptr) {
    m_defaultTableId.Assign(defaultTableId);
}

WMLdbPSet::~WMLdbPSet() = default;

int WMLdbPSet::ColumnIndex(const char* name) {
    if (m_inUse) return m_inUse->ColumnIndex(name);
    return CMSdbTable::ColumnIndex(name);
}

int WMLdbPSet::GetValue(int row, int column, char** out) {
    if (m_inUse) return m_inUse->GetValue(row, column, out);
    return CMSdbTable::GetValue(row, column, out);
}

int WMLdbPSet::GetValueByName(int row, const char* name, char** out) {
    if (m_inUse) return m_inUse->GetValueByName(row, name, out);
    return CMSdbTable::GetValueByName(row, name, out);
}

int WMLdbPSet::SelectAll(CMSdbConnection* conn, const char* order) {
    int r = CMSdbTable::SelectAll(conn, order);
    if (r == 0) r = UseDefaultIfEmpty(conn);
    if (r != 0) app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
    return r;
}

int WMLdbPSet::SelectById(CMSdbConnection* conn, const char* value, const char* column, int lock) {
    int r = CMSdbTable::SelectById(conn, value, column, lock);
    if (r == 0) r = UseDefaultIfEmpty(conn);
    if (r != 0) app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
    return r;
}

int WMLdbPSet::UseDefaultIfEmpty(CMSdbConnection* conn) {
    if (CMSdbTable::RowCount() != 0) return 0;
    CMSdbTable* def = OpenDefault(conn);
    if (!def) return 0;
    m_inUse = def;
    if (def->RowCount() == 0) DeleteDefault();
    return 0;
}

CMSdbTable* WMLdbPSet::OpenDefault(CMSdbConnection* conn) {
    if (CreateDefault() != 0) return nullptr;
    int r = m_default->SelectAll(conn, nullptr);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r,
                  m_defaultTableId.CStr(), conn ? conn->ErrorCode() : 0,
                  conn && conn->ErrorText() ? conn->ErrorText() : "");
        return nullptr;
    }
    return m_default.get();
}

int WMLdbPSet::CreateDefault() {
    if (m_default) return 0;
    m_default.reset(new (std::nothrow) CMSdbTable(CMSDB_DATA_PREFIX, nullptr,
                                                  m_defaultTableId.CStr(), nullptr, nullptr));
    return m_default ? 0 : DBERR_NO_MEMORY;
}

void WMLdbPSet::DeleteDefault() {
    m_default.reset();
    m_inUse = nullptr;
}
