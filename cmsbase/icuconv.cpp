// Charset detection and conversion through ICU.
#include "cmsbase/icuconv.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uidna.h>
#include <unicode/utf16.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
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
        {"SJIS-JP", "windows-31j"},   {"x-sjis-jp", "windows-31j"}, {"SJIS-win", "windows-31j"},
        {"x-sjis-win", "windows-31j"}, {"SJIS-open", "windows-31j"},
        {"eucJP-win", "EUC-JP"},       {"eucJP-open", "EUC-JP"},      {"eucJP-ms", "EUC-JP"},
        {"euc-jp-ms", "EUC-JP"},       {"x-euc", "EUC-JP"},
        {"utf8mb4", "UTF-8"},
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
    if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
    if (U_FAILURE(err) || need < 0) {
        if (errname) *errname = u_errorName(err);
        return ICUERR_TO_UTF16;
    }
    units.assign(static_cast<size_t>(need) + 1, 0);
    err = U_ZERO_ERROR;
    const int32_t got = ucnv_toUChars(conv, units.data(), need + 1, text, static_cast<int32_t>(len), &err);
    if (U_FAILURE(err) || got != need) {
        if (errname) *errname = u_errorName(U_FAILURE(err) ? err : U_INTERNAL_PROGRAM_ERROR);
        return ICUERR_TO_UTF16;
    }
    units.resize(static_cast<size_t>(got));
    return 0;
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
    switch (ucnv_getType(conv)) {
    case UCNV_UTF8: case UCNV_CESU8: case UCNV_UTF7: case UCNV_IMAP_MAILBOX:
    case UCNV_UTF16: case UCNV_UTF16_BigEndian: case UCNV_UTF16_LittleEndian:
    case UCNV_UTF32: case UCNV_UTF32_BigEndian: case UCNV_UTF32_LittleEndian:
    case UCNV_SCSU: case UCNV_BOCU1:
        return;
    default:
        break;
    }
    // The probe runs on a copy, so that the converter's state stays as it is.
    UErrorCode err = U_ZERO_ERROR;
    bool has_geta = false;
    if (Converter probe{ucnv_clone(conv, &err)}; probe && U_SUCCESS(err)) {
        ucnv_setFromUCallBack(probe.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        char bytes[16];
        if (U_SUCCESS(err)) ucnv_fromUChars(probe.get(), bytes, sizeof bytes, geta, 1, &err);
        has_geta = U_SUCCESS(err);
    }
    err = U_ZERO_ERROR;
    ucnv_setSubstString(conv, has_geta ? geta : question, 1, &err);
}

// Converts UTF-16 units into a new heap buffer, ended by four zero bytes so
// that texts in wide charsets are terminated too.
int from_utf16(UConverter* conv, const UChar* units, int32_t n, char** out, const char** errname) {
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
    const int r = from_utf16(dst.get(), units.data() + first, static_cast<int32_t>(keep), out, errname);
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

char* charset_to_utf8(const char* text, const char* charset, int limit, int* truncated,
                      int* count, CMSString* used) {
    if (truncated) *truncated = 0;
    if (count) *count = 0;
    if (!text || !*text) return nullptr;
    const char* declared = charset ? charset : "";

    const char* lang = app_get_lang();
    const bool ja = lang && strcmp(lang, "ja") == 0;
    const char* chosen = declared;
    if (!*declared || strcasecmp(declared, "UNKNOWN") == 0 || strcasecmp(declared, "X-UNKNOWN") == 0 ||
        (ja && strcasecmp(declared, "us-ascii") == 0)) {
        chosen = icu_detect_charset(text, nullptr);
        if (!chosen) chosen = ja ? "ISO-2022-JP" : "us-ascii";
    } else if (strcasecmp(declared, "x-gbk") == 0 || strcasecmp(declared, "gb2312") == 0) {
        chosen = "gbk";
    }

    if (used) {
        if (strcasecmp(declared, "Shift_JIS") == 0 || strcasecmp(declared, "x-sjis") == 0 ||
            strcasecmp(declared, "SJIS-JP") == 0 || strcasecmp(declared, "EUC-JP") == 0)
            used->Assign("ISO-2022-JP");
        else
            used->Assign(chosen);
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
        const size_t len = strlen(text);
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
        units.push_back(static_cast<UChar>(*p));  // bytes are unsigned: 0x80-0xFF stay U+0080-U+00FF
        ++p;
    }
    // An empty text is an empty range: no output (an empty vector may have
    // no data pointer at all).
    units.push_back(0);
    return icu_conv_from_utf16(units.data(), units.data() + units.size() - 1, charset, out, errname);
}

int icu_conv_from_utf16(const char16_t* start, const char16_t* end, const char* charset,
                        char** out, const char** errname) {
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
    static const uint32_t options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(uidna_openUTS46(options, &err), uidna_close);
    if (!idna || U_FAILURE(err)) return -1;
    // Every label of an A-label name is at most 63 bytes: 256 hold any
    // name a mail address can carry.
    char ascii[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain, -1, ascii, sizeof ascii, &info, &err);
    if (U_FAILURE(err) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof ascii)) return -1;
    out->assign(ascii, static_cast<size_t>(n));
    return 0;
}
