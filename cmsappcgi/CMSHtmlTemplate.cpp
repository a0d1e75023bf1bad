// CMSHtmlTemplate: settings, values, loading, sections, writing and escaping.
#include "cmsappcgi/CMSHtmlTemplate.h"

#include "cmsutil/strutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Copies text into a field of `size` bytes, cut at a character start.
void copy_cut(char* field, size_t size, const char* text) {
    if (!text) {
        field[0] = '\0';
        return;
    }
    const size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
    utf8_cut(field, static_cast<int>(size - 1), 1);
}

// A new malloc'd copy of s in *out.  0 or -51.
int hand_out(const std::string& s, char** out) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) return HTMLTPL_ERR_NOMEM;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    *out = p;
    return 0;
}

bool starts_with(const char* line, const char* marker) {
    return std::strncmp(line, marker, std::strlen(marker)) == 0;
}

bool starts_with_nocase(const char* p, const char* end, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n && strncasecmp(p, prefix, n) == 0;
}

// A byte that ends a link: below '!' or above '~' (controls, blanks, DEL,
// bytes of multi-byte characters), or one that cannot stand in a URL.
bool ends_link(unsigned char c) {
    return c < '!' || c > '~' || std::strchr("\"<>{}|\\^[]`", c) != nullptr;
}

bool mailto_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '@';
}

} // namespace

CMSHtmlTemplate::CMSHtmlTemplate() {
    Init(0);
}

CMSHtmlTemplate::~CMSHtmlTemplate() {
    std::free(templateText);
    delete values;
}

void CMSHtmlTemplate::Init(int capacity) {
    std::free(templateText);
    templateText = nullptr;
    templateSize = 0;
    delete values;
    values = new (std::nothrow) CMSPairList(capacity > 0 ? capacity : 128);
    templatePath[0] = '\0';
    startLine = 1;
    lastLine = 0;
    beginMarker[0] = '\0';
    stopMarker[0] = '\0';
    std::strcpy(selectedOption, "-");
    optionNumber = 1;
    labels = nullptr;
    keepTagCase = false;
}

int CMSHtmlTemplate::SetValue(const char* name, const char* value, int mode) {
    if (!name || !*name) return HTMLTPL_ERR_ARG;
    if (!values) return HTMLTPL_ERR_NOMEM;
    if (!value) value = "";
    if (mode > 0) {
        char* escaped = nullptr;
        const int rc = Escape(value, nullptr, &escaped, mode);
        if (rc < 0) return rc;
        if (!escaped) return 0;
        const int added = values->AddString(name, escaped);
        std::free(escaped);
        return added;
    }
    return values->AddString(name, value);
}

int CMSHtmlTemplate::RemoveValue(const char* name) {
    if (!name || !values) return 0;
    return values->RemoveByKey(name);
}

const char* CMSHtmlTemplate::ValueOf(const std::string& name) const {
    const char* v = nullptr;
    if (!values || values->Find(name.c_str(), &v) != 1) return nullptr;
    return v;
}

int CMSHtmlTemplate::SetPath(const char* path) {
    std::free(templateText);
    templateText = nullptr;
    templateSize = 0;
    templatePath[0] = '\0';
    if (!path) return 0;
    // A cut path would name another file: refuse it.
    if (strnlen(path, sizeof templatePath) >= sizeof templatePath) return HTMLTPL_ERR_ARG;
    std::strcpy(templatePath, path);
    return 0;
}

void CMSHtmlTemplate::SetStartLine(int line) { startLine = line; }
void CMSHtmlTemplate::SetLastLine(int line) { lastLine = line; }
void CMSHtmlTemplate::SetBeginMarker(const char* text) { copy_cut(beginMarker, sizeof beginMarker, text); }
void CMSHtmlTemplate::SetStopMarker(const char* text) { copy_cut(stopMarker, sizeof stopMarker, text); }
void CMSHtmlTemplate::SetLabels(CMSPairList* list) { labels = list; }

// ---- characters -----------------------------------------------------------------

int CMSHtmlTemplate::CharLength(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

const char* CMSHtmlTemplate::Next(const char* p) {
    const int n = CharLength(static_cast<unsigned char>(*p));
    const char* q = p + 1;
    // Only continuation bytes belong to the character; a lead byte without
    // them is a byte of its own.
    for (int i = 1; i < n && (static_cast<unsigned char>(*q) & 0xC0) == 0x80; ++i) ++q;
    return q;
}

const char* CMSHtmlTemplate::FindChar(const char* text, char c) {
    if (!text) return nullptr;
    for (const char* p = text; *p; p = Next(p))
        if (*p == c) return p;
    return nullptr;
}

// ---- the template file ------------------------------------------------------------

int CMSHtmlTemplate::LoadFile(const char* path, char** out) {
    if (!path || !*path || !out) return HTMLTPL_ERR_ARG;
    FILE* f = std::fopen(path, "rb");
    if (!f) return HTMLTPL_ERR_OPEN;
    std::string text;
    char block[4096];
    int rc = 0;
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, f);
        if (n > 0) {
            if (text.size() + n >= 0x7FFFFFFFu) {
                rc = HTMLTPL_ERR_TOOBIG;
                break;
            }
            try {
                text.append(block, n);
            } catch (const std::bad_alloc&) {
                rc = HTMLTPL_ERR_NOMEM;
                break;
            }
        }
        if (n < sizeof block) {
            if (std::ferror(f)) rc = HTMLTPL_ERR_READ;
            break;
        }
    }
    std::fclose(f);
    if (rc < 0) return rc;
    if (hand_out(text, out) < 0) return HTMLTPL_ERR_NOMEM;
    return static_cast<int>(text.size());
}

