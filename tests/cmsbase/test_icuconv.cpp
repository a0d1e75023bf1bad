// Charset detection and conversion through ICU: limits and skips, folding,
// detection and its fall-backs, the mail entry points, numeric character
// references and modified UTF-7 against the RFC 3501 examples.
#include "cmsbase/icuconv.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/CMSString.h"
#include "tests/support/textbytes.h"

namespace {

using kvtest::hex;
using kvtest::u8;

// Takes a heap result and frees it.
std::string take(char* p) {
    if (!p) return "(null)";
    std::string s(p);
    free(p);
    return s;
}

struct Conv {
    int rc;
    std::string out;  // "(null)" for a null output
    std::string err;  // "" for a null error name
    int count;
    int truncated;
};

Conv conv(const std::string& text, const char* from, const char* to, int limit = 0, int skip = 0) {
    char* out = reinterpret_cast<char*>(1);
    const char* err = "junk";
    int count = -1, truncated = 0;
    Conv c;
    c.rc = icu_conv_text(text.c_str(), from, to, &out, &err, limit, &truncated, &count, skip);
    c.out = take(out);
    c.err = err ? err : "";
    c.count = count;
    c.truncated = truncated;
    return c;
}

// ICU's own conversion, as an independent reference.
std::string icu_ref(const std::string& text, const char* from, const char* to) {
    UErrorCode e = U_ZERO_ERROR;
    char buf[4096];
    const int32_t n = ucnv_convert(to, from, buf, sizeof buf, text.data(), int32_t(text.size()), &e);
    EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    return std::string(buf, size_t(n));
}

const std::string NIHONGO = u8(0x65E5) + u8(0x672C) + u8(0x8A9E);  // 日本語

class IcuConv : public ::testing::Test {
protected:
    void SetUp() override { app_free(); }
    void TearDown() override { app_free(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// icu_conv_text

TEST_F(IcuConv, ConvTextBasics) {
    Conv c = conv(NIHONGO, "UTF-8", "Shift_JIS");
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(hex(c.out), "93FA967B8CEA");
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.truncated, 0);
    EXPECT_EQ(c.err, "");

    c = conv("abcde", "UTF-8", "UTF-8", 3);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "abc");
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.truncated, 1);

    c = conv("abcde", "UTF-8", "UTF-8", 0, 2);
    EXPECT_EQ(c.out, "cde");
    EXPECT_EQ(c.count, 3);
    c = conv("abcde", "UTF-8", "UTF-8", 2, 1);
    EXPECT_EQ(c.out, "bc");
    EXPECT_EQ(c.truncated, 1);
    c = conv("abcde", "UTF-8", "UTF-8", 5);
    EXPECT_EQ(c.out, "abcde");
    EXPECT_EQ(c.truncated, 0);

    c = conv("abcde", "UTF-8", "UTF-8", 0, 5);
    EXPECT_EQ(c.rc, ICUERR_SKIP);
    EXPECT_EQ(c.out, "(null)");
    EXPECT_EQ(c.count, 0);

