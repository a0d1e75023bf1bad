// Texts of outgoing mail: conversion to the send charset (half-width
// katakana made full-width first, the round-trip check, the UTF-7 line
// rebuild), folding, angle-bracket lists, and removal of script blocks from
// outgoing HTML.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/icuconv.h"
#include "cmsutil/strutil.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

constexpr int EMLERR_CONVERT = -22400;

// Half-width katakana and their full-width forms, tried in order: the
// voiced and semi-voiced pairs first, so that KA + voiced mark becomes GA.
struct KanaPair {
    const char* half;
    const char* full;
};
const KanaPair kKana[] = {
    // KA .. HO + U+FF9E
    {"ｶﾞ", "ガ"}, {"ｷﾞ", "ギ"}, {"ｸﾞ", "グ"}, {"ｹﾞ", "ゲ"}, {"ｺﾞ", "ゴ"},
    {"ｻﾞ", "ザ"}, {"ｼﾞ", "ジ"}, {"ｽﾞ", "ズ"}, {"ｾﾞ", "ゼ"}, {"ｿﾞ", "ゾ"},
    {"ﾀﾞ", "ダ"}, {"ﾁﾞ", "ヂ"}, {"ﾂﾞ", "ヅ"}, {"ﾃﾞ", "デ"}, {"ﾄﾞ", "ド"},
    {"ﾊﾞ", "バ"}, {"ﾋﾞ", "ビ"}, {"ﾌﾞ", "ブ"}, {"ﾍﾞ", "ベ"}, {"ﾎﾞ", "ボ"},
    // HA .. HO + U+FF9F
    {"ﾊﾟ", "パ"}, {"ﾋﾟ", "ピ"}, {"ﾌﾟ", "プ"}, {"ﾍﾟ", "ペ"}, {"ﾎﾟ", "ポ"},
    // U+FF61 .. U+FF9F
    {"｡", "。"}, {"｢", "「"}, {"｣", "」"}, {"､", "、"}, {"･", "・"}, {"ｦ", "ヲ"},
    {"ｧ", "ァ"}, {"ｨ", "ィ"}, {"ｩ", "ゥ"}, {"ｪ", "ェ"}, {"ｫ", "ォ"}, {"ｬ", "ャ"},
    {"ｭ", "ュ"}, {"ｮ", "ョ"}, {"ｯ", "ッ"}, {"ｰ", "ー"}, {"ｱ", "ア"}, {"ｲ", "イ"},
    {"ｳ", "ウ"}, {"ｴ", "エ"}, {"ｵ", "オ"}, {"ｶ", "カ"}, {"ｷ", "キ"}, {"ｸ", "ク"},
    {"ｹ", "ケ"}, {"ｺ", "コ"}, {"ｻ", "サ"}, {"ｼ", "シ"}, {"ｽ", "ス"}, {"ｾ", "セ"},
    {"ｿ", "ソ"}, {"ﾀ", "タ"}, {"ﾁ", "チ"}, {"ﾂ", "ツ"}, {"ﾃ", "テ"}, {"ﾄ", "ト"},
    {"ﾅ", "ナ"}, {"ﾆ", "ニ"}, {"ﾇ", "ヌ"}, {"ﾈ", "ネ"}, {"ﾉ", "ノ"}, {"ﾊ", "ハ"},
    {"ﾋ", "ヒ"}, {"ﾌ", "フ"}, {"ﾍ", "ヘ"}, {"ﾎ", "ホ"}, {"ﾏ", "マ"}, {"ﾐ", "ミ"},
    {"ﾑ", "ム"}, {"ﾒ", "メ"}, {"ﾓ", "モ"}, {"ﾔ", "ヤ"}, {"ﾕ", "ユ"}, {"ﾖ", "ヨ"},
    {"ﾗ", "ラ"}, {"ﾘ", "リ"}, {"ﾙ", "ル"}, {"ﾚ", "レ"}, {"ﾛ", "ロ"}, {"ﾜ", "ワ"},
    {"ﾝ", "ン"}, {"ﾞ", "゛"}, {"ﾟ", "゜"},
};
static_assert(sizeof kKana / sizeof kKana[0] == 88, "25 pairs and 63 single characters");

