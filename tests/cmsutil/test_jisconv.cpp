// Japanese code conversion: table mappings against glibc iconv "CP932",
// ISO-2022-JP output against Python's strict iso2022_jp codec, and the
// conversion rules of the JIS, Shift-JIS and quoting helpers.
#include "cmsutil/jisconv.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/support/textbytes.h"

namespace {

using kvtest::hex;
using kvtest::u8;

std::string to_jis(const std::string& utf8) {
    std::vector<char> out(4 * utf8.size() + 4);
    const int n = utf8_to_jis(utf8.c_str(), out.data());
    EXPECT_EQ(size_t(n), strlen(out.data()));
    return out.data();
}

std::string jis_utf8(const std::string& jis) {
    std::vector<char> out(3 * jis.size() + 1);
    jis_to_utf8(jis.c_str(), out.data());
    return out.data();
}

std::string jis_sjis(const std::string& jis) {
    std::vector<char> out(jis.size() + 1);
    jis_to_sjis(jis.c_str(), out.data());
    return std::string(out.data());
}

std::string utf8_sjis(const std::string& utf8) { return jis_sjis(to_jis(utf8)); }

// One conversion through glibc iconv; "" when iconv refuses it.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    std::string operator()(std::string in) {
        char buf[64];
        char* ip = in.data();
        size_t il = in.size();
        char* op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cd_, &ip, &il, &op, &ol);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (r == size_t(-1) || il != 0) return "";
        return std::string(buf, op - buf);
    }

private:
    iconv_t cd_;
};

const std::string ESC = "\x1b";
const std::string KANJI = ESC + "$B";
const std::string ASCII = ESC + "(B";
const std::string KANA = ESC + "(I";

}  // namespace

// ---------------------------------------------------------------------------
// Tables

// The characters that take the code of another code point of the same glyph
// (iconv's CP932 has no code for them).
const std::map<unsigned, unsigned> kSameGlyph = {
    {0x301C, 0xFF5E}, {0x2212, 0xFF0D}, {0x2014, 0x2015},
    {0x2016, 0x2225}, {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1},
};

// Every BMP code point, UTF-8 -> JIS -> Shift-JIS, equals iconv "CP932", with
// the choices named here.
TEST(JisTable, EveryBmpCodePointMatchesIconvCp932) {
    Iconv cp932("CP932", "UTF-8");
    ASSERT_TRUE(cp932.ok());
    std::map<unsigned, std::string> exceptions = {
        // SO is the JIS shift into katakana, so Shift-JIS output loses it.
        {0x000E, ""},
    };
    for (const auto& [cp, same] : kSameGlyph) exceptions[cp] = cp932(u8(same));
    EXPECT_EQ(hex(exceptions[0x301C]), "8160");
    int checked = 0;
    for (unsigned cp = 1; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string ours = utf8_sjis(u8(cp));
        if (cp >= 0xE000 && cp <= 0xE757) {  // user-defined area: no code
            EXPECT_EQ(ours, "") << std::hex << cp;
            continue;
        }
        auto ex = exceptions.find(cp);
        const std::string want = ex != exceptions.end() ? ex->second : cp932(u8(cp));
        ASSERT_EQ(hex(ours), hex(want)) << "U+" << std::hex << cp;
        ++checked;
    }
    EXPECT_GT(checked, 60000);
}