    // "UTF8" is the name the IMAP layer uses.
    c = conv(NIHONGO, "UTF8", "EUC-JP");
    EXPECT_EQ(hex(c.out), "C6FCCBDCB8EC");
}

TEST_F(IcuConv, ConvTextErrors) {
    char* out = nullptr;
    const char* err = nullptr;
    int count = 7;
    EXPECT_EQ(icu_conv_text(nullptr, "UTF-8", "UTF-8", &out, &err, 0, nullptr, &count, 0), ICUERR_ARG);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(icu_conv_text("a", nullptr, "UTF-8", &out, &err, 0, nullptr, nullptr, 0), ICUERR_ARG);
    EXPECT_EQ(icu_conv_text("a", "UTF-8", "", &out, &err, 0, nullptr, nullptr, 0), ICUERR_ARG);
    EXPECT_EQ(icu_conv_text("a", "", "UTF-8", &out, &err, 0, nullptr, nullptr, 0), ICUERR_ARG);
    EXPECT_EQ(icu_conv_text("a", "UTF-8", "UTF-8", nullptr, &err, 0, nullptr, nullptr, 0), ICUERR_ARG);
    // only the text output is required
    EXPECT_EQ(icu_conv_text("a", "UTF-8", "UTF-8", &out, nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(take(out), "a");

    Conv c = conv("", "no-such-charset", "UTF-8");
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "(null)");
    c = conv("a", "no-such-charset", "UTF-8");
    EXPECT_EQ(c.rc, ICUERR_OPEN);
    EXPECT_EQ(c.err, "U_FILE_ACCESS_ERROR");
    EXPECT_EQ(c.out, "(null)");
    c = conv("a", "UTF-8", "no-such-charset");
    EXPECT_EQ(c.rc, ICUERR_OPEN);
    EXPECT_EQ(c.err, "U_FILE_ACCESS_ERROR");
    EXPECT_EQ(c.count, 0);
}

// Names that ICU refuses but mail and our callers use.
TEST_F(IcuConv, CharsetAliasesOpen) {
    const std::string sjis = icu_ref(NIHONGO, "UTF-8", "windows-31j");
    for (const char* name : {"SJIS-JP", "sjis-jp", "x-sjis-jp", "SJIS-win", "x-sjis", "Shift_JIS"}) {
        Conv c = conv(NIHONGO, "UTF-8", name);
        EXPECT_EQ(c.rc, 0) << name;
        EXPECT_EQ(hex(c.out), hex(sjis)) << name;
        EXPECT_EQ(conv(sjis, name, "UTF-8").out, NIHONGO) << name;
    }
    const std::string euc = icu_ref(NIHONGO, "UTF-8", "EUC-JP");
    for (const char* name : {"eucJP-win", "eucJP-ms", "x-euc"})
        EXPECT_EQ(hex(conv(NIHONGO, "UTF-8", name).out), hex(euc)) << name;
    EXPECT_EQ(conv(NIHONGO, "UTF-8", "utf8mb4").out, NIHONGO);
}

// A limit or skip never splits a surrogate pair.
TEST_F(IcuConv, LimitAndSkipKeepSurrogatePairsWhole) {
    const std::string text = "a" + u8(0x1F600) + "b";  // units: a, lead, trail, b
    Conv c = conv(text, "UTF-8", "UTF-8", 2);
    EXPECT_EQ(c.out, "a");
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.truncated, 1);
    c = conv(text, "UTF-8", "UTF-8", 3);
    EXPECT_EQ(c.out, "a" + u8(0x1F600));
    EXPECT_EQ(c.count, 3);
    c = conv(text, "UTF-8", "UTF-8", 0, 1);
    EXPECT_EQ(c.out, u8(0x1F600) + "b");
    c = conv(text, "UTF-8", "UTF-8", 0, 2);  // inside the pair: the pair is skipped
    EXPECT_EQ(c.out, "b");
    EXPECT_EQ(c.count, 1);
    c = conv(u8(0x1F600), "UTF-8", "UTF-8", 0, 1);
    EXPECT_EQ(c.rc, ICUERR_SKIP);
    c = conv(u8(0x1F600) + "x", "UTF-8", "UTF-8", 1);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.truncated, 1);
    // chunks by count: no character lost or doubled
    const std::string long_text = "x" + u8(0x1F600) + u8(0x3042) + u8(0x20B9F) + "yz" + u8(0x1F601);
    std::string joined;
    for (int pos = 0;;) {
        c = conv(long_text, "UTF-8", "UTF-8", 2, pos);
        if (c.rc == ICUERR_SKIP) break;
        ASSERT_EQ(c.rc, 0);
        ASSERT_GT(c.count, 0);
        joined += c.out;
        pos += c.count;
    }
    EXPECT_EQ(joined, long_text);
}

