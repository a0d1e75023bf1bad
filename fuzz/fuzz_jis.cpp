// modules: cmsutil
// Fuzz target for the Japanese code converters: every output goes into a
// heap buffer of exactly the documented size, so an overrun is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmsutil/jisconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const char* text = in.c_str();
    const size_t n = strlen(text);

    std::vector<char> jis(4 * n + 4);
    const int jl = utf8_to_jis(text, jis.data());
    if (size_t(jl) + 1 > jis.size()) abort();

    std::vector<char> utf8(3 * n + 1);
    jis_to_utf8(text, utf8.data());

    std::vector<char> sjis(n + 1);
    const int sl = jis_to_sjis(text, sjis.data());
    if (size_t(sl) > n || sjis[sl] != 0) abort();

    const bool shifts = memchr(text, 0x1B, n) || memchr(text, 0x0E, n) || memchr(text, 0x0F, n);
    std::vector<char> path(n + 1);
    if (utf8_path_to_sjis(text, path.data(), path.size()) != 0 && !shifts) abort();

    // UTF-8 -> JIS -> UTF-8 -> JIS is stable when the input itself holds no
    // escape or shift bytes.
    if (!shifts) {
        std::vector<char> back(3 * jis.size() + 1);
        jis_to_utf8(jis.data(), back.data());
        std::vector<char> again(4 * strlen(back.data()) + 4);
        utf8_to_jis(back.data(), again.data());
        if (strcmp(again.data(), jis.data()) != 0) abort();
    }

    (void)jis_has_escape(text);
    (void)chk_nonascii_jis(text);
    (void)chk_nonascii(text);
    if (char* q = chk_escape_character(text)) {
        if (strlen(q) > 2 * n) abort();
        free(q);
    }
    if (size >= 2) {
        unsigned char out[3];
        char u[4];
        ucs2_to_jis0208(data[0], data[1], out);
        ucs2_to_jis0201(data[0], data[1], out);
        jis0208_to_ucs2(data[0], data[1], out);
        jis0201_to_ucs2(data[0], out);
        ucs2_to_utf8(data[0], data[1], u);
    }
    return 0;
}
