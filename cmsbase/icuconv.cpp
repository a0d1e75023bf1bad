// Charset detection and conversion through ICU.
#include "cmsbase/icuconv.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <strings.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/CMSString.h"
#include "cmsutil/jisconv.h"

namespace {

// Names that mail software and our own callers use but ICU does not know,
// with the ICU name of the same charset.
const char* icu_name(const char* name) {
    static const struct {
        const char* alias;
        const char* icu;
    } aliases[] = {
        {"SJIS-JP", "windows-31j"},    {"x-sjis-jp", "windows-31j"}, {"SJIS-win", "windows-31j"},
        {"x-sjis-win", "windows-31j"}, {"SJIS-open", "windows-31j"}, {"eucJP-win", "EUC-JP"},
        {"eucJP-open", "EUC-JP"},      {"eucJP-ms", "EUC-JP"},       {"euc-jp-ms", "EUC-JP"},
        {"x-euc", "EUC-JP"},           {"utf8mb4", "UTF-8"},
    };
    for (const auto& a : aliases)
        if (strcasecmp(name, a.alias) == 0) return a.icu;
    return name;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* name, UErrorCode& err) {
    err = U_ZERO_ERROR;
    Converter c(ucnv_open(icu_name(name), &err));
    if (U_FAILURE(err)) c.reset();
    else if (!c) err = U_MEMORY_ALLOCATION_ERROR;
    return c;
}

// Converts bytes to UTF-16.  The buffer is sized by a first pass, so no
// charset can outgrow it.
int to_utf16(UConverter* conv, const char* text, size_t len, std::vector<UChar>& units,
             const char** errname) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t need = ucnv_toUChars(conv, nullptr, 0, text, static_cast<int32_t>(len), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING)
        err = U_ZERO_ERROR;
    if (U_FAILURE(err) || need < 0) {
        if (errname) *errname = u_errorName(err);
        return ICUERR_TO_UTF16;
    }
    units.assign(static_cast<size_t>(need) + 1, 0);
    err = U_ZERO_ERROR;
    const int32_t got =
        ucnv_toUChars(conv, units.data(), need + 1, text, static_cast<int32_t>(len), &err);
    if (U_FAILURE(err) || got != need) {
        if (errname) *errname = u_errorName(U_FAILURE(err) ? err : U_INTERNAL_PROGRAM_ERROR);
        return ICUERR_TO_UTF16;
    }
    units.resize(static_cast<size_t>(got));
    return 0;
}

bool is_unicode_form(UConverter* conv);

