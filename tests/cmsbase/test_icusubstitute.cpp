// Characters a charset has no code for: utf8_to_charset writes a character
// of the charset that readers show, the geta mark where the charset has it,
// else "?", the same way in every charset (ICU converters and the built-in
// ISO-2022-JP tables alike), and the result reads back as that character.
#include "cmsbase/icuconv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/smtp/pyoracle.h"
#include "tests/support/textbytes.h"

namespace {

using kvtest::hex;

std::string take(char* p) {
    if (!p) return "(null)";
    std::string s(p);
    std::free(p);
    return s;
}

TEST(IcuSubstitute, UnmappableCharactersBecomeAVisibleCharacterOfTheCharset) {
    // A BMP character no legacy charset has (a snowman) and one beyond the
    // BMP (an emoji), between ASCII letters.
    const std::string text = "a\u2603b\U0001F600c";
    const struct {
        const char* charset;
        std::string sub;  // the substitute's bytes
        const char* shown;
    } cases[] = {
        {"ISO-2022-JP", "\x1b$B\".\x1b(B", "〓"},
        {"Shift_JIS", "\x81\xac", "〓"},
        {"CP932", "\x81\xac", "〓"},
        {"windows-31j", "\x81\xac", "〓"},
        {"SJIS-win", "\x81\xac", "〓"},
        {"EUC-JP", "\xa2\xae", "〓"},
        {"eucJP-win", "\xa2\xae", "〓"},
        {"EUC-KR", "\xa1\xeb", "〓"},
        {"GB2312", "\xa1\xfe", "〓"},
        {"GBK", "\xa1\xfe", "〓"},
        {"Big5", "?", "?"},
        {"ISO-8859-1", "?", "?"},
        {"windows-1252", "?", "?"},
        {"US-ASCII", "?", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        const std::string out = take(utf8_to_charset(text.c_str(), c.charset, 0, 0, nullptr));
        EXPECT_EQ(hex(out), hex("a" + c.sub + "b" + c.sub + "c"));
        EXPECT_EQ(take(charset_to_utf8(out.c_str(), c.charset, 0, nullptr, nullptr, nullptr)),
                  std::string("a") + c.shown + "b" + c.shown + "c");
    }
    // Stateful charsets keep their shifts around the substitute.
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "HZ-GB-2312", 0, 0, nullptr)), "a~{!~~}b~{!~~}c");
    // A character the charset has is never touched, the geta mark itself
    // included.
    EXPECT_EQ(hex(take(utf8_to_charset("〓\u00e9", "ISO-8859-1", 0, 0, nullptr))), hex("?\xe9"));
    EXPECT_EQ(hex(take(utf8_to_charset("〓\u3042", "EUC-JP", 0, 0, nullptr))), hex("\xa2\xae\xa4\xa2"));
}

// Every legacy charset writes only codes of its own table: what it writes
// reads back with a strict decoder of its label (Python's codecs, which
// refuse every byte outside the table), whatever the text holds: Japanese
// vendor characters, GBK-only and user-defined characters, C1 controls,
// accents given as combining marks.  Big5 is read as Microsoft's code page
// 950, the table that Big5 readers use (with the euro sign and the ETEN
// box drawing, without the user-defined rows).
TEST(IcuSubstitute, EveryLegacyCharsetWritesOnlyCodesOfItsOwnTable) {
    if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";
    const std::string text =
        "\u30d1\u30b9\u30dd\u30fc\u30c8 "            // katakana with the long-vowel mark
        "\u2460\u2170\u2160\uff5e\u2015\u2014\u2225\u00b7\u30fb "  // vendor and lookalike marks
        "\u4e2d\u6587\u7e41\u9ad4 \ud55c\uad6d\uc5b4 \u0144\u01ce "  // Chinese, Korean, pinyin
        "Ame\u0301lie \u00e9\u00f1\u20ac\u2550\uff07\u00b4 "
        "\ue000\U000f0000\u0085\u0081 a~b~\n~{x";     // private use, C1, HZ's own marks
    const struct {
        const char* charset;
        const char* codec;
        bool eacute;  // the charset has e-acute
    } cases[] = {
        {"GB2312", "gb2312", false},       {"EUC-CN", "gb2312", false},        {"csGB2312", "gb2312", false},
        {"HZ-GB-2312", "hz", false},       {"EUC-KR", "euc_kr", false},        {"Big5", "cp950", false},
        {"ISO-8859-1", "latin-1", true},   {"windows-1252", "cp1252", true},   {"ISO-8859-15", "iso8859_15", true},
        {"KOI8-R", "koi8_r", false},       {"US-ASCII", "ascii", false},
    };
    std::vector<std::string> outs;
    std::string decoders = "codecs = [";
    for (const auto& c : cases) {
        outs.push_back(take(utf8_to_charset(text.c_str(), c.charset, 0, 0, nullptr)));
        decoders += std::string("'") + c.codec + "',";
    }
    decoders += "]\nn = [0]\n";
    // Each output is decoded with its codec; "!" and the error when a byte
    // is not of the table.
    const auto back = pyoracle::map(decoders +
                                        "def f(b):\n"
                                        "    codec = codecs[n[0]]; n[0] += 1\n"
                                        "    try:\n"
                                        "        return b.decode(codec).encode('utf-8')\n"
                                        "    except UnicodeDecodeError as e:\n"
                                        "        return ('!' + str(e)).encode()\n",
                                    outs);
    ASSERT_EQ(back.size(), std::size(cases));
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(cases[i].charset);
        EXPECT_NE(back[i].rfind("!", 0), 0u) << back[i] << " " << hex(outs[i]);
        // Composed before conversion: the accent given as a combining mark
        // is the charset's own e-acute where it has one.
        if (cases[i].eacute) {
            EXPECT_NE(back[i].find("Am\u00e9lie"), std::string::npos) << back[i];
        }
    }
    // GB2312's long-vowel mark is no GB 2312 code: it becomes the geta mark.
    EXPECT_NE(back[0].find("\u30d1\u30b9\u30dd\u3013\u30c8"), std::string::npos) << back[0];
}

} // namespace