// Every JIS code of the table decodes, through jis_to_utf8, to what iconv
// "CP932" gives the Shift-JIS code jis_to_sjis makes of it.
TEST(JisTable, EveryJisCodeDecodesAsCp932) {
    Iconv cp932("UTF-8", "CP932");
    ASSERT_TRUE(cp932.ok());
    // Codes without a table entry although Shift-JIS has their character:
    // arithmetic codes that land on NEC-selected codes (EEEF, EEF0, EEF9; the
    // characters come from 0x7C71, 0x7C72 and 0x224C), and the IBM codes whose
    // characters the table gives row 0x2D or JIS X 0208 codes (FA4A-FA54,
    // FA58-FA5B).
    std::set<unsigned> no_entry = {0x7C6F, 0x7C70, 0x7C7B};
    for (unsigned c = 0x932B; c <= 0x9335; ++c) no_entry.insert(c);
    for (unsigned c = 0x9339; c <= 0x933C; ++c) no_entry.insert(c);
    int found = 0;
    for (unsigned j1 = 0x21; j1 <= 0x97; ++j1) {
        for (unsigned j2 = 0x21; j2 <= 0x7E; ++j2) {
            const std::string code{char(j1), char(j2)};
            const std::string ours = jis_utf8(KANJI + code + ASCII);
            std::string want = cp932(jis_sjis(KANJI + code));
            const unsigned c = j1 << 8 | j2;
            // Shift-JIS F040-F9FC is the user-defined area (U+E000-U+E757).
            if (j1 >= 0x7F && j1 <= 0x92) want = "";
            if (no_entry.count(c)) want = "";
            ASSERT_EQ(hex(ours), hex(want)) << "JIS " << std::hex << c;
            if (!ours.empty()) ++found;
        }
    }
    EXPECT_GT(found, 7000);
}

// The index gives exactly the first-match result of a scan of the table.
TEST(JisTable, LookupsGiveFirstMatchOfTable) {
    // One scan of the table, front to back, keeping the first entry per code.
    std::map<unsigned, unsigned> first_ucs;  // jis -> first ucs
    std::map<unsigned, unsigned> first_jis;  // ucs -> first jis
    for (const unsigned char* e = jis_table_dbcs[0]; e[0] || e[1] || e[2] || e[3]; e += 4) {
        first_ucs.emplace(e[0] << 8 | e[1], e[2] << 8 | e[3]);
        first_jis.emplace(e[2] << 8 | e[3], e[0] << 8 | e[1]);
    }
    // The same glyph's code where the table has none (one way only).
    for (const auto& [ucs, same] : kSameGlyph) {
        ASSERT_EQ(first_jis.count(ucs), 0u) << std::hex << ucs;
        first_jis[ucs] = first_jis.at(same);
    }
    for (unsigned ucs = 0; ucs <= 0xFFFF; ++ucs) {
        unsigned char out[3];
        const int r = ucs2_to_jis0208(ucs >> 8, ucs & 0xFF, out);
        auto it = first_jis.find(ucs);
        const unsigned want = it == first_jis.end() ? 0 : it->second;
        ASSERT_EQ(r, want ? 1 : -1) << std::hex << ucs;
        ASSERT_EQ(unsigned(out[0] << 8 | out[1]), want) << std::hex << ucs;
        ASSERT_EQ(out[2], 0);
    }
    for (unsigned jis = 0; jis <= 0xFFFF; ++jis) {
        unsigned char out[3];
        const int r = jis0208_to_ucs2(jis >> 8, jis & 0xFF, out);
        auto it = first_ucs.find(jis);
        const unsigned want = it == first_ucs.end() ? 0 : it->second;
        ASSERT_EQ(r, want ? 1 : -1) << std::hex << jis;
        ASSERT_EQ(unsigned(out[0] << 8 | out[1]), want) << std::hex << jis;
    }
}