// The UTF-16 buffer is sized by a first pass: UTF-32 beyond U+FFFF converts.
TEST_F(IcuConv, Utf32BeyondBmpConverts) {
    const std::string want = "A" + u8(0x1F600) + u8(0x20B9F) + "B";
    const std::string le("A\0\0\0\x00\xF6\x01\x00\x9F\x0B\x02\x00" "B\0\0\0", 16);
    const std::string be("\0\0\0A\x00\x01\xF6\x00\x00\x02\x0B\x9F\0\0\0B", 16);
    char* out = nullptr;
    const char* err = nullptr;
    int count = 0;
    ASSERT_EQ(icu_conv_text_n(le.data(), le.size(), "UTF-32LE", "UTF-8", &out, &err, 0, nullptr, &count, 0), 0)
        << (err ? err : "");
    EXPECT_EQ(take(out), want);
    EXPECT_EQ(count, 6);
    ASSERT_EQ(icu_conv_text_n(be.data(), be.size(), "UTF-32BE", "UTF-8", &out, &err, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(take(out), want);
    // and back: the output ends with a zero code unit
    ASSERT_EQ(icu_conv_text(want.c_str(), "UTF-8", "UTF-32LE", &out, &err, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(memcmp(out, le.data(), le.size()), 0);
    EXPECT_EQ(memcmp(out + le.size(), "\0\0\0\0", 4), 0);
    free(out);
}

// ---------------------------------------------------------------------------
// icu_conv_fold

TEST_F(IcuConv, Fold) {
    struct Case {
        std::string in;
        int width;
        std::string want;
    } cases[] = {
        {"abcdefgh", 4, "abcd\nefgh"},
        {"abcdefghi", 4, "abcd\nefgh\ni"},
        {"ab\r\ncdefgh", 4, "ab\r\ncdef\ngh"},
        {"abc\ndefgh", 4, "abc\ndefg\nh"},
        {"abcd\r", 4, "abcd\r"},
        {"a" + u8(0x1F600) + "b", 1, "a\n" + u8(0x1F600) + "\nb"},  // never inside a pair
        {"a" + u8(0x1F600) + "b", 2, "a" + u8(0x1F600) + "\nb"},
        // both units of a pair count towards the width
        {"a" + u8(0x1F600) + u8(0x1F600) + u8(0x1F600) + "b", 2,
         "a" + u8(0x1F600) + "\n" + u8(0x1F600) + "\n" + u8(0x1F600) + "\nb"},
        {u8(0x1F600) + u8(0x1F600) + "ab", 4, u8(0x1F600) + u8(0x1F600) + "\nab"},
    };
    for (const Case& c : cases) {
        char* out = nullptr;
        const char* err = nullptr;
        ASSERT_EQ(icu_conv_fold(c.in.c_str(), "UTF-8", c.width, &out, &err), 0);
        EXPECT_EQ(take(out), c.want) << c.in;
    }
    // in the text's own charset
    const std::string sjis = icu_ref(NIHONGO + NIHONGO, "UTF-8", "Shift_JIS");
    char* out = nullptr;
    ASSERT_EQ(icu_conv_fold(sjis.c_str(), "Shift_JIS", 3, &out, nullptr), 0);
    EXPECT_EQ(hex(take(out)), hex(icu_ref(NIHONGO + "\n" + NIHONGO, "UTF-8", "Shift_JIS")));

    const char* err = "junk";
    EXPECT_EQ(icu_conv_fold("", "UTF-8", 4, &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(icu_conv_fold("a", "", 4, &out, &err), ICUERR_ARG);
    EXPECT_EQ(icu_conv_fold("a", "no-such-charset", 4, &out, &err), ICUERR_OPEN);
    EXPECT_STREQ(err, "U_FILE_ACCESS_ERROR");
}

// ---------------------------------------------------------------------------
// Detection

TEST_F(IcuConv, Detect) {
    const char* err = "junk";
    std::string text;
    for (int i = 0; i < 10; ++i) text += NIHONGO + u8(0x3042) + u8(0x3044) + " ";
    EXPECT_STREQ(icu_detect_charset(text.c_str(), &err), "UTF-8");
    EXPECT_EQ(err, nullptr);
    const std::string jis = "\x1b$B$\"$$$&\x1b(B abc \x1b$B$($*\x1b(B";
    EXPECT_STREQ(icu_detect_charset(jis.c_str(), &err), "ISO-2022-JP");
    EXPECT_EQ(icu_detect_charset("", &err), nullptr);
    EXPECT_EQ(icu_detect_charset(nullptr, &err), nullptr);
    EXPECT_EQ(icu_detect_charset("\xff", &err), nullptr);
    EXPECT_NE(err, nullptr);
}

namespace {
// Hebrew in EBCDIC: ICU's detector names it IBM424_rtl, which no ICU
// converter opens.
std::string hebrew_ebcdic() {
    const std::string heb = u8(0x05E9) + u8(0x05DC) + u8(0x05D5) + u8(0x05DD) + " " + u8(0x05E2) + u8(0x05D5) +
                            u8(0x05DC) + u8(0x05DD) + " " + u8(0x05D6) + u8(0x05D4) + " " + u8(0x05D8) +
                            u8(0x05E7) + u8(0x05E1) + u8(0x05D8) + " " + u8(0x05D1) + u8(0x05E2) + u8(0x05D1) +
                            u8(0x05E8) + u8(0x05D9) + u8(0x05EA) + " ";
    std::string s;
    for (int i = 0; i < 6; ++i) s += icu_ref(heb, "UTF-8", "ibm-424");
    return s;
}
}  // namespace

TEST_F(IcuConv, DetectedNameThatNoConverterOpensCountsAsNothing) {
    const std::string text = hebrew_ebcdic();
    const char* err = nullptr;
    EXPECT_EQ(icu_detect_charset(text.c_str(), &err), nullptr);
    EXPECT_STREQ(err, "U_FILE_ACCESS_ERROR");

    CMSString used;
    ASSERT_EQ(app_set_lang("en"), 0);
    char* out = charset_to_utf8(text.c_str(), "UNKNOWN", 0, nullptr, nullptr, &used);
    EXPECT_NE(out, nullptr);
    free(out);
    EXPECT_STREQ(used.CStr(), "us-ascii");
    ASSERT_EQ(app_set_lang("ja"), 0);
    out = charset_to_utf8(text.c_str(), "", 0, nullptr, nullptr, &used);
    EXPECT_NE(out, nullptr);
    free(out);
    EXPECT_STREQ(used.CStr(), "ISO-2022-JP");
}

// ---------------------------------------------------------------------------
// charset_to_utf8

TEST_F(IcuConv, CharsetToUtf8) {
    CMSString used;
    int truncated = 5, count = 5;
    // Lower-case ISO-2022-JP goes through our converter and keeps the NEC
    // special characters (circled one, roman numeral one).
    const std::string jis = "a\x1b$B-!-5$\"\x1b(Bz";
    char* out = charset_to_utf8(jis.c_str(), "iso-2022-jp", 0, &truncated, &count, &used);
    EXPECT_EQ(take(out), "a" + u8(0x2460) + u8(0x2160) + u8(0x3042) + "z");
    EXPECT_EQ(truncated, 0);
    EXPECT_EQ(count, 5);
    EXPECT_STREQ(used.CStr(), "iso-2022-jp");
    out = charset_to_utf8(jis.c_str(), "ISO-2022-JP", 3, &truncated, &count, &used);
    EXPECT_EQ(take(out), "a" + u8(0x2460) + u8(0x2160));
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(count, 3);

    // Shift-JIS family: ICU converts, replies go out as ISO-2022-JP.
    const std::string sjis = icu_ref(NIHONGO, "UTF-8", "Shift_JIS");
    for (const char* name : {"Shift_JIS", "shift_jis", "x-sjis", "SJIS-JP"}) {
        out = charset_to_utf8(sjis.c_str(), name, 0, &truncated, &count, &used);
        EXPECT_EQ(take(out), NIHONGO) << name;
        EXPECT_STREQ(used.CStr(), "ISO-2022-JP") << name;
        EXPECT_EQ(count, 3);
    }
    out = charset_to_utf8(icu_ref(NIHONGO, "UTF-8", "EUC-JP").c_str(), "EUC-JP", 2, &truncated, &count, &used);
    EXPECT_EQ(take(out), u8(0x65E5) + u8(0x672C));
    EXPECT_EQ(truncated, 1);
    EXPECT_STREQ(used.CStr(), "ISO-2022-JP");

    // gb2312 is read as gbk (a superset).
    const std::string gbk = icu_ref(u8(0x4E2D) + u8(0x6587) + u8(0x9555), "UTF-8", "gbk");
    out = charset_to_utf8(gbk.c_str(), "gb2312", 0, nullptr, nullptr, &used);
    EXPECT_EQ(take(out), u8(0x4E2D) + u8(0x6587) + u8(0x9555));
    EXPECT_STREQ(used.CStr(), "gbk");

    // A charset ICU does not know: null, used cleared.
    out = charset_to_utf8("abc", "x-no-such", 0, &truncated, &count, &used);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(used.CStr(), "");
    EXPECT_EQ(charset_to_utf8("", "UTF-8", 0, &truncated, &count, &used), nullptr);
    EXPECT_EQ(charset_to_utf8(nullptr, "UTF-8", 0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(IcuConv, CharsetToUtf8DetectsByLanguage) {
    CMSString used;
    std::string text;
    for (int i = 0; i < 10; ++i) text += NIHONGO + u8(0x3042) + " ";
    // "us-ascii" is detected for Japanese users only.
    ASSERT_EQ(app_set_lang("ja"), 0);
    char* out = charset_to_utf8(text.c_str(), "us-ascii", 0, nullptr, nullptr, &used);
    EXPECT_EQ(take(out), text);
    EXPECT_STREQ(used.CStr(), "UTF-8");
    ASSERT_EQ(app_set_lang("en"), 0);
    out = charset_to_utf8(text.c_str(), "us-ascii", 0, nullptr, nullptr, &used);
    EXPECT_NE(take(out), text);
    EXPECT_STREQ(used.CStr(), "us-ascii");

    // Undetectable text: ISO-2022-JP for "ja", us-ascii otherwise.
    for (const char* declared : {"UNKNOWN", "x-unknown", ""}) {
        ASSERT_EQ(app_set_lang("ja"), 0);
        out = charset_to_utf8("\xff", declared, 0, nullptr, nullptr, &used);
        EXPECT_NE(out, nullptr);
        free(out);
        EXPECT_STREQ(used.CStr(), "ISO-2022-JP") << declared;
        ASSERT_EQ(app_set_lang("en"), 0);
        out = charset_to_utf8("\xff", declared, 0, nullptr, nullptr, &used);
        EXPECT_NE(out, nullptr);
        free(out);
        EXPECT_STREQ(used.CStr(), "us-ascii") << declared;
    }
    // Without a settings object there is no language: not "ja".
    app_free();
    out = charset_to_utf8("\xff", "UNKNOWN", 0, nullptr, nullptr, &used);
    free(out);
    EXPECT_STREQ(used.CStr(), "us-ascii");
}

// ---------------------------------------------------------------------------
// utf8_to_charset

TEST_F(IcuConv, Utf8ToCharset) {
    const std::string text = "a" + NIHONGO + "b";  // 5 characters
    int truncated = 5;
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "ISO-2022-JP", 0, 0, &truncated)),
              "a\x1b$BF|K\\8l\x1b(Bb");
    EXPECT_EQ(truncated, 0);
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "iso-2022-jp", 2, 1, &truncated)), "\x1b$BF|K\\\x1b(B");
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "ISO-2022-JP", 2, 3, &truncated)), "\x1b$B8l\x1b(Bb");
    EXPECT_EQ(truncated, 0);

    EXPECT_EQ(hex(take(utf8_to_charset(text.c_str(), "Shift_JIS", 2, 2, &truncated))), "967B8CEA");
    EXPECT_EQ(truncated, 1);
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "UTF-8", 0, 5, &truncated)), "(null)");  // skip at the end
    EXPECT_EQ(take(utf8_to_charset(text.c_str(), "no-such", 0, 0, &truncated)), "(null)");
    EXPECT_EQ(take(utf8_to_charset("", "UTF-8", 0, 0, &truncated)), "(null)");
    EXPECT_EQ(take(utf8_to_charset("a", "", 0, 0, &truncated)), "(null)");
    EXPECT_EQ(take(utf8_to_charset("a", nullptr, 0, 0, nullptr)), "(null)");
}