// True when p starts a character of U+FF61 .. U+FF9F (EF BD A1-BF, EF BE 80-9F).
bool IsHalfwidthKana(const unsigned char* p)
{
    return p[0] == 0xEF && ((p[1] == 0xBD && p[2] >= 0xA1 && p[2] <= 0xBF) ||
                            (p[1] == 0xBE && p[2] >= 0x80 && p[2] <= 0x9F));
}

bool HasHalfwidthKana(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == 0xEF && p[1] && p[2] && IsHalfwidthKana(p)) return true;
    }
    return false;
}

bool IsShiftChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/';
}

// UTF-7 output rebuilt line by line: CR before LF dropped, lines joined with
// LF, and a line that ends inside a shift sequence closed with "-".  New
// text (free()) or null.
char* RebuildUtf7(const char* text)
{
    const size_t len = strlen(text);
    size_t lines = 1;
    for (const char* p = text; *p; ++p)
        if (*p == '\n') ++lines;
    char* out = static_cast<char*>(malloc(len + lines + 1));
    if (!out) return nullptr;
    char* o = out;
    const char* line = text;
    for (;;) {
        const char* lf = strchr(line, '\n');
        const char* end = lf ? lf : line + strlen(line);
        const char* stop = end;
        if (lf && stop > line && stop[-1] == '\r') --stop;
        memcpy(o, line, size_t(stop - line));
        o += stop - line;
        const char* plus = nullptr;
        for (const char* p = line; p < stop; ++p)
            if (*p == '+') plus = p;
        if (plus && plus + 1 < stop) {
            bool open = true;
            for (const char* p = plus + 1; p < stop && open; ++p) open = IsShiftChar(*p);
            if (open) *o++ = '-';
        }
        if (!lf) break;
        *o++ = '\n';
        line = lf + 1;
    }
    *o = 0;
    return out;
}

}  // namespace

// ---- half-width katakana ------------------------------------------------------

void utf8_kana_to_fullwidth(char* text)
{
    if (!text) return;
    unsigned char* in = reinterpret_cast<unsigned char*>(text);
    unsigned char* out = in;
    while (*in) {
        int n = utf8_char_len(*in);
        if (n < 1) n = 1;
        int have = 0;
        while (have < n && in[have]) ++have;
        if (have == 3 && IsHalfwidthKana(in)) {
            const KanaPair* hit = nullptr;
            size_t used = 0;
            for (const KanaPair& k : kKana) {
                const size_t len = strlen(k.half);
                if (strncmp(reinterpret_cast<const char*>(in), k.half, len) == 0) {
                    hit = &k;
                    used = len;
                    break;
                }
            }
            if (!hit) {  // not reached: every character of the range is listed
                memmove(out, in, 3);
                out += 3;
                in += 3;
                continue;
            }
            const size_t flen = strlen(hit->full);
            memmove(out, hit->full, flen);
            out += flen;
            in += used;
            continue;
        }
        // an ordinary character (or a sequence cut short by the end)
        memmove(out, in, size_t(have));
        out += have;
        in += have;
    }
    *out = 0;
}

// ---- script blocks --------------------------------------------------------------

int html_remove_script(char* html, int mode)
{
    bool inside = mode == 2;
    if (!html) return inside ? 2 : 1;
    // What is kept never grows, so it is moved down within the text itself:
    // the write position never passes the read position.
    char* out = html;
    const char* p = html;
    while (*p) {
        if (!inside) {
            const char* open = utf8_stristr(p, "<script");
            const size_t n = open ? size_t(open - p) : strlen(p);
            memmove(out, p, n);
            out += n;
            if (!open) break;
            p = open;
            inside = true;
        } else {
            const char* close = utf8_stristr(p, "</script>");
            if (!close) break;  // an unclosed block runs to the end of the text
            p = close + strlen("</script>");
            inside = false;
        }
    }
    *out = 0;
    return inside ? 2 : 1;
}

// ---- conversion ------------------------------------------------------------------