TEST(JisTable, CodesOfCharactersWithSeveralCodes) {
    struct Case {
        unsigned ucs, jis;
    } cases[] = {
        {0x3042, 0x2422},  // hiragana a
        {0x2160, 0x2D35},  // roman numeral one: NEC row 0x2D before IBM
        {0x2170, 0x7C71},  // small roman numeral one
        {0x7E8A, 0x7921},  // NEC-selected row before IBM
        {0x2235, 0x2268},  // because: JIS X 0208 first
        {0x2252, 0x2262},
        {0x9321, 0x965A},  // 0x7C3E comes last
        {0x00AC, 0x224C},
        {0xFFE2, 0x224C},
        {0xFF5E, 0x2141},
        {0x2225, 0x2142},
        {0xFFE4, 0x7C7C},
        {0xFF02, 0x7C7E},
        {0x3231, 0x2D6A},
    };
    for (const Case& c : cases) {
        unsigned char out[3];
        EXPECT_EQ(ucs2_to_jis0208(c.ucs >> 8, c.ucs & 0xFF, out), 1) << std::hex << c.ucs;
        EXPECT_EQ(unsigned(out[0] << 8 | out[1]), c.jis) << std::hex << c.ucs;
    }
    // Shift-JIS results named by the mapping itself.
    EXPECT_EQ(hex(utf8_sjis(u8(0x9321))), "FBD8");
    EXPECT_EQ(hex(utf8_sjis(u8(0x2170))), "FA40");
    EXPECT_EQ(hex(utf8_sjis(u8(0x2252))), "81E0");
    unsigned char u[3];
    EXPECT_EQ(jis0208_to_ucs2(0x22, 0x4C, u), 1);
    EXPECT_EQ(unsigned(u[0] << 8 | u[1]), 0xFFE2u);
    for (auto [jis, ucs] : std::map<unsigned, unsigned>{
             {0x2140, 0xFF3C}, {0x2141, 0xFF5E}, {0x2142, 0x2225}, {0x215D, 0xFF0D},
             {0x2171, 0xFFE0}, {0x2172, 0xFFE1}, {0x2131, 0xFFE3}}) {
        EXPECT_EQ(jis0208_to_ucs2(jis >> 8, jis & 0xFF, u), 1);
        EXPECT_EQ(unsigned(u[0] << 8 | u[1]), ucs) << std::hex << jis;
    }
    EXPECT_EQ(jis0208_to_ucs2(0x29, 0x21, u), -1);
    EXPECT_EQ(u[0] | u[1] | u[2], 0);
}

TEST(JisTable, SingleByteTable) {
    unsigned char b[2], u[3];
    EXPECT_EQ(ucs2_to_jis0201(0xFF, 0x61, b), 2);
    EXPECT_EQ(b[0], 0x21);
    EXPECT_EQ(ucs2_to_jis0201(0xFF, 0x9F, b), 2);
    EXPECT_EQ(b[0], 0x5F);
    EXPECT_EQ(ucs2_to_jis0201(0x00, 0xA5, b), 1);
    EXPECT_EQ(b[0], 0x5C);
    EXPECT_EQ(ucs2_to_jis0201(0x20, 0x3E, b), 1);
    EXPECT_EQ(b[0], 0x7E);
    EXPECT_EQ(ucs2_to_jis0201(0x00, 0x41, b), 1);
    EXPECT_EQ(b[0], 0x41);
    EXPECT_EQ(ucs2_to_jis0201(0x00, 0x5C, b), -1);  // 0x5C is the yen sign
    EXPECT_EQ(ucs2_to_jis0201(0x30, 0x42, b), -1);
    // Reverse lookup only among entries at or above U+0100.
    EXPECT_EQ(jis0201_to_ucs2(0x21, u), 1);
    EXPECT_EQ(unsigned(u[0] << 8 | u[1]), 0xFF61u);
    EXPECT_EQ(jis0201_to_ucs2(0x7E, u), 1);
    EXPECT_EQ(unsigned(u[0] << 8 | u[1]), 0x203Eu);
    EXPECT_EQ(jis0201_to_ucs2(0x5C, u), 1);  // the katakana entry, not the yen sign
    EXPECT_EQ(unsigned(u[0] << 8 | u[1]), 0xFF9Cu);
    EXPECT_EQ(jis0201_to_ucs2(0x41, u), 1);
    EXPECT_EQ(unsigned(u[0] << 8 | u[1]), 0xFF81u);
    EXPECT_EQ(jis0201_to_ucs2(0x20, u), -1);
    EXPECT_EQ(jis0201_to_ucs2(0x60, u), -1);
}