int CMSHtmlTemplate::SelectSection(char** out) {
    if (!templateText || !out) return HTMLTPL_ERR_ARG;
    const char* text = templateText;
    const char* end = text + std::strlen(text);
    const char* start = text;
    if (!*beginMarker && startLine > 1) {
        // The start line is found on its own, so a stop before it leaves
        // the section empty; beyond the last line the section is empty too.
        start = end;
        int n = 1;
        for (const char* lf = std::strchr(text, '\n'); lf; lf = std::strchr(lf + 1, '\n'))
            if (++n == startLine) {
                start = lf + 1;
                break;
            }
    }
    int number = 1;
    for (const char* line = text; *line; ++number) {
        const char* lf = std::strchr(line, '\n');
        if (*stopMarker ? starts_with(line, stopMarker) : (lastLine > 0 && number > lastLine)) {
            end = line;
            break;
        }
        if (*beginMarker && starts_with(line, beginMarker) && lf) start = lf + 1;
        if (!lf) break;
        line = lf + 1;
    }
    try {
        return hand_out(end > start ? std::string(start, end) : std::string(), out);
    } catch (const std::bad_alloc&) {
        return HTMLTPL_ERR_NOMEM;
    }
}

int CMSHtmlTemplate::Write() {
    if (!templateText) {
        if (!*templatePath) return HTMLTPL_ERR_NOPATH;
        char* text = nullptr;
        const int size = LoadFile(templatePath, &text);
        if (size < 0) return size;
        templateText = text;
        templateSize = size;
    }
    char* section = nullptr;
    int rc = SelectSection(&section);
    if (rc < 0) return rc;
    char* page = nullptr;
    rc = Render(section, &page);
    std::free(section);
    if (rc < 0) return rc;
    if (page) {
        std::fwrite(page, 1, std::strlen(page), stdout);
        std::fflush(stdout);
        std::free(page);
    }
    return 0;
}

// ---- buffers and escaping -------------------------------------------------------------

int CMSHtmlTemplate::AppendText(std::string& buffer, const char* text, size_t n) {
    try {
        buffer.append(text, n);
    } catch (const std::bad_alloc&) {
        return HTMLTPL_ERR_NOMEM;
    }
    return 0;
}

int CMSHtmlTemplate::Escape(const char* text, const char* last, char** out, int mode) {
    if (!text || (last && last < text) || !out || mode < 1) return HTMLTPL_ERR_ARG;
    const char* end = text + std::strlen(text);
    if (last && last < end) end = last + 1;
    std::string r;
    try {
        r.reserve(static_cast<size_t>(end - text) * 2 + 16);
        for (const char* p = text; p < end;) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                const char* q = Next(p);
                if (q > end) q = end;
                r.append(p, q);
                p = q;
                continue;
            }
            if (mode >= HTMLTPL_ESC_LINKS) {
                const char* scheme = nullptr;
                for (const char* s : {"http://", "https://", "ftp://"})
                    if (starts_with_nocase(p, end, s)) scheme = s;
                if (scheme) {
                    const char* q = p + std::strlen(scheme);
                    while (q < end && !ends_link(static_cast<unsigned char>(*q))) ++q;
                    const std::string link(p, q);
                    char* shown = nullptr;
                    const int rc = Escape(link.c_str(), nullptr, &shown, HTMLTPL_ESC_HTML);
                    if (rc < 0) return rc;
                    r += "<A HREF=\"" + link + "\" target=\"new\" rel=\"noopener noreferrer\">" + shown + "</A>";
                    std::free(shown);
                    p = q;
                    continue;
                }
                if (starts_with_nocase(p, end, "mailto:")) {
                    const char* q = p + 7;
                    while (q < end && mailto_char(static_cast<unsigned char>(*q))) ++q;
                    const std::string link(p, q);
                    r += "<A HREF=\"" + link + "\">" + link + "</A>";
                    p = q;
                    continue;
                }
            }
            ++p;
            if (mode >= HTMLTPL_ESC_BREAKS) {
                if (c == '\n') { r += "<BR>\n"; continue; }
                if (c == '\r') continue;
                if (c == ' ') { r += "&nbsp;"; continue; }
            }
            switch (c) {
            case '&': r += "&amp;"; break;
            case '"': r += "&quot;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            default: r += static_cast<char>(c); break;
            }
        }
        return hand_out(r, out);
    } catch (const std::bad_alloc&) {
        return HTMLTPL_ERR_NOMEM;
    }
}
