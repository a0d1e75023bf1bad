#include "cmsdb/WMLdbSResult.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "cmsbase/CMSioObjApp.h"

namespace {
constexpr char kEsc = 0x1B;
}

WMLdbSResult::WMLdbSResult(const char* name) : CMSdbTable(nullptr, nullptr, nullptr, nullptr, nullptr) {
    m_store = new (std::nothrow) CMSioObjResult(name);
}

WMLdbSResult::~WMLdbSResult() { delete m_store; }

int WMLdbSResult::RowCount() { return m_store ? m_store->Count() : 0; }

int WMLdbSResult::GetValue(int row, int field, char** out) {
    if (!m_store) {
        app_trace("[%s:%d]\n", __FILE__, __LINE__);
        return APPERR_NO_OBJECT;
    }
    const char* key = nullptr;
    const char* value = nullptr;
    int r = m_store->GetAt(row - 1, &key, &value);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] row=[%d]", __FILE__, __LINE__, r, row);
        return DBERR_SQL;
    }
    return GetField(value ? value : "", field, out);
}

int WMLdbSResult::GetField(const char* line, int field, char** out) {
    if (!line || !out || field < 0) {
        app_trace("[%s:%d] col=[%d]", __FILE__, __LINE__, field);
        return -10020;
    }
    try {
        if (m_line != line) {
            m_line.assign(line);
            m_split = m_line;
            for (char& c : m_split)
                if (c == kEsc) c = '\0';
        }
    } catch (const std::bad_alloc&) {
        return APPERR_NO_MEMORY;
    }
    size_t pos = 0;
    for (int n = 0; n < field; ++n) {
        size_t esc = m_line.find(kEsc, pos);
        if (esc == std::string::npos) {
            app_trace("[%s:%d] col=[%d]", __FILE__, __LINE__, field);
            return -10020;
        }
        pos = esc + 1;
    }
    // Nothing behind a final ESC: no field there.
    if (field > 0 && pos >= m_line.size()) {
        app_trace("[%s:%d] col=[%d]", __FILE__, __LINE__, field);
        return -10020;
    }
    *out = m_split.data() + pos;
    return 0;
}

int WMLdbSResult::GetValueByName(int row, const char* name, char** out) {
    const char* number = nullptr;
    int r = name ? m_columns.Find(name, &number) : 0;
    if (r != 1 || !number || !*number) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return DBERR_RESULT_COLUMN;
    }
    r = GetValue(row, std::atoi(number), out);
    return r == 0 ? 1 : r;
}