TEST(JisTable, Ucs2ToUtf8) {
    char out[4];
    EXPECT_EQ(ucs2_to_utf8(0x00, 0x41, out), 1);
    EXPECT_STREQ(out, "A");
    EXPECT_EQ(ucs2_to_utf8(0x00, 0xA5, out), 2);
    EXPECT_EQ(std::string(out), u8(0xA5));
    EXPECT_EQ(ucs2_to_utf8(0x30, 0x42, out), 3);
    EXPECT_EQ(std::string(out), u8(0x3042));
}

// ---------------------------------------------------------------------------
// UTF-8 -> JIS

TEST(Utf8ToJis, ModesAndEscapes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a" + u8(0x3042) + "b", "a" + KANJI + "\x24\x22" + ASCII + "b"},
        {u8(0xFF71) + u8(0xFF72) + u8(0x3042), KANA + "12" + KANJI + "\x24\x22" + ASCII},
        {u8(0x00A5), "\x5c"},
        {u8(0x3042) + u8(0x00A5), KANJI + "\x24\x22" + ASCII + "\x5c"},
        {u8(0xFF71) + u8(0x203E), KANA + "1" + ASCII + "~"},
        {u8(0x2160), KANJI + "\x2d\x35" + ASCII},
        {u8(0x9321), KANJI + "\x96\x5a" + ASCII},
        // beyond the BMP and the user-defined area are dropped, text stays
        {"x" + u8(0x1F600) + u8(0xE000) + "y", "xy"},
        {u8(0x3042) + u8(0x1F600) + u8(0x3044), KANJI + "\x24\x22\x24\x24" + ASCII},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(to_jis(c.in)), hex(c.want)) << hex(c.in);
}

TEST(Utf8ToJis, MalformedUtf8DropsOnlyTheBadBytes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a\x80" "b", "ab"},                         // lone continuation byte
        {"a\xe3\x81" "b", "ab"},                     // cut sequence
        {"a\xe3", "a"},                              // cut by the terminator
        {"a\xc0\xaf" "b", "ab"},                     // overlong '/'
        {"a\xc1\xa2" "b", "ab"},                     // overlong '"'
        {"a\xed\xa0\x80" "b", "ab"},                 // surrogate
        {"a\xfe\xff" "b", "ab"},
        {"\xf8\x88\x80\x80\x80" "c", "c"},           // five-byte form
        {"\xe3" + u8(0x3042), KANJI + "\x24\x22" + ASCII},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(to_jis(c.in)), hex(c.want)) << hex(c.in);
}

// The output stays within 4 * length + 4 bytes for any input.
TEST(Utf8ToJis, OutputBoundOnRandomInput) {
    std::mt19937 rng(1234);
    const std::vector<std::string> pieces = {"a", "\"", u8(0x3042), u8(0xFF71), u8(0x00A5), u8(0x203E),
                                             u8(0x1F600), "\x80", "\xe3", u8(0x2160), u8(0xE000)};
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        const int n = rng() % 40;
        for (int i = 0; i < n; ++i) in += pieces[rng() % pieces.size()];
        std::vector<char> out(4 * in.size() + 4 + 16, '\x7f');
        const int len = utf8_to_jis(in.c_str(), out.data());
        ASSERT_LE(size_t(len) + 1, 4 * in.size() + 4);
        for (size_t i = 4 * in.size() + 4; i < out.size(); ++i) ASSERT_EQ(out[i], '\x7f');
        // And back: the JIS text decodes to the input minus dropped characters.
        std::string back = jis_utf8(out.data());
        EXPECT_LE(back.size(), in.size());
    }
}

