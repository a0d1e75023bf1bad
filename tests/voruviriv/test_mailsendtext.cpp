// Texts of outgoing mail: half-width katakana (checked against Python's
// NFKC), conversion to the send charset with and without the force flag,
// the UTF-7 line rule, folding, angle-bracket lists and script blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/smtp/pyoracle.h"
#include "tests/support/textbytes.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::hex;
using kvtest::u8;

// The mail object with a send charset and force flag set directly.
struct TextMail : CMSioObjMail {
    void Use(const char* charset, int force = 0) {
        m_charset.name.Assign(charset);
        m_forceConvert = force;
    }
};

std::string Kana(std::string s) {
    utf8_kana_to_fullwidth(s.data());
    return s.c_str();
}

TEST(KanaToFullwidth, EveryCharacterAndVoicedPairMatchesNfkc) {
    if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";
    std::vector<std::string> inputs;
    for (unsigned cp = 0xFF61; cp <= 0xFF9F; ++cp) inputs.push_back(u8(cp));
    for (unsigned cp = 0xFF76; cp <= 0xFF8E; ++cp)  // KA .. HO with the voiced mark
        if (cp < 0xFF85 || cp > 0xFF89) inputs.push_back(u8(cp) + u8(0xFF9E));
    for (unsigned cp = 0xFF8A; cp <= 0xFF8E; ++cp)  // HA .. HO with the semi-voiced mark
        inputs.push_back(u8(cp) + u8(0xFF9F));
    ASSERT_EQ(inputs.size(), 63u + 25u);
    // NFKC gives the marks alone as combining characters; mail uses the
    // spacing forms U+309B and U+309C.
    const auto want = pyoracle::map(
        "import unicodedata\n"
        "def f(b):\n"
        "    s = unicodedata.normalize('NFKC', b.decode())\n"
        "    return s.replace('\\u3099', '\\u309b').replace('\\u309a', '\\u309c').encode()\n",
        inputs);
    ASSERT_EQ(want.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(hex(Kana(inputs[i])), hex(want[i])) << hex(inputs[i]);
        EXPECT_EQ(kvtest::hex(want[i]).size(), 6u) << "one full-width character";
    }
}

TEST(KanaToFullwidth, TextAroundAndOutsideThePairs) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"abcﾃﾞｰﾀxyz", "abcデータxyz"},
        {"ﾎﾟｲﾝﾄ｡", "ポイント。"},
        {"ｳﾞ", "ウ゛"},        // not one of the pairs: two characters
        {"ｱﾟ", "ア゜"},
        {"ｶﾞﾞ", "ガ゛"},
        {"ガ漢字ａ", "ガ漢字ａ"},  // full-width text is left alone
        {"", ""},
        {"ab\xEF\xBD", "ab\xEF\xBD"},  // a sequence cut short by the end
        {"\xFF" "ｱ", "\xFF" "ア"},      // a stray byte before a kana
    };
    for (const auto& c : cases) EXPECT_EQ(Kana(c.in), c.out) << c.in;
}

// ---- conversion to the send charset -----------------------------------------

TEST(ConvertForSend, CharsetsForceFlagAndRoundTrip) {
    const std::string jisNihon = "\x1B$BF|K\\\x1B(B";  // 日本
    const std::string emoji = u8(0x1F600);
    const struct {
        const char* charset;
        int force;
        std::string in;
        int ret;
        std::string out;
    } cases[] = {
        {nullptr, 0, "plain 日本", 0, "plain 日本"},
        {"UTF-8", 0, "ｶﾞｲﾄﾞ", 0, "ガイド"},
        {"utf-8", 0, "a" + emoji, 0, "a" + emoji},
        {"ISO-2022-JP", 0, "日本", 0, jisNihon},
        {"ISO-2022-JP", 0, "ｶﾞ", 0, "\x1B$B%,\x1B(B"},
        {"ISO-2022-JP", 0, "ascii only", 0, "ascii only"},
        {"ISO-2022-JP", 0, "", 0, ""},
        // outside JIS X 0208 (and the code page 932 extensions)
        {"ISO-2022-JP", 0, "a" + emoji + "b", -22400, ""},
        {"ISO-2022-JP", 0, "한국", -22400, ""},
        {"ISO-2022-JP", 0, "日本" + emoji, -22400, ""},  // also as the last character
        // forced: the geta mark stands for what has no code
        {"ISO-2022-JP", 1, "a" + emoji + "b", 0, "a\x1B$B\".\x1B(Bb"},
        {"ISO-2022-JP", 1, "日本" + emoji, 0, "\x1B$BF|K\\\".\x1B(B"},
        {"Shift_JIS", 0, "日本", 0, "\x93\xFA\x96\x7B"},
        {"ISO-8859-1", 0, "caf\xC3\xA9", 0, "caf\xE9"},
        {"ISO-8859-1", 0, "日本", -22400, ""},
        {"ISO-8859-1", 1, "x日", 0, "x?"},  // forced: no geta mark in the charset
        // An accent given as a combining mark goes out composed where the
        // charset has the letter (Unicode forms keep the text as it is).
        {"ISO-8859-1", 0, "Ame\u0301lie", 0, "Am\xE9lie"},
        {"ISO-2022-JP", 0, "\u304b\u3099", 0, "\x1B$B$,\x1B(B"},  // KA + voiced mark: GA
        {"Shift_JIS", 0, "\u304b\u3099", 0, "\x82\xAA"},
        {"UTF-8", 0, "Ame\u0301lie", 0, "Ame\u0301lie"},
        {"ISO-8859-1", 0, "a\u0323\u0301", -22400, ""},  // no precomposed form in the charset
        // GB2312 has no long-vowel mark (GBK and GB18030 have): refused,
        // and forced it is the geta mark, a GB 2312 code.
        {"GB2312", 0, "\u30d1\u30fc", -22400, ""},
        {"GB2312", 1, "\u30d1\u30fc\u4e2d", 0, "\xA5\xD1\xA1\xFE\xD6\xD0"},
        {"no-such-charset", 0, "abc", -22400, ""},
        {"no-such-charset", 1, "abc", -22400, ""},  // forced, but nothing to send
    };
    for (const auto& c : cases) {
        TextMail mail;
        mail.Use(c.charset, c.force);
        CMSioObjMail::SendText out;
        const std::string before = c.in;
        EXPECT_EQ(mail.ConvertForSend(c.in.c_str(), &out), c.ret) << c.in;
        EXPECT_EQ(c.in, before) << "the caller's text is not changed";
        if (c.ret == 0) {
            EXPECT_EQ(hex(out.CStr()), hex(c.out)) << (c.charset ? c.charset : "none") << " " << c.in;
        } else {
            EXPECT_EQ(out.text, nullptr);
        }
    }
}