// ---------------------------------------------------------------------------
// ncr_to_charset and icu_conv_from_utf16

TEST_F(IcuConv, NcrToCharset) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"A&#12354;B", "A" + u8(0x3042) + "B"},
        {"&#65;&#0065;", "AA"},
        {"&#;x", "&#;x"},                     // no digits
        {"&#123456;", "&#123456;"},           // six digits
        {"&#12354", "&#12354"},               // no ';'
        {"&#12354;&", u8(0x3042) + "&"},
        {"&#65536;&#99999;", u8(0x10000) + u8(0x1869F)},  // five digits beyond the BMP
        {"caf\xe9", "caf" + u8(0xE9)},        // bytes are unsigned
        {"\xff&#38;", u8(0xFF) + "&"},
    };
    for (const Case& c : cases) {
        char* out = nullptr;
        const char* err = "junk";
        ASSERT_EQ(ncr_to_charset(c.in.c_str(), "UTF-8", &out, &err), 0) << c.in;
        EXPECT_EQ(hex(take(out)), hex(c.want)) << c.in;
        EXPECT_EQ(err, nullptr);
    }
    char* out = nullptr;
    const char* err = nullptr;
    ASSERT_EQ(ncr_to_charset("A&#12354;", "Shift_JIS", &out, &err), 0);
    EXPECT_EQ(hex(take(out)), "4182A0");
    EXPECT_EQ(ncr_to_charset(nullptr, "UTF-8", &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(ncr_to_charset("", "UTF-8", &out, &err), 0);  // an empty range
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ncr_to_charset("a", "no-such", &out, &err), ICUERR_OPEN);
    EXPECT_STREQ(err, "U_FILE_ACCESS_ERROR");
    EXPECT_EQ(ncr_to_charset("a", "", &out, &err), ICUERR_ARG);
}

