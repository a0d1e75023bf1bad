// Japanese code conversion between UTF-8, ISO-2022-JP and Shift-JIS.
#include "cmsutil/jisconv.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char SO = 0x0E;
constexpr unsigned char SI = 0x0F;
constexpr uint16_t kGeta = 0x222E;  // the geta mark, JIS X 0208 row 2

enum class Mode { Ascii, Kanji, Kana };

// The double-byte table is scanned front to back and the first matching
// entry wins.  Scanning 7,700 entries per character is too slow for mail
// bodies, so both directions are indexed once with exactly the same
// first-match results.
struct DbcsIndex {
    uint16_t jis_to_ucs[65536];  // 0: no entry
    uint16_t ucs_to_jis[65536];  // 0: no entry

    DbcsIndex() : jis_to_ucs{}, ucs_to_jis{} {
        for (const unsigned char* e = jis_table_dbcs[0]; e[0] || e[1] || e[2] || e[3]; e += 4) {
            const uint16_t jis = uint16_t(e[0] << 8 | e[1]);
            const uint16_t ucs = uint16_t(e[2] << 8 | e[3]);
            if (jis_to_ucs[jis] == 0) jis_to_ucs[jis] = ucs;
            if (ucs_to_jis[ucs] == 0) ucs_to_jis[ucs] = jis;
        }
        // Characters that Mac and Linux input methods give where Windows text
        // has another code point for the same glyph: one way to that glyph's
        // JIS X 0208 code, so that "1\u301C2" does not become "12".  Decoding
        // keeps the table's code points.
        static const uint16_t kOneWay[][2] = {
            {0x301C, 0x2141},  // wave dash
            {0x2212, 0x215D},  // minus sign
            {0x2014, 0x213D},  // em dash
            {0x2016, 0x2142},  // double vertical line
            {0x00A2, 0x2171},  // cent sign
            {0x00A3, 0x2172},  // pound sign
        };
        for (const auto& m : kOneWay)
            if (ucs_to_jis[m[0]] == 0) ucs_to_jis[m[0]] = m[1];
    }
};

const DbcsIndex& dbcs_index() {
    static const std::unique_ptr<DbcsIndex> index = std::make_unique<DbcsIndex>();
    return *index;
}

// Recognises the escape sequence at p (p[0] == ESC).  Returns its length and
// the mode it selects, or 0 when it is none of them.  Never reads past the
// terminator.
int escape_at(const unsigned char* p, Mode& mode) {
    if (p[1] == '$') {
        if (p[2] == 'B' || p[2] == '@') { mode = Mode::Kanji; return 3; }
        if (p[2] == '(' && p[3] == 'D') { mode = Mode::Kanji; return 4; }
    } else if (p[1] == '&') {
        if (p[2] == '@') { mode = Mode::Kanji; return 3; }
    } else if (p[1] == '(') {
        if (p[2] == 'I') { mode = Mode::Kana; return 3; }
        if (p[2] == 'B' || p[2] == 'H' || p[2] == 'J') { mode = Mode::Ascii; return 3; }
    }
    return 0;
}

