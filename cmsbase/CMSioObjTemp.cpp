#include "cmsbase/CMSioObjTemp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/fsutil.h"
#include "platform/plat_file.h"
#include "zevutil/ZUFileIO.h"

namespace {

// Index of a column of the record set's name row; -10020 when missing.
int column_of(CMSRowSource* rows, const char* name, int line) {
    int c = rows->ColumnIndex(name);
    if (c < 0) {
        app_trace("[%s:%d] ret=[%d] col=[%s]", __FILE__, line, c, name);
        return TMPERR_ROWS;
    }
    return c;
}

int cell_of(CMSRowSource* rows, int row, int column, const char** out, int line) {
    char* v = nullptr;
    int r = rows->GetValue(row, column, &v);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] row=[%d] col=[%d]", __FILE__, line, r, row, column);
        return TMPERR_ROWS;
    }
    *out = v;
    return 0;
}

// Writes the object's pairs to its file (under the caller's lock when io
// holds one).  0 or -10031.
int write_file(CMSioObjTemp* obj, int line, ZUFileIO* held = nullptr) {
    ZUFileIO own;
    ZUFileIO& io = held ? *held : own;
    int r = io.FileOutValue(obj);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, line, r);
        return TMPERR_WRITE;
    }
    return 0;
}

}  // namespace

// ---- CMSioObjTemp ------------------------------------------------------------

CMSioObjTemp::CMSioObjTemp(const char* name) : CMSioObj(name) {
    app_get_user_tmp_dir(&m_dir, 1);
}

CMSioObjTemp::~CMSioObjTemp() = default;

int CMSioObjTemp::GetName(char* buf) {
    if (!buf) return -2;
    const char* name = m_typeName.CStr();
    size_t n = std::strlen(name);
    if (n + 3 >= (size_t)CMSIO_PATH_MAX) return -2;
    std::memcpy(buf, "tmp", 3);
    std::memcpy(buf + 3, name, n + 1);
    return 0;
}

const char* CMSioObjTemp::GetDir() { return m_dir.CStr(); }

int CMSioObjTemp::SaveRows(CMSRowSource* rows, const char* keyColumn,
                           const char* valueColumn) {
    if (!rows || !keyColumn) return TMPERR_ROWS;
    int keyCol = column_of(rows, keyColumn, __LINE__);
    if (keyCol < 0) return keyCol;
    int valCol = -1;
    if (valueColumn) {
        valCol = column_of(rows, valueColumn, __LINE__);
        if (valCol < 0) return valCol;
    }
    int count = rows->RowCount();
    for (int row = 1; row <= count; ++row) {
        const char* key = nullptr;
        const char* value = nullptr;
        int r = cell_of(rows, row, keyCol, &key, __LINE__);
        if (r == 0 && valCol >= 0) r = cell_of(rows, row, valCol, &value, __LINE__);
        if (r != 0) return r;
        r = SetValue(key ? key : "", value);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] val=[%s]", __FILE__, __LINE__, r, value ? value : "");
            return TMPERR_STORE;
        }
    }
    return write_file(this, __LINE__);
}

int CMSioObjTemp::MergeFrom(CMSioValueSet* source, const char* matchKey, int add,
                            const char* defaultValue, CMSRowSource* rows,
                            const char* keyColumn, const char* valueColumn) {
    int keyCol = -1;
    int valCol = -1;
    bool useRows = rows && keyColumn && valueColumn;
    if (useRows) {
        keyCol = column_of(rows, keyColumn, __LINE__);
        if (keyCol < 0) return keyCol;
        valCol = column_of(rows, valueColumn, __LINE__);
        if (valCol < 0) return valCol;
    }

    Clear();
    {
        ZUFileIO io;
        io.SetNoLock(true);
        int r = io.FileInValue(this);
        if (r != 0 && r != -16) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return TMPERR_READ;
        }
    }

    if (source && matchKey) {
        for (int i = 0;; ++i) {
            const char* k = nullptr;
            const char* v = nullptr;
            if (source->GetAt(i, &k, &v) != 0) break;
            if (!k || std::strcmp(k, matchKey) != 0 || !v || !*v) continue;
            int r = 0;
            if (add) {
                if (IndexOf(v) < 0) {
                    const char* w = defaultValue;
                    if (useRows) {
                        int count = rows->RowCount();
                        for (int row = 1; row <= count; ++row) {
                            const char* cell = nullptr;
                            r = cell_of(rows, row, keyCol, &cell, __LINE__);
                            if (r != 0) return r;
                            if (cell && std::strcmp(cell, v) == 0) {
                                r = cell_of(rows, row, valCol, &w, __LINE__);
                                if (r != 0) return r;
                                break;
                            }
                        }
                    }
                    r = SetValue(v, w);
                } else if (m_overwrite) {
                    r = Put(v, defaultValue);
                }
            } else {
                r = Remove(v) < 0 ? -1 : 0;
            }
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] key=[%s]", __FILE__, __LINE__, r, v);
                return TMPERR_STORE;
            }
        }
    }

    return write_file(this, __LINE__);
}

