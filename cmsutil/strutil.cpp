// String, path and URL helpers.
#include "cmsutil/strutil.h"

#include <cstdlib>
#include <cstring>

namespace {

inline unsigned char ub(const char* p) { return static_cast<unsigned char>(*p); }

// Step from one character start to the next while searching: a stray
// continuation byte and every two-byte lead move by two.
inline int search_step(unsigned char c)
{
    if (c < 0x80) return 1;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xF8 && c <= 0xFB) return 5;
    if (c >= 0xFC && c <= 0xFD) return 6;
    return 2;
}

inline char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

const char* strstr_impl(const char* text, const char* pattern, bool nocase)
{
    if (!text || !pattern) return nullptr;
    size_t tlen = strlen(text);
    size_t plen = strlen(pattern);
    size_t pos = 0;
    while (pos < tlen) {
        if (plen <= tlen - pos) {
            bool match;
            if (nocase) {
                match = true;
                for (size_t i = 0; i < plen; ++i) {
                    if (ascii_lower(text[pos + i]) != ascii_lower(pattern[i])) {
                        match = false;
                        break;
                    }
                }
            } else {
                match = memcmp(text + pos, pattern, plen) == 0;
            }
            if (match) return text + pos;
        }
        pos += search_step(ub(text + pos));
    }
    return nullptr;
}

inline bool is_cont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

} // namespace

int utf8_put(unsigned long cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

int utf8_char_len(unsigned char c)
{
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xF8 && c <= 0xFB) return 5;
    if (c >= 0xFC && c <= 0xFD) return 6;
    return -1;
}

const char* utf8_strstr(const char* text, const char* pattern)
{
    return strstr_impl(text, pattern, false);
}

char* utf8_strstr(char* text, const char* pattern)
{
    return const_cast<char*>(strstr_impl(text, pattern, false));
}

const char* utf8_stristr(const char* text, const char* pattern)
{
    return strstr_impl(text, pattern, true);
}

char* utf8_stristr(char* text, const char* pattern)
{
    return const_cast<char*>(strstr_impl(text, pattern, true));
}

int utf8_cut(char* text, int n, int clamp)
{
    if (!text) return 0;
    size_t len = strlen(text);
    if (n < 0) n = 0;
    if (clamp) {
        if (static_cast<size_t>(n) > len) n = static_cast<int>(len);
    } else if (len <= static_cast<size_t>(n)) {
        return static_cast<int>(len);
    }
    if (n == 0) {
        text[0] = '\0';
        return 0;
    }
    if (ub(text + n - 1) < 0x80) {
        text[n] = '\0';
        return n;
    }
    int i = n - 1;
    int conts = 0;
    while (i >= 0 && is_cont(ub(text + i))) {
        ++conts;
        --i;
    }
    if (i < 0) {
        text[0] = '\0';
        return 0;
    }
    if (utf8_char_len(ub(text + i)) == conts + 1) {
        text[n] = '\0';
        return n;
    }
    text[i] = '\0';
    return i;
}

int utf8_count_chars(const char* text)
{
    if (!text) return 0;
    size_t len = strlen(text);
    size_t pos = 0;
    int chars = 0;
    while (pos < len) {
        unsigned char c = ub(text + pos);
        if (c < 0x80) {
            ++chars;
            ++pos;
            continue;
        }
        int l = utf8_char_len(c);
        if (l < 0) {
            ++pos;
            continue;
        }
        if (pos + l > len) break;
        ++chars;
        pos += l;
    }
    return chars;
}

int utf8_repair(char* text)
{
    if (!text) return 0;
    size_t len = strlen(text);
    size_t in = 0, out = 0;
    while (in < len) {
        unsigned char c = ub(text + in);
        if (c < 0x80) {
            if (c == '\t') c = ' ';
            else if (c == 0x7F || (c < 0x20 && c != '\n' && c != '\r')) c = '?';
            text[out++] = static_cast<char>(c);
            ++in;
            continue;
        }
        int l = utf8_char_len(c);
        if (l < 0) {
            ++in;
            continue;
        }
        if (in + l > len) break;
        bool valid = l <= 4;
        if (valid) {
            unsigned char c2 = ub(text + in + 1);
            if (c == 0xE0) valid = c2 >= 0xA0 && c2 <= 0xBF;
            else if (c == 0xED) valid = c2 >= 0x80 && c2 <= 0x9F;
            else if (c == 0xF0) valid = c2 >= 0x90 && c2 <= 0xBF;
            else if (c == 0xF4) valid = c2 >= 0x80 && c2 <= 0x8F;
        }
        if (valid && l == 3 && c == 0xEF) {
            unsigned char c2 = ub(text + in + 1), c3 = ub(text + in + 2);
            if ((c2 == 0xBF && (c3 == 0xBE || c3 == 0xBF)) || (c2 == 0xBB && c3 == 0xBF))
                valid = false;
        }
        for (int k = 1; valid && k < l; ++k)
            if (!is_cont(ub(text + in + k))) valid = false;
        if (valid) {
            memmove(text + out, text + in, l);
        } else {
            memset(text + out, '?', l);
        }
        out += l;
        in += l;
    }
    text[out] = '\0';
    return static_cast<int>(out);
}

