// HTML mail: display sanitiser, HTML to text, inline-image list.
//
// The sanitiser reads tags the way a browser's tokenizer does (quoted
// attribute values, attribute names ended by '/', raw-text elements such as
// STYLE and TITLE whose content ends only at their own end tag), so that the
// tag it neutralises is the tag the browser will see.  It only ever writes
// 'x' or blanks over a tag, so a neutralised tag keeps its extent.
#include "voruviriv/CMSioObjMail_html.h"

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsutil/strutil.h"
#include "smtp/smtp.h"
#include "tmcom/comCgiConv.h"
#include "voruviriv/CMSioObjMail.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <unistd.h>
#include <new>
#include <vector>

namespace {

constexpr size_t npos = std::string::npos;

// White space as a browser's tokenizer sees it (html_is_space plus FF).
bool tok_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// [p, end) begins with lit (ASCII, compared without case).
bool ci_prefix(const char* p, const char* end, const char* lit) {
    for (; *lit; ++lit, ++p)
        if (p >= end || lower(*p) != lower(*lit)) return false;
    return true;
}

bool ci_equal(const char* p, size_t n, const char* lit) {
    return std::strlen(lit) == n && ci_prefix(p, p + n, lit);
}

const char* find_char(const char* p, const char* end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

const char* find_ci(const char* p, const char* end, const char* lit) {
    const size_t n = std::strlen(lit);
    for (; p + n <= end; ++p)
        if (ci_prefix(p, end, lit)) return p;
    return nullptr;
}

char* dup_text(const std::string& s) {
    char* r = static_cast<char*>(std::malloc(s.size() + 1));
    if (r) std::memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

// ---- character references ---------------------------------------------------

// Named references: the HTML 4 set (with the values HTML 5 gives them) and
// a few more that script URLs are spelled with; legacy names are also
// recognised without their ';'.
struct NamedRef {
    const char* name;
    unsigned cp;
    bool legacy;
};
const NamedRef kNamedRefs[] = {
    {"AElig", 0xC6, 1}, {"AMP", 0x26, 1}, {"Aacute", 0xC1, 1}, {"Acirc", 0xC2, 1}, {"Agrave", 0xC0, 1},
    {"Alpha", 0x391, 0}, {"Aring", 0xC5, 1}, {"Atilde", 0xC3, 1}, {"Auml", 0xC4, 1}, {"Beta", 0x392, 0},
    {"COPY", 0xA9, 1}, {"Ccedil", 0xC7, 1}, {"Chi", 0x3A7, 0}, {"Dagger", 0x2021, 0}, {"Delta", 0x394, 0},
    {"ETH", 0xD0, 1}, {"Eacute", 0xC9, 1}, {"Ecirc", 0xCA, 1}, {"Egrave", 0xC8, 1}, {"Epsilon", 0x395, 0},
    {"Eta", 0x397, 0}, {"Euml", 0xCB, 1}, {"GT", 0x3E, 1}, {"Gamma", 0x393, 0}, {"Iacute", 0xCD, 1},
    {"Icirc", 0xCE, 1}, {"Igrave", 0xCC, 1}, {"Iota", 0x399, 0}, {"Iuml", 0xCF, 1}, {"Kappa", 0x39A, 0},
    {"LT", 0x3C, 1}, {"Lambda", 0x39B, 0}, {"Mu", 0x39C, 0}, {"NewLine", 0xA, 0}, {"Ntilde", 0xD1, 1},
    {"Nu", 0x39D, 0}, {"OElig", 0x152, 0}, {"Oacute", 0xD3, 1}, {"Ocirc", 0xD4, 1}, {"Ograve", 0xD2, 1},
    {"Omega", 0x3A9, 0}, {"Omicron", 0x39F, 0}, {"Oslash", 0xD8, 1}, {"Otilde", 0xD5, 1}, {"Ouml", 0xD6, 1},
    {"Phi", 0x3A6, 0}, {"Pi", 0x3A0, 0}, {"Prime", 0x2033, 0}, {"Psi", 0x3A8, 0}, {"QUOT", 0x22, 1},
    {"REG", 0xAE, 1}, {"Rho", 0x3A1, 0}, {"Scaron", 0x160, 0}, {"Sigma", 0x3A3, 0}, {"THORN", 0xDE, 1},
    {"Tab", 0x9, 0}, {"Tau", 0x3A4, 0}, {"Theta", 0x398, 0}, {"Uacute", 0xDA, 1}, {"Ucirc", 0xDB, 1},
    {"Ugrave", 0xD9, 1}, {"Upsilon", 0x3A5, 0}, {"Uuml", 0xDC, 1}, {"Xi", 0x39E, 0}, {"Yacute", 0xDD, 1},
    {"Yuml", 0x178, 0}, {"Zeta", 0x396, 0}, {"aacute", 0xE1, 1}, {"acirc", 0xE2, 1}, {"acute", 0xB4, 1},
    {"aelig", 0xE6, 1}, {"agrave", 0xE0, 1}, {"alefsym", 0x2135, 0}, {"alpha", 0x3B1, 0}, {"amp", 0x26, 1},
    {"and", 0x2227, 0}, {"ang", 0x2220, 0}, {"apos", 0x27, 0}, {"aring", 0xE5, 1}, {"ast", 0x2A, 0},
    {"asymp", 0x2248, 0}, {"atilde", 0xE3, 1}, {"auml", 0xE4, 1}, {"bdquo", 0x201E, 0}, {"beta", 0x3B2, 0},
    {"brvbar", 0xA6, 1}, {"bsol", 0x5C, 0}, {"bull", 0x2022, 0}, {"cap", 0x2229, 0}, {"ccedil", 0xE7, 1},
    {"cedil", 0xB8, 1}, {"cent", 0xA2, 1}, {"chi", 0x3C7, 0}, {"circ", 0x2C6, 0}, {"clubs", 0x2663, 0},
    {"colon", 0x3A, 0}, {"comma", 0x2C, 0}, {"cong", 0x2245, 0}, {"copy", 0xA9, 1}, {"crarr", 0x21B5, 0},
    {"cup", 0x222A, 0}, {"curren", 0xA4, 1}, {"dArr", 0x21D3, 0}, {"dagger", 0x2020, 0}, {"darr", 0x2193, 0},
    {"deg", 0xB0, 1}, {"delta", 0x3B4, 0}, {"diams", 0x2666, 0}, {"divide", 0xF7, 1}, {"dollar", 0x24, 0},
    {"eacute", 0xE9, 1}, {"ecirc", 0xEA, 1}, {"egrave", 0xE8, 1}, {"empty", 0x2205, 0}, {"emsp", 0x2003, 0},
    {"ensp", 0x2002, 0}, {"epsilon", 0x3B5, 0}, {"equals", 0x3D, 0}, {"equiv", 0x2261, 0}, {"eta", 0x3B7, 0},
    {"eth", 0xF0, 1}, {"euml", 0xEB, 1}, {"euro", 0x20AC, 0}, {"excl", 0x21, 0}, {"exist", 0x2203, 0},
    {"fnof", 0x192, 0}, {"forall", 0x2200, 0}, {"frac12", 0xBD, 1}, {"frac14", 0xBC, 1}, {"frac34", 0xBE, 1},
    {"frasl", 0x2044, 0}, {"gamma", 0x3B3, 0}, {"ge", 0x2265, 0}, {"grave", 0x60, 0}, {"gt", 0x3E, 1},
    {"hArr", 0x21D4, 0}, {"harr", 0x2194, 0}, {"hearts", 0x2665, 0}, {"hellip", 0x2026, 0}, {"hyphen", 0x2010, 0},
    {"iacute", 0xED, 1}, {"icirc", 0xEE, 1}, {"iexcl", 0xA1, 1}, {"igrave", 0xEC, 1}, {"image", 0x2111, 0},
    {"infin", 0x221E, 0}, {"int", 0x222B, 0}, {"iota", 0x3B9, 0}, {"iquest", 0xBF, 1}, {"isin", 0x2208, 0},
    {"iuml", 0xEF, 1}, {"kappa", 0x3BA, 0}, {"lArr", 0x21D0, 0}, {"lambda", 0x3BB, 0}, {"lang", 0x27E8, 0},
    {"laquo", 0xAB, 1}, {"larr", 0x2190, 0}, {"lbrace", 0x7B, 0}, {"lceil", 0x2308, 0}, {"ldquo", 0x201C, 0},
    {"le", 0x2264, 0}, {"lfloor", 0x230A, 0}, {"lowast", 0x2217, 0}, {"lowbar", 0x5F, 0}, {"loz", 0x25CA, 0},
    {"lpar", 0x28, 0}, {"lrm", 0x200E, 0}, {"lsaquo", 0x2039, 0}, {"lsqb", 0x5B, 0}, {"lsquo", 0x2018, 0},
    {"lt", 0x3C, 1}, {"macr", 0xAF, 1}, {"mdash", 0x2014, 0}, {"micro", 0xB5, 1}, {"middot", 0xB7, 1},
    {"minus", 0x2212, 0}, {"mu", 0x3BC, 0}, {"nabla", 0x2207, 0}, {"nbsp", 0xA0, 1}, {"ndash", 0x2013, 0},
    {"ne", 0x2260, 0}, {"ni", 0x220B, 0}, {"not", 0xAC, 1}, {"notin", 0x2209, 0}, {"nsub", 0x2284, 0},
    {"ntilde", 0xF1, 1}, {"nu", 0x3BD, 0}, {"num", 0x23, 0}, {"oacute", 0xF3, 1}, {"ocirc", 0xF4, 1},
    {"oelig", 0x153, 0}, {"ograve", 0xF2, 1}, {"oline", 0x203E, 0}, {"omega", 0x3C9, 0}, {"omicron", 0x3BF, 0},
    {"oplus", 0x2295, 0}, {"or", 0x2228, 0}, {"ordf", 0xAA, 1}, {"ordm", 0xBA, 1}, {"oslash", 0xF8, 1},
    {"otilde", 0xF5, 1}, {"otimes", 0x2297, 0}, {"ouml", 0xF6, 1}, {"para", 0xB6, 1}, {"part", 0x2202, 0},
    {"percnt", 0x25, 0}, {"period", 0x2E, 0}, {"permil", 0x2030, 0}, {"perp", 0x22A5, 0}, {"phi", 0x3C6, 0},
    {"pi", 0x3C0, 0}, {"piv", 0x3D6, 0}, {"plus", 0x2B, 0}, {"plusmn", 0xB1, 1}, {"pound", 0xA3, 1},
    {"prime", 0x2032, 0}, {"prod", 0x220F, 0}, {"prop", 0x221D, 0}, {"psi", 0x3C8, 0}, {"quest", 0x3F, 0},
    {"quot", 0x22, 1}, {"rArr", 0x21D2, 0}, {"radic", 0x221A, 0}, {"rang", 0x27E9, 0}, {"raquo", 0xBB, 1},
    {"rarr", 0x2192, 0}, {"rbrace", 0x7D, 0}, {"rceil", 0x2309, 0}, {"rdquo", 0x201D, 0}, {"real", 0x211C, 0},
    {"reg", 0xAE, 1}, {"rfloor", 0x230B, 0}, {"rho", 0x3C1, 0}, {"rlm", 0x200F, 0}, {"rpar", 0x29, 0},
    {"rsaquo", 0x203A, 0}, {"rsqb", 0x5D, 0}, {"rsquo", 0x2019, 0}, {"sbquo", 0x201A, 0}, {"scaron", 0x161, 0},
    {"sdot", 0x22C5, 0}, {"sect", 0xA7, 1}, {"semi", 0x3B, 0}, {"shy", 0xAD, 1}, {"sigma", 0x3C3, 0},
    {"sigmaf", 0x3C2, 0}, {"sim", 0x223C, 0}, {"sol", 0x2F, 0}, {"spades", 0x2660, 0}, {"sub", 0x2282, 0},
    {"sube", 0x2286, 0}, {"sum", 0x2211, 0}, {"sup", 0x2283, 0}, {"sup1", 0xB9, 1}, {"sup2", 0xB2, 1},
    {"sup3", 0xB3, 1}, {"supe", 0x2287, 0}, {"szlig", 0xDF, 1}, {"tau", 0x3C4, 0}, {"there4", 0x2234, 0},
    {"theta", 0x3B8, 0}, {"thetasym", 0x3D1, 0}, {"thinsp", 0x2009, 0}, {"thorn", 0xFE, 1}, {"tilde", 0x2DC, 0},
    {"times", 0xD7, 1}, {"trade", 0x2122, 0}, {"uArr", 0x21D1, 0}, {"uacute", 0xFA, 1}, {"uarr", 0x2191, 0},
    {"ucirc", 0xFB, 1}, {"ugrave", 0xF9, 1}, {"uml", 0xA8, 1}, {"upsih", 0x3D2, 0}, {"upsilon", 0x3C5, 0},
    {"uuml", 0xFC, 1}, {"verbar", 0x7C, 0}, {"weierp", 0x2118, 0}, {"xi", 0x3BE, 0}, {"yacute", 0xFD, 1},
    {"yen", 0xA5, 1}, {"yuml", 0xFF, 1}, {"zeta", 0x3B6, 0}, {"zwj", 0x200D, 0}, {"zwnj", 0x200C, 0},
};

const NamedRef* find_named(const char* p, size_t n) {
    size_t lo = 0, hi = sizeof kNamedRefs / sizeof kNamedRefs[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int c = std::strncmp(kNamedRefs[mid].name, p, n);
        if (c == 0 && kNamedRefs[mid].name[n] == '\0') return &kNamedRefs[mid];
        if (c < 0) lo = mid + 1;
        else hi = mid;   // also a longer name, which sorts after its prefix
    }
    return nullptr;
}

void put_utf8(unsigned long cp, std::string& out) {
    char seq[4];
    out.append(seq, static_cast<size_t>(utf8_put(cp, seq)));
}

// The character a numeric reference stands for, as a browser reads it:
// 0x80-0x9F as windows-1252, NUL, surrogates and values beyond Unicode as
// U+FFFD; 0 for a control character or non-character, which is dropped.
unsigned long numeric_ref(unsigned long cp) {
    static const unsigned short w1252[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    if (cp == 0) return 0xFFFD;
    if (cp == 0x0D) return cp;
    if (cp >= 0x80 && cp <= 0x9F) return w1252[cp - 0x80];
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0xFFFD;
    if ((cp >= 0x01 && cp <= 0x08) || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) || cp == 0x7F ||
        (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
        return 0;
    return cp;
}

bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

// The character reference at p ('&'): its length in bytes (0 when p holds
// none) and in *cp the character (0: one that is dropped).  In an
// attribute value a legacy name without ';' followed by a letter, digit or
// '=' is text, as a browser reads it.
size_t decode_one_ref(const char* p, const char* end, bool attribute, unsigned long* cp) {
    *cp = 0;
    const char* s = p + 1;
    if (s < end && *s == '#') {
        const char* q = s + 1;
        const bool hex = q < end && (*q == 'x' || *q == 'X');
        if (hex) ++q;
        const char* digits = q;
        unsigned long v = 0;
        for (; q < end; ++q) {
            int d;
            if (*q >= '0' && *q <= '9') d = *q - '0';
            else if (hex && lower(*q) >= 'a' && lower(*q) <= 'f') d = lower(*q) - 'a' + 10;
            else break;
            if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        if (q == digits) return 0;
        if (q < end && *q == ';') ++q;
        *cp = numeric_ref(v);
        return static_cast<size_t>(q - p);
    }
    const char* q = s;
    while (q < end && q - s < 32 && is_alnum(*q)) ++q;
    if (q < end && *q == ';') {
        if (const NamedRef* ref = find_named(s, static_cast<size_t>(q - s))) {
            *cp = ref->cp;
            return static_cast<size_t>(q + 1 - p);
        }
    }
    for (const char* e = q; e - s >= 2; --e) {
        const NamedRef* r = find_named(s, static_cast<size_t>(e - s));
        if (r && r->legacy) {
            if (attribute && e < end && (is_alnum(*e) || *e == '=')) return 0;
            *cp = r->cp;
            return static_cast<size_t>(e - p);
        }
    }
    return 0;
}

// Appends [p, end) to out with its character references decoded (UTF-8).
// With nbspBlank a reference to U+00A0 gives a plain blank.
void decode_refs(const char* p, const char* end, std::string& out, bool attribute, bool nbspBlank) {
    while (p < end) {
        const char* amp = find_char(p, end, '&');
        if (!amp) {
            out.append(p, end);
            return;
        }
        out.append(p, amp);
        unsigned long cp = 0;
        const size_t n = decode_one_ref(amp, end, attribute, &cp);
        if (n == 0) {
            out += '&';
            p = amp + 1;
            continue;
        }
        p = amp + n;
        if (cp == 0) continue;
        if (cp == 0xA0 && nbspBlank) out += ' ';
        else put_utf8(cp, out);
    }
}

// The code point of the UTF-8 sequence at p (n bytes available) and its
// length in *len; a byte that starts no valid sequence reads as itself.
unsigned long utf8_at(const char* p, size_t n, size_t* len) {
    const unsigned char c = static_cast<unsigned char>(p[0]);
    size_t k = c < 0xC2 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
    if (k > n) k = 1;
    unsigned long cp = k == 1 ? c : k == 2 ? (c & 0x1F) : k == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t i = 1; i < k; ++i) {
        const unsigned char d = static_cast<unsigned char>(p[i]);
        if ((d & 0xC0) != 0x80) {
            *len = 1;
            return c;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    *len = k;
    return cp;
}

// One attribute of a tag: name [nb, ne), value [vb, ve) when it has one
// (offsets from the tag's "<").
struct Attr {
    size_t nb = 0, ne = 0;
    bool hasValue = false;
    bool quoted = false;
    size_t vb = 0, ve = 0;
};

// Walks the tag at s (s[0] == '<') within n bytes like a browser's
// tokenizer, calling f for every attribute (also for one cut off by the end
// of the bytes).  Returns the offset of the closing '>' or npos.
template <class F>
size_t walk_tag(const char* s, size_t n, F&& f) {
    const bool endTag = n > 2 && s[1] == '/' && is_letter(s[2]);
    if (!(n > 1 && is_letter(s[1])) && !endTag) {
        const char* gt = find_char(s + 1, s + n, '>');
        return gt ? static_cast<size_t>(gt - s) : npos;
    }
    size_t i = endTag ? 2 : 1;
    while (i < n && !tok_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    enum { BEFORE, NAME, AFTER_NAME, BEFORE_VALUE, DQ, SQ, UNQ, AFTER_QUOTED } st = BEFORE;
    Attr a;
    for (; i < n; ++i) {
        const char c = s[i];
        switch (st) {
        case BEFORE:
            if (tok_space(c) || c == '/') break;
            if (c == '>') return i;
            a = Attr{};
            a.nb = i;
            st = NAME;   // a '=' here is the first character of a name
            break;
        case NAME:
            if (tok_space(c)) { a.ne = i; st = AFTER_NAME; }
            else if (c == '/') { a.ne = i; f(a); st = BEFORE; }
            else if (c == '>') { a.ne = i; f(a); return i; }
            else if (c == '=') { a.ne = i; st = BEFORE_VALUE; }
            break;
        case AFTER_NAME:
            if (tok_space(c)) break;
            if (c == '/') { f(a); st = BEFORE; }
            else if (c == '=') st = BEFORE_VALUE;
            else if (c == '>') { f(a); return i; }
            else { f(a); a = Attr{}; a.nb = i; st = NAME; }
            break;
        case BEFORE_VALUE:
            if (tok_space(c)) break;
            a.hasValue = true;
            if (c == '"' || c == '\'') { a.quoted = true; a.vb = i + 1; st = c == '"' ? DQ : SQ; }
            else if (c == '>') { a.vb = a.ve = i; f(a); return i; }
            else { a.vb = i; st = UNQ; }
            break;
        case DQ:
        case SQ:
            if (c == (st == DQ ? '"' : '\'')) { a.ve = i; f(a); st = AFTER_QUOTED; }
            break;
        case UNQ:
            if (tok_space(c)) { a.ve = i; f(a); st = BEFORE; }
            else if (c == '>') { a.ve = i; f(a); return i; }
            break;
        case AFTER_QUOTED:
            if (c == '>') return i;
            st = BEFORE;
            if (!tok_space(c) && c != '/') --i;   // read it again as a name
            break;
        }
    }
    switch (st) {   // cut off: the attribute in hand still counts
    case NAME: a.ne = n; f(a); break;
    case AFTER_NAME: f(a); break;
    case BEFORE_VALUE: a.hasValue = true; a.vb = a.ve = n; f(a); break;
    case DQ: case SQ: case UNQ: a.ve = n; f(a); break;
    default: break;
    }
    return npos;
}

const char* tag_end(const char* tag, const char* end) {
    const size_t r = walk_tag(tag, static_cast<size_t>(end - tag), [](const Attr&) {});
    return r == npos ? nullptr : tag + r;
}

const char* comment_end(const char* c, const char* end) {
    for (const char* p = c; p + 3 <= end; ++p)
        if (p[0] == '-' && p[1] == '-' && p[2] == '>') return p + 2;
    if (end > c && end[-1] == '>') return end - 1;
    return nullptr;
}

bool match_scattered(const char* pos, const char* end, const char* pattern, int* count) {
    if (pos >= end || lower(*pos) != pattern[0]) return false;
    const char* p = pos;
    const char* q = pattern;
    for (; p < end && *q; ++p)
        if (lower(*p) == *q) ++q;
    if (count) *count = static_cast<int>(p - pos);
    return *q == '\0';
}

// Name of a start tag ("<name"), lower case; empty for anything else.
std::string start_tag_name(const char* t, size_t n) {
    if (n < 2 || !is_letter(t[1])) return {};
    size_t i = 1;
    while (i < n && !tok_space(t[i]) && t[i] != '/' && t[i] != '>') ++i;
    std::string r(t + 1, i - 1);
    for (char& c : r) c = lower(c);
    return r;
}

// Name of a start or end tag, lower case.
std::string any_tag_name(const char* t, size_t n) {
    if (n > 2 && t[1] == '/') return start_tag_name(t + 1, n - 1);
    return start_tag_name(t, n);
}

// Elements whose tags are blanked: the frame, script, form and refresh
// elements, plug-ins, the base URL, and inline SVG and MathML (whose own
// script and animation elements are not HTML).
bool blocked_tag(const char* t, size_t n) {
    static const char* const prefixes[] = {"<IFRAME", "</IFRAME>", "<FRAME", "</FRAME", "<NOFRAMES",
                                           "</NOFRAMES>", "<LINK", "</LINK>"};
    const char* end = t + n;
    for (const char* p : prefixes)
        if (ci_prefix(t, end, p)) return true;
    for (const char* p : {"<SCRIPT", "<FORM", "<META"}) {
        const size_t k = std::strlen(p);
        if (ci_prefix(t, end, p) && n > k && (t[k] == '>' || tok_space(t[k]) || t[k] == '/')) return true;
    }
    static const char* const names[] = {"script", "form", "meta", "iframe", "frame", "frameset",
                                        "noframes", "link", "object", "embed", "applet", "base",
                                        "svg", "math"};
    const std::string name = any_tag_name(t, n);
    if (!name.empty())
        for (const char* x : names)
            if (name == x) return true;
    return false;
}

// The value as a browser's URL parser would see it, for the scheme tests:
// character references decoded, white space and control characters left
// out, letters in lower case.
std::string url_view(const char* v, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned long cp = static_cast<unsigned char>(v[i]);
        size_t len = 1;
        if (cp == '&' && (len = decode_one_ref(v + i, v + n, true, &cp)) == 0) {
            cp = '&';
            len = 1;
        }
        i += len;
        if (cp <= 0x20 || cp == 0x7F) continue;
        out += cp < 0x80 ? lower(static_cast<char>(cp)) : cp < 0x100 && len == 1 ? static_cast<char>(cp) : '?';
    }
    return out;
}

bool holds_pattern(const std::string& s, const char* pattern) {
    const char* b = s.data();
    const char* e = b + s.size();
    for (const char* p = b; p < e; ++p)
        if (*p == pattern[0] && match_scattered(p, e, pattern, nullptr)) return true;
    return false;
}

// ---- styles --------------------------------------------------------------------

// One character of a style as a CSS reader sees it, with the bytes
// [b, e) of the text it was read from.
struct CssUnit {
    char c;
    size_t b, e;
};

// Reads [v, v + n) the way a browser reads a style: character references
// decoded first when it is an attribute value (refs), then CSS comments
// left out, CSS escapes decoded, full-width ASCII folded (as old engines
// did), white space and control characters left out, letters in lower
// case; anything else outside ASCII reads as '?'.
std::vector<CssUnit> css_view(const char* v, size_t n, bool refs) {
    struct Cp {
        unsigned long cp;
        size_t b, e;
    };
    std::vector<Cp> cps;
    cps.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned long cp = 0;
        size_t len = 0;
        if (refs && v[i] == '&' && (len = decode_one_ref(v + i, v + n, true, &cp)) > 0) {
            if (cp) cps.push_back({cp, i, i + len});
        } else {
            cp = utf8_at(v + i, n - i, &len);
            cps.push_back({cp, i, i + len});
        }
        i += len;
    }
    std::vector<CssUnit> out;
    out.reserve(cps.size());
    auto hexval = [](unsigned long c) -> int {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    };
    auto put = [&out](unsigned long cp, size_t b, size_t e) {
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
        if (cp <= 0x20 || cp == 0x7F) return;
        out.push_back({cp < 0x80 ? lower(static_cast<char>(cp)) : '?', b, e});
    };
    for (size_t i = 0; i < cps.size();) {
        const unsigned long c = cps[i].cp;
        if (c == '/' && i + 1 < cps.size() && cps[i + 1].cp == '*') {
            size_t j = i + 2;
            while (j + 1 < cps.size() && !(cps[j].cp == '*' && cps[j + 1].cp == '/')) ++j;
            i = j + 1 < cps.size() ? j + 2 : cps.size();
            continue;
        }
        if (c == '\\' && i + 1 < cps.size()) {
            size_t j = i + 1;
            unsigned long cp = 0;
            while (j < cps.size() && j - i <= 6 && hexval(cps[j].cp) >= 0) cp = cp * 16 + static_cast<unsigned long>(hexval(cps[j++].cp));
            if (j > i + 1) {
                if (j < cps.size() && (cps[j].cp == ' ' || cps[j].cp == '\t' || cps[j].cp == '\n' || cps[j].cp == '\r' ||
                                       cps[j].cp == '\f'))
                    ++j;
                if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                put(cp, cps[i].b, cps[j - 1].e);
                i = j;
            } else {
                put(cps[i + 1].cp, cps[i].b, cps[i + 1].e);
                i += 2;
            }
            continue;
        }
        put(c, cps[i].b, cps[i].e);
        ++i;
    }
    return out;
}

// Quotes and angle brackets stay, so that the markup around a style reads
// as before; every other byte becomes 'x'.
void overwrite(char& c) {
    if (c != '"' && c != '\'' && c != '<' && c != '>') c = 'x';
}

// Overwrites with 'x' every place of the style [v, v + n) that can run
// script or load something: an expression, a behaviour or binding, an
// imported style sheet, a script URL, a url() with a data, script URL.
// Returns false when something is left (the caller then wipes the whole
// value); a style without any of these is not touched.
bool neutralise_css_once(char* v, size_t n, bool refs) {
    const std::vector<CssUnit> u = css_view(v, n, refs);
    std::string view;
    view.reserve(u.size());
    for (const CssUnit& x : u) view += x.c;
    static const char* const words[] = {"expression(", "behavior", "-moz-binding", "@import", "javascript:",
                                        "vbscript:"};
    bool found = false;
    auto wipe = [&](size_t from, size_t to) {   // view positions [from, to)
        found = true;
        for (size_t k = u[from].b; k < u[to - 1].e; ++k) overwrite(v[k]);
    };
    for (const char* w : words) {
        const size_t len = std::strlen(w);
        for (size_t at = view.find(w); at != npos; at = view.find(w, at + len)) wipe(at, at + len);
    }
    for (size_t at = view.find("url("); at != npos; at = view.find("url(", at + 4)) {
        size_t q = at + 4;
        if (q < view.size() && (view[q] == '"' || view[q] == '\'')) ++q;
        if (view.compare(q, 5, "data:") == 0) wipe(at, q + 5);
    }
    return found;
}

void neutralise_css(char* v, size_t n, bool refs) {
    if (!neutralise_css_once(v, n, refs)) return;
    // what was overwritten cannot form a new one; should anything be left
    // all the same, nothing of the value stays
    if (neutralise_css_once(v, n, refs))
        for (size_t k = 0; k < n; ++k) overwrite(v[k]);
}

// Neutralises one attribute of the tag t in place.
void sanitize_attr(char* t, const Attr& a, bool framed) {
    char* name = t + a.nb;
    const size_t nlen = a.ne - a.nb;
    bool href = false;
    if (nlen >= 2 && lower(name[0]) == 'o' && lower(name[1]) == 'n') {
        name[0] = name[1] = 'x';
    } else if (ci_prefix(name, name + nlen, "href")) {
        if (framed) std::memset(name, 'x', nlen);
        else href = true;
    } else if (framed && ci_equal(name, nlen, "src")) {
        std::memset(name, 'x', nlen);
    } else if (ci_equal(name, nlen, "content")) {
        std::memset(name, 'x', nlen);
    }
    const bool style = ci_equal(name, nlen, "style");
    if (!a.hasValue) return;
    char* v = t + a.vb;
    char* ve = t + a.ve;
    if (href && ci_prefix(v, ve, "data:")) v[4] = 'x';
    for (char* p = v; p < ve;) {
        int count = 0;
        const char lc = lower(*p);
        if ((lc == 'j' && match_scattered(p, ve, "javascript:", &count)) ||
            (lc == 'v' && match_scattered(p, ve, "vbscript:", &count))) {
            p[count - 1] = 'x';
            p += count;
        } else {
            ++p;
        }
    }
    if (style) {
        // A style keeps its look: only what can run or load is overwritten.
        neutralise_css(v, static_cast<size_t>(ve - v), true);
        return;
    }
    // What remains may still spell a script URL once its character
    // references, control characters and line breaks are read the way a
    // browser reads them: then the whole value goes.
    const std::string u = url_view(v, static_cast<size_t>(ve - v));
    if (holds_pattern(u, "javascript:") || holds_pattern(u, "vbscript:") || u.rfind("data:text/html", 0) == 0 ||
        (href && u.rfind("data:", 0) == 0))
        std::memset(v, 'x', static_cast<size_t>(ve - v));
}

void sanitize_tag(char* t, size_t n) {
    if (n == 0) return;
    if (blocked_tag(t, n)) {
        std::memset(t, ' ', n);
        return;
    }
    const char* end = t + n;
    if (ci_prefix(t, end, "<STYLE") && (find_char(t, end, 'j') || find_char(t, end, 'J'))) {
        t[6] = '>';
        std::memset(t + 7, ' ', n - 7);
        return;
    }
    bool framed = false;
    if (char* lt = const_cast<char*>(find_char(t + 1, end, '<'))) {
        static const char* const ends[] = {"</SCRIPT>", "</FORM>", "</IFRAME>", "</FRAME>", "</FRAMESET>",
                                           "</NOFRAMES>", "</LINK>"};
        for (const char* e : ends) {
            if (ci_equal(lt, static_cast<size_t>(end - lt), e)) {
                // The tag keeps its own '>', so nothing after it can join it;
                // what is left may itself name a blanked element now.
                std::memset(lt, ' ', static_cast<size_t>(end - lt) - 1);
                if (blocked_tag(t, n)) {
                    std::memset(t, ' ', n);
                    return;
                }
                // Its attributes are neutralised like any other tag's.
                walk_tag(t, n, [t](const Attr& a) { sanitize_attr(t, a, false); });
                return;
            }
        }
        for (const char* f : {"<IFRAME", "<FRAME", "<NOFRAMES", "<LINK"})
            if (find_ci(t + 1, end, f)) framed = true;
    }
    walk_tag(t, n, [t, framed](const Attr& a) { sanitize_attr(t, a, framed); });
}

bool raw_text_element(const std::string& name) {
    static const char* const names[] = {"style", "title", "textarea", "xmp", "noembed", "noscript"};
    for (const char* x : names)
        if (name == x) return true;
    return false;
}

// Start of the end tag "</name" that ends a raw-text element, or end.
const char* raw_text_end(const char* p, const char* end, const std::string& name) {
    const std::string open = "</" + name;
    for (const char* q = p; (q = find_ci(q, end, open.c_str())); ++q) {
        const char* after = q + open.size();
        if (after >= end || tok_space(*after) || *after == '/' || *after == '>') return q;
    }
    return end;
}

// The first tag in [p, end) that a browser reads as the start tag (end
// false) or end tag (end true) of the element name (lower case): "<"
// inside attribute values, comments and the text of raw-text elements
// does not count.  *gt (when given) receives its '>'.  Null when none.
const char* find_tag(const char* p, const char* end, const char* name, bool endTag, const char** gt) {
    while (p < end) {
        const char* lt = find_char(p, end, '<');
        if (!lt) return nullptr;
        if (ci_prefix(lt, end, "<!--")) {
            const char* ce = comment_end(lt, end);
            if (!ce) return nullptr;
            p = ce + 1;
            continue;
        }
        const bool isEnd = lt + 1 < end && lt[1] == '/';
        if (!(lt + 1 < end && (is_letter(lt[1]) || (isEnd && lt + 2 < end && is_letter(lt[2]))))) {
            p = lt + 1;
            continue;
        }
        const char* te = tag_end(lt, end);
        if (!te) return nullptr;
        const size_t n = static_cast<size_t>(te + 1 - lt);
        const std::string tagName = any_tag_name(lt, n);
        if (isEnd == endTag && tagName == name) {
            if (gt) *gt = te;
            return lt;
        }
        p = te + 1;
        if (!isEnd && raw_text_element(tagName)) p = raw_text_end(p, end, tagName);
    }
    return nullptr;
}

// The attribute value ranges of a tag contain offset.
bool inside_value(const char* t, size_t n, size_t off) {
    bool inside = false;
    walk_tag(t, n, [&](const Attr& a) {
        if (a.hasValue && off >= a.vb && off < a.ve + (a.quoted ? 1 : 0)) inside = true;
    });
    return inside;
}

void append_link_target(const std::string& tag, std::string& out) {
    char* r = nullptr;
    if (html_add_link_target(tag.c_str(), &r) == 0 && r) {
        out += r;
        std::free(r);
    } else {
        out += tag;
    }
}

void sanitize_range(const char* p, const char* end, std::string& out, bool rawText);

// After the start tag of a raw-text element the browser reads everything
// up to the element's own end tag as text: the content is neutralised on
// its own so that no quote in it can reach past that end tag (a style's
// text also as CSS).  Returns where the content ends.
const char* sanitize_raw_text(const char* p, const char* end, const std::string& name, std::string& out) {
    const char* close = raw_text_end(p, end, name);
    const size_t content = out.size();
    sanitize_range(p, close, out, true);
    if (name == "style") neutralise_css(out.data() + content, out.size() - content, false);
    return close;
}

void sanitize_range(const char* p, const char* end, std::string& out, bool rawText) {
    while (p < end) {
        const char* lt = find_char(p, end, '<');
        if (!lt) {
            out.append(p, end);
            return;
        }
        out.append(p, lt);
        if (ci_prefix(lt, end, "<!--")) {
            const char* ce = comment_end(lt, end);
            if (!ce) return;
            p = ce + 1;
            continue;
        }
        const char next = lt + 1 < end ? lt[1] : '\0';
        if (!is_letter(next) && next != '/' && next != '!' && next != '?') {
            // A browser shows this '<' as text; written as text it cannot
            // join what follows into a tag.
            out += "&lt;";
            p = lt + 1;
            continue;
        }
        const char* te = tag_end(lt, end);
        if (!te) return;
        std::string tag(lt, te + 1);
        const size_t cpos = tag.find("<!--", 1);
        if (cpos != npos && !inside_value(tag.data(), tag.size(), cpos)) {
            // The tag is cut at the comment; what stands before it is closed
            // here so that nothing behind it can become part of it.
            std::string part = tag.substr(0, cpos);
            sanitize_tag(part.data(), part.size());
            out += part;
            if (part.find_first_not_of(' ') != npos && !tag_end(part.data(), part.data() + part.size())) out += '>';
            p = lt + cpos;
            // closed here, it may start a raw-text element, whose text then
            // begins with the comment
            const std::string name = start_tag_name(part.data(), part.size());
            if (!rawText && raw_text_element(name)) p = sanitize_raw_text(p, end, name, out);
            continue;
        }
        sanitize_tag(tag.data(), tag.size());
        if (ci_prefix(tag.data(), tag.data() + tag.size(), "<A ")) append_link_target(tag, out);
        else out += tag;
        p = te + 1;
        if (!rawText) {
            const std::string name = start_tag_name(tag.data(), tag.size());
            if (raw_text_element(name)) p = sanitize_raw_text(p, end, name, out);
        }
    }
}

// ---- HTML to text helpers ----------------------------------------------------

bool is_p_tag(const char* p, const char* end) { return ci_prefix(p, end, "<P>") || ci_prefix(p, end, "<P "); }
bool is_div_tag(const char* p, const char* end) { return ci_prefix(p, end, "<DIV>") || ci_prefix(p, end, "<DIV "); }
bool is_table_tag(const char* p, const char* end) {
    return ci_prefix(p, end, "<TABLE>") || ci_prefix(p, end, "<TABLE ");
}

// A "<" that starts markup: a tag, an end tag, a comment or declaration.
// Any other "<" is text, as a browser reads it.
bool markup_start(const char* p, const char* end) {
    if (p + 1 >= end) return false;
    const char c = p[1];
    return is_letter(c) || c == '/' || c == '!' || c == '?';
}

// The next "<" in [p, end) that starts markup, or end.
const char* next_markup(const char* p, const char* end) {
    for (const char* lt = find_char(p, end, '<'); lt; lt = find_char(lt + 1, end, '<'))
        if (markup_start(lt, end)) return lt;
    return end;
}

// The length of a line-break tag at p ("<BR>", "<br/>", "<br />", "<br
// clear=all>"), 0 for anything else.
size_t br_tag(const char* p, const char* end) {
    if (!ci_prefix(p, end, "<BR") || p + 3 >= end) return 0;
    if (p[3] == '>') return 4;
    if (!(p[3] == '/' || tok_space(p[3]))) return 0;
    const char* te = tag_end(p, end);
    return te ? static_cast<size_t>(te + 1 - p) : 0;
}

// Tags that put what follows them on a line of its own (lists, table
// rows, headings, rules, quotations), and table cells, whose texts stand
// apart by a blank.
// (name: n bytes, any case)
bool line_tag(const char* name, size_t n) {
    static const char* const names[] = {"li", "ul", "ol", "dl", "dt", "dd", "tr", "table", "hr", "blockquote",
                                        "h1", "h2", "h3", "h4", "h5", "h6", "pre", "address", "center"};
    for (const char* x : names)
        if (ci_equal(name, n, x)) return true;
    return false;
}
bool cell_tag(const char* name, size_t n) { return ci_equal(name, n, "td") || ci_equal(name, n, "th"); }

// Converts one paragraph and appends it to out.
void convert_paragraph(const char* s, const char* end, std::string& out) {
    while (s < end && html_is_space(*s)) ++s;
    s += br_tag(s, end);
    int breaks = 0;
    bool line = false;     // a block that begins or ends asks for a new line
    bool produced = false;
    bool spaced = false;   // white space stood between the last text and this one
    while (s < end) {
        // white space, tags and comments up to the next text
        while (s < end) {
            if (html_is_space(*s)) {
                spaced = true;
                ++s;
            } else if (*s == '<' && markup_start(s, end)) {
                if (ci_prefix(s, end, "<!--")) {
                    const char* ce = comment_end(s, end);
                    if (!ce) return;
                    s = ce + 1;
                } else if (const size_t br = br_tag(s, end)) {
                    ++breaks;
                    s += br;
                } else if (ci_prefix(s, end, "<SCRIPT")) {
                    const char* a = s + 7;
                    if (a >= end || !(html_is_space(*a) || *a == '>')) return;
                    const char* te = tag_end(s, end);
                    if (!te) return;
                    const char* q = te + 1;
                    for (;;) {
                        const char* lt = find_char(q, end, '<');
                        if (!lt) return;
                        if (ci_prefix(lt, end, "</SCRIPT>")) {
                            s = lt + 9;
                            break;
                        }
                        const char* e = tag_end(lt, end);
                        if (!e) return;
                        q = e + 1;
                    }
                } else {
                    if (produced && (is_p_tag(s, end) || is_div_tag(s, end))) ++breaks;
                    const char* te = tag_end(s, end);
                    if (!te) return;
                    if (produced) {
                        const char* name = s[1] == '/' ? s + 2 : s + 1;
                        const char* ne = name;
                        while (ne < te && !tok_space(*ne) && *ne != '/' && *ne != '>') ++ne;
                        const size_t n = static_cast<size_t>(ne - name);
                        if (line_tag(name, n)) line = true;
                        else if (s[1] != '/' && cell_tag(name, n)) spaced = true;
                    }
                    s = te + 1;
                }
            } else {
                break;
            }
        }
        if (s >= end) return;   // breaks at the end of a paragraph are dropped
        const char* runEnd = next_markup(s + 1, end);
        const std::string run(s, runEnd);
        char* text = nullptr;
        if (html_text_run(run.c_str(), &text) != 0) throw std::bad_alloc();
        const int lines = breaks > 0 ? breaks : line ? 1 : 0;
        // Words that white space kept apart across a tag stay apart: the
        // runs themselves are trimmed, so one blank stands in for it.
        if (lines == 0 && produced && spaced) out += ' ';
        out.append(static_cast<size_t>(lines), '\n');
        out += (text && *text) ? text : " ";
        std::free(text);
        breaks = 0;
        line = false;
        produced = true;
        spaced = runEnd > s && html_is_space(runEnd[-1]);
        s = runEnd;
    }
}

} // namespace

// ---- public scanning functions -----------------------------------------------

bool html_is_space(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool html_has_text(const char* begin, const char* end) {
    for (const char* p = begin; p && p < end; ++p)
        if (!html_is_space(static_cast<unsigned char>(*p))) return true;
    return false;
}

const char* html_find_space(const char* text) {
    if (!text) return nullptr;
    for (; *text; ++text)
        if (html_is_space(static_cast<unsigned char>(*text))) return text;
    return nullptr;
}

const char* html_tag_end(const char* tag, const char* end) {
    if (!tag || !end || tag >= end || *tag != '<') return nullptr;
    return tag_end(tag, end);
}

const char* html_tag_end(const char* tag) { return tag ? html_tag_end(tag, tag + std::strlen(tag)) : nullptr; }

const char* html_comment_end(const char* comment) {
    return comment ? comment_end(comment, comment + std::strlen(comment)) : nullptr;
}

bool html_match_javascript(const char* pos, const char* pattern, const char* upper, int* count) {
    if (count) *count = 0;
    if (!pos || !pattern || !upper || !*pattern) return false;
    if (*pos != pattern[0] && *pos != upper[0]) return false;
    const char* p = pos;
    size_t k = 0;
    for (; *p && pattern[k]; ++p)
        if (*p == pattern[k] || *p == upper[k]) ++k;
    if (count) *count = static_cast<int>(p - pos);
    return pattern[k] == '\0';
}

// ---- sanitiser ----------------------------------------------------------------

int html_sanitize(const char* html, char** out) {
    if (!out) return -10002;
    *out = nullptr;
    try {
        std::string r;
        if (html) {
            const size_t n = std::strlen(html);
            r.reserve(n + 1);
            sanitize_range(html, html + n, r, false);
        }
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

void html_sanitize_tag(char* tag, size_t len) {
    if (tag) sanitize_tag(tag, len);
}

void html_sanitize_tag(char* tag) {
    if (tag) sanitize_tag(tag, std::strlen(tag));
}

int html_add_link_target(const char* tag, char** out) {
    if (!out) return -10001;
    *out = nullptr;
    if (!tag) return -10001;
    try {
        char* target = nullptr;
        if (html_attr_value(tag, "target", &target) != 0) return -10002;
        std::string r(tag);
        bool has = target != nullptr;
        std::free(target);
        if (!has) {
            // an attribute named target without a value counts as well
            walk_tag(tag, r.size(), [&](const Attr& a) {
                if (ci_prefix(tag + a.nb, tag + a.ne, "target")) has = true;
            });
        }
        if (!has) {
            const char* te = html_tag_end(tag);
            r.insert(te ? static_cast<size_t>(te - tag) : r.size(), " target=\"new\"");
        }
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

int html_attr_value(const char* tag, const char* name, char** out) {
    if (!out) return -10002;
    *out = nullptr;
    if (!tag || !name || *tag != '<') return 0;
    bool found = false;
    std::string value;
    walk_tag(tag, std::strlen(tag), [&](const Attr& a) {
        if (!found && a.hasValue && ci_prefix(tag + a.nb, tag + a.ne, name)) {
            found = true;
            value.assign(tag + a.vb, tag + a.ve);
        }
    });
    if (!found) return 0;
    *out = dup_text(value);
    return *out ? 0 : -10002;
}

// ---- HTML to text -----------------------------------------------------------------

int html_text_run(const char* text, char** out) {
    if (!out) return -10001;
    *out = nullptr;
    if (!text) return -10001;
    try {
        while (*text && html_is_space(static_cast<unsigned char>(*text))) ++text;
        std::string r;
        r.reserve(std::strlen(text));
        for (const char* p = text; *p; ++p) {
            if (*p == '\r') continue;
            r += *p == '\n' ? ' ' : *p;
        }
        while (!r.empty() && html_is_space(static_cast<unsigned char>(r.back()))) r.pop_back();
        // every named and numeric reference, as a browser shows it; a
        // no-break space is a blank in plain text
        std::string decoded;
        decoded.reserve(r.size());
        decode_refs(r.data(), r.data() + r.size(), decoded, false, true);
        *out = dup_text(decoded);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

void HtmlParagraphReader::SetText(const char* text) {
    text_ = text ? text : "";
    pos_ = 0;
    started_ = false;
    para_.clear();
    prevBlock_ = false;
    divDepth_ = 0;
}

const char* HtmlParagraphReader::Finish(size_t start, bool block) {
    if (pos_ >= text_.size() && para_.empty()) {
        para_ = text_.substr(std::min(start, text_.size()));
        if (!html_has_text(para_.data(), para_.data() + para_.size())) {
            para_.clear();
            return nullptr;
        }
    }
    prevBlock_ = block;
    return para_.c_str();
}

// A DIV block at the paragraph start: finds where the paragraph is cut.
// Returns true with para_ and pos_ set.
bool HtmlParagraphReader::ReadDiv(size_t& start, bool& block) {
    char* b = text_.data();
    const char* end = b + text_.size();
    const char* divEnd = tag_end(b + start, end);
    size_t content = divEnd ? static_cast<size_t>(divEnd - b) + 1 : text_.size();
    size_t cut = npos;
    size_t lastP = npos;
    int nest = 0;
    size_t q = content;
    while (divEnd && q < text_.size()) {
        const char* lt = find_char(b + q, end, '<');
        if (!lt) break;
        const size_t r = static_cast<size_t>(lt - b);
        if (is_p_tag(lt, end)) {
            if (cut == npos && html_has_text(b + content, lt)) cut = r;
            const char* e = tag_end(lt, end);
            if (!e) break;
            lastP = static_cast<size_t>(e - b) + 1;
            q = lastP;
        } else if (ci_prefix(lt, end, "</P>")) {
            lastP = r + 4;
            if (cut == npos) cut = lastP;
            q = lastP;
        } else if (is_div_tag(lt, end)) {
            const char* e = tag_end(lt, end);
            if (cut == npos && html_has_text(b + content, lt)) {
                cut = r;
                ++divDepth_;
            } else if (cut == npos) {
                std::memset(b + start, ' ', r - start);
                start = r;
                block = true;
                if (e) content = static_cast<size_t>(e - b) + 1;
            }
            ++nest;
            if (!e) break;
            q = static_cast<size_t>(e - b) + 1;
        } else if (ci_prefix(lt, end, "</DIV>")) {
            if (nest > 0) {
                --nest;
                q = r + 6;
                continue;
            }
            if (block) {
                if (lastP != npos && lastP <= r && html_has_text(b + lastP, lt)) std::memcpy(b + r, "<BR>  ", 6);
                else std::memset(b + r, ' ', 6);
            }
            if (cut == npos) cut = r + 6;
            break;
        } else {
            const char* e = tag_end(lt, end);
            if (!e) break;
            q = static_cast<size_t>(e - b) + 1;
        }
    }
    const size_t stop = cut == npos ? text_.size() : cut;
    para_.assign(text_, start, stop - start);
    pos_ = stop;
    block = true;
    return true;
}

const char* HtmlParagraphReader::NextParagraph() {
    para_.clear();
    bool block = false;
    if (!started_) {
        started_ = true;
        prevBlock_ = false;
        divDepth_ = 0;
        pos_ = 0;
        while (text_.compare(pos_, 4, "<BR>") == 0) pos_ += 4;
    }
    if (pos_ >= text_.size()) return nullptr;
    const char* b = text_.data();
    const char* end = b + text_.size();
    size_t start = pos_;
    for (;;) {
        const char* lt = find_char(b + pos_, end, '<');
        if (!lt) {
            para_.assign(text_, start, npos);
            pos_ = text_.size();
            return Finish(start, block);
        }
        size_t l = static_cast<size_t>(lt - b);
        if (!markup_start(lt, end)) {   // a '<' in text
            pos_ = l + 1;
            continue;
        }
        if (!html_has_text(b + start, lt)) start = l;
        if (const size_t br = br_tag(lt, end)) {
            if (prevBlock_) {
                if (l == start) {
                    para_ = "<BR>";
                    pos_ = l + br;
                } else {
                    para_.assign(text_, start, l - start);
                    pos_ = l;
                }
                return Finish(start, block);
            }
            if (l == start) {
                pos_ = l + br;
                continue;
            }
            para_.assign(text_, start, l - start);
            pos_ = l;
            return Finish(start, block);
        }
        const bool p = is_p_tag(lt, end), div = is_div_tag(lt, end), table = is_table_tag(lt, end);
        if ((p || div || table) && l != start) {
            // text stands before it (else the start would have moved here)
            para_.assign(text_, start, l - start);
            pos_ = l;
            return Finish(start, block);
        }
        if (divDepth_ > 0 && ci_prefix(lt, end, "</DIV>")) {
            para_.assign(text_, start, l - start);
            --divDepth_;
            pos_ = l + 6;
            if (html_has_text(para_.data(), para_.data() + para_.size())) return Finish(start, block);
            para_.clear();
            start = pos_;
            if (pos_ >= text_.size()) return nullptr;
            continue;
        }
        if (p) {
            const char* te = tag_end(lt, end);
            size_t stop = text_.size();
            for (const char* q = te ? te + 1 : end; q < end;) {
                const char* x = find_char(q, end, '<');
                if (!x) break;
                if (ci_prefix(x, end, "</P>")) {
                    stop = static_cast<size_t>(x - b) + 4;
                    break;
                }
                const char* e = tag_end(x, end);
                if (!e) break;
                q = e + 1;
            }
            para_.assign(text_, start, stop - start);
            pos_ = stop;
            return Finish(start, true);
        }
        if (table) {
            size_t stop = text_.size();
            int depth = 1;
            const char* te = tag_end(lt, end);
            for (const char* q = te ? te + 1 : end; q < end;) {
                const char* x = find_char(q, end, '<');
                if (!x) break;
                if (is_table_tag(x, end)) {
                    ++depth;
                } else if (ci_prefix(x, end, "</TABLE>")) {
                    if (--depth == 0) {
                        stop = static_cast<size_t>(x - b) + 8;
                        break;
                    }
                }
                const char* e = tag_end(x, end);
                if (!e) break;
                q = e + 1;
            }
            para_.assign(text_, start, stop - start);
            pos_ = stop;
            return Finish(start, block);
        }
        if (div) {
            ReadDiv(start, block);
            return Finish(start, block);
        }
        const char* te = tag_end(lt, end);
        if (!te) {
            para_.assign(text_, start, npos);
            pos_ = text_.size();
            return Finish(start, block);
        }
        pos_ = static_cast<size_t>(te - b) + 1;
    }
}

int html_to_text(const char* html, char** out) {
    if (!out) return -10001;
    *out = nullptr;
    try {
        const char* h = html ? html : "";
        while (std::strncmp(h, "<BR>", 4) == 0) h += 4;
        HtmlParagraphReader reader;
        reader.SetText(h);
        std::string r;
        bool first = true;
        while (const char* para = reader.NextParagraph()) {
            if (!*para) continue;
            if (!first) r += '\n';
            first = false;
            convert_paragraph(para, para + std::strlen(para), r);
        }
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

// ---- inline images ----------------------------------------------------------------

int inline_image_add(const char* name, const char* path, const char* type, const char* cid,
                     InlineImageList* list) {
    if (!list) return -10001;
    const char* texts[4] = {name ? name : "", path ? path : "", type ? type : "", cid ? cid : ""};
    char* copies[4] = {};
    for (int k = 0; k < 4; ++k) {
        copies[k] = dup_text(texts[k]);
        if (!copies[k]) {
            for (char* c : copies) std::free(c);
            return -10002;
        }
    }
    char*** arrays[4] = {&list->names, &list->paths, &list->types, &list->cids};
    const size_t n = static_cast<size_t>(list->count) + 1;
    for (int k = 0; k < 4; ++k) {
        // grown one by one; an array that grew before a failure keeps its
        // old entries, and the count stays, so the list is unchanged
        char** grown = static_cast<char**>(std::realloc(*arrays[k], n * sizeof(char*)));
        if (!grown) {
            for (char* c : copies) std::free(c);
            return -10002;
        }
        *arrays[k] = grown;
    }
    for (int k = 0; k < 4; ++k) (*arrays[k])[n - 1] = copies[k];
    list->count = static_cast<int>(n);
    return 0;
}

void inline_image_free(InlineImageList* list) {
    if (!list) return;
    char** arrays[4] = {list->names, list->paths, list->types, list->cids};
    for (char** a : arrays) {
        if (!a) continue;
        for (int i = 0; i < list->count; ++i) std::free(a[i]);
        std::free(a);
    }
    *list = InlineImageList{};
}

// ---- the mail object's display form ------------------------------------------------

namespace {

std::string url_enc(const char* text) {
    char* e = url_encode(text ? text : "");
    std::string r = e ? e : "";
    std::free(e);
    return r;
}

const char* find_ci_z(const char* p, const char* end, const char* lit) { return find_ci(p, end, lit); }

}  // namespace

int CMSioObjMail::HtmlBufferInit(int size) {
    std::free(m_html);
    m_htmlLength = 0;
    m_htmlSize = 0;
    m_html = static_cast<char*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!m_html) return EMLERR_NOMEM;
    m_html[0] = '\0';
    m_htmlSize = size > 0 ? size : 1;
    return 0;
}

int CMSioObjMail::HtmlBufferAppend(const char* text, size_t n) {
    if (!m_html && HtmlBufferInit(static_cast<int>(n) + 1024) != 0) return EMLERR_NOMEM;
    if (static_cast<size_t>(m_htmlLength) + n >= static_cast<size_t>(m_htmlSize)) {
        const size_t grown = static_cast<size_t>(m_htmlSize) + n + 1024;
        char* g = static_cast<char*>(std::realloc(m_html, grown));
        if (!g) return EMLERR_NOMEM;
        m_html = g;
        m_htmlSize = static_cast<int>(grown);
    }
    std::memcpy(m_html + m_htmlLength, text, n);
    m_htmlLength += static_cast<int>(n);
    m_html[m_htmlLength] = '\0';
    return 0;
}

int CMSioObjMail::HtmlBufferAppend(const char* text) { return HtmlBufferAppend(text ? text : "", text ? std::strlen(text) : 0); }

int CMSioObjMail::RewriteCidImages(const char* msgid, const char* folderId, const char* start, const char* end,
                                   const char* scriptPath, const char* sessionId) {
    try {
        std::string prefix;
        const std::string script = scriptPath ? scriptPath : "";
        const size_t slash = script.find_last_of("/\\");
        if (!script.empty()) prefix = (slash == std::string::npos ? std::string() : script.substr(0, slash)) + "/";
        prefix += "vover.exe?pg=mailimgrefer&msgid=" + std::string(msgid ? msgid : "") + "&fid=" + url_enc(folderId) +
                  (sessionId ? std::string("&rssid=") + sessionId : std::string()) + "&file=";
        if (prefix.size() > 2047) prefix.resize(2047);
        const char* p = start;
        while (p < end) {
            const char* lt = find_char(p, end, '<');
            const char* gt = lt ? find_char(lt, end, '>') : nullptr;
            if (!lt || !gt) {
                if (HtmlBufferAppend(p, static_cast<size_t>(end - p)) != 0) return EMLERR_NOMEM;
                break;
            }
            const char* cid = find_ci_z(lt, gt, "cid:");
            if (cid) {
                const char* id = cid + 4;
                const char* idEnd = id;
                while (idEnd < gt && *idEnd != '"' && *idEnd != '\'' && !tok_space(*idEnd)) ++idEnd;
                const std::string wanted(id, idEnd);
                const char* section = nullptr;
                const char* type = nullptr;
                const char* name = nullptr;
                IMAP_ATTINFO* rec = nullptr;
                int uu = 0;
                if (!wanted.empty() && GetAttachInfoByCid(wanted.c_str(), &section, &type, &rec, &name, &uu) > 0 && rec) {
                    std::string url = prefix + (section ? section : "");
                    if (uu > 0) url += "_" + std::to_string(uu);
                    url += "&mimetype=" + url_enc(type) + "&encoding=" + url_enc(rec->encoding) +
                           "&efname=" + url_enc(name);
                    if (HtmlBufferAppend(p, static_cast<size_t>(cid - p)) != 0 || HtmlBufferAppend(url.c_str()) != 0)
                        return EMLERR_NOMEM;
                    p = idEnd;
                    continue;
                }
            }
            if (HtmlBufferAppend(p, static_cast<size_t>(gt + 1 - p)) != 0) return EMLERR_NOMEM;
            p = gt + 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return EMLERR_NOMEM;
    }
}

int CMSioObjMail::BuildDisplayHtml(const char* msgid, const char* folderId, const char* mode, const char* scriptPath,
                                   const char* sessionId, char** out) {
    if (out) *out = nullptr;
    SetImageSource(nullptr, nullptr);
    char* preface = nullptr;
    if (mode && (!std::strcmp(mode, "re") || !std::strcmp(mode, "allre") || !std::strcmp(mode, "fw")))
        preface = MakeHeaderBlock(mode);
    char* html = GetBodyText(1, 0);
    char* clean = nullptr;
    int r = html_sanitize(html ? html : "", &clean);
    std::free(html);
    if (r != 0) {
        std::free(preface);
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return EMLERR_NOMEM;
    }
    const size_t cleanLen = std::strlen(clean);
    r = HtmlBufferInit(static_cast<int>((preface ? std::strlen(preface) : 0) + cleanLen + 1024));
    if (r == 0 && preface) {
        char* escaped = cgiconv_to_html(preface, 0, 1, 0, 1, 0);
        r = escaped ? HtmlBufferAppend("<font size=\"2\">") : EMLERR_NOMEM;
        if (r == 0) r = HtmlBufferAppend(escaped);
        if (r == 0) r = HtmlBufferAppend("</font><BR><BR>\n");
        std::free(escaped);
    }
    std::free(preface);
    if (r != 0) {
        std::free(clean);
        return EMLERR_NOMEM;
    }
    // The frame of the page is found as a browser finds its tags: a "<BODY"
    // or "</BODY>" inside an attribute value or comment neither starts nor
    // ends the body (which would cut the letter, or start it inside a tag).
    const char* b = clean;
    const char* e = clean + cleanLen;
    const char* start = b;
    const char* endTag = "html";
    const char* gt = nullptr;
    if (find_tag(b, e, "body", false, &gt)) {
        start = gt + 1;
        endTag = "body";
    } else if (find_tag(b, e, "head", false, nullptr)) {
        if (find_tag(b, e, "head", true, &gt)) start = gt + 1;
    } else if (find_tag(b, e, "html", false, &gt)) {
        start = gt + 1;
    }
    const int prefaceEnd = m_htmlLength;
    r = RewriteCidImages(msgid, folderId, start, e, scriptPath, sessionId);
    std::free(clean);
    if (r != 0) return r;
    if (const char* cut = find_tag(m_html + prefaceEnd, m_html + m_htmlLength, endTag, true, nullptr)) {
        m_htmlLength = static_cast<int>(cut - m_html);
        m_html[m_htmlLength] = '\0';
    }
    // an HTML body made from this form may carry this message's images back
    SetImageSource(folderId, msgid);
    if (out) *out = m_html;
    return 0;
}

// ---- outgoing HTML -------------------------------------------------------------

namespace {

// The msgid, fid and file values of a front-end image URL's query (after
// its '?', pairs split at '&').  False when one is missing, empty or given
// more than once: such a URL names no part for certain.
bool image_url_params(const std::string& url, std::string* msgid, std::string* fid, std::string* file) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return false;
    std::string* const slots[3] = {msgid, fid, file};
    static const char* const names[3] = {"msgid=", "fid=", "file="};
    bool seen[3] = {};
    for (size_t p = q + 1; p <= url.size();) {
        size_t e = url.find('&', p);
        if (e == std::string::npos) e = url.size();
        for (int k = 0; k < 3; ++k) {
            const size_t n = std::strlen(names[k]);
            if (e - p >= n && url.compare(p, n, names[k]) == 0) {
                if (seen[k]) return false;
                seen[k] = true;
                slots[k]->assign(url, p + n, e - p - n);
            }
        }
        p = e + 1;
    }
    return seen[0] && seen[1] && seen[2] && !msgid->empty() && !fid->empty() && !file->empty();
}

// A UID text: decimal digits only, compared by value.
bool same_uid(const char* a, const char* b) {
    if (!*a || !*b || std::strspn(a, "0123456789") != std::strlen(a) || std::strspn(b, "0123456789") != std::strlen(b))
        return false;
    while (*a == '0' && a[1]) ++a;
    while (*b == '0' && b[1]) ++b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

void CMSioObjMail::SetImageSource(const char* folder, const char* uid)
{
    m_imageFolder.clear();
    m_imageUid.clear();
    if (!folder || !*folder || !uid || !*uid) return;
    try {
        m_imageFolder = folder;
        // a message id may be folder + "_" + UID
        const char* sep = strrchr(uid, '_');
        m_imageUid = sep ? sep + 1 : uid;
        if (sep && std::string(uid, size_t(sep - uid)) != m_imageFolder) m_imageUid.clear();
    } catch (const std::bad_alloc&) {
        m_imageFolder.clear();
        m_imageUid.clear();
    }
    if (m_imageUid.empty()) m_imageFolder.clear();
}

bool CMSioObjMail::FetchDisplayImage(const char* url, const char* cid, const char* workDir,
                                     InlineImageList* images, CMSString* message)
{
    if (!url || !cid || !*cid || !workDir || !*workDir || !images) return false;
    // Only a part of the message being replied to or forwarded comes back:
    // a URL that a received message carries could name any other message.
    if (m_imageFolder.empty() || m_imageUid.empty()) return false;
    std::string msgid, fid, file;
    try {
        // the URL as a browser reads the attribute value
        std::string decoded;
        decode_refs(url, url + strlen(url), decoded, true, false);
        if (!image_url_params(decoded, &msgid, &fid, &file)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (url_decode(fid.data()) < 0) return false;
    fid.resize(strlen(fid.c_str()));
    // The id is the UID, or folder + "_" + UID.
    const char* uid = msgid.c_str();
    if (const char* sep = strrchr(uid, '_')) {
        if (std::string(msgid.c_str(), size_t(sep - msgid.c_str())) != fid) return false;
        uid = sep + 1;
    }
    if (fid != m_imageFolder || !same_uid(uid, m_imageUid.c_str())) return false;
    int uu = 0;
    size_t us = file.rfind('_');
    if (us != std::string::npos) {
        uu = atoi(file.c_str() + us + 1);
        file.resize(us);
    }
    // The stored file's name is built from our own content id only, so the
    // URL cannot steer it out of the work directory.
    char stored[64];
    snprintf(stored, sizeof stored, "%.40s%09d", cid, images->count + 1);
    for (char* c = stored; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c))) *c = '_';
    std::string path = workDir;
    if (path.back() != '/') path += '/';
    path += stored;
    const char* type = nullptr;
    const char* name = nullptr;
    // the part fetch finds the section in the message's own part list, so
    // a part the message lacks fetches nothing
    if (SaveAttachFile(m_imageFolder.c_str(), m_imageUid.c_str(), file.c_str(), uu, path.c_str(), &type, &name,
                       message) != 0) {
        unlink(path.c_str());
        return false;
    }
    std::string shown = name ? name : "";
    attach_safe_name(shown.data());
    shown.resize(strlen(shown.c_str()));
    if (attach_name_is_empty(shown.c_str())) shown = stored;
    if (inline_image_add(shown.c_str(), path.c_str(), type ? type : "application/octet-stream", cid, images) != 0) {
        unlink(path.c_str());
        return false;
    }
    return true;
}

int html_rewrite_img_tag(const char* tag, const char* cid, const char* workDir, CMSioObjMail* mail,
                         char** out, InlineImageList* images, CMSString* message)
{
    if (!out) return -10001;
    *out = nullptr;
    if (!tag) return -10001;
    try {
        std::string r;
        const char* p = tag;
        const char* blank = strchr(p, ' ');
        if (!blank) {
            r = tag;
        } else {
            r.assign(p, size_t(blank - p) + 1);
            p = blank + 1;
            for (;;) {
                const char* eq = strchr(p, '=');
                if (!eq) break;
                const char* ns = p;
                while (ns < eq && html_is_space(*ns)) ++ns;
                const char* ne = eq;
                while (ne > ns && html_is_space(ne[-1])) --ne;
                const char* v = eq + 1;
                while (*v && html_is_space(*v)) ++v;
                const char *vs, *ve, *after;
                if (*v == '"' || *v == '\'') {
                    vs = v + 1;
                    ve = strchr(vs, *v);
                    if (!ve) break;  // unclosed value: the rest is copied as written
                    after = ve + 1;
                } else {
                    vs = v;
                    ve = vs;
                    while (*ve && !html_is_space(*ve) && *ve != '>') ++ve;
                    // a '/' of a self-closing tag is not part of the URL
                    if (ve > vs && *ve == '>' && ve[-1] == '/') --ve;
                    after = ve;
                }
                std::string value(vs, size_t(ve - vs));
                r.append(p, size_t(ns - p));
                if (size_t(ne - ns) == 3 && strncasecmp(ns, "src", 3) == 0 &&
                    value.find("vover.exe") != std::string::npos && mail && cid &&
                    mail->FetchDisplayImage(value.c_str(), cid, workDir, images, message)) {
                    r.append(ns, size_t(ne - ns));
                    r += "=\"cid:";
                    r += cid;
                    r += '"';
                } else {
                    r.append(ns, size_t(after - ns));
                }
                p = after;
            }
            r += p;
        }
        *out = strdup(r.c_str());
        return *out ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}

int html_build_send_document(const char* html, char** out, const char* workDir, CMSioObjMail* mail,
                             InlineImageList* images, CMSString* message, const char* charset)
{
    if (!out) return -10001;
    *out = nullptr;
    if (images) inline_image_free(images);
    try {
        std::vector<std::string> cids;
        std::string doc = "<HTML>\n<HEAD>\n<META http-equiv=Content-Type content=\"text/html; charset=";
        doc += charset && *charset ? charset : "UTF-8";
        doc += "\">\n</HEAD>\n<BODY>\n";
        const char* p = html ? html : "";
        for (;;) {
            const char* lt = strchr(p, '<');
            if (!lt) {
                doc += p;
                break;
            }
            doc.append(p, size_t(lt - p));
            const char* gt = html_tag_end(lt);
            if (!gt) break;
            std::string tag(lt, size_t(gt - lt) + 1);
            if (strncasecmp(lt, "<IMG ", 5) == 0) {
                // Each image gets a content id of its own, made as message
                // ids are (drawn again in the unlikely case of a repeat).
                std::string cid;
                for (int tries = 0; tries < 8; ++tries) {
                    char* id = smtp_create_unique_id();
                    if (!id) return -10002;
                    cid = id;
                    free(id);
                    if (std::find(cids.begin(), cids.end(), cid) == cids.end()) break;
                }
                cids.push_back(cid);
                char* rewritten = nullptr;
                int r = html_rewrite_img_tag(tag.c_str(), cid.c_str(), workDir, mail, &rewritten, images, message);
                if (r != 0) return r;
                doc += rewritten;
                free(rewritten);
            } else {
                doc += tag;
            }
            p = gt + 1;
        }
        doc += "</BODY>\n</HTML>\n";
        *out = strdup(doc.c_str());
        return *out ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}