// Whether the charset has the geta mark (the probe runs on a copy, so that
// the converter's state stays as it is).
bool has_geta(UConverter* conv) {
    static const UChar geta[] = {0x3013};
    UErrorCode err = U_ZERO_ERROR;
    Converter probe{ucnv_clone(conv, &err)};
    if (!probe || U_FAILURE(err)) return false;
    ucnv_setFromUCallBack(probe.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    char bytes[16];
    if (U_SUCCESS(err)) ucnv_fromUChars(probe.get(), bytes, sizeof bytes, geta, 1, &err);
    return U_SUCCESS(err);
}

// A character the charset has no code for becomes a character readers
// show: the geta mark where the charset has it, else "?" (every charset has
// that).  ICU's own substitutes are bytes that readers misread or choke on
// (a code of the user-defined area, a blank, a control character).
// Unicode forms have a code for every character (ICU's U+FFFD stands only
// for a lone surrogate there), so they are left as they are.
void set_visible_substitute(UConverter* conv) {
    static const UChar geta[] = {0x3013};
    static const UChar question[] = {u'?'};
    if (is_unicode_form(conv)) return;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setSubstString(conv, has_geta(conv) ? geta : question, 1, &err);
}

bool is_unicode_form(UConverter* conv) {
    switch (ucnv_getType(conv)) {
        case UCNV_UTF8:
        case UCNV_CESU8:
        case UCNV_UTF7:
        case UCNV_IMAP_MAILBOX:
        case UCNV_UTF16:
        case UCNV_UTF16_BigEndian:
        case UCNV_UTF16_LittleEndian:
        case UCNV_UTF32:
        case UCNV_UTF32_BigEndian:
        case UCNV_UTF32_LittleEndian:
        case UCNV_SCSU:
        case UCNV_BOCU1:
            return true;
        default:
            return false;
    }
}

// Which table a converter writes.  The Japanese charsets keep the vendor
// codes of their tables (NEC and IBM rows), as Japanese mailers read them.
// GB2312 and HZ are written from the GB 2312 table itself: ICU's converters
// for these names add codes of the user-defined rows (and of GBK, for HZ)
// that no reader of GB2312 knows.  Every other charset writes the codes
// that its table maps both ways.
enum class Table { Unicode, Japanese, EucCn, Hz, Other };

Table table_of(UConverter* conv) {
    if (is_unicode_form(conv)) return Table::Unicode;
    if (ucnv_getType(conv) == UCNV_HZ) return Table::Hz;
    UErrorCode err = U_ZERO_ERROR;
    const char* name = ucnv_getName(conv, &err);
    if (U_FAILURE(err) || !name) return Table::Other;
    if (strcmp(name, "ibm-1383_P110-1999") == 0) return Table::EucCn;
    static const char* const japanese[] = {"ibm-943",   "ibm-942",     "ibm-932",
                                           "ibm-33722", "ibm-954",     "ibm-5050",
                                           "euc-jp",    "windows-932", "ISO_2022,locale=ja"};
    for (const char* j : japanese)
        if (strncasecmp(name, j, strlen(j)) == 0) return Table::Japanese;
    return Table::Other;
}

// The text in Unicode normalization form C, so that a letter followed by a
// combining mark (as some keyboards send them) goes out as the one
// character that legacy charsets have.
std::vector<UChar> nfc_units(const UChar* units, int32_t n) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    if (U_FAILURE(err) || n <= 0) return std::vector<UChar>(units, units + (n > 0 ? n : 0));
    if (unorm2_spanQuickCheckYes(nfc, units, n, &err) == n && U_SUCCESS(err))
        return std::vector<UChar>(units, units + n);
    err = U_ZERO_ERROR;
    const int32_t need = unorm2_normalize(nfc, units, n, nullptr, 0, &err);
    std::vector<UChar> out(static_cast<size_t>(need > 0 ? need : 0) + 1);
    err = U_ZERO_ERROR;
    const int32_t got =
        unorm2_normalize(nfc, units, n, out.data(), static_cast<int32_t>(out.size()), &err);
    if (U_FAILURE(err) || got < 0) return std::vector<UChar>(units, units + n);
    out.resize(static_cast<size_t>(got));
    return out;
}

bool is_private_use(UChar32 c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// Whether the converter writes c with a code of its table: a code that
// reads back as c (no one-way mapping), no user-defined code (for a
// private-use character) and no C1 control (no legacy charset has a
// character there; ICU passes them through as bytes that readers refuse).  Unmapped characters give
// true: the converter's substitute handles them. One code point as UTF-16.
struct Utf16Char {
    explicit Utf16Char(UChar32 c) { U16_APPEND_UNSAFE(units, n, c); }
    UChar units[2];
    int32_t n = 0;
};

// The bytes of c through conv (set to stop at what it cannot map) into
// out: their length, or -1 when conv cannot write c.
int32_t bytes_of(UConverter* conv, const Utf16Char& c, char* out, int32_t size) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = ucnv_fromUChars(conv, out, size, c.units, c.n, &err);
    return U_FAILURE(err) ? -1 : len;
}