int CMSioObjMail::ConvertForSend(const char* text, SendText* out)
{
    if (!out) return EMLERR_ARG;
    out->Reset();
    if (!text) return 0;
    // Half-width katakana go out full-width in every charset.  The caller's
    // text stays as it is: the replacement works on a copy.
    char* work = nullptr;
    if (HasHalfwidthKana(text)) {
        work = strdup(text);
        if (!work) {
            app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, errno);
            return EMLERR_NOMEM;
        }
        utf8_kana_to_fullwidth(work);
    }
    const char* source = work ? work : text;
    const char* charset = m_charset.name.Data();
    if (!*source || !charset || !*charset || strcasecmp(charset, "UTF-8") == 0) {
        out->text = work ? work : const_cast<char*>(text);
        out->owned = work != nullptr;
        return 0;
    }
    char* converted = eml_encode_charset(source, charset, 0, 0, nullptr);
    if (!m_forceConvert) {
        // Round trip: a character the charset cannot carry does not come
        // back.  The whole text must come back, so that a character dropped
        // at the end is refused as well.
        char* back = converted ? eml_decode_charset(converted, charset, 0, nullptr, nullptr, nullptr)
                               : nullptr;
        // The text goes out composed (NFC): a letter and its combining
        // mark come back as one character.
        const bool same = back && icu_text_as_sent(source, charset) == back;
        free(back);
        if (!same) {
            app_trace("[%s:%d] ret=[%d] charset=[%s] conv=[%d]", __FILE__, __LINE__, EMLERR_CONVERT,
                      charset, converted ? 1 : 0);
            free(converted);
            free(work);
            return EMLERR_CONVERT;
        }
    }
    free(work);
    if (!converted) {
        // Even when forced, a text that cannot be converted at all (a charset
        // no converter knows) is an error, not an empty text.
        app_trace("[%s:%d] ret=[%d] charset=[%s]", __FILE__, __LINE__, EMLERR_CONVERT, charset);
        return EMLERR_CONVERT;
    }
    if (strcasecmp(charset, "UTF-7") == 0) {
        char* rebuilt = RebuildUtf7(converted);
        free(converted);
        converted = rebuilt;
        if (!converted) {
            app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, errno);
            return EMLERR_NOMEM;
        }
    }
    out->text = converted;
    out->owned = true;
    return 0;
}

int CMSioObjMail::FoldAndConvert(const char* text, SendText* out, int width)
{
    if (!out) return EMLERR_ARG;
    out->Reset();
    if (width < 1) {
        app_trace("[%s:%d] ret=[%d] width=[%d]", __FILE__, __LINE__, EMLERR_ARG, width);
        return EMLERR_ARG;
    }
    if (!text || !*text) return ConvertForSend(text, out);
    // Half-width kana become full-width before the fold, so that a voiced
    // mark is never folded away from its kana.
    std::string kana;
    if (HasHalfwidthKana(text)) {
        kana = text;
        utf8_kana_to_fullwidth(kana.data());
        kana.resize(strlen(kana.c_str()));
        text = kana.c_str();
    }
    char* folded = nullptr;
    const char* errname = nullptr;
    int r = icu_conv_fold(text, "UTF-8", width, &folded, &errname);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] iret=[%d] err=[%s]", __FILE__, __LINE__, EMLERR_CONVERT, r,
                  errname ? errname : "");
        free(folded);
        return EMLERR_CONVERT;
    }
    if (!folded) return ConvertForSend(text, out);
    r = ConvertForSend(folded, out);
    if (r == 0 && !out->owned && out->text == folded) {
        out->owned = true;  // passed unchanged: the folded buffer is the result
        return 0;
    }
    free(folded);
    return r;
}

int CMSioObjMail::SplitAngleList(char* text, char** array, int* count)
{
    if (!count) return EMLERR_ARG;
    const int room = *count;
    int found = 0;
    if (text && array) {
        char* p = text;
        while (found < room) {
            char* open = strchr(p, '<');
            if (!open) break;
            char* close = strchr(open + 1, '>');
            if (!close) break;
            *close = 0;
            array[found++] = open + 1;
            p = close + 1;
        }
    }
    *count = found;
    return 0;
}
