// Attachment stores: the list file of a store's entries and the paths of
// their files.
#include "cmsbase/CMSioObjAttach.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "platform/plat.h"
#include "tmcom/comCgiConv.h"
#include "zevutil/ZUFileIO.h"

namespace {

constexpr const char* kDispKey = "attachdisp";
constexpr size_t kDispKeyLen = 10;

// The entry number of a key "attachdisp" + N (N > 0, no sign, digits
// only), or 0 for any other key.
int DispNumber(const char* key)
{
    if (!key || strncmp(key, kDispKey, kDispKeyLen) != 0) return 0;
    const char* p = key + kDispKeyLen;
    if (*p < '1' || *p > '9') return 0;
    long n = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        if (n > 999999999) return 0;
    }
    return int(n);
}

// Creates a directory (given with its trailing '/') and its parents when
// it does not exist.  0 or -10003 (traced).
bool IsDir(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int EnsureDir(const char* dir)
{
    if (IsDir(dir)) return 0;
    int r = fs_make_dirs(dir);
    if (r != 0 && errno == EEXIST) r = fs_mkdir(dir);
    if (!IsDir(dir)) {
        if (r == 0) errno = ENOTDIR;
        app_trace("[%s:%d] iret=[%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, r, errno, dir);
        return ATTERR_MKDIR;
    }
    return 0;
}

}  // namespace

CMSioObjAttach::CMSioObjAttach() : CMSioObj(nullptr) {}

CMSioObjAttach::~CMSioObjAttach() = default;

int CMSioObjAttach::GetName(char* buf)
{
    if (!buf || m_id.IsEmpty()) return ATTERR_ARG;
    if (snprintf(buf, CMSIO_PATH_MAX, "%satt", m_id.CStr()) >= CMSIO_PATH_MAX) return ATTERR_ARG;
    return 0;
}

const char* CMSioObjAttach::GetDir()
{
    if (app_get_user_tmp_dir(&m_dir, 1) != 0) return nullptr;
    return m_dir.CStr();
}

int CMSioObjAttach::SetId(const char* id)
{
    if (!id || !*id || strlen(id) > 1024) return ATTERR_ARG;
    return m_id.Assign(id) == 0 ? 0 : ATTERR_ARG;
}

int CMSioObjAttach::Bind(const char* id, char* path)
{
    if (!path) return ATTERR_ARG;
    if (SetId(id) != 0) return ATTERR_ID;
    if (GetPath(path) != 0) return ATTERR_PATH;
    return 0;
}

int CMSioObjAttach::Load(const char* id, char* path)
{
    if (!id || !path) return ATTERR_ARG;
    if (Bind(id, path) != 0) return ATTERR_PATH;
    std::string copy = path;
    if (SetPath(copy.c_str(), nullptr) != 0) return ATTERR_SETPATH;
    ZUFileIO io;
    int r = io.FileInValue(this);
    if (r != 0) return r;
    m_count = 0;
    for (int i = 0; i < Count(); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (GetAt(i, &key, &value) != 0) return ATTERR_KEY;
        if (key && strncmp(key, kDispKey, kDispKeyLen) == 0) ++m_count;
    }
    return 0;
}

int CMSioObjAttach::SetIndexed(const char* key, int n, const char* value)
{
    char name[128];
    snprintf(name, sizeof name, "%s%d", key, n);
    return SetValue(name, value);
}

const char* CMSioObjAttach::GetIndexed(const char* key, int n) const
{
    char name[128];
    snprintf(name, sizeof name, "%s%d", key, n);
    return Value(name);
}

int CMSioObjAttach::NextEntryNumber() const
{
    int highest = 0;
    for (int i = 0; i < Count(); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (const_cast<CMSioObjAttach*>(this)->GetAt(i, &key, &value) != 0) break;
        int n = DispNumber(key);
        if (n > highest) highest = n;
    }
    return (highest > m_count ? highest : m_count) + 1;
}

int CMSioObjAttach::AddEntry(const char* path, const char* name, const char* type,
                             const char* size, const char* encoding, int n)
{
    // A new entry takes the number after every existing one, so it never
    // shares its keys (or its file) with an entry already in the store.
    int number = n > 0 ? n : NextEntryNumber();
    bool isNew = GetIndexed(kDispKey, number) == nullptr;
    struct Item {
        const char* key;
        const char* value;
    };
    const Item items[] = {{"attach", path}, {kDispKey, name}, {"mimetype", type},
                          {"attsize", size}, {"attencode", encoding}};
    for (const Item& item : items) {
        if (!item.value) continue;
        if (SetIndexed(item.key, number, item.value) != 0) return ATTERR_STORE;
    }
    if (isNew && name) ++m_count;
    return 0;
}

int CMSioObjAttach::GetEntry(int n, const char** path, const char** name, const char** type,
                             const char** size, const char** atttype, const char** encoding)
{
    // An entry exists when its display name does.
    const char* disp = GetIndexed(kDispKey, n);
    if (!disp) {
        app_trace("[%s:%d] iret=[%d]", __FILE__, __LINE__, ATTERR_KEY);
        return ATTERR_KEY;
    }
    if (name) *name = disp;
    struct Required {
        const char* key;
        const char** out;
    };
    const Required required[] = {{"attach", path}, {"mimetype", type}};
    for (const Required& r : required) {
        if (!r.out) continue;
        const char* v = GetIndexed(r.key, n);
        if (!v) {
            app_trace("[%s:%d] iret=[%d]", __FILE__, __LINE__, ATTERR_KEY);
            return ATTERR_KEY;
        }
        *r.out = v;
    }
    if (size) {
        if (const char* v = GetIndexed("attsize", n)) *size = v;
    }
    if (atttype) {
        if (const char* v = GetIndexed("atttype", n)) *atttype = v;
    }
    if (encoding) {
        if (const char* v = GetIndexed("attencode", n)) *encoding = v;
    }
    return 0;
}

int CMSioObjAttach::GetNext(int prev, const char** path, const char** name, const char** type,
                            const char** size, const char** atttype, const char** encoding)
{
    if (GetIndexed(kDispKey, prev + 1) &&
        GetEntry(prev + 1, path, name, type, size, atttype, encoding) == 0)
        return prev + 1;
    if (Count() == 0) return ATTERR_END;
    int best = 0;
    for (int i = 0; i < Count(); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (GetAt(i, &key, &value) != 0) return ATTERR_KEY;
        int n = DispNumber(key);
        if (n > prev && (best == 0 || n < best)) best = n;
    }
    if (best == 0) return ATTERR_END;
    int r = GetEntry(best, path, name, type, size, atttype, encoding);
    return r != 0 ? r : best;
}

int CMSioObjAttach::MakeFilePath(const char* sub, const char* name, int n, CMSString* dir,
                                 CMSString* path)
{
    if (!sub || !dir || (path && !name)) return ATTERR_ARG;
    const char* storeDir = GetDir();
    if (!storeDir || !*storeDir) return ATTERR_MKDIR;
    std::string base = storeDir;
    int r = EnsureDir(base.c_str());
    if (r != 0) return r;
    dir->Format("%s%s/", base.c_str(), sub);
    if (dir->Length() >= CMSIO_PATH_MAX) return ATTERR_PATH;
    r = EnsureDir(dir->CStr());
    if (r != 0) return r;
    if (path) {
        std::string ext(strlen(name) + 1, '\0');
        path_ext(name, ext.data());
        path->Format("%satt%04d%s", dir->CStr(), n, ext.c_str());
        if (path->Length() >= CMSIO_PATH_MAX) return ATTERR_PATH;
    }
    return 0;
}

int CMSioObjAttach::GetFilePath(const char* sub, int n, CMSString* path)
{
    if (!path) return ATTERR_ARG;
    const char* name = GetIndexed(kDispKey, n);
    if (!name) return ATTERR_KEY;
    CMSString dir;
    std::string copy = name;
    return MakeFilePath(sub ? sub : m_id.CStr(), copy.c_str(), n, &dir, path);
}

int CMSioObjAttach::SetFilePaths(const char* id)
{
    if (!id) return ATTERR_ARG;
    char path[CMSIO_PATH_MAX];
    int r = Load(id, path);
    if (r != 0) return r;
    int n = 0;
    for (int i = 0; i < m_count; ++i) {
        const char* name = nullptr;
        n = GetNext(n, nullptr, &name, nullptr, nullptr, nullptr, nullptr);
        if (n < 0) break;
        std::string copy = name ? name : "";
        CMSString dir;
        CMSString file;
        if (MakeFilePath(m_id.CStr(), copy.c_str(), n, &dir, &file) != 0) return ATTERR_PATH;
        char key[128];
        snprintf(key, sizeof key, "attach%d", n);
        if (Put(key, file.CStr()) != 0) return ATTERR_REWRITE;
    }
    return 0;
}

// ---- WMLioObjAttach -----------------------------------------------------------------

WMLioObjAttach::WMLioObjAttach() = default;

WMLioObjAttach::~WMLioObjAttach() = default;

int WMLioObjAttach::SetWorkId(const char* id)
{
    if (id && *id) {
        if (strlen(id) <= 8) return ATTERR_ARG;
        return m_workId.Assign(id) == 0 ? 0 : ATTERR_ARG;
    }
    char today[16] = {};
    cgiconv_today(today);
    m_workId.Format("%s%u", today, plat_tick_count());
    return 0;
}

const char* WMLioObjAttach::GetDir()
{
    const char* base = CMSioObjAttach::GetDir();
    if (!base) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return nullptr;
    }
    std::string baseDir = base;
    if (m_workId.IsEmpty()) {
        int r = SetWorkId(nullptr);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return nullptr;
        }
    }
    if (m_workId.Length() <= 8) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return nullptr;
    }
    std::string work = m_workId.CStr();
    m_dir.Format("%s%s/%.127s/", baseDir.c_str(), work.substr(0, 8).c_str(), work.c_str() + 8);
    return m_dir.CStr();
}

// ---- names ------------------------------------------------------------------------

void attach_safe_name(char* name)
{
    if (!name) return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(name); *p;) {
        unsigned char c = *p;
        if (c >= 0x80) {
            int n = utf8_char_len(c);
            bool whole = n >= 2 && n <= 4;
            for (int i = 1; whole && i < n; ++i) whole = (p[i] & 0xC0) == 0x80;
            if (whole) {
                p += n;
            } else {
                *p++ = '_';  // a byte that starts no character
            }
            continue;
        }
        if (c < 32 || c == 127 || strchr("\"*/:<>?\\|", c)) *p = '_';
        ++p;
    }
}

bool attach_name_is_empty(const char* name)
{
    return !name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}
