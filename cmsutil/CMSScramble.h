// Reversible scrambling of stored passwords.
//
// Passwords kept in the database tables and files (mail, SMTP, session and
// proxy passwords) are stored in a scrambled text form.  CMSScramble is a
// plain buffer object, usually a local: the caller copies its input into the
// area the operation reads and takes the result from the other area.
//
// Scrambled form of one plain byte p: two characters, sometimes a third.
//   r      = p rotated left (within 8 bits) by k, k chosen at random
//            from 0 .. kRotations-1 for every byte
//   first  = kBase | (k << kCountShift) | (r & 0x0F)
//   second = kBase | (r >> 4)
//   when first has its lowest bit set, one filler character from
//   kFillerFirst .. kFillerLast follows; it carries nothing.
//
// The constants below are part of the stored format: every scrambled value
// in the user and settings tables, session files and cookies depends on
// them.  Never change them.
#pragma once

#include <cstddef>

class CMSScramble {
public:
    // Stored-format constants (see above).  Fixed for good.
    static constexpr unsigned char kBase = 0x40;        // '@'
    static constexpr int kCountShift = 4;               // count in bits 4-5
    static constexpr unsigned char kCountMask = 0x03;   // two bits
    static constexpr int kRotations = 3;                // counts 0, 1, 2
    static constexpr unsigned char kFillerFirst = 'A';  // filler range
    static constexpr unsigned char kFillerLast = 'Z';
    // Alphabet produced by Encode: '@'..'o' (0x40..0x6F) for the first
    // character, '@'..'O' for the second, 'A'..'Z' for a filler.  None of
    // them is a blank, a quote, ';' or '=' .

    static constexpr std::size_t kPlainSize = 256;      // 255 bytes + NUL
    static constexpr std::size_t kScrambledSize = 768;  // 767 chars + NUL

    CMSScramble();
    ~CMSScramble() = default;

    // Reads the scrambled area, writes the plain area.  Returns the plain
    // area, or nullptr when the scrambled text is empty (the plain area is
    // then empty).  Any input is accepted; the plain text never exceeds 255
    // bytes, further groups are ignored.
    char* Decode();

    // Reads the plain area (at most 255 bytes), writes the scrambled area.
    // Uses a private random generator, so two encodes of one text differ.
    void Encode();

    // Convenience copies into the areas, cut to their capacity.
    void SetScrambled(const char* text);
    void SetPlain(const char* text);

    char m_plain[kPlainSize];
    char m_scrambled[kScrambledSize];
};