class TableCheck {
public:
    explicit TableCheck(UConverter* conv) {
        UErrorCode err = U_ZERO_ERROR;
        probe_.reset(ucnv_clone(conv, &err));
        if (!probe_ || U_FAILURE(err)) {
            probe_.reset();
            return;
        }
        ucnv_setFromUCallBack(probe_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &err);
        ucnv_setToUCallBack(probe_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err)) probe_.reset();
    }
    // false: c must become the substitute.
    bool ok(UChar32 c) {
        if (c < 0x80 || !probe_) return true;
        if (auto it = seen_.find(c); it != seen_.end()) return it->second;
        return seen_[c] = judge(c);
    }

private:
    bool judge(UChar32 c) {
        const Utf16Char in(c);
        char bytes[32];
        const int32_t len = bytes_of(probe_.get(), in, bytes, sizeof bytes);
        if (len <= 0) return true;  // unmapped: substituted anyway
        if (is_private_use(c) || c <= 0x9F) return false;
        UChar back[8];
        UErrorCode err = U_ZERO_ERROR;
        const int32_t m = ucnv_toUChars(probe_.get(), back, 8, bytes, len, &err);
        return U_SUCCESS(err) && m == in.n && std::equal(in.units, in.units + in.n, back);
    }

    Converter probe_;
    std::unordered_map<UChar32, bool> seen_;
};

