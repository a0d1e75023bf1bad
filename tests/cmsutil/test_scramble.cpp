#include "cmsutil/CMSScramble.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

std::string encode(const std::string& plain) {
    CMSScramble s;
    s.SetPlain(plain.c_str());
    s.Encode();
    return s.m_scrambled;
}

std::string decode(const std::string& scrambled) {
    CMSScramble s;
    s.SetScrambled(scrambled.c_str());
    const char* r = s.Decode();
    EXPECT_TRUE(r == nullptr || r == s.m_plain);
    return s.m_plain;
}

// Checks the group structure of a scrambled text and returns the number of
// plain bytes it carries.
size_t check_groups(const std::string& s) {
    size_t i = 0, groups = 0;
    while (i < s.size()) {
        const auto a = static_cast<unsigned char>(s[i]);
        EXPECT_GE(a, 0x40) << i;
        EXPECT_LE(a, 0x6F) << i;
        EXPECT_LE((a >> 4) & 3, 2) << i;
        EXPECT_LT(i + 1, s.size());
        const auto b = static_cast<unsigned char>(s[i + 1]);
        EXPECT_GE(b, 0x40) << i;
        EXPECT_LE(b, 0x4F) << i;
        if (a & 1) {
            EXPECT_LT(i + 2, s.size());
            const auto f = static_cast<unsigned char>(s[i + 2]);
            EXPECT_GE(f, 'A');
            EXPECT_LE(f, 'Z');
            i += 3;
        } else {
            i += 2;
        }
        ++groups;
    }
    return groups;
}

} // namespace

TEST(CMSScramble, ConstructorClearsBothAreas) {
    CMSScramble s;
    for (char c : s.m_plain) EXPECT_EQ(c, 0);
    for (char c : s.m_scrambled) EXPECT_EQ(c, 0);
}

TEST(CMSScramble, EmptyTextDecodesToNull) {
    CMSScramble s;
    std::memset(s.m_plain, 'x', sizeof s.m_plain);
    EXPECT_EQ(s.Decode(), nullptr);
    EXPECT_EQ(s.m_plain[0], '\0');
}

// The stored format: these texts were built by hand from the documented
// constants.  If this test fails, stored passwords no longer decode.
TEST(CMSScramble, StoredFormatIsStable) {
    // 'A' (0x41) with rotation 0, 1 and 2; groups with an odd first
    // character carry a filler.
    EXPECT_EQ(decode("ADZRHe@Q"), "AAA");
    EXPECT_EQ(decode("ADARHe@Z"), "AAA");  // filler content is ignored
    // '0' = 0x30: rotation 1 -> 0x60 -> "P" 'F'; rotation 2 -> 0xC0 -> "`" 'L'
    EXPECT_EQ(decode("PF`L"), "00");
    // An odd trailing character is paired with the terminating zero.
    EXPECT_EQ(decode("A"), std::string("\x01"));
}

TEST(CMSScramble, EveryByteValueRoundTrips) {
    for (int v = 1; v <= 255; ++v) {
        const std::string plain(1, static_cast<char>(v));
        for (int n = 0; n < 40; ++n) {  // several random rotations per value
            const std::string s = encode(plain);
            EXPECT_EQ(check_groups(s), 1u) << v;
            ASSERT_EQ(decode(s), plain) << "byte " << v << " as " << s;
        }
    }
}

TEST(CMSScramble, LongestPlainTextFitsAndRoundTrips) {
    std::string plain;
    for (int v = 1; v <= 255; ++v) plain += static_cast<char>(v);
    ASSERT_EQ(plain.size(), 255u);
    for (int n = 0; n < 50; ++n) {
        CMSScramble s;
        std::memcpy(s.m_plain, plain.data(), plain.size());
        s.Encode();
        const size_t len = strnlen(s.m_scrambled, sizeof s.m_scrambled);
        ASSERT_LT(len, sizeof s.m_scrambled);
        EXPECT_LE(len, 765u);
        EXPECT_EQ(check_groups(s.m_scrambled), 255u);
        EXPECT_EQ(decode(s.m_scrambled), plain);
    }
    // Worst case: every group carries a filler.  0x01 with rotation 0 gives
    // an odd first character; force the form by hand and check the bound.
    std::string worst;
    for (int i = 0; i < 255; ++i) worst += "ADZ";
    EXPECT_EQ(worst.size(), 765u);
    EXPECT_EQ(decode(worst), std::string(255, 'A'));
}