// Decodes one UTF-8 character at p.  Returns the number of bytes it takes
// (0 only at the terminator) and sets cp, or cp = -1 for a malformed or
// overlong sequence, a surrogate or a lead byte that starts none, in which
// case only that one byte is consumed.
int decode_utf8(const unsigned char* p, long& cp) {
    const unsigned char c = p[0];
    if (c < 0x80) { cp = c; return c ? 1 : 0; }
    int len;
    long v;
    long min;
    if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; min = 0x10000; }
    else { cp = -1; return 1; }
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) { cp = -1; return 1; }
        v = (v << 6) | (p[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { cp = -1; return 1; }
    cp = v;
    return len;
}

void put_escape(unsigned char*& o, char a, char b) {
    *o++ = ESC;
    *o++ = static_cast<unsigned char>(a);
    *o++ = static_cast<unsigned char>(b);
}

int utf8_encode(unsigned cp, unsigned char* o) {
    if (cp < 0x80) { o[0] = static_cast<unsigned char>(cp); return 1; }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
}

// The JIS X 0208 to Shift-JIS arithmetic as tables (first byte by j1; second
// byte by the parity of j1 and j2), all modulo 256.
struct SjisTables {
    unsigned char lead[256];
    unsigned char trail[2][256];
};
constexpr SjisTables make_sjis_tables() {
    SjisTables t{};
    for (unsigned j = 0; j < 256; ++j) {
        t.lead[j] = static_cast<unsigned char>((j + 1) / 2 + (j < 0x5F ? 0x70 : 0xB0));
        t.trail[1][j] = static_cast<unsigned char>(j + (j < 0x60 ? 0x1F : 0x20));
        t.trail[0][j] = static_cast<unsigned char>(j + 0x7E);
    }
    return t;
}
constexpr SjisTables kSjisTables = make_sjis_tables();
constexpr const unsigned char (&kSjisLead)[256] = kSjisTables.lead;
constexpr const unsigned char (&kSjisTrail)[2][256] = kSjisTables.trail;

// JIS X 0208 code (and the extension rows) to Shift-JIS.
void kanji_to_sjis(unsigned j1, unsigned j2, unsigned char* o) {
    struct Range { unsigned lo, hi, base; };
    static const Range ranges[] = {
        {0x7921, 0x7943, 0xFA5C}, {0x7944, 0x797E, 0xFA80},
        {0x7A21, 0x7A62, 0xFABB}, {0x7A63, 0x7A7E, 0xFB40},
        {0x7B21, 0x7B43, 0xFB5C}, {0x7B44, 0x7B7E, 0xFB80},
        {0x7C21, 0x7C62, 0xFBBB}, {0x7C63, 0x7C6E, 0xFC40},
        {0x7C71, 0x7C7A, 0xFA40}, {0x7C7C, 0x7C7E, 0xFA55},
    };
    if (j1 >= 0x79 && j1 <= 0x7C) {
        const unsigned code = j1 << 8 | j2;
        for (const Range& r : ranges) {
            if (code >= r.lo && code <= r.hi) {
                const unsigned s = r.base + (code - r.lo);
                o[0] = static_cast<unsigned char>(s >> 8);
                o[1] = static_cast<unsigned char>(s);
                return;
            }
        }
    }
    o[0] = kSjisLead[j1 & 0xFF];
    o[1] = kSjisTrail[j1 & 1][j2 & 0xFF];
}

// A table value as two bytes, high first, and a NUL: 1, or -1 with the
// three bytes cleared where the table has no entry (0).
int put_pair(uint16_t v, unsigned char out[3]) {
    if (v == 0) {
        out[0] = out[1] = out[2] = 0;
        return -1;
    }
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
    out[2] = 0;
    return 1;
}

}  // namespace

int ucs2_to_jis0208(unsigned char hi, unsigned char lo, unsigned char out[3]) {
    return put_pair(dbcs_index().ucs_to_jis[hi << 8 | lo], out);
}

int jis0208_to_ucs2(unsigned char j1, unsigned char j2, unsigned char out[3]) {
    return put_pair(dbcs_index().jis_to_ucs[j1 << 8 | j2], out);
}

int ucs2_to_jis0201(unsigned char hi, unsigned char lo, unsigned char out[2]) {
    for (const unsigned char* e = jis_table_sbcs; e[0]; e += 3) {
        if (e[1] == hi && e[2] == lo) {
            out[0] = e[0];
            out[1] = 0;
            const unsigned ucs = unsigned(hi) << 8 | lo;
            return (ucs >= 0xFF61 && ucs <= 0xFF9F) ? 2 : 1;
        }
    }
    out[0] = out[1] = 0;
    return -1;
}

int jis0201_to_ucs2(unsigned char b, unsigned char out[3]) {
    for (const unsigned char* e = jis_table_sbcs; e[0]; e += 3) {
        if (e[1] == 0) continue;  // only entries at or above U+0100
        if (e[0] == b) {
            out[0] = e[1];
            out[1] = e[2];
            out[2] = 0;
            return 1;
        }
    }
    out[0] = out[1] = out[2] = 0;
    return -1;
}

