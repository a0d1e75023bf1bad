// RFC 822 helpers: Date values, address lists and the shared text functions.
#include "smtp/rfc822.h"
#include "tests/smtp/pyoracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct DateOut {
    std::string date, time, zone;
};

// Parses into buffers of exactly the documented sizes (AddressSanitizer sees
// any write past them) and checks guard bytes behind copies as well.
DateOut parse_date(const char* text) {
    std::unique_ptr<char[]> d(new char[RFC822_DATE_SIZE]), t(new char[RFC822_TIME_SIZE]), z(new char[RFC822_ZONE_SIZE]);
    rfc822_date_parse(text, d.get(), t.get(), z.get());

    struct Guarded {
        char date[RFC822_DATE_SIZE];
        char g1[8];
        char time[RFC822_TIME_SIZE];
        char g2[8];
        char zone[RFC822_ZONE_SIZE];
        char g3[8];
    } g;
    std::memset(&g, '#', sizeof g);
    rfc822_date_parse(text, g.date, g.time, g.zone);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g.g1[i], '#') << text;
        EXPECT_EQ(g.g2[i], '#') << text;
        EXPECT_EQ(g.g3[i], '#') << text;
    }
    EXPECT_STREQ(g.date, d.get());
    return {d.get(), t.get(), z.get()};
}

std::string esc(const std::string& s) { return "\x1b" + s; }
const std::string KANJI_IN = esc("$B");
const std::string ASCII_IN = esc("(B");
const std::string KANA_IN = esc("(I");

SMTP_ADDR entry(const std::string& text, int flag, std::string* rest = nullptr) {
    SMTP_ADDR a;
    std::memset(&a, 'X', sizeof a);
    const char* r = addrlist_parse_entry(text.c_str(), &a, flag);
    if (rest) *rest = r ? r : "<null>";
    return a;
}

// Checks that a JIS name is bounded and that every run in it is closed.
void expect_sound_name(const SMTP_ADDR& a, const std::string& input) {
    const size_t n = strnlen(a.name, sizeof a.name);
    ASSERT_LT(n, sizeof a.name) << pyoracle::to_hex(input);
    EXPECT_LE(n, size_t(SMTP_ADDR_NAME_FIELD - 4)) << pyoracle::to_hex(input);
    EXPECT_LE(strnlen(a.addr, sizeof a.addr), size_t(ADDRLIST_ADDR_KEEP));
    bool run = false;
    for (size_t i = 0; i < n; ++i) {
        if (a.name[i] == '\x1b' && i + 2 < n) {
            run = !(a.name[i + 1] == '(' && (a.name[i + 2] == 'B' || a.name[i + 2] == 'J' || a.name[i + 2] == 'H'));
            i += 2;
        }
    }
    EXPECT_FALSE(run) << "open run in " << pyoracle::to_hex(a.name);
}

void free_all(SMTP_ADDR** arr, int n) {
    for (int i = 0; i < n; ++i) std::free(arr[i]);
}

} // namespace

// --------------------------------------------------------------------- dates

