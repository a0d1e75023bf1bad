// Byte helpers for the character-set tests: one code point as UTF-8 and
// bytes as upper-case hex, so expected byte strings read like a code chart.
#pragma once
#include <string>

namespace kvtest {

// The UTF-8 bytes of code point cp (no check for surrogates or range).
inline std::string u8(unsigned cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// "93FA" for the bytes 0x93 0xFA ("93fa" with lower, the trace's form).
inline std::string hex(const std::string& s, bool lower = false) {
    const char* d = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

} // namespace kvtest