int CMSioObjTemp::MoveEntry(const char* key, int step) {
    if (!key || !*key) return TMPERR_NO_NAME;
    char path[CMSIO_PATH_MAX];
    if (GetPath(path) != 0) return TMPERR_READ;
    // No file (or no ".lk"): nothing to move.
    if (!fs_exists(path) || !fs_exists((std::string(path) + ".lk").c_str())) return 0;
    // Read and write under one write lock, from the file alone: no other
    // process writes in between, and pairs already in memory are not
    // written twice.
    ZUFileIO io;
    int r = io.LockWrite(this);
    if (r == 0) {
        Clear();
        r = io.FileInValue(this);
        if (r == -16) return 0;
    }
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return TMPERR_READ;
    }
    int index = IndexOf(key);
    if (index < 0) return 0;
    int count = Count();
    const char* k = nullptr;
    const char* v = nullptr;
    if (GetAt(index, &k, &v) != 0) return TMPERR_STORE;
    int len = v ? (int)std::strlen(v) + 1 : 0;
    if (step < 1) {
        if (index == count - 1) return 0;
        long long to = (long long)index - step + 1;
        if (to > count) {
            app_trace("[%s:%d] key=[%s] step=[%d]", __FILE__, __LINE__, key, step);
            return TMPERR_STORE;
        }
        r = pairs->InsertAt(k, v, len, (int)to);
        if (r == 0) r = pairs->RemoveAt(index);
    } else {
        if (index == 0) return 0;
        long long to = (long long)index - step;
        if (to < 0) to = 0;
        r = pairs->InsertAt(k, v, len, (int)to);
        if (r == 0) r = pairs->RemoveAt(index + 1);
    }
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] key=[%s]", __FILE__, __LINE__, r, key);
        return TMPERR_STORE;
    }
    return write_file(this, __LINE__, &io);
}

int CMSioObjTemp::CopyFileOf(CMSioObjTemp* source, CMSioObjTemp* target) {
    if (!source || !target) return TMPERR_COPY;
    char from[CMSIO_PATH_MAX];
    char to[CMSIO_PATH_MAX];
    if (source->GetPath(from) != 0 || target->GetPath(to) != 0) return TMPERR_COPY;
    if (fs_exists(from)) {
        // Copied under a name of this process and renamed into place: a
        // reader never sees a half-copied file, and a copy that fails or is
        // cut short leaves the target as it was.
        char work[CMSIO_PATH_MAX + 32];
        std::snprintf(work, sizeof work, "%s.%ld.tmp", to, static_cast<long>(getpid()));
        PlatSideFile side;
        if (side.Open(to, work, 0666) != 0 || fs_copy_into(from, side.fd()) != 0 ||
            side.Commit() != 0) {
            int e = errno;
            app_trace("[%s:%d] errno=[%d] [%s->%s]", __FILE__, __LINE__, e, from, to);
            return TMPERR_COPY;
        }
        return 0;
    }
    if (unlink(to) != 0 && errno != ENOENT) {
        app_trace("[%s:%d] errno=[%d] [%s]", __FILE__, __LINE__, errno, to);
        return TMPERR_COPY;
    }
    return 0;
}

int CMSioObjTemp::CopyFileFrom(const char* name) {
    CMSioObjTemp source(name);
    return CopyFileOf(&source, this);
}

// ---- the cancel watcher ---------------------------------------------------------

CMSioObjSearchChk::CMSioObjSearchChk(const char* name, int limit)
    : CMSioObjTemp(name), m_limit(limit) {}

CMSioObjSearchChk::~CMSioObjSearchChk() = default;

int CMSioObjSearchChk::IsCancelled() {
    if (m_cancelled) return 1;
    if (m_count < m_limit) {
        ++m_count;
        return 0;
    }
    char path[CMSIO_PATH_MAX];
    int r = GetPath(path);
    if (r != 0) return r;
    if (access(path, F_OK) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        m_cancelled = true;
        return 1;
    }
    // The marker could not be looked at (permissions, a broken directory):
    // that is no request to stop.
    app_trace("[%s:%d] errno=[%d] [%s]", __FILE__, __LINE__, err, path);
    return 0;
}

namespace {
CMSioObjSearchChk* g_searchchk = nullptr;
}

int searchchk_open(const char* name) {
    searchchk_close();
    g_searchchk = new (std::nothrow) CMSioObjSearchChk(name, 5);
    if (!g_searchchk) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return TMPERR_NO_MEMORY;
    }
    return 0;
}

int searchchk_check() {
    return g_searchchk ? g_searchchk->IsCancelled() : 0;
}

void searchchk_close() {
    delete g_searchchk;
    g_searchchk = nullptr;
}

CMSioObjSearchChk* searchchk_get() { return g_searchchk; }