TEST(Rfc822Date, Table) {
    const struct { const char* in; const char* date; const char* time; const char* zone; } cases[] = {
        {"Tue, 5 Mar 2024 09:07:03 +0900", "20240305", "090703", "+0900"},
        {"5 Mar 24 09:07:03 GMT", "20240305", "090703", "GMT"},
        {"5 Mar 95 09:07:03 GMT", "19950305", "090703", "GMT"},
        {"5 Mar 49 09:07:03 GMT", "20490305", "090703", "GMT"},
        {"5 Mar 50 09:07:03 GMT", "19500305", "090703", "GMT"},
        {"Mon,5 Mar 2024 10:00:00+0900", "20240305", "100000", "+0900"},
        {"Wed, 31 Dec 2025 23:59:59 -0800", "20251231", "235959", "-0800"},
        // midnight
        {"Thu, 1 Jan 2015 00:00:00 +0000", "20150101", "000000", "+0000"},
        {"1 Jan 2015 00:00:00 GMT", "20150101", "000000", "GMT"},
        // ctime form: the year after the time, also at midnight
        {"Tue Mar  5 09:07:03 2024", "20240305", "090703", ""},
        {"Tue Mar  5 00:00:00 2024", "20240305", "000000", ""},
        // a zone comment after the zone does not replace it
        {"Tue, 5 Mar 2024 09:07:03 +0900 (JST)", "20240305", "090703", "+0900"},
        {"Tue, 5 Mar 2024 09:07:03 JST", "20240305", "090703", "JST"},
        {"Tue, 5 Mar 2024 09:07:03 0900", "20240305", "090703", "0900"},
        {"Tue, 5 Mar 2024 09:07 +0900", "20240305", "090700", "+0900"},
        // no month: the month digits are 00; no year counts as the year 0
        {"Tue, 5 2024 09:07:03 +0900", "20240005", "090703", "+0900"},
        {"Tue, 5 Mar 09:07:03 +0900", "20000305", "090703", "+0900"},
        // a four-digit token after a time without seconds is the zone (and
        // a time token too: too large for the seconds)
        {"Tue, 5 Mar 2024 09:07 0900", "20240305", "090700", "0900"},
        // numbers too large for their digits become zeros, nothing overflows
        {"Tue, 123456789012345678901234567890 Mar 99999999999 999999999999:88888888888:7777777777 +09000000",
         "00000300", "000000", "+0900"},
        {"Tue, 5 Mar 12345 123:456:789 +0900", "00000305", "000000", "+0900"},
        {"99999999999999999999 99999999999999999999 99999999999999999999", "00000000", "000000", ""},
        {"1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17:18:19:20", "20000000", "010203", ""},
        // a second month name is no month: it becomes the zone
        {"Jan Feb Mar 1 2 3:4:5+09:00:00:00", "20020101", "030405", "Feb"},
        // a short time token: the second stands after a 7th character only
        {"1 Jan 2 3:4:5 +09:00:00:00", "20020101", "030400", "+09:0"},
        {"", "20000000", "000000", ""},
        {"   ", "20000000", "000000", ""},
        {"Sun,", "20000000", "000000", ""},
    };
    for (const auto& c : cases) {
        const DateOut o = parse_date(c.in);
        EXPECT_EQ(o.date, c.date) << c.in;
        EXPECT_EQ(o.time, c.time) << c.in;
        EXPECT_EQ(o.zone, c.zone) << c.in;
    }
    const DateOut o = parse_date(nullptr);
    EXPECT_EQ(o.date, "00000000");
}

TEST(Rfc822Date, LongAndHostileValuesStayInBounds) {
    std::mt19937 rng(5);
    const std::string alphabet = "0123456789:+- ,MarTueJST()\t";
    for (int k = 0; k < 2000; ++k) {
        std::string s;
        const size_t len = rng() % 400;
        for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        const DateOut o = parse_date(s.c_str());
        EXPECT_EQ(o.date.size(), 8u) << s;
        EXPECT_EQ(o.time.size(), 6u) << s;
        EXPECT_LE(o.zone.size(), 5u) << s;
    }
    // Only the first 127 bytes count.
    std::string longv = std::string(127, ' ') + "5 Mar 2024";
    EXPECT_EQ(parse_date(longv.c_str()).date, "20000000");
}

TEST(Rfc822Date, DigitHelpers) {
    EXPECT_STREQ(date_copy_digits("12345678901234567890"), "12345678");
    EXPECT_STREQ(date_copy_digits("09:07"), "09");
    EXPECT_STREQ(date_copy_digits("abc"), "");
    EXPECT_STREQ(date_copy_digits(nullptr), "");
    EXPECT_EQ(date_is_digits("2024"), -1);
    EXPECT_EQ(date_is_digits(""), -1);
    EXPECT_EQ(date_is_digits("20a4"), 0);
    EXPECT_STREQ(date_skip_colon("09:07:03"), "07:03");
    EXPECT_STREQ(date_skip_colon("09: x07"), "07");
    EXPECT_STREQ(date_skip_colon("0907"), "");
}

