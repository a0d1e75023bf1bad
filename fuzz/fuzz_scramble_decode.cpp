// modules: cmsutil
// Decodes arbitrary scrambled texts (they can come from a browser cookie)
// and checks the plain text stays within its area; re-encodes the result and
// checks the round trip.
#include "cmsutil/CMSScramble.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMSScramble s;
    std::memcpy(s.m_scrambled, data, size < sizeof s.m_scrambled ? size : sizeof s.m_scrambled);
    if (!s.Decode()) return 0;
    const size_t n = strnlen(s.m_plain, sizeof s.m_plain);
    if (n > 255) std::abort();

    char plain[CMSScramble::kPlainSize];
    std::memcpy(plain, s.m_plain, sizeof plain);
    CMSScramble t;
    std::memcpy(t.m_plain, plain, sizeof plain);
    t.Encode();
    t.Decode();
    if (std::strcmp(t.m_plain, plain) != 0) std::abort();
    return 0;
}
