#include "cmsbase/CMSioValueFile.h"

#include <cstdlib>
#include <cstring>
#include <new>

CMSioValueFile::CMSioValueFile() { path[0] = '\0'; }

CMSioValueFile::~CMSioValueFile() {
    delete pairs;
    pairs = nullptr;
}

int CMSioValueFile::EnsureList() {
    if (pairs) return 0;
    pairs = new (std::nothrow) CMSPairList();
    return pairs ? 0 : -3;
}

int CMSioValueFile::GetPath(char* buf) {
    if (!buf) return -2;
    if (path[0] == '\0') {
        buf[0] = '\0';
        return -11;
    }
    std::memcpy(buf, path, std::strlen(path) + 1);
    return 0;
}

int CMSioValueFile::SetPath(const char* name, const char* directory) {
    if (!name) return -2;
    size_t nlen = std::strlen(name);
    size_t dlen = directory ? std::strlen(directory) : 0;
    bool slash = dlen > 0 && directory[dlen - 1] != '/';
    size_t total = dlen + (slash ? 1 : 0) + nlen;
    // The path with its terminating zero must stay below CMSIO_PATH_MAX bytes.
    if (total + 1 >= static_cast<size_t>(CMSIO_PATH_MAX)) return -2;
    // Build in a local buffer: name or directory may point into path itself.
    char tmp[CMSIO_PATH_MAX];
    if (dlen) std::memcpy(tmp, directory, dlen);
    if (slash) tmp[dlen] = '/';
    std::memcpy(tmp + dlen + (slash ? 1 : 0), name, nlen);
    tmp[total] = '\0';
    std::memcpy(path, tmp, total + 1);
    return 0;
}

int CMSioValueFile::SetValue(const char* key, const char* value) {
    if (!key) return -2;
    int r = EnsureList();
    if (r < 0) return r;
    return pairs->AddString(key, value);
}

int CMSioValueFile::GetAt(int index, const char** key, const char** value) {
    if (!pairs || !key || !value) return -20;
    const char* k = nullptr;
    const char* v = nullptr;
    if (pairs->KeyAt(index, &k) != 0 || pairs->ValueAt(index, &v) != 0) return -20;
    *key = k;
    *value = v;
    return 0;
}

int CMSioValueFile::AppendLine(const char* text) {
    return AppendToValue(Count() - 1, text);
}

int CMSioValueFile::AppendToValue(int index, const char* text) {
    if (!pairs) return -4;
    const char* old = nullptr;
    if (pairs->ValueAt(index, &old) != 0) return -4;
    if (!text || !*text) return 0;
    // The joined block comes from the list's own allocator and takes the
    // old value's place as it is: the value is copied once, not twice.
    char* joined = pairs->Concat(old ? old : "", text);
    if (!joined) return -3;
    CMSPairItem* item = pairs->items[index];
    pairs->Free(item->value);
    item->value = joined;
    return 0;
}

int CMSioValueFile::Clear() {
    delete pairs;
    pairs = nullptr;
    return 0;
}

int CMSioValueFile::FindAll(const char* key, const char*** out) {
    if (!key || !out) return -2;
    *out = nullptr;
    int n = 0;
    int count = Count();
    for (int i = 0; i < count; ++i) {
        const char* k = nullptr;
        if (pairs->KeyAt(i, &k) == 0 && k && std::strcmp(k, key) == 0) ++n;
    }
    if (n == 0) return 0;
    auto** arr = static_cast<const char**>(std::malloc(sizeof(const char*) * n));
    if (!arr) return -3;
    int j = 0;
    for (int i = 0; i < count && j < n; ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        if (pairs->KeyAt(i, &k) == 0 && k && std::strcmp(k, key) == 0) {
            pairs->ValueAt(i, &v);
            arr[j++] = v;
        }
    }
    *out = arr;
    return n;
}

int CMSioValueFile::Put(const char* key, const char* value) {
    if (!key) return -2;
    int r = EnsureList();
    if (r < 0) return r;
    int len = value ? static_cast<int>(std::strlen(value)) + 1 : 0;
    r = pairs->SetAllByKey(key, value, len);
    if (r < 0) return r;
    if (r > 0) return 0;
    return pairs->AddString(key, value);
}

int CMSioValueFile::Remove(const char* key) {
    if (!key) return -2;
    if (!pairs) return 0;
    int r = pairs->RemoveByKey(key);
    return r < 0 ? r : 0;
}

int CMSioValueFile::GetValue(const char* key, const char** value) const {
    if (!value) return -2;
    if (!key || !pairs) return -20;
    const char* v = nullptr;
    if (pairs->Find(key, &v) != 1) return -20;
    *value = v;
    return 0;
}

int CMSioValueFile::GetValue(const char* key, CMSString& value) const {
    const char* v = nullptr;
    int r = GetValue(key, &v);
    if (r != 0) return r;
    return value.Assign(v ? v : "");
}

int CMSioValueFile::IndexOf(const char* key) const {
    if (!key || !*key || !pairs) return -1;
    int count = pairs->Count();
    for (int i = 0; i < count; ++i) {
        const char* k = nullptr;
        if (pairs->KeyAt(i, &k) == 0 && k && std::strcmp(k, key) == 0) return i;
    }
    return -1;
}

int CMSioValueFile::Count() const { return pairs ? pairs->Count() : 0; }

const char* CMSioValueFile::Value(const char* key) const {
    const char* v = nullptr;
    return GetValue(key, &v) == 0 ? v : nullptr;
}