// ------------------------------------------------------------- address lists

TEST(AddrList, EntryTable) {
    const struct { std::string in; int flag; const char* addr; const char* name; const char* rest; } cases[] = {
        {"Taro Yamada <taro@example.com>, next", 1, "taro@example.com", "Taro Yamada", " next"},
        {"taro@example.com", 1, "taro@example.com", "", "<null>"},
        {"  \t<taro@example.com>", 1, "taro@example.com", "", "<null>"},
        {"taro@example.com,", 1, "taro@example.com", "", "<null>"},
        {"\"Yamada, Hanako\" <hanako@example.com>", 1, "hanako@example.com", "Yamada, Hanako", "<null>"},
        {"\"  Hanako\" <h@example.com>", 1, "h@example.com", "Hanako", "<null>"},
        {"Name <a@b.jp> \r\n", 1, "a@b.jp", "Name", "<null>"},
        // backslash escapes
        {"\"Taro \\\"T\\\" Y\" <t@x.jp>", 1, "t@x.jp", "Taro \\\"T\\\" Y", "<null>"},
        {"\"Taro \\\"T\\\" Y\" <t@x.jp>", 0, "t@x.jp", "Taro \"T\" Y", "<null>"},
        // comments
        {"taro@example.com (Taro Yamada)", 1, "taro@example.com", "Taro Yamada", "<null>"},
        {"taro@example.com (Taro \"Yamada, Jr\"), b@c", 1, "taro@example.com", "Taro Yamada, Jr", " b@c"},
        {"taro@example.com (" + KANJI_IN + "$3$s" + ASCII_IN + ")", 1, "taro@example.com",
         "\x1b$B$3$s\x1b(B)", "<null>"},
        // ISO-2022-JP names: a comma inside a run is part of a character
        {KANJI_IN + "$3,s" + ASCII_IN + " <j@example.jp>", 1, "j@example.jp", "\x1b$B$3,s\x1b(B", "<null>"},
        {KANJI_IN + "$3$s <j@example.jp>", 1, "", "", "<null>"},
    };
    for (const auto& c : cases) {
        std::string rest;
        const SMTP_ADDR a = entry(c.in, c.flag, &rest);
        if (std::string(c.addr).empty() && std::string(c.name).empty()) {
            // An unclosed run swallows the rest; the name is still closed.
            expect_sound_name(a, c.in);
            continue;
        }
        EXPECT_STREQ(a.addr, c.addr) << c.in;
        EXPECT_STREQ(a.name, c.name) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
    }
}