TEST(ConvertForSend, Utf7LinesEndingInAShiftSequenceAreClosed) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"日本\r\nabc", "+ZeVnLA-\nabc"},        // closed at the line end, CR dropped
        {"日本\nabc\r\n", "+ZeVnLA-\nabc\n"},
        {"日本-x\r\n", "+ZeVnLA--x\n"},         // already closed: unchanged
        {"日本 x\r\n", "+ZeVnLA x\n"},          // ends in plain text
        {"abc\r\n日本", "abc\n+ZeVnLA-"},          // also the last line
        {"abc\r\ndef", "abc\ndef"},
        {"a+b", "a+-b"},
    };
    for (const auto& c : cases) {
        TextMail mail;
        mail.Use("UTF-7");
        CMSioObjMail::SendText out;
        ASSERT_EQ(mail.ConvertForSend(c.in.c_str(), &out), 0) << c.in;
        EXPECT_EQ(std::string(out.CStr()), c.out) << c.in;
    }
}

TEST(FoldAndConvert, WidthAndCharset) {
    const struct {
        const char* charset;
        int width;
        std::string in;
        int ret;
        std::string out;
    } cases[] = {
        {nullptr, 0, "abc", -20001, ""},
        {nullptr, -5, "abc", -20001, ""},
        {nullptr, 3, "abcdefg", 0, "abc\ndef\ng"},
        {nullptr, 2, "あいうえお", 0, "あい\nうえ\nお"},
        {nullptr, 2, "ab\r\ncd\nef", 0, "ab\r\ncd\nef"},   // line ends restart the count
        {nullptr, 2, "ｶﾞｶﾞｶﾞ", 0, "ガガ\nガ"},             // made full-width, then folded
        {"ISO-2022-JP", 1, "日本", 0, "\x1B$BF|\x1B(B\n\x1B$BK\\\x1B(B"},
        {"ISO-2022-JP", 5, "a" + u8(0x1F600), -22400, ""},
        {nullptr, 9, "", 0, ""},
    };
    for (const auto& c : cases) {
        TextMail mail;
        mail.Use(c.charset);
        CMSioObjMail::SendText out;
        EXPECT_EQ(mail.FoldAndConvert(c.in.c_str(), &out, c.width), c.ret) << c.in << " " << c.width;
        if (c.ret == 0) {
            EXPECT_EQ(hex(out.CStr()), hex(c.out)) << c.in << " " << c.width;
        }
    }
}

// ---- angle-bracket lists and script blocks -------------------------------------

TEST(SplitAngleList, ItemsRoomAndUnclosedBrackets) {
    const struct {
        std::string in;
        int room;
        std::vector<std::string> items;
    } cases[] = {
        {"<a@x> <b@y>", 5, {"a@x", "b@y"}},
        {"<a@x>\r\n\t<b@y>", 1, {"a@x"}},
        {"<a@x> <b@y", 5, {"a@x"}},
        {"x<a>y<b>z", 5, {"a", "b"}},
        {"<a<b>", 5, {"a<b"}},
        {"<>", 5, {""}},
        {"no brackets", 5, {}},
        {"", 5, {}},
        {"<a>", 0, {}},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        std::vector<char*> array(8, nullptr);
        int count = c.room;
        EXPECT_EQ(CMSioObjMail::SplitAngleList(text.data(), array.data(), &count), 0);
        ASSERT_EQ(count, int(c.items.size())) << c.in;
        for (int i = 0; i < count; ++i) EXPECT_EQ(array[i], c.items[i]) << c.in;
    }
}

TEST(HtmlRemoveScript, BlocksModesAndUnclosed) {
    const struct {
        std::string in;
        int mode, ret;
        std::string out;
    } cases[] = {
        {"a<script>x</script>b", 1, 1, "ab"},
        {"a<SCRIPT type=\"t\">x</ScRiPt>b<script>y</script>c", 1, 1, "abc"},
        {"日本<script>alert(1)</script>語", 1, 1, "日本語"},
        {"a<script>never closed", 1, 2, "a"},
        {"a<script>x</script>b<script>y", 1, 2, "ab"},
        {"no blocks here</script>", 1, 1, "no blocks here</script>"},
        {"rest of a block</script>after", 2, 1, "after"},
        {"rest of a block</script>a<script>b", 2, 2, "a"},
        {"all inside", 2, 2, ""},
        {"", 1, 1, ""},
    };
    for (const auto& c : cases) {
        std::string html = c.in;
        EXPECT_EQ(html_remove_script(html.data(), c.mode), c.ret) << c.in;
        EXPECT_EQ(std::string(html.c_str()), c.out) << c.in;
    }
}

}  // namespace
