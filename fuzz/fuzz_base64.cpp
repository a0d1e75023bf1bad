// modules: smtp
// base64: decoding in two pieces continues across calls, and encoding then
// decoding gives the data back.
#include "smtp/mimecodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0] % (size);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Arbitrary text, fed in two pieces.
    std::vector<char> out(text.size() * 3 / 4 + 8);
    base64_decode_reset();
    const size_t first = cut < text.size() ? cut : text.size();
    int n = base64_decode(first, text.c_str(), out.data());
    if (n < 0 || static_cast<size_t>(n) >= out.size()) abort();
    int m = base64_decode(text.size() - first, text.c_str() + first, out.data());
    if (m < 0 || static_cast<size_t>(m) >= out.size() || out[static_cast<size_t>(m)] != '\0') abort();
    base64_decode_reset();

    // A count that reaches past the text: nothing after its NUL is read (the
    // copy is a heap block of the text's exact size).
    std::vector<char> exact(text.c_str(), text.c_str() + text.size() + 1);
    const int x = base64_decode(text.size() + 64, exact.data(), out.data());
    if (x < 0 || static_cast<size_t>(x) >= out.size()) abort();
    base64_decode_reset();

    // Round trip of the raw bytes.
    std::vector<char> enc(4 * ((text.size() + 2) / 3) + 1);
    base64_encode(text.size(), text.data(), enc.data());
    if (std::strlen(enc.data()) != enc.size() - 1) abort();
    std::vector<char> dec(enc.size() * 3 / 4 + 4);
    const int k = base64_decode(enc.size() - 1, enc.data(), dec.data());
    base64_decode_reset();
    if (static_cast<size_t>(k) != text.size() || std::memcmp(dec.data(), text.data(), text.size()) != 0) abort();
    return 0;
}