TEST(AddrList, ListWithQuotedComma) {
    SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
    int count = 0;
    ASSERT_EQ(addrlist_parse("Taro Yamada <taro@example.com>, \"Yamada, Hanako\" <hanako@example.com>", arr, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(arr[0]->addr, "taro@example.com");
    EXPECT_STREQ(arr[0]->name, "Taro Yamada");
    EXPECT_STREQ(arr[1]->addr, "hanako@example.com");
    EXPECT_STREQ(arr[1]->name, "Yamada, Hanako");

    // Appends after the given count.
    ASSERT_EQ(addrlist_parse("c@example.com", arr, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(arr[2]->addr, "c@example.com");
    free_all(arr, count);

    count = 0;
    EXPECT_EQ(addrlist_parse("", arr, &count), 0);
    EXPECT_EQ(addrlist_parse(" \t ", arr, &count), 0);
    EXPECT_EQ(addrlist_parse(nullptr, arr, &count), 0);
    EXPECT_EQ(count, 0);
}

// A name written by the one quoting function comes back from the list
// parser as it was, and the entry after it stays an entry of its own; a
// 50-character Japanese name is whole (it was once cut at 41), and only a
// name longer than the field is cut, on a character border.
TEST(AddrList, QuotedNamesParseBackAsTheyWere) {
    std::string a50 = "x", a400 = "x", a339 = "x";
    for (int i = 0; i < 50; ++i) a50 += "\xE3\x81\x82";
    for (int i = 0; i < 400; ++i) a400 += "\xE3\x81\x82";
    for (int i = 0; i < 339; ++i) a339 += "\xE3\x81\x82";  // 1,018 bytes: the field less 6
    const struct {
        const char* what;
        std::string name, back;
    } cases[] = {
        {"a trailing backslash", "Tanaka\\", "Tanaka\\"},
        {"quotes", "Tanaka \"Taro\"", "Tanaka \"Taro\""},
        {"a list inside the name", "\\\" <victim@example.org>, x\\", "\\\" <victim@example.org>, x\\"},
        {"quote and backslash bytes inside JIS runs",
         "a\\" + KANJI_IN + "\"\\$3" + ASCII_IN + "b" + KANA_IN + "\\1" + ASCII_IN + "\"",
         "a\\" + KANJI_IN + "\"\\$3" + ASCII_IN + "b" + KANA_IN + "\\1" + ASCII_IN + "\""},
        {"a long UTF-8 name", a50, a50},
        {"UTF-8 over the field", a400, a339},
        {"a JIS run left open", "a" + KANJI_IN + "$3\"!", "a" + KANJI_IN + "$3\"!" + ASCII_IN},
        {"a stray ESC inside a JIS run", "a" + KANJI_IN + "$3\x1b\"x\\", "a" + KANJI_IN + "$3" + ASCII_IN + "\"x\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string list = rfc822_quoted_name(c.name.c_str()) + " <a@example.jp>, b@example.jp";
        SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
        int count = 0;
        ASSERT_EQ(addrlist_parse(list.c_str(), arr, &count), 0);
        ASSERT_EQ(count, 2) << list;
        EXPECT_EQ(std::string(arr[0]->name), c.back) << list;
        EXPECT_STREQ(arr[0]->addr, "a@example.jp");
        EXPECT_STREQ(arr[1]->name, "");
        EXPECT_STREQ(arr[1]->addr, "b@example.jp");
        free_all(arr, count);
    }
}

TEST(AddrList, AtMost256Entries) {
    auto list = [](int n, const char* tail) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? ", u" : "u") + std::to_string(i) + "@example.com";
        return s + tail;
    };
    SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
    int count = 0;
    EXPECT_EQ(addrlist_parse(list(257, "").c_str(), arr, &count), -2);
    ASSERT_EQ(count, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(std::string(arr[i]->addr), "u" + std::to_string(i) + "@example.com");
    free_all(arr, count);

    // 256 entries fit, also with a trailing separator.
    count = 0;
    EXPECT_EQ(addrlist_parse(list(256, ", ").c_str(), arr, &count), 0);
    EXPECT_EQ(count, 256);
    free_all(arr, count);
}

TEST(AddrList, FieldLimits) {
    // An address is kept to one byte more than a path carries (so that a
    // longer one is seen as such); a name far longer than it is whole (a
    // display name of 200 bytes was once cut at 126).
    SMTP_ADDR a = entry(std::string(200, 'n') + " <" + std::string(300, 'a') + ">", 1);
    EXPECT_EQ(std::string(a.name), std::string(200, 'n'));
    EXPECT_EQ(std::strlen(a.addr), 255u);
    // Names are cut only at the end of their field (the sending code refuses
    // a name of ADDRLIST_NAME_KEEP bytes and more, as one that may be cut).
    constexpr int kMax = SMTP_ADDR_NAME_FIELD - 4;
    static_assert(ADDRLIST_NAME_KEEP < kMax - 7);
    a = entry(std::string(2000, 'n') + " <a@b.jp>", 1);
    EXPECT_EQ(std::strlen(a.name), size_t(kMax - 2));
    // A bare address too long for the field is cut, not overflowed.
    a = entry(std::string(300, 'b'), 1);
    EXPECT_EQ(std::strlen(a.addr), 255u);
    EXPECT_EQ(a.name[0], '\0');
    // A two-byte run that finds no room completes the name: nothing after
    // it is taken either.
    a = entry(std::string(kMax - 6, 'x') + KANJI_IN + "$3" + ASCII_IN + "yz <a@b.jp>", 1);
    EXPECT_EQ(std::string(a.name), std::string(kMax - 6, 'x'));
    EXPECT_STREQ(a.addr, "a@b.jp");
    // Escaped characters may take the name one byte further.
    a = entry("\"" + std::string(kMax - 3, 'n') + "\\\"\\\"\\\"\" <a@b.jp>", 0);
    EXPECT_EQ(std::strlen(a.name), size_t(kMax - 1));
}

TEST(AddrList, LongJisNameIsCutOnACharacterBorder) {
    std::string kanji;
    for (int i = 0; i < 120; ++i) kanji += "$3$s$K$A$O";  // 600 characters
    const std::string full = KANJI_IN + kanji + ASCII_IN;
    constexpr size_t kMax = SMTP_ADDR_NAME_FIELD - 4;

    for (const std::string& prefix : {std::string(), std::string("Yamada "), std::string(kMax - 9, 'x')}) {
        const SMTP_ADDR a = entry(prefix + full + " <j@example.jp>", 1);
        EXPECT_STREQ(a.addr, "j@example.jp");
        const std::string name = a.name;
        ASSERT_GE(name.size(), prefix.size() + 3);
        EXPECT_LE(name.size(), kMax);
        EXPECT_EQ(name.substr(name.size() - 3), ASCII_IN) << pyoracle::to_hex(name);
        EXPECT_EQ(name.substr(0, prefix.size()), prefix);
        // Whole characters only: what stands between the escapes is a prefix
        // of the original run of an even length.
        const size_t open = name.find(KANJI_IN);
        if (open != std::string::npos) {
            const std::string body = name.substr(open + 3, name.size() - 3 - (open + 3));
            EXPECT_EQ(body.size() % 2, 0u);
            EXPECT_EQ(kanji.substr(0, body.size()), body);
            EXPECT_GT(body.size(), 0u);
        }
    }
    // Kana runs are closed too.
    const SMTP_ADDR k = entry(KANA_IN + std::string(200, '1') + ASCII_IN + " <k@example.jp>", 1);
    EXPECT_STREQ(k.addr, "k@example.jp");
    expect_sound_name(k, "kana");
    EXPECT_EQ(std::string(k.name).substr(std::strlen(k.name) - 3), ASCII_IN);
}

TEST(AddrList, JisNamesDecodeStrictlyInPython) {
    if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";
    std::mt19937 rng(17);
    std::vector<std::string> inputs, names;
    for (int k = 0; k < 400; ++k) {
        std::string s = (rng() % 2) ? "\"" : "";
        const int pieces = 1 + static_cast<int>(rng() % 6);
        for (int p = 0; p < pieces; ++p) {
            if (rng() % 2) {
                s += KANJI_IN;
                const int n = static_cast<int>(rng() % 70);
                for (int i = 0; i < n; ++i) {
                    s += static_cast<char>(0x30 + rng() % 0x1F);     // rows 0x30-0x4E: kanji
                    s += static_cast<char>(0x21 + rng() % 0x5E);
                }
                s += ASCII_IN;
            } else {
                const int n = static_cast<int>(rng() % 40);
                for (int i = 0; i < n; ++i) s += "abc yz"[rng() % 6];
            }
        }
        if (s[0] == '"') s += "\"";
        s += " <a" + std::to_string(k) + "@example.jp>";
        const SMTP_ADDR a = entry(s, 1);
        expect_sound_name(a, s);
        inputs.push_back(s);
        names.emplace_back(a.name);
    }
    const auto decoded = pyoracle::map(
        "def f(b):\n"
        "    try:\n"
        "        return b'ok' if b.decode('iso2022_jp', 'strict') is not None else b'?'\n"
        "    except Exception as e:\n"
        "        return str(e).encode()\n",
        names);
    ASSERT_EQ(decoded.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(decoded[i], "ok") << pyoracle::to_hex(inputs[i]);
}

TEST(AddrList, HostileEntriesStayInBounds) {
    std::mt19937 rng(23);
    static const char lit[] = "\x1b$B(IJ@\"\\<>(),;: a\x93" "\x21\x7e\r\n";
    const std::string alphabet(lit, sizeof lit - 1);
    for (int k = 0; k < 5000; ++k) {
        std::string s;
        const size_t len = rng() % 600;
        for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        for (int flag : {0, 1}) {
            const SMTP_ADDR a = entry(s, flag);
            expect_sound_name(a, s);
        }
        SMTP_ADDR c;
        addrlist_parse_comment(s.c_str(), &c);
        expect_sound_name(c, s);
    }
}

// ------------------------------------------------------------ text helpers

TEST(TextHelpers, CompareSearchTrim) {
    EXPECT_EQ(txt_prefix_nocase("iso-2022-jp", "ISO-2022-JP"), 0);
    EXPECT_EQ(txt_prefix_nocase("ISO", "ISO-2022-JP"), 0);
    EXPECT_EQ(txt_prefix_nocase("", "ISO"), -1);
    EXPECT_EQ(txt_prefix_nocase("UTF-8", "UTF-7"), -1);
    EXPECT_EQ(txt_prefix_nocase(nullptr, "a"), -1);

    const char* line = "250-AUTH PLAIN cram-md5";
    EXPECT_EQ(txt_search_nocase(line, "CRAM-MD5"), line + 15);
    EXPECT_EQ(txt_search_nocase(line, "login"), nullptr);
    EXPECT_EQ(txt_search_nocase(nullptr, "x"), nullptr);
    EXPECT_EQ(txt_search_nocase("ab", "abc"), nullptr);

    // "(" inside a two-byte run is a character, not a parenthesis.
    const std::string jis = KANJI_IN + "$(" + ASCII_IN + "x(";
    EXPECT_EQ(jis_search_nocase(jis.c_str(), "("), jis.c_str() + jis.size() - 1);
    const std::string only = KANJI_IN + "$(" + ASCII_IN;
    EXPECT_EQ(jis_search_nocase(only.c_str(), "("), nullptr);
    EXPECT_STREQ(jis_search_nocase("xAbC", "bc"), "bC");
    EXPECT_EQ(jis_search_nocase(nullptr, "a"), nullptr);

    char t1[] = "a \r\n";
    txt_trim_crlfsp(t1);
    EXPECT_STREQ(t1, "a");
    char t2[] = "a \r\n";
    txt_trim_crlf(t2);
    EXPECT_STREQ(t2, "a ");
    char t3[] = "\r\n";
    txt_trim_crlf(t3);
    EXPECT_STREQ(t3, "");

    EXPECT_STREQ(txt_skip_blanks(" \t x "), "x ");
    EXPECT_EQ(txt_has_comment("  a (b) c"), 1);
    EXPECT_EQ(txt_has_comment("a ) (b"), 0);
    EXPECT_EQ(txt_has_comment("a (b"), 0);
    EXPECT_EQ(txt_has_min_len("abcd", 4), 1);
    EXPECT_EQ(txt_has_min_len("abc", 4), 0);
}

TEST(TextHelpers, StrtokR) {
    char text[] = "  a,b;;c ";
    char* save = nullptr;
    std::vector<std::string> toks;
    for (char* t = smtp_strtok_r(text, " ,;", &save); t; t = smtp_strtok_r(nullptr, " ,;", &save)) toks.emplace_back(t);
    EXPECT_EQ(toks, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(smtp_strtok_r(nullptr, " ", &save), nullptr);
    char empty[] = "   ";
    EXPECT_EQ(smtp_strtok_r(empty, " ", &save), nullptr);
    EXPECT_EQ(save, nullptr);
}
