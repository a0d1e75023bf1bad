// Base64 (RFC 4648 alphabet, "=" padding) for MIME bodies, SMTP AUTH and
// HTTP Basic credentials.
#include "cmsutil/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kB64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of each alphabet byte; every other byte maps to 0x40 or above.
constexpr uint8_t kB64Fill = 0x40;   // "="
constexpr uint8_t kB64Skip = 0x80;   // CR, LF: skipped anywhere
constexpr uint8_t kB64Other = 0xC0;  // any other byte

constexpr std::array<uint8_t, 256> make_b64_table() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = kB64Other;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kB64Alphabet[i])] = static_cast<uint8_t>(i);
    t['='] = kB64Fill;
    t['\r'] = kB64Skip;
    t['\n'] = kB64Skip;
    return t;
}
constexpr std::array<uint8_t, 256> kB64Value = make_b64_table();

// Process-wide leftover of an unfinished group.
struct B64State {
    char left[3];
    int nleft;
};
B64State g_b64{{0, 0, 0}, 0};

}  // namespace

void base64_encode(size_t length, const void* data, char* out) {
    const auto* in = static_cast<const unsigned char*>(data);
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = kB64Alphabet[(v >> 18) & 0x3F];
        o[1] = kB64Alphabet[(v >> 12) & 0x3F];
        o[2] = kB64Alphabet[(v >> 6) & 0x3F];
        o[3] = kB64Alphabet[v & 0x3F];
        o += 4;
    }
    const size_t rest = length - i;
    if (rest == 1) {
        o[0] = kB64Alphabet[in[i] >> 2];
        o[1] = kB64Alphabet[(in[i] & 0x03) << 4];
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (rest == 2) {
        o[0] = kB64Alphabet[in[i] >> 2];
        o[1] = kB64Alphabet[((in[i] & 0x03) << 4) | (in[i + 1] >> 4)];
        o[2] = kB64Alphabet[(in[i + 1] & 0x0F) << 2];
        o[3] = '=';
        o += 4;
    }
    *o = '\0';
}

void base64_decode_reset() {
    g_b64.nleft = 0;
    std::memset(g_b64.left, 0, sizeof g_b64.left);
}

int base64_decode(size_t count, const char* text, char* out) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    unsigned char* const start = o;
    if (!text) {
        *o = 0;
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Leading blanks and TABs.
    while (count > 0 && (*p == ' ' || *p == '\t')) {
        ++p;
        --count;
    }
    size_t left = count;  // characters still to take; any count works

    unsigned char g[4];
    for (;;) {
        int n = 0;
        // Characters left over from the previous call come first.
        for (; n < g_b64.nleft; ++n) g[n] = static_cast<unsigned char>(g_b64.left[n]);
        g_b64.nleft = 0;

        // Fast path: a whole group of alphabet characters in the text.  Each
        // byte is looked at only after the one before it proved no NUL: the
        // count may reach past the end of the text.
        if (n == 0) {
            while (left >= 4) {
                const uint8_t a = kB64Value[p[0]];
                if (a & 0xC0) break;
                const uint8_t b = kB64Value[p[1]];
                if (b & 0xC0) break;
                const uint8_t c = kB64Value[p[2]];
                if (c & 0xC0) break;
                const uint8_t d = kB64Value[p[3]];
                if (d & 0xC0) break;
                o[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
                o[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
                o[2] = static_cast<unsigned char>((c << 6) | d);
                o += 3;
                p += 4;
                left -= 4;
            }
        }

        // General path: gather one group, skipping CR and LF.
        bool text_end = false;
        while (n < 4) {
            if (left == 0 || *p == '\0') {
                text_end = true;
                break;
            }
            const unsigned char c = *p++;
            --left;
            if (kB64Value[c] == kB64Skip) continue;
            g[n++] = c;
        }
        if (text_end) {
            if (n > 0 && n < 4) {
                // Keep the unfinished group for the next call.
                std::memcpy(g_b64.left, g, static_cast<size_t>(n));
                g_b64.nleft = n;
            }
            break;
        }
        const uint8_t v0 = kB64Value[g[0]], v1 = kB64Value[g[1]], v2 = kB64Value[g[2]], v3 = kB64Value[g[3]];
        *o++ = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        if (g[2] == '=') break;
        *o++ = static_cast<unsigned char>((v1 << 4) | (v2 >> 2));
        if (g[3] == '=') break;
        *o++ = static_cast<unsigned char>((v2 << 6) | v3);
    }
    *o = 0;
    return static_cast<int>(o - start);
}