// GB2312 as EUC-CN (ASCII and the GB 2312 table with the high bits set)
// or as HZ (RFC 1843: "~{" and "~}" around runs of the table's codes, "~~"
// for a tilde, every run closed before a line end).  A character outside
// the table becomes the geta mark, which the table has.
int write_gb2312(const UChar* units, int32_t n, bool hz, char** out, const char** errname) {
    UErrorCode err = U_ZERO_ERROR;
    Converter table(ucnv_open("ibm-5478", &err));  // GB 2312-80, the 94 x 94 table
    if (!table || U_FAILURE(err)) {
        if (errname) *errname = u_errorName(U_FAILURE(err) ? err : U_MEMORY_ALLOCATION_ERROR);
        return ICUERR_FROM_UTF16;
    }
    ucnv_setFromUCallBack(table.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setToUCallBack(table.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::unordered_map<UChar32, uint16_t> seen;
    auto code_of = [&](UChar32 c) -> uint16_t {
        if (c == 0xFF07) return 0x2327;  // FULLWIDTH APOSTROPHE (ICU reads 0x2327 as U+00B4)
        if (auto it = seen.find(c); it != seen.end()) return it->second;
        uint16_t code = 0;
        if (c >= 0xA0 && !is_private_use(c)) {
            char b[8];
            const int32_t len = bytes_of(table.get(), Utf16Char(c), b, sizeof b);
            const auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
            if (len == 2 && b0 >= 0x21 && b0 <= 0x7E && b1 >= 0x21 && b1 <= 0x7E)
                code = (b0 << 8) | b1;
        }
        return seen[c] = code;
    };
    std::string s;
    s.reserve(static_cast<size_t>(n) * 2 + 8);
    bool gb = false;  // HZ: inside a "~{" run
    auto leave = [&] {
        if (gb) s += "~}";
        gb = false;
    };
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(units, i, n, c);
        if (c < 0x80) {
            if (hz) {
                leave();
                if (c == '~') s += '~';
            }
            s += static_cast<char>(c);
            continue;
        }
        uint16_t code = code_of(c);
        if (!code) {
            // As ICU's substitute does, a character that is never shown
            // (a soft hyphen, a variation selector) is left out.
            if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
            code = 0x217E;  // the geta mark
        }
        if (hz) {
            if (!gb) s += "~{";
            gb = true;
            s += static_cast<char>(code >> 8);
            s += static_cast<char>(code & 0xFF);
        } else {
            s += static_cast<char>((code >> 8) | 0x80);
            s += static_cast<char>((code & 0xFF) | 0x80);
        }
    }
    leave();
    char* buf = static_cast<char*>(malloc(s.size() + 4));
    if (!buf) {
        if (errname) *errname = u_errorName(U_MEMORY_ALLOCATION_ERROR);
        return ICUERR_FROM_UTF16;
    }
    memcpy(buf, s.data(), s.size());
    memset(buf + s.size(), 0, 4);
    *out = buf;
    return 0;
}

// Converts UTF-16 units into a new heap buffer, ended by four zero bytes so
// that texts in wide charsets are terminated too.  A text bound for a
// legacy charset is first normalised (NFC) and held to the charset's own
// table (see Table).
int from_utf16(UConverter* conv, const UChar* units, int32_t n, char** out, const char** errname) {
    const Table table = table_of(conv);
    std::vector<UChar> work;
    if (table != Table::Unicode) {
        work = nfc_units(units, n);
        units = work.data();
        n = static_cast<int32_t>(work.size());
        if (table == Table::EucCn || table == Table::Hz)
            return write_gb2312(units, n, table == Table::Hz, out, errname);
        if (table == Table::Other) {
            // A character the table has no code of its own for takes the
            // substitute's place.
            TableCheck check(conv);
            const UChar sub = has_geta(conv) ? 0x3013 : u'?';
            std::vector<UChar> held;
            held.reserve(work.size());
            for (int32_t i = 0; i < n;) {
                const int32_t at = i;
                UChar32 c;
                U16_NEXT(work.data(), i, n, c);
                if (check.ok(c)) held.insert(held.end(), work.begin() + at, work.begin() + i);
                else held.push_back(sub);
            }
            work.swap(held);
            units = work.data();
            n = static_cast<int32_t>(work.size());
        }
    }
    set_visible_substitute(conv);
    int32_t cap = ucnv_getMaxCharSize(conv) * n + 9;
    for (int attempt = 0; attempt < 2; ++attempt) {
        char* buf = static_cast<char*>(malloc(static_cast<size_t>(cap) + 4));
        if (!buf) {
            if (errname) *errname = u_errorName(U_MEMORY_ALLOCATION_ERROR);
            return ICUERR_FROM_UTF16;
        }
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len = ucnv_fromUChars(conv, buf, cap, units, n, &err);
        if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
        if (U_SUCCESS(err)) {
            memset(buf + len, 0, 4);
            *out = buf;
            return 0;
        }
        free(buf);
        if (err != U_BUFFER_OVERFLOW_ERROR || attempt == 1) {
            if (errname) *errname = u_errorName(err);
            return ICUERR_FROM_UTF16;
        }
        cap = len;  // the exact size ICU asked for
    }
    return ICUERR_FROM_UTF16;
}

bool is_utf8_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

// Byte offset of UTF-8 character number n (or the end of the text).
size_t utf8_offset(const char* text, size_t len, long n) {
    size_t i = 0;
    long chars = 0;
    for (; i < len; ++i) {
        if (is_utf8_lead(static_cast<unsigned char>(text[i]))) {
            if (chars == n) return i;
            ++chars;
        }
    }
    return len;
}

// A UTF-8 text in normalization form C; a text that is no valid UTF-8
// stays as it is.
std::string utf8_nfc(const char* text, size_t len) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(nullptr, 0, &n, text, static_cast<int32_t>(len), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(text, len);
    std::vector<UChar> units(static_cast<size_t>(n) + 1);
    err = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), n + 1, &n, text, static_cast<int32_t>(len), &err);
    if (U_FAILURE(err)) return std::string(text, len);
    const std::vector<UChar> nfc = nfc_units(units.data(), n);
    int32_t m = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &m, nfc.data(), static_cast<int32_t>(nfc.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(text, len);
    std::string out(static_cast<size_t>(m) + 1, '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), m + 1, &m, nfc.data(), static_cast<int32_t>(nfc.size()), &err);
    if (U_FAILURE(err)) return std::string(text, len);
    out.resize(static_cast<size_t>(m));
    return out;
}

long utf8_chars(const char* text) {
    long n = 0;
    for (const char* p = text; *p; ++p)
        if (is_utf8_lead(static_cast<unsigned char>(*p))) ++n;
    return n;
}

}  // namespace

