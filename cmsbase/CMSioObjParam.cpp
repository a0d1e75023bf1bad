#include "cmsbase/CMSioObjParam.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "zevutil/ZUFileIO.h"

namespace {

bool starts_with(const char* s, const char* prefix) {
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

CMSioObjParam::CMSioObjParam() {
    statePath[0] = '\0';
    Build(nullptr, nullptr, nullptr);
}

CMSioObjParam::~CMSioObjParam() = default;

int CMSioObjParam::SetStatePath(const char* path) {
    if (!path || !*path || std::strlen(path) >= sizeof statePath) return -2;
    std::strcpy(statePath, path);
    return 0;
}

int CMSioObjParam::LoadState() {
    int r = pairs.SetPath(statePath, nullptr);
    if (r != 0) return r;
    ZUFileIO io;
    io.SetNoLock(true);
    return io.FileInValue(&pairs);
}

int CMSioObjParam::SaveState() {
    CMSioValueFile saved;
    for (int i = 0; i < pairs.Count(); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (pairs.GetAt(i, &key, &value) != 0) continue;
        if (starts_with(key, "sv_") || (delayFlag && starts_with(key, "ds_"))) {
            int r = saved.SetValue(key, value ? value : "");
            if (r != 0) return r;
        }
    }
    int r = saved.SetPath(statePath, nullptr);
    if (r != 0) return r;
    if (stateIO) return stateIO->FileOutValue(&saved);
    ZUFileIO io;
    return io.FileOutValue(&saved);
}

const char* CMSioObjParam::FindValue(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < pairs.Count(); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (pairs.GetAt(i, &key, &value) != 0) continue;
        if (std::strcmp(key ? key : "", name) == 0) return value;
    }
    return nullptr;
}

int CMSioObjParam::FindAllValues(const char* name, const char*** out) {
    return pairs.FindAll(name, out);
}

int CMSioObjParam::Build(const CgiParamList* request, const char* path, ZUFileIO* io) {
    delayFlag = false;
    statePath[0] = '\0';
    pairs.Clear();
    stateIO = io;
    bool init = false;
    if (request) {
        for (int i = 0; i < request->count; ++i) {
            const char* n = request->names[i];
            if (!n) continue;
            if (std::strcmp(n, "init") == 0) init = true;
            if (std::strcmp(n, "delay") == 0) delayFlag = true;
        }
    }
    const bool withState = path && *path;
    if (withState) {
        SetStatePath(path);
        if (!init) {
            LoadState();
        } else if (stateIO) {
            if (pairs.SetPath(statePath, nullptr) == 0) stateIO->RemoveFile(&pairs);
        } else {
            unlink(statePath);
        }
    }
    if (request) Merge(request);
    return withState ? SaveState() : 0;
}

int CMSioObjParam::Merge(const CgiParamList* request) {
    if (!request) return -2;
    const int n = request->count;
    // Uploads take no part.
    auto name_at = [request](int i) {
        return cgi_is_upload(request, i) ? nullptr : request->names[i];
    };
    // 1. Fields announced by "exist_" become "" (or are added as "").
    for (int i = 0; i < n; ++i) {
        const char* name = name_at(i);
        if (starts_with(name, "exist_") && pairs.Put(name + 6, "") != 0) break;
    }
    // 2. Every field of the request drops its earlier values ...
    for (int i = 0; i < n; ++i) {
        const char* name = name_at(i);
        if (name && !starts_with(name, "exist_") && pairs.Remove(name) != 0) break;
    }
    // 3. ... and takes the values of the request, in order.
    for (int i = 0; i < n; ++i) {
        const char* name = name_at(i);
        if (name && !starts_with(name, "exist_") &&
            pairs.SetValue(name, request->values[i] ? request->values[i] : "") != 0)
            break;
    }
    return 0;
}

CMSioObjCgiParam::CMSioObjCgiParam(const CgiParamList* request) {
    Build(request, nullptr, nullptr);
}

CMSioObjCgiParam::~CMSioObjCgiParam() { pairs.Clear(); }

int CMSioObjCgiParam::Build(const CgiParamList* request, const char* path, ZUFileIO* io) {
    request_ = nullptr;
    withState_ = path && *path;
    return CMSioObjParam::Build(request, path, io);
}

int CMSioObjCgiParam::Merge(const CgiParamList* request) {
    if (!request) return -2;
    if (!withState_ && !request_ && pairs.Count() == 0) {
        request_ = request;
        return 0;
    }
    // Merging over what is there: a remembered request becomes pairs first.
    if (request_) {
        const CgiParamList* held = request_;
        request_ = nullptr;
        CMSioObjParam::Merge(held);
    }
    return CMSioObjParam::Merge(request);
}

namespace {

// True when the field at i of the request is named exactly name (a name
// that begins with "exist_" only announces another field and is never one;
// an upload is none either).
bool is_request_field(const CgiParamList* request, int i, const char* name) {
    const char* field = request->names[i];
    return field && !starts_with(field, "exist_") && std::strcmp(field, name) == 0 &&
           !cgi_is_upload(request, i);
}

// True when the request announces the field name with "exist_" + name.
bool is_announced(const CgiParamList* request, const char* name) {
    for (int i = 0; i < request->count; ++i) {
        const char* field = request->names[i];
        if (starts_with(field, "exist_") && std::strcmp(field + 6, name) == 0 &&
            !cgi_is_upload(request, i))
            return true;
    }
    return false;
}

}  // namespace

const char* CMSioObjCgiParam::FindValue(const char* name) {
    if (!name) return nullptr;
    if (!request_) return CMSioObjParam::FindValue(name);
    for (int i = 0; i < request_->count; ++i)
        if (is_request_field(request_, i, name))
            return request_->values[i] ? request_->values[i] : "";
    return is_announced(request_, name) ? "" : nullptr;
}

int CMSioObjCgiParam::FindAllValues(const char* name, const char*** out) {
    if (!request_) return CMSioObjParam::FindAllValues(name, out);
    if (!name || !out) return -2;
    *out = nullptr;
    int n = 0;
    for (int i = 0; i < request_->count; ++i)
        if (is_request_field(request_, i, name)) ++n;
    const bool announcedOnly = n == 0 && is_announced(request_, name);
    if (announcedOnly) n = 1;
    if (n == 0) return 0;
    auto** arr = static_cast<const char**>(std::malloc(sizeof(const char*) * n));
    if (!arr) return -3;
    if (announcedOnly) {
        arr[0] = "";
    } else {
        int j = 0;
        for (int i = 0; i < request_->count; ++i)
            if (is_request_field(request_, i, name))
                arr[j++] = request_->values[i] ? request_->values[i] : "";
    }
    *out = arr;
    return n;
}