int utf8_replace_all(const char* text, char** out, const char* pattern,
                     const char* replacement)
{
    if (!out || !pattern || !replacement || !*pattern) return -2;
    if (!text) text = "";
    size_t tlen = strlen(text);
    size_t plen = strlen(pattern);
    size_t rlen = strlen(replacement);
    // Every match grows the text by at most (rlen - plen) bytes, and there are
    // at most tlen / plen of them; the terminator needs one more byte.
    size_t unit = plen > rlen ? plen : rlen;
    size_t size = unit * (tlen / plen + 1) + 1;
    char* buf = static_cast<char*>(malloc(size));
    if (!buf) return -3;
    size_t in = 0, o = 0;
    while (in < tlen) {
        if (plen <= tlen - in && memcmp(text + in, pattern, plen) == 0) {
            memcpy(buf + o, replacement, rlen);
            o += rlen;
            in += plen;
            continue;
        }
        int l = utf8_char_len(ub(text + in));
        if (l < 1) l = 1;
        if (static_cast<size_t>(l) > tlen - in) l = static_cast<int>(tlen - in);
        memcpy(buf + o, text + in, l);
        o += l;
        in += l;
    }
    buf[o] = '\0';
    *out = buf;
    return 0;
}

int mbcs_substr(const char* text, int offset, int count, char* output, int sjis)
{
    if (!output) return 0;
    if (count < 0) count = 0;
    if (!sjis) {
        copy_bounded(output, text, count);
        return utf8_cut(output, count, 1);
    }
    if (!text) {
        output[0] = '\0';
        return 0;
    }
    size_t len = strlen(text);
    if (offset < 0) offset = 0;
    // Walk from the start so that the offset is seen in character terms:
    // when it falls on a trail byte, start at the next character.
    auto is_lead = [](unsigned char c) {
        return (c >= 0x80 && c <= 0xA0) || c >= 0xE0;
    };
    size_t pos = 0;
    while (pos < len && pos < static_cast<size_t>(offset)) {
        if (is_lead(ub(text + pos)) && pos + 1 < len) pos += 2;
        else pos += 1;
    }
    int o = 0;
    while (pos < len && o < count) {
        unsigned char c = ub(text + pos);
        output[o++] = static_cast<char>(c);
        ++pos;
        if (is_lead(c) && pos < len) {
            // Keep the double-byte character whole, even one byte over.
            output[o++] = text[pos++];
        }
    }
    output[o] = '\0';
    return o;
}

void copy_bounded(char* output, const char* text, int n)
{
    if (!output) return;
    if (n < 0) n = 0;
    if (!text) text = "";
    size_t l = strnlen(text, static_cast<size_t>(n));
    memmove(output, text, l);
    memset(output + l, 0, static_cast<size_t>(n) - l + 1);
}

void trim_right_ws(char* text)
{
    if (!text) return;
    size_t len = strlen(text);
    while (len > 0) {
        char c = text[len - 1];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        --len;
    }
    text[len] = '\0';
}

void trim_line_end(char* text, int sjis, int ideographic)
{
    if (!text) return;
    size_t len = strlen(text);
    while (len > 0) {
        char c = text[len - 1];
        if (c != ' ' && c != '\r' && c != '\n') break;
        --len;
    }
    text[len] = '\0';
    if (!ideographic || len == 0) return;
    const char* sp = sjis ? "\x81\x40" : "\xE3\x80\x80";
    size_t splen = sjis ? 2 : 3;
    if (len % splen != 0) return;
    for (size_t i = 0; i < len; i += splen)
        if (memcmp(text + i, sp, splen) != 0) return;
    text[0] = '\0';
}

namespace {
bool integer_text_n(const char* text, size_t len)
{
    size_t i = 0;
    if (len > 0 && text[0] == '-') i = 1;
    if (i >= len) return false;
    for (; i < len; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
} // namespace

bool is_integer_text(char* text)
{
    if (!text) return false;
    trim_right_ws(text);
    return integer_text_n(text, strlen(text));
}

bool is_integer_text(const char* text)
{
    if (!text) return false;
    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' ||
                       text[len - 1] == '\r' || text[len - 1] == '\n'))
        --len;
    return integer_text_n(text, len);
}

