// modules: cmsutil
// Fuzz target for url_decode: the text is decoded in a heap buffer of exactly
// its size, compared with a plain reference decoder, and the encoder's output
// must decode back to the original text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmsutil/strutil.h"

namespace {

std::string reference_decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(url_hex_value(static_cast<unsigned char>(s[i + 1]),
                                                   static_cast<unsigned char>(s[i + 2])));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string text(in.c_str()); // up to the first zero byte

    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    const int n = url_decode(buf.data());
    if (n < 0 || static_cast<size_t>(n) > text.size()) abort();
    // A decoded %00 ends the C string early; compare the bytes written.
    if (std::string(buf.data(), n) != reference_decode(text)) abort();

    char* enc = url_encode(text.c_str());
    if (!enc) return 0;
    std::vector<char> round(enc, enc + strlen(enc) + 1);
    free(enc);
    url_decode(round.data());
    if (text != round.data()) abort();
    return 0;
}