// ISO-2022-JP output decodes strictly with Python's iso2022_jp codec.
TEST(Utf8ToJis, OutputDecodesStrictlyWithPythonIso2022Jp) {
    // Every character of the JIS X 0208 block, in runs broken by ASCII so that
    // the mode switches often.
    std::string text;
    std::string expect;  // as Python decodes it
    const std::map<unsigned, unsigned> python_variant = {
        {0xFF5E, 0x301C}, {0x2225, 0x2016}, {0xFF0D, 0x2212},
        {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC}};
    int n = 0;
    for (unsigned j1 = 0x21; j1 <= 0x74; ++j1) {
        if (j1 >= 0x29 && j1 <= 0x2F) continue;
        for (unsigned j2 = 0x21; j2 <= 0x7E; ++j2) {
            unsigned char u[3];
            if (jis0208_to_ucs2(j1, j2, u) != 1) continue;
            const unsigned ucs = u[0] << 8 | u[1];
            text += u8(ucs);
            auto v = python_variant.find(ucs);
            expect += u8(v == python_variant.end() ? ucs : v->second);
            if (++n % 7 == 0) {
                text += " x\r\n\"";
                expect += " x\r\n\"";
            }
        }
    }
    ASSERT_GT(n, 6800);
    kvtest::TempDir dir;
    const std::string in = dir.file("jis.txt"), out = dir.file("utf8.txt");
    kvtest::write_file(in, to_jis(text));
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys; d=open(sys.argv[1],'rb').read().decode('iso2022_jp','strict'); "
        "open(sys.argv[2],'wb').write(d.encode('utf-8'))\" '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(kvtest::read_file(out) == expect);
}

// ---------------------------------------------------------------------------
// JIS -> Shift-JIS

TEST(JisToSjis, Conversions) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {KANJI + "\x79\x21" + ASCII, "\xfa\x5c"},
        {KANJI + "\x7c\x71", "\xfa\x40"},
        {KANJI + "\x7c\x7b", "\xee\xf9"},
        {KANJI + "\x30\x21", "\x88\x9f"},
        {KANJI + "\x2d\x35", "\x87\x54"},
        {KANJI + "\x79\x43\x79\x44\x7a\x62\x7a\x63\x7c\x6e\x7c\x7e", "\xfa\x7e\xfa\x80\xfa\xfc\xfb\x40\xfc\x4b\xfa\x57"},
        {KANJI + "\x93\x21\x97\x2c", "\xfa\x40\xfc\x4b"},
        {KANA + "\x21\x5f", "\xa1\xdf"},
        {"\x0e\x21\x0f" "A", "\xa1" "A"},
        {KANA + "\x21\x0e\x0f", "\xa1\x8e\x8f"},        // SO, SI are data after ESC ( I
        {KANA + "\x0e\x21\x0f" "A", "\xa1" "A"},        // ESC ( I SO ... SI
        {ESC + "$@\x30\x21" + ESC + "(J" + "a", "\x88\x9f" "a"},
        {ESC + "&@\x30\x21", "\x88\x9f"},
        {ESC + "$(D\x30\x21", "\x88\x9f"},
        {ESC + "(Xa", ESC + "(Xa"},                     // unknown escape is data
        {KANJI + "\x30\x21\x30", "\x88\x9f"},           // half a character at the end
        {"abc", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(jis_sjis(c.in)), hex(c.want)) << hex(c.in);
}

// The output is terminated, so a buffer of length + 1 is enough whatever it
// held before.
TEST(JisToSjis, TerminatesItsOutput) {
    const std::string in = KANJI + "\x30\x21\x30\x22" + ASCII + "ab";
    std::vector<char> out(in.size() + 1, 'Z');
    const int n = jis_to_sjis(in.c_str(), out.data());
    EXPECT_EQ(n, 6);
    EXPECT_EQ(out[6], '\0');
    EXPECT_EQ(hex(out.data()), "889F88A06162");
    // never longer than its input
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int len = rng() % 30;
        for (int i = 0; i < len; ++i) {
            const char alphabet[] = "\x1b$B(I@&DJH\x0e\x0f\x21\x7c\x79\x93\xff";
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            s += c;
        }
        std::vector<char> o(s.size() + 1, 'Z');
        const int m = jis_to_sjis(s.c_str(), o.data());
        ASSERT_LE(size_t(m), s.size());
        ASSERT_EQ(o[m], '\0');
    }
}