int icu_conv_text(const char* text, const char* from, const char* to, char** out,
                  const char** errname, int limit, int* truncated, int* count, int skip) {
    return icu_conv_text_n(text, text ? strlen(text) : 0, from, to, out, errname, limit, truncated,
                           count, skip);
}

int icu_conv_text_n(const char* text, size_t len, const char* from, const char* to, char** out,
                    const char** errname, int limit, int* truncated, int* count, int skip) {
    if (out) *out = nullptr;
    if (errname) *errname = nullptr;
    if (count) *count = 0;
    if (!text || !from || !to || !out || !*from || !*to) return ICUERR_ARG;
    if (len == 0) return 0;

    UErrorCode err;
    std::vector<UChar> units;
    {
        Converter src = open_converter(from, err);
        if (!src) {
            if (errname) *errname = u_errorName(err);
            return ICUERR_OPEN;
        }
        if (const int r = to_utf16(src.get(), text, len, units, errname)) return r;
    }
    const size_t n = units.size();
    size_t first = 0;
    if (skip > 0) {
        first = static_cast<size_t>(skip);
        // A skip that ends inside a surrogate pair leaves the whole pair out.
        if (first < n && U16_IS_TRAIL(units[first]) && U16_IS_LEAD(units[first - 1])) ++first;
        if (first >= n) return ICUERR_SKIP;
    }
    size_t keep = n - first;
    if (limit > 0 && static_cast<size_t>(limit) < keep) {
        keep = static_cast<size_t>(limit);
        // A limit that ends inside a surrogate pair keeps the pair out.
        if (U16_IS_LEAD(units[first + keep - 1]) && U16_IS_TRAIL(units[first + keep])) --keep;
        if (truncated) *truncated = 1;
    }
    if (count) *count = static_cast<int>(keep);

    Converter dst = open_converter(to, err);
    if (!dst) {
        if (errname) *errname = u_errorName(err);
        if (count) *count = 0;
        return ICUERR_OPEN;
    }
    const int r =
        from_utf16(dst.get(), units.data() + first, static_cast<int32_t>(keep), out, errname);
    if (r && count) *count = 0;
    return r;
}

int icu_conv_fold(const char* text, const char* charset, int width, char** out,
                  const char** errname) {
    if (out) *out = nullptr;
    if (errname) *errname = nullptr;
    if (!text || !charset || !out || !*charset) return ICUERR_ARG;
    if (!*text) return 0;

    UErrorCode err;
    Converter conv = open_converter(charset, err);
    if (!conv) {
        if (errname) *errname = u_errorName(err);
        return ICUERR_OPEN;
    }
    std::vector<UChar> units;
    if (const int r = to_utf16(conv.get(), text, strlen(text), units, errname)) return r;

    std::vector<UChar> folded;
    folded.reserve(units.size() * 2);
    long line = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const UChar u = units[i];
        if (u == u'\r') {
            folded.push_back(u);
            if (i + 1 < units.size()) folded.push_back(units[++i]);
            line = 0;
        } else if (u == u'\n') {
            folded.push_back(u);
            line = 0;
        } else if (U16_IS_TRAIL(u) && i > 0 && U16_IS_LEAD(units[i - 1])) {
            folded.push_back(u);  // never break inside a surrogate pair
            ++line;
        } else {
            if (line >= width) {
                folded.push_back(u'\n');
                line = 0;
            }
            folded.push_back(u);
            ++line;
        }
    }
    return from_utf16(conv.get(), folded.data(), static_cast<int32_t>(folded.size()), out, errname);
}