int ucs2_to_utf8(unsigned char hi, unsigned char lo, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    const int n = utf8_encode(unsigned(hi) << 8 | lo, o);
    o[n] = 0;
    return n;
}

int utf8_to_jis(const char* utf8, char* out, bool substitute) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    unsigned char* const start = o;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    const DbcsIndex& index = dbcs_index();
    Mode mode = Mode::Ascii;
    while (*p) {
        if (*p < 0x80) {
            if (mode != Mode::Ascii) { put_escape(o, '(', 'B'); mode = Mode::Ascii; }
            *o++ = *p++;
            continue;
        }
        long cp;
        p += decode_utf8(p, cp);
        if (cp < 0) continue;  // malformed: no character at all
        uint16_t jis = cp > 0xFFFF ? 0 : index.ucs_to_jis[cp];
        unsigned char b[2];
        const int kind = jis || cp > 0xFFFF
                             ? -1
                             : ucs2_to_jis0201(static_cast<unsigned char>(cp >> 8), static_cast<unsigned char>(cp), b);
        if (!jis && kind < 0 && substitute) jis = kGeta;
        if (jis) {
            if (mode != Mode::Kanji) { put_escape(o, '$', 'B'); mode = Mode::Kanji; }
            *o++ = static_cast<unsigned char>(jis >> 8);
            *o++ = static_cast<unsigned char>(jis);
            // Stay here while well-formed three-byte characters with a code
            // follow: the bulk of Japanese text.
            while ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
                const unsigned c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) break;
                jis = index.ucs_to_jis[c];
                if (!jis) break;
                *o++ = static_cast<unsigned char>(jis >> 8);
                *o++ = static_cast<unsigned char>(jis);
                p += 3;
            }
            continue;
        }
        if (kind == 2) {
            if (mode != Mode::Kana) { put_escape(o, '(', 'I'); mode = Mode::Kana; }
            *o++ = b[0];
        } else if (kind == 1) {
            if (mode != Mode::Ascii) { put_escape(o, '(', 'B'); mode = Mode::Ascii; }
            *o++ = b[0];
        }
        // anything else has no code and is dropped (or was substituted)
    }
    if (mode != Mode::Ascii) put_escape(o, '(', 'B');
    *o = 0;
    return static_cast<int>(o - start);
}

int jis_to_sjis(const char* jis, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    unsigned char* const start = o;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(jis ? jis : "");
    Mode mode = Mode::Ascii;
    bool shifted = false;  // katakana run opened by SO, closed by SI
    while (*p) {
        if (*p == ESC) {
            Mode next;
            if (const int n = escape_at(p, next)) {
                p += n;
                mode = next;
                shifted = false;
                if (mode == Mode::Kana && *p == SO) { ++p; shifted = true; }
                continue;
            }
        }
        switch (mode) {
        case Mode::Ascii:
            if (*p == SO) { mode = Mode::Kana; shifted = true; ++p; }
            else *o++ = *p++;
            break;
        case Mode::Kana:
            if (shifted && *p == SI) { mode = Mode::Ascii; shifted = false; ++p; }
            else *o++ = static_cast<unsigned char>(*p++ + 0x80);
            break;
        case Mode::Kanji:
            if (!p[1]) goto done;  // half a character at the end
            kanji_to_sjis(p[0], p[1], o);
            o += 2;
            p += 2;
            // The rest of the run, up to the next escape.
            while (p[0] != ESC && p[0] && p[1]) {
                const unsigned j1 = p[0], j2 = p[1];
                if (j1 >= 0x79 && j1 <= 0x7C) {
                    kanji_to_sjis(j1, j2, o);
                } else {
                    o[0] = kSjisLead[j1];
                    o[1] = kSjisTrail[j1 & 1][j2];
                }
                o += 2;
                p += 2;
            }
            break;
        }
    }
done:
    *o = 0;
    return static_cast<int>(o - start);
}

