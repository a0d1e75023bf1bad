// modules: voruviriv
// The display sanitiser on any text: no crash, and in what it hands back no
// tag of an element it blanks and no attribute whose name begins with "on".
#include "voruviriv/CMSioObjMail_html.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool starts_ci(const char* p, const char* lit) {
    for (; *lit; ++p, ++lit)
        if (!*p || (*p | 0x20) != *lit) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);   // stops at a NUL
    char* out = nullptr;
    if (html_sanitize(text.c_str(), &out) != 0) abort();
    const char* p = out;
    while ((p = std::strchr(p, '<'))) {
        const char* te = html_tag_end(p);
        if (!te) {
            ++p;
            continue;
        }
        const std::string tag(p, te + 1);
        p = te + 1;
        const bool end = tag[1] == '/';
        const char* name = tag.c_str() + (end ? 2 : 1);
        for (const char* bad : {"script", "iframe", "object", "embed", "applet", "svg", "math", "meta", "base"}) {
            const size_t n = std::strlen(bad);
            const char after = name[n];
            if (starts_ci(name, bad) && (after == '\0' || after == '>' || after == '/' || after == ' ' ||
                                         after == '\t' || after == '\n' || after == '\r' || after == '\f'))
                abort();
        }
        char* v = nullptr;
        if (html_attr_value(tag.c_str(), "on", &v) != 0) abort();
        if (v) abort();
    }
    std::free(out);
    return 0;
}
