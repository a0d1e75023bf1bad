// Characters a charset has no code for: utf8_to_charset writes a character
// of the charset that readers show, the geta mark where the charset has it,
// else "?", the same way in every charset (ICU converters and the built-in
// ISO-2022-JP tables alike), and the result reads back as that character.
#include "cmsbase/icuconv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "HZ-GB-2312", 0, 0, nullptr)), "~}a~{!~~}b~{!~~}c");
    // A character the charset has is never touched, the geta mark itself
    // included.
    EXPECT_EQ(hex(take(utf8_to_charset("〓\u00e9", "ISO-8859-1", 0, 0, nullptr))), hex("?\xe9"));
    EXPECT_EQ(hex(take(utf8_to_charset("〓\u3042", "EUC-JP", 0, 0, nullptr))), hex("\xa2\xae\xa4\xa2"));
}

} // namespace