// Input-method characters keep their glyph in ISO-2022-JP, Shift-JIS and
// file names; decoding gives the table's code points.
TEST(Utf8ToJis, InputMethodCharactersKeepTheirGlyph) {
    const struct {
        unsigned cp;
        const char* jis;
        const char* sjis;
    } cases[] = {
        {0x301C, "!A", "8160"}, {0x2212, "!]", "817C"}, {0x2014, "!=", "815C"},
        {0x2016, "!B", "8161"}, {0x00A2, "!q", "8191"}, {0x00A3, "!r", "8192"},
    };
    for (const auto& c : cases) {
        const std::string text = "1" + u8(c.cp) + "2";
        EXPECT_EQ(to_jis(text), "1" + KANJI + c.jis + ASCII + "2") << std::hex << c.cp;
        EXPECT_EQ(hex(utf8_sjis(text)), "31" + std::string(c.sjis) + "32") << std::hex << c.cp;
        char path[16];
        ASSERT_EQ(utf8_path_to_sjis(text.c_str(), path, sizeof path), 0);
        EXPECT_EQ(hex(path), "31" + std::string(c.sjis) + "32") << std::hex << c.cp;
        EXPECT_EQ(jis_utf8(to_jis(text)), "1" + u8(kSameGlyph.at(c.cp)) + "2") << std::hex << c.cp;
    }
}

TEST(JisToSjis, Utf8PathToSjis) {
    char out[16];
    const std::string name = u8(0x65E5) + u8(0x672C) + ".txt";  // 2 kanji, 10 bytes
    EXPECT_EQ(utf8_path_to_sjis(name.c_str(), out, sizeof out), 0);
    EXPECT_EQ(hex(out), "93FA967B2E747874");
    for (size_t i = 8; i < sizeof out; ++i) EXPECT_EQ(out[i], 0);
    EXPECT_EQ(utf8_path_to_sjis(name.c_str(), out, name.size()), -1);
    EXPECT_EQ(utf8_path_to_sjis(name.c_str(), out, name.size() + 1), 0);
    EXPECT_EQ(utf8_path_to_sjis("", out, 1), 0);
    EXPECT_STREQ(out, "");
}

// Escape bytes inside the UTF-8 name can make the Shift-JIS result longer than
// the name; it must be refused, not written past the buffer.
TEST(JisToSjis, Utf8PathToSjisNeverOverrunsTheBuffer) {
    const std::string name = ESC + "$B$" + u8(0xFF71);  // 7 bytes, 8 bytes of Shift-JIS
    std::vector<char> out(name.size() + 1 + 8, 'Z');
    EXPECT_EQ(utf8_path_to_sjis(name.c_str(), out.data(), name.size() + 1), -1);
    for (size_t i = 0; i <= name.size(); ++i) EXPECT_EQ(out[i], 0);
    for (size_t i = name.size() + 1; i < out.size(); ++i) EXPECT_EQ(out[i], 'Z');
    EXPECT_EQ(utf8_path_to_sjis(name.c_str(), out.data(), out.size()), 0);
    EXPECT_EQ(strlen(out.data()), 8u);
}

// ---------------------------------------------------------------------------
// JIS -> UTF-8

