// Setting and appending parameters of a decoded request.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tmcom/cgiparam.h"

namespace {

char* dup_text(const char* s) {
    size_t n = std::strlen(s);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p) std::memcpy(p, s, n + 1);
    return p;
}

// Grows one array by a null entry; the old array stays valid on failure.
bool grow(char*** array, int count) {
    char** g = static_cast<char**>(std::realloc(*array, sizeof(char*) * (count + 1)));
    if (!g) return false;
    g[count] = nullptr;
    *array = g;
    return true;
}

// The field at i stops being an upload: its file goes while its value
// still names it.
void drop_upload(CgiParamList* list, int i) {
    if (!cgi_is_upload(list, i)) return;
    if (list->values[i] && cgi_is_upload_path(list->values[i], i)) unlink(list->values[i]);
    std::free(list->files[i]);
    list->files[i] = nullptr;
    if (list->types) {
        std::free(list->types[i]);
        list->types[i] = nullptr;
    }
}

}  // namespace

bool cgi_is_upload(const CgiParamList* list, int index) {
    return list && list->files && index >= 0 && index < list->count && list->files[index];
}

int cgi_find_text_param(const char* name, const CgiParamList* list) {
    if (!name || !list || !list->names) return -1;
    for (int i = 0; i < list->count; ++i)
        if (list->names[i] && strcasecmp(list->names[i], name) == 0 && !cgi_is_upload(list, i))
            return i;
    return -1;
}

int cgi_set_param(const char* name, const char* value, CgiParamList* list, int appendIfMissing) {
    if (!name || !list) return -2;
    int i = cgi_find_param(name, list->count, list->names);
    if (i < 0) return appendIfMissing ? cgi_append_param(name, value, list, 1) : 0;
    if (!value) value = "";
    size_t n = std::strlen(value);
    char* old = list->values[i];
    char* fresh = nullptr;
    if (!old || n >= std::strlen(old)) {
        fresh = static_cast<char*>(std::malloc(n + 1));
        if (!fresh) return -3;
    }
    drop_upload(list, i);
    if (fresh) {
        std::memcpy(fresh, value, n + 1);
        std::free(old);
        list->values[i] = fresh;
    } else {
        std::memmove(old, value, n + 1);
    }
    return 0;
}

int cgi_append_param(const char* name, const char* value, CgiParamList* list, int always) {
    if (!name || !list) return -2;
    if (!always) return cgi_set_param(name, value, list, 1);
    char* n = dup_text(name);
    char* v = dup_text(value ? value : "");
    int count = list->count;
    bool ok = n && v && grow(&list->names, count) && grow(&list->values, count);
    if (ok && list->files) ok = grow(&list->files, count);
    if (ok && list->types) ok = grow(&list->types, count);
    if (!ok) {
        std::free(n);
        std::free(v);
        return -3;
    }
    list->names[count] = n;
    list->values[count] = v;
    list->count = count + 1;
    return 0;
}
