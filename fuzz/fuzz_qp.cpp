// modules: smtp
// quoted-printable and Q: decoding never grows the text, and decoding what
// the encoder wrote gives the data back (bare LF written as CR LF).
#include "smtp/mimecodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int width = data[0] % 80;   // 1 to 3 are refused
    const int header = data[1] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<char> out(text.size() + 1);
    for (int q = 0; q < 2; ++q) {
        const int n = qp_decode(text.c_str(), out.data(), q);
        if (n < 0 || static_cast<size_t>(n) > std::strlen(text.c_str())) abort();
    }

    std::vector<char> enc(6 * text.size() + 1);
    const int rc = qp_encode(text.size(), text.data(), enc.data(), width, header);
    if (width >= 1 && width <= 3) {
        if (rc != -1 || enc[0] != '\0') abort();
        return 0;
    }
    if (rc != 0) abort();
    const size_t elen = std::strlen(enc.data());
    if (elen > 6 * text.size()) abort();
    std::string want;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) want += '\r';
        want += text[i];
    }
    std::vector<char> dec(elen + 1);
    const int d = qp_decode(enc.data(), dec.data(), header);
    if (static_cast<size_t>(d) != want.size() || std::memcmp(dec.data(), want.data(), want.size()) != 0) abort();
    return 0;
}