const char* icu_detect_charset(const char* text, const char** errname) {
    if (errname) *errname = nullptr;
    if (!text || !*text) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    UCharsetDetector* det = ucsdet_open(&err);
    if (U_FAILURE(err) || !det) {
        if (errname) *errname = u_errorName(U_FAILURE(err) ? err : U_MEMORY_ALLOCATION_ERROR);
        if (det) ucsdet_close(det);
        return nullptr;
    }
    const char* name = nullptr;
    ucsdet_setText(det, text, static_cast<int32_t>(strlen(text)), &err);
    const UCharsetMatch* match = U_SUCCESS(err) ? ucsdet_detect(det, &err) : nullptr;
    if (U_SUCCESS(err) && match) name = ucsdet_getName(match, &err);
    if (U_FAILURE(err)) name = nullptr;
    ucsdet_close(det);
    if (U_FAILURE(err)) {
        if (errname) *errname = u_errorName(err);
        return nullptr;
    }
    if (!name) return nullptr;
    // The detector knows charsets no converter implements (IBM420_rtl, ...):
    // such a result counts as no result.
    Converter probe = open_converter(name, err);
    if (!probe) {
        if (errname) *errname = u_errorName(err);
        return nullptr;
    }
    return name;
}

char* icu_decode_strict(const char* text, const char* charset) {
    if (!text || !charset || !*charset) return nullptr;
    UErrorCode err;
    Converter src = open_converter(charset, err);
    if (!src) return nullptr;
    err = U_ZERO_ERROR;
    ucnv_setToUCallBack(src.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return nullptr;
    std::vector<UChar> units;
    if (to_utf16(src.get(), text, strlen(text), units, nullptr) != 0) return nullptr;
    Converter dst = open_converter("UTF-8", err);
    if (!dst) return nullptr;
    char* out = nullptr;
    if (from_utf16(dst.get(), units.data(), static_cast<int32_t>(units.size()), &out, nullptr) != 0)
        return nullptr;
    return out;
}

char* charset_to_utf8(const char* text, const char* charset, int limit, int* truncated, int* count,
                      CMSString* used) {
    if (truncated) *truncated = 0;
    if (count) *count = 0;
    if (!text || !*text) return nullptr;
    const char* declared = charset ? charset : "";

    const char* lang = app_get_lang();
    const bool ja = lang && strcmp(lang, "ja") == 0;
    const char* chosen = declared;
    if (!*declared || strcasecmp(declared, "UNKNOWN") == 0 ||
        strcasecmp(declared, "X-UNKNOWN") == 0 || (ja && strcasecmp(declared, "us-ascii") == 0)) {
        chosen = icu_detect_charset(text, nullptr);
        if (!chosen) chosen = ja ? "ISO-2022-JP" : "us-ascii";
    } else if (strcasecmp(declared, "x-gbk") == 0 || strcasecmp(declared, "gb2312") == 0) {
        chosen = "gbk";
    }

    if (used) {
        if (strcasecmp(declared, "Shift_JIS") == 0 || strcasecmp(declared, "x-sjis") == 0 ||
            strcasecmp(declared, "SJIS-JP") == 0 || strcasecmp(declared, "EUC-JP") == 0)
            used->Assign("ISO-2022-JP");
        else used->Assign(chosen);
    }

    if (strcasecmp(chosen, "ISO-2022-JP") == 0) {
        const size_t len = strlen(text);
        char* buf = static_cast<char*>(malloc(3 * len + 1));
        if (!buf) {
            if (used) used->Clear();
            return nullptr;
        }
        const size_t n = static_cast<size_t>(jis_to_utf8(text, buf));
        long chars;
        if (limit > 0) {
            const size_t cut = utf8_offset(buf, n, limit);
            if (cut < n) {
                buf[cut] = 0;
                if (truncated) *truncated = 1;
            }
            chars = utf8_chars(buf);
        } else {
            chars = utf8_chars(buf);
        }
        if (count) *count = static_cast<int>(chars);
        return buf;
    }

    char* out = nullptr;
    if (icu_conv_text(text, chosen, "UTF-8", &out, nullptr, limit, truncated, count, 0) != 0) {
        if (used) used->Clear();
        return nullptr;
    }
    return out;
}

char* utf8_to_charset(const char* text, const char* charset, int limit, int start, int* truncated) {
    if (truncated) *truncated = 0;
    if (!text || !*text || !charset || !*charset) return nullptr;
    if (strcasecmp(charset, "ISO-2022-JP") == 0) {
        // Composed first, as for every legacy charset (see from_utf16).
        const std::string composed = utf8_nfc(text, strlen(text));
        text = composed.c_str();
        const size_t len = composed.size();
        const size_t from = start > 0 ? utf8_offset(text, len, start) : 0;
        size_t to = len;
        if (limit > 0) {
            to = from + utf8_offset(text + from, len - from, limit);
            if (to < len && truncated) *truncated = 1;
        }
        std::vector<char> src(text + from, text + to);
        src.push_back(0);
        char* out = static_cast<char*>(malloc(4 * (to - from) + 4));
        if (!out) return nullptr;
        utf8_to_jis(src.data(), out, true);
        return out;
    }
    char* out = nullptr;
    if (icu_conv_text(text, "UTF-8", charset, &out, nullptr, limit, truncated, nullptr, start) != 0)
        return nullptr;
    return out;
}

int ncr_to_charset(const char* text, const char* charset, char** out, const char** errname) {
    if (out) *out = nullptr;
    if (errname) *errname = nullptr;
    if (!out) return ICUERR_ARG;
    if (!text) return 0;
    std::vector<UChar> units;
    units.reserve(strlen(text));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        if (p[0] == '&' && p[1] == '#') {
            int digits = 0;
            long value = 0;
            while (digits < 6 && p[2 + digits] >= '0' && p[2 + digits] <= '9') {
                value = value * 10 + (p[2 + digits] - '0');
                ++digits;
            }
            if (digits >= 1 && digits <= 5 && p[2 + digits] == ';') {
                if (value > 0xFFFF) {  // beyond the BMP: a surrogate pair
                    units.push_back(U16_LEAD(value));
                    units.push_back(U16_TRAIL(value));
                } else {
                    units.push_back(static_cast<UChar>(value));
                }
                p += 3 + digits;
                continue;
            }
        }
        units.push_back(
            static_cast<UChar>(*p));  // bytes are unsigned: 0x80-0xFF stay U+0080-U+00FF
        ++p;
    }
    // An empty text is an empty range: no output (an empty vector may have
    // no data pointer at all).
    units.push_back(0);
    return icu_conv_from_utf16(units.data(), units.data() + units.size() - 1, charset, out,
                               errname);
}

