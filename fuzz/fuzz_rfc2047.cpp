// modules: smtp
// RFC 2047 words and uudecode: the locator, both builders and the one-line
// uudecoder on arbitrary text.
#include "smtp/mimecodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();

    char cs[16];
    std::memset(cs, 0, sizeof cs);
    char* w = rfc2047_find_word(s, cs, sizeof cs);
    if (w && (w < s || w > s + std::strlen(s) || cs[sizeof cs - 1] != '\0' || std::strncmp(w, "=?", 2) != 0))
        abort();

    for (char* word : {rfc2047_encode_b(s, nullptr), rfc2047_encode_q(s, "UTF-8")}) {
        if (!word) abort();
        if (std::strncmp(word, "=?", 2) != 0) abort();
        std::free(word);
    }

    char* buf = nullptr;
    const int n = uu_decode(s, &buf);
    if (n > 0) {
        if (!buf) abort();
        std::free(buf);
    } else if (buf) {
        abort();
    }
    return 0;
}
