#include "cmsutil/CMSScramble.h"

#include <cstring>
#include <random>

namespace {

unsigned char rotl8(unsigned char v, int k) {
    k &= 7;
    if (k == 0) return v;
    return static_cast<unsigned char>((v << k) | (v >> (8 - k)));
}

unsigned char rotr8(unsigned char v, int k) {
    k &= 7;
    if (k == 0) return v;
    return static_cast<unsigned char>((v >> k) | (v << (8 - k)));
}

// The scrambler's own generator, seeded once from the system's random
// source.  The process-wide rand()/srand() pair is left alone: reseeding it
// with the clock made two scrambles within one second identical and
// disturbed every other user of rand().
std::mt19937& scramble_rng() {
    thread_local std::mt19937 rng = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937(seq);
    }();
    return rng;
}

} // namespace

CMSScramble::CMSScramble() {
    std::memset(m_plain, 0, sizeof m_plain);
    std::memset(m_scrambled, 0, sizeof m_scrambled);
}

void CMSScramble::SetScrambled(const char* text) {
    std::memset(m_scrambled, 0, sizeof m_scrambled);
    if (text) {
        std::size_t n = strnlen(text, kScrambledSize - 1);
        std::memcpy(m_scrambled, text, n);
    }
}

void CMSScramble::SetPlain(const char* text) {
    std::memset(m_plain, 0, sizeof m_plain);
    if (text) {
        std::size_t n = strnlen(text, kPlainSize - 1);
        std::memcpy(m_plain, text, n);
    }
}

char* CMSScramble::Decode() {
    std::memset(m_plain, 0, sizeof m_plain);
    // The last byte of the area is the terminator's place; a caller that
    // filled the whole area gets its first 767 characters read.
    const std::size_t n = strnlen(m_scrambled, kScrambledSize - 1);
    if (n == 0) return nullptr;

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < kPlainSize - 1) {
        const auto a = static_cast<unsigned char>(m_scrambled[i]);
        // An odd trailing character is paired with the terminating zero.
        const auto b = (i + 1 < n) ? static_cast<unsigned char>(m_scrambled[i + 1])
                                   : static_cast<unsigned char>(0);
        const auto v = static_cast<unsigned char>(((b & 0x0F) << 4) | (a & 0x0F));
        const int k = (a >> kCountShift) & kCountMask;
        m_plain[j++] = static_cast<char>(rotr8(v, k));
        i += (a & 0x01) ? 3 : 2;
    }
    m_plain[j] = '\0';
    return m_plain;
}

void CMSScramble::Encode() {
    std::memset(m_scrambled, 0, sizeof m_scrambled);
    const std::size_t n = strnlen(m_plain, kPlainSize - 1);

    std::mt19937& rng = scramble_rng();
    std::uniform_int_distribution<int> count(0, kRotations - 1);
    std::uniform_int_distribution<int> filler(kFillerFirst, kFillerLast);

    // 255 bytes take at most 765 characters: the area always has room.
    std::size_t i = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const int k = count(rng);
        const unsigned char r = rotl8(static_cast<unsigned char>(m_plain[p]), k);
        const auto first = static_cast<unsigned char>(kBase | (k << kCountShift) | (r & 0x0F));
        const auto second = static_cast<unsigned char>(kBase | (r >> 4));
        m_scrambled[i++] = static_cast<char>(first);
        m_scrambled[i++] = static_cast<char>(second);
        if (first & 0x01) m_scrambled[i++] = static_cast<char>(filler(rng));
    }
    m_scrambled[i] = '\0';
}