TEST_F(IcuConv, ConvFromUtf16) {
    const char16_t units[] = u"A\u3042";
    char* out = nullptr;
    const char* err = nullptr;
    ASSERT_EQ(icu_conv_from_utf16(units, units + 2, "EUC-JP", &out, &err), 0);
    EXPECT_EQ(hex(take(out)), "41A4A2");
    EXPECT_EQ(icu_conv_from_utf16(units, units, "UTF-8", &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(icu_conv_from_utf16(nullptr, units, "UTF-8", &out, &err), ICUERR_ARG);
    EXPECT_EQ(icu_conv_from_utf16(units, units + 2, "", &out, &err), ICUERR_ARG);
    EXPECT_EQ(icu_conv_from_utf16(units, units + 2, "UTF-8", nullptr, &err), ICUERR_ARG);
    EXPECT_EQ(icu_conv_from_utf16(units, units + 2, "no-such", &out, &err), ICUERR_OPEN);
}

// ---------------------------------------------------------------------------
// Modified UTF-7 for IMAP folder names (RFC 3501, 5.1.3)

TEST_F(IcuConv, ImapMailboxNameRfc3501Examples) {
    struct Case {
        std::string utf8, mutf7;
    } cases[] = {
        {"~peter/mail/" + u8(0x53F0) + u8(0x5317) + "/" + NIHONGO, "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {u8(0x53F0) + u8(0x5317) + NIHONGO, "&U,BTF2XlZyyKng-"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"INBOX", "INBOX"},
        {u8(0x263A) + "!", "&Jjo-!"},
    };
    for (const Case& c : cases) {
        Conv e = conv(c.utf8, "UTF8", "IMAP-mailbox-name");
        EXPECT_EQ(e.rc, 0);
        EXPECT_EQ(e.out, c.mutf7) << c.utf8;
        Conv d = conv(c.mutf7, "IMAP-mailbox-name", "UTF-8");
        EXPECT_EQ(d.rc, 0);
        EXPECT_EQ(d.out, c.utf8) << c.mutf7;
    }
    // The RFC's illegal form (base64 run not closed by '-') does not decode
    // cleanly: ICU substitutes what it cannot read.
    Conv d = conv("&Jjo!", "IMAP-mailbox-name", "UTF-8");
    EXPECT_EQ(d.rc, 0);
    EXPECT_NE(d.out, u8(0x263A) + "!");
    EXPECT_NE(d.out.find(u8(0xFFFD)), std::string::npos) << hex(d.out);
}