TEST(JisToUtf8, Conversions) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {KANJI + "\x22\x4c" + ASCII, u8(0xFFE2)},
        {"a" + KANJI + "\x24\x22" + ASCII + "b", "a" + u8(0x3042) + "b"},
        {KANJI + "\x2d\x35\x7c\x71\x96\x5a\x7c\x3e", u8(0x2160) + u8(0x2170) + u8(0x9321) + u8(0x9321)},
        {KANA + "\x21\x5f\x7e\x60", u8(0xFF61) + u8(0xFF9F) + u8(0x203E)},
        {"\x0e\x31\x0f" "a", u8(0xFF71) + "a"},
        {KANJI + "\x30\x21\x0e\x31\x0f" "a", u8(0x4E9C) + u8(0xFF71) + "a"},  // SO, SI in any mode
        {KANJI + "\x29\x21\x30\x21", u8(0x4E9C)},        // unknown pair dropped
        {KANJI + "\x30\x21\x30", u8(0x4E9C)},            // half pair at the end
        {ESC + "(Xa", ESC + "(Xa"},
        {ESC + "$(D\x30\x21" + ESC + "(Jz", u8(0x4E9C) + "z"},
        {"\x1b", "\x1b"},
        {"\x1b$", "\x1b$"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(jis_utf8(c.in)), hex(c.want)) << hex(c.in);
}

TEST(JisToUtf8, RoundTripOfTableCharacters) {
    std::string text;
    for (unsigned ucs = 0x20; ucs <= 0xFFFF; ++ucs) {
        if (ucs >= 0xD800 && ucs <= 0xDFFF) continue;
        if (kSameGlyph.count(ucs)) continue;  // one way only
        unsigned char j[3];
        if (ucs2_to_jis0208(ucs >> 8, ucs & 0xFF, j) == 1 || (ucs >= 0xFF61 && ucs <= 0xFF9F) ||
            (ucs >= 0x20 && ucs < 0x7F && ucs != 0x5C && ucs != 0x7E))
            text += u8(ucs == 0xAC ? 0xFFE2 : ucs);  // U+00AC comes back as U+FFE2
    }
    EXPECT_TRUE(jis_utf8(to_jis(text)) == text);
}

// ---------------------------------------------------------------------------
// Tests and quoting

TEST(JisChecks, HasEscape) {
    for (const char* s : {"\x1b$B", "x\x1b$@", "\x1b(B", "\x1b(H", "\x1b(Iy", "\x1b(J"})
        EXPECT_EQ(jis_has_escape(s), 1) << hex(s);
    for (const char* s : {"", "abc", "\x1b", "\x1b$", "\x1b$A", "\x1b(D", "\x1b&@"})
        EXPECT_EQ(jis_has_escape(s), 0) << hex(s);
    EXPECT_EQ(jis_has_escape(nullptr), 0);
}

TEST(JisChecks, NonAscii) {
    struct Case {
        const char* s;
        int jis, plain;
    } cases[] = {
        {"plain text", 0, 0},
        {"tab\there", 1, 1},
        {"ends in LF\n", 0, 0},
        {"line\r\nnext", 0, 0},
        {"\x1b$B\x30\x21", 0, 1},  // the kanji bytes are printable; the ESC counts for chk_nonascii
        {"\x1b" "(B", 0, 1},
        {"caf\xc3\xa9", 1, 1},
        {"\r\x01", 0, 0},           // the byte after CR is not examined
        {"\n\x80x", 0, 0},
        {"a\r", 0, 0},              // never past the terminator
        {"a\x1b", 0, 1},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chk_nonascii_jis(c.s), c.jis) << hex(c.s);
        EXPECT_EQ(chk_nonascii(c.s), c.plain) << hex(c.s);
    }
}

TEST(JisChecks, EscapeCharacter) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a\"b", "a\\\"b"},
        {KANJI + "\x30\x22\x22\x21" + ASCII + "\"", KANJI + "\x30\x22\x22\x21" + ASCII + "\\\""},
        {KANA + "\"" + ESC + "(J\"", KANA + "\"" + ESC + "(J\\\""},
        {"a\x1b" "b", "a"},                   // ESC with fewer than two bytes behind it
        {KANJI + "\x30\x21\x30", KANJI + "\x30\x21"},  // pair cut by the end
        {"\"\"", "\\\"\\\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        char* out = chk_escape_character(c.in.c_str());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(hex(out), hex(c.want)) << hex(c.in);
        free(out);
    }
}