namespace {

// Length of a leading drive designator such as "C:" (0 when there is none).
// A ':' anywhere else is an ordinary character of a name.
inline size_t drive_len(const char* path)
{
    char c = path[0];
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':') return 2;
    return 0;
}

// Index just past the last separator (or the drive designator), 0 if none.
size_t base_start(const char* path)
{
    size_t start = drive_len(path);
    for (size_t i = start; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    return start;
}

void copy_sized(char* output, int size, const char* src, size_t n)
{
    if (!output || size <= 0) return;
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memmove(output, src, n);
    output[n] = '\0';
}

} // namespace

void path_dir(const char* path, char* output, int size)
{
    if (!output || size <= 0) return;
    if (!path) {
        output[0] = '\0';
        return;
    }
    size_t dl = drive_len(path);
    size_t end = 0; // the directory part is path[0, end)
    bool found = false;
    for (size_t i = dl; path[i]; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            end = i;
            found = true;
        }
    }
    if (!found) end = dl; // just after the drive's ':' (a bare drive, dropped below)
    // A result that is only a drive ("C:") is no directory.
    if (end == dl && dl > 0) end = 0;
    copy_sized(output, size, path, end);
}

void path_base(const char* path, char* output, int size)
{
    if (!output || size <= 0) return;
    if (!path) {
        output[0] = '\0';
        return;
    }
    size_t start = base_start(path);
    copy_sized(output, size, path + start, strlen(path + start));
}

void path_ext(const char* name, char* output)
{
    if (!output) return;
    output[0] = '\0';
    if (!name) return;
    const char* dot = strrchr(name, '.');
    if (!dot || dot == name) return;
    memmove(output, dot, strlen(dot) + 1);
}

void path_strip_ext(const char* name, char* output)
{
    if (!output) return;
    if (!name) {
        output[0] = '\0';
        return;
    }
    const char* dot = strrchr(name, '.');
    size_t n = (!dot || dot == name) ? strlen(name) : static_cast<size_t>(dot - name);
    memmove(output, name, n);
    output[n] = '\0';
}

void path_to_backslash(char* /*path*/)
{
    // Paths keep '/' here.
}

void path_shorten_name(int limit, char* name)
{
    if (!name) return;
    if (limit < 0) limit = 0;
    size_t len = strlen(name);
    if (len <= static_cast<size_t>(limit)) return;
    char* ext = static_cast<char*>(malloc(len + 1));
    if (!ext) {
        utf8_cut(name, limit, 0);
        return;
    }
    path_ext(name, ext);
    size_t elen = strlen(ext);
    if (elen < static_cast<size_t>(limit)) {
        utf8_cut(name, limit - static_cast<int>(elen) - 1, 0);
        size_t nl = strlen(name);
        name[nl] = '~';
        memcpy(name + nl + 1, ext, elen + 1);
    } else {
        // The extension alone does not fit: keep the name without it.
        name[len - elen] = '\0';
    }
    free(ext);
}

int url_hex_value(int c1, int c2)
{
    auto d = [](int c) {
        c &= 0xFF;
        if (c <= 0x40) return c - '0';
        return (c & ~0x20) - 'A' + 10;
    };
    return ((16 * d(c1) + d(c2)) % 256 + 256) % 256;
}

int url_decode(char* text)
{
    if (!text) return 0;
    size_t in = 0, out = 0;
    while (text[in]) {
        char c = text[in];
        if (c == '+') {
            text[out++] = ' ';
            ++in;
        } else if (c == '%' && text[in + 1] && text[in + 2]) {
            text[out++] = static_cast<char>(url_hex_value(ub(text + in + 1), ub(text + in + 2)));
            in += 3;
        } else {
            text[out++] = c;
            ++in;
        }
    }
    text[out] = '\0';
    return static_cast<int>(out);
}

char* url_encode(const char* text)
{
    if (!text) text = "";
    size_t len = 0, extra = 0;
    for (const char* p = text; *p; ++p, ++len) {
        unsigned char c = ub(p);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep && c != ' ') extra += 2;
    }
    char* buf = static_cast<char*>(malloc(len + extra + 1));
    if (!buf) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    size_t o = 0;
    for (const char* p = text; *p; ++p) {
        unsigned char c = ub(p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            buf[o++] = static_cast<char>(c);
        } else if (c == ' ') {
            buf[o++] = '+';
        } else {
            buf[o++] = '%';
            buf[o++] = hex[c >> 4];
            buf[o++] = hex[c & 0x0F];
        }
    }
    buf[o] = '\0';
    return buf;
}
