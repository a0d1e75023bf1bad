// MIME transfer codecs.
#include "smtp/mimecodec.h"
#include "smtp/rfc822.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kSpecials[] = "()<>@,;:\"/[]?.=";
const char kHex[] = "0123456789ABCDEF";

int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

int qp_decode(const char* text, char* out, int q_flag) {
    if (!text) {
        *out = '\0';
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    char* o = out;
    while (*p) {
        const unsigned char c = *p;
        if (c == '=') {
            // A soft line break: "=", blanks or TABs that a relay may have
            // left after it, then LF or CR LF.
            const unsigned char* q = p + 1;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == '\n') {
                p = q + 1;
                continue;
            }
            if (q[0] == '\r' && q[1] == '\n') {
                p = q + 2;
                continue;
            }
            if (p[1] && p[2]) {
                const int hi = hexval(p[1]), lo = hexval(p[2]);
                if (hi >= 0 && lo >= 0) {
                    *o++ = static_cast<char>((hi << 4) | lo);
                    p += 3;
                    continue;
                }
            }
            // Not an escape: the "=" stands as it is, the rest follows.
            *o++ = '=';
            ++p;
            continue;
        }
        *o++ = (q_flag && c == '_') ? ' ' : static_cast<char>(c);
        ++p;
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

int rfc822_is_plain(int c) {
    if (c == ' ') return 0;
    const int low = c & 0x7F;
    if (low < 0x20 || low == 0x7F) return 0;
    if (c == '\0' || std::strchr(kSpecials, c)) return 0;
    return 1;
}

int rfc2047_q_plain(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
}

int qp_encode(size_t length, const char* text, char* out, int width, int header_flag) {
    // An encoded byte needs 3 columns plus the soft break's "=": narrower
    // widths could never place it.
    if (width < 0 || (width > 0 && width < 4)) {
        *out = '\0';
        return -1;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    char* o = out;
    int col = 0;
    size_t i = 0;
    while (i < length) {
        const unsigned char c = in[i];
        if (c == '\r' && i + 1 < length && in[i + 1] == '\n') {
            *o++ = '\r';
            *o++ = '\n';
            col = 0;
            i += 2;
            continue;
        }
        if (c == '\n') {
            *o++ = '\r';
            *o++ = '\n';
            col = 0;
            ++i;
            continue;
        }
        if (header_flag && c == ' ') {
            *o++ = '_';
            ++i;
            continue;
        }
        const bool plain = header_flag ? rfc2047_q_plain(c) != 0 : c < 0x80 && rfc822_is_plain(c) && c != '_';
        if (!plain) {
            if (width == 0 || col + 4 <= width) {
                *o++ = '=';
                *o++ = kHex[c >> 4];
                *o++ = kHex[c & 0x0F];
                col += 3;
                ++i;
                continue;
            }
        } else if (width == 0 || col + 2 <= width) {
            *o++ = static_cast<char>(c);
            col += 1;
            ++i;
            continue;
        }
        // Does not fit on this line: soft break, then the same byte again.
        *o++ = '=';
        *o++ = '\r';
        *o++ = '\n';
        col = 0;
    }
    *o = '\0';
    return 0;
}

int uu_decode(const char* line, char** out) {
    if (!line || !out) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    const unsigned char first = p[0];
    if (first == '\0') return -1;
    int length;
    if (first == '`' || first == ' ') return 0;
    if (first < 0x20) length = first;
    else length = first - 0x20;

    auto* buf = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 4, 1));
    if (!buf) return -3;

    size_t pos = 1;          // next character of the line
    bool ended = false;      // the line's NUL was met: the rest counts as blanks
    int done = 0;
    unsigned char* o = buf;
    while (done < length) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            unsigned char c = ' ';
            if (!ended) {
                if (p[pos] == '\0') ended = true;
                else c = p[pos++];
            }
            if (!((c >= 0x20 && c <= 0x5F) || c == '`')) {
                std::free(buf);
                return -8 - k;
            }
            v[k] = (c - 0x20) & 0x3F;
        }
        o[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
        o[1] = static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2));
        o[2] = static_cast<unsigned char>((v[2] << 6) | v[3]);
        o += 3;
        done += 3;
    }
    *out = reinterpret_cast<char*>(buf);
    return length;
}

char* txt_chr(const char* text, int c) {
    if (!text) return nullptr;
    return const_cast<char*>(std::strchr(text, c));
}

namespace {

char* build_word(const char* charset, char form, size_t body_max, const char* text, size_t len) {
    const char* cs = charset ? charset : "ISO-2022-JP";
    const size_t cslen = std::strlen(cs);
    // "=?" cs "?" form "?" body "?=" NUL
    const size_t size = 2 + cslen + 3 + body_max + 2 + 1;
    char* word = static_cast<char*>(std::malloc(size));
    if (!word) return nullptr;
    char* o = word;
    *o++ = '=';
    *o++ = '?';
    std::memcpy(o, cs, cslen);
    o += cslen;
    *o++ = '?';
    *o++ = form;
    *o++ = '?';
    if (form == 'B') base64_encode(len, text, o);
    else qp_encode(len, text, o, 0, 1);
    o += std::strlen(o);
    *o++ = '?';
    *o++ = '=';
    *o = '\0';
    return word;
}

} // namespace

char* rfc2047_encode_b(const char* text, const char* charset) {
    if (!text) return nullptr;
    const size_t len = std::strlen(text);
    if (len > (SIZE_MAX - 64) / 2) return nullptr;
    return build_word(charset, 'B', (len + 2) / 3 * 4, text, len);
}

char* rfc2047_encode_q(const char* text, const char* charset) {
    if (!text) return nullptr;
    const size_t len = std::strlen(text);
    if (len > (SIZE_MAX - 64) / 4) return nullptr;
    return build_word(charset, 'Q', 3 * len, text, len);
}

char* rfc2047_find_word(const char* text, char* charset_out, size_t size) {
    char* p = txt_search_nocase(text, "=?");
    if (!p) return nullptr;
    if (p[2] == '\0' || p[3] == '\0') return nullptr;
    const char* q = std::strchr(p + 3, '?');
    if (!q) return nullptr;
    const char e = q[1];
    if (!(e == 'B' || e == 'Q' || e == 'b' || e == 'q') || q[2] != '?') return nullptr;
    const size_t cslen = static_cast<size_t>(q - (p + 2));
    if (size < 1 || cslen + 2 > size - 1) return nullptr;
    std::memcpy(charset_out, p + 2, cslen);
    return p;
}