TEST(CMSScramble, UnterminatedPlainAreaEncodesItsFirst255Bytes) {
    CMSScramble s;
    std::memset(s.m_plain, 'p', sizeof s.m_plain);  // no terminator at all
    s.Encode();
    EXPECT_EQ(decode(s.m_scrambled), std::string(255, 'p'));
}

// The scrambled area can hold a browser cookie: no input may make Decode
// write past the 255 bytes of the plain area.
TEST(CMSScramble, DecodeNeverWritesPast255Bytes) {
    struct Case { const char* name; char fill; };
    for (const Case& c : {Case{"two-char groups", '@'}, Case{"three-char groups", 'A'},
                          Case{"high bytes", '\xfe'}}) {
        CMSScramble s;
        std::memset(s.m_scrambled, c.fill, sizeof s.m_scrambled);  // not even terminated
        const char* r = s.Decode();
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_LE(strnlen(s.m_plain, sizeof s.m_plain), 255u) << c.name;
        EXPECT_EQ(s.m_plain[255], '\0') << c.name;
    }
    // 767 characters of two-character groups would give 383 bytes: cut to 255.
    CMSScramble s;
    std::memset(s.m_scrambled, '@', 767);
    s.Decode();
    EXPECT_EQ(strnlen(s.m_plain, sizeof s.m_plain), 0u);  // '@','@' decodes to 0x00
    std::memset(s.m_scrambled, 'B', 767);                  // 'B','B' -> 0x22
    s.Decode();
    EXPECT_EQ(std::string(s.m_plain), std::string(255, '\x22'));

    // Random garbage of every length.
    std::mt19937 rng(12345);
    for (int n = 0; n < 3000; ++n) {
        CMSScramble g;
        const size_t len = rng() % sizeof g.m_scrambled;
        for (size_t i = 0; i < len; ++i) g.m_scrambled[i] = static_cast<char>(1 + rng() % 255);
        g.Decode();
        EXPECT_LE(strnlen(g.m_plain, sizeof g.m_plain), 255u);
    }
}

TEST(CMSScramble, SetScrambledCutsTo767) {
    std::string big(2000, 'B');
    CMSScramble s;
    s.SetScrambled(big.c_str());
    EXPECT_EQ(strnlen(s.m_scrambled, sizeof s.m_scrambled), 767u);
    s.SetPlain(big.c_str());
    EXPECT_EQ(strnlen(s.m_plain, sizeof s.m_plain), 255u);
}

TEST(CMSScramble, TwoEncodesOfOneTextDiffer) {
    const std::string plain = "20240131070123456789";
    const std::string a = encode(plain);
    const std::string b = encode(plain);
    EXPECT_NE(a, b);
    EXPECT_EQ(decode(a), plain);
    EXPECT_EQ(decode(b), plain);

    // Over many encodes every rotation count is used.
    std::set<int> counts;
    for (int n = 0; n < 200; ++n) {
        const std::string s = encode("x");
        counts.insert((static_cast<unsigned char>(s[0]) >> 4) & 3);
    }
    EXPECT_EQ(counts, (std::set<int>{0, 1, 2}));
}

TEST(CMSScramble, EncodeLeavesTheProcessRandomGeneratorAlone) {
    std::srand(4711);
    const int first = std::rand();
    const int second = std::rand();

    std::srand(4711);
    const std::string a = encode("password");
    EXPECT_EQ(std::rand(), first);
    const std::string b = encode("password");
    EXPECT_EQ(std::rand(), second);

    // Reseeding rand() identically does not make encodes repeat.
    std::srand(1);
    const std::string c = encode("a long enough secret text");
    std::srand(1);
    const std::string d = encode("a long enough secret text");
    EXPECT_NE(c, d);
}
