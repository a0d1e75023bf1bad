// Setting and appending parameters of a decoded request.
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

}  // namespace

int cgi_set_param(const char* name, const char* value, CgiParamList* list, int appendIfMissing) {
    if (!name || !list) return -2;
    int i = cgi_find_param(name, list->count, list->names);
    if (i < 0) return appendIfMissing ? cgi_append_param(name, value, list, 1) : 0;
    if (!value) value = "";
    size_t n = std::strlen(value);
    char* old = list->values[i];
    if (!old || n >= std::strlen(old)) {
        char* p = static_cast<char*>(std::malloc(n + 1));
        if (!p) return -3;
        std::memcpy(p, value, n + 1);
        std::free(old);
        list->values[i] = p;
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