int icu_conv_from_utf16(const char16_t* start, const char16_t* end, const char* charset, char** out,
                        const char** errname) {
    if (out) *out = nullptr;
    if (errname) *errname = nullptr;
    if (!start || !end || !charset || !out || !*charset) return ICUERR_ARG;
    if (start >= end || *start == 0) return 0;
    UErrorCode err;
    Converter conv = open_converter(charset, err);
    if (!conv) {
        if (errname) *errname = u_errorName(err);
        return ICUERR_OPEN;
    }
    return from_utf16(conv.get(), start, static_cast<int32_t>(end - start), out, errname);
}

int icu_domain_to_ascii(const char* domain, std::string* out) {
    if (!domain || !*domain || !out) return -1;
    UErrorCode err = U_ZERO_ERROR;
    static const uint32_t options =
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(uidna_openUTS46(options, &err), uidna_close);
    if (!idna || U_FAILURE(err)) return -1;
    // Every label of an A-label name is at most 63 bytes: 256 hold any
    // name a mail address can carry.
    char ascii[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna.get(), domain, -1, ascii, sizeof ascii, &info, &err);
    if (U_FAILURE(err) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof ascii))
        return -1;
    out->assign(ascii, static_cast<size_t>(n));
    return 0;
}

std::string icu_text_as_sent(const char* text, const char* charset) {
    if (!text) return std::string();
    if (!charset || !*charset) return text;
    UErrorCode err;
    Converter conv = open_converter(charset, err);
    if (conv && is_unicode_form(conv.get())) return text;
    if (!conv && strcasecmp(charset, "ISO-2022-JP") != 0) return text;
    return utf8_nfc(text, strlen(text));
}