int jis_to_utf8(const char* jis, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    unsigned char* const start = o;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(jis ? jis : "");
    const DbcsIndex& index = dbcs_index();
    Mode mode = Mode::Ascii;
    while (*p) {
        if (*p == ESC) {
            Mode next;
            if (const int n = escape_at(p, next)) { p += n; mode = next; continue; }
        }
        if (*p == SO) { mode = Mode::Kana; ++p; continue; }
        if (*p == SI) { mode = Mode::Ascii; ++p; continue; }
        switch (mode) {
        case Mode::Ascii:
            *o++ = *p++;
            break;
        case Mode::Kana: {
            unsigned char u[3];
            if (jis0201_to_ucs2(*p, u) == 1) o += utf8_encode(unsigned(u[0]) << 8 | u[1], o);
            ++p;
            break;
        }
        case Mode::Kanji:
            if (!p[1]) goto done;  // half a character at the end
            if (const uint16_t ucs = index.jis_to_ucs[p[0] << 8 | p[1]]) o += utf8_encode(ucs, o);
            p += 2;
            break;
        }
    }
done:
    *o = 0;
    return static_cast<int>(o - start);
}

int utf8_path_to_sjis(const char* utf8, char* out, size_t size) {
    if (!out || size == 0) return -1;
    if (!utf8) utf8 = "";
    const size_t len = strlen(utf8);
    if (len >= size) return -1;
    // A Shift-JIS result is no longer than its UTF-8 source unless the source
    // itself holds escape or shift bytes, which can make the JIS step read the
    // inserted escapes as data.  Convert into work buffers and refuse a result
    // that does not fit.
    const size_t jis_size = 4 * len + 4;
    std::unique_ptr<char, decltype(&free)> work(static_cast<char*>(malloc(2 * jis_size)), &free);
    if (!work) return -1;
    char* jis = work.get();
    char* sjis = jis + jis_size;
    memset(out, 0, size);
    utf8_to_jis(utf8, jis);
    const int n = jis_to_sjis(jis, sjis);
    if (size_t(n) >= size) return -1;
    memcpy(out, sjis, size_t(n));
    return 0;
}

int jis_has_escape(const char* text) {
    if (!text) return 0;
    for (const char* p = text; (p = strchr(p, ESC)) != nullptr; ++p) {
        if (p[1] == '$' && (p[2] == 'B' || p[2] == '@')) return 1;
        if (p[1] == '(' && (p[2] == 'B' || p[2] == 'H' || p[2] == 'I' || p[2] == 'J')) return 1;
    }
    return 0;
}

namespace {

int scan_nonascii(const char* text, bool skip_after_esc) {
    if (!text) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '\r' || *p == '\n' || (skip_after_esc && *p == ESC)) {
            if (!p[1]) break;
            ++p;  // the byte after it is not examined
            continue;
        }
        if (*p < 0x20 || *p > 0x7E) return 1;
    }
    return 0;
}

}  // namespace

int chk_nonascii_jis(const char* text) { return scan_nonascii(text, true); }

int chk_nonascii(const char* text) { return scan_nonascii(text, false); }

char* chk_escape_character(const char* text) {
    if (!text) text = "";
    const size_t len = strlen(text);
    char* out = static_cast<char*>(calloc(2 * len + 1, 1));
    if (!out) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    char* o = out;
    Mode mode = Mode::Ascii;
    while (*p) {
        if (*p == ESC) {
            if (!p[1] || !p[2]) break;  // fewer than two bytes behind it
            Mode next = mode;
            int n = 0;
            if (p[1] == '$' && (p[2] == 'B' || p[2] == '@')) { next = Mode::Kanji; n = 3; }
            else if (p[1] == '(' && (p[2] == 'B' || p[2] == 'H' || p[2] == 'J')) { next = Mode::Ascii; n = 3; }
            else if (p[1] == '(' && p[2] == 'I') { next = Mode::Kana; n = 3; }
            if (n) {
                memcpy(o, p, 3);
                o += 3;
                p += 3;
                mode = next;
                continue;
            }
        }
        if (mode == Mode::Kanji) {
            if (!p[1]) break;  // a pair cut by the end of the text
            *o++ = static_cast<char>(*p++);
            *o++ = static_cast<char>(*p++);
        } else {
            if (mode == Mode::Ascii && *p == '"') *o++ = '\\';
            *o++ = static_cast<char>(*p++);
        }
    }
    return out;
}
