// String, path and URL helpers.
#include "cmsutil/strutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// U+3042 and U+3044 (hiragana a, i) in UTF-8.
const std::string A3042 = "\xE3\x81\x82";
const std::string I3044 = "\xE3\x81\x84";

std::string cut(std::string s, int n, int clamp)
{
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    int r = utf8_cut(buf.data(), n, clamp);
    EXPECT_EQ(r, static_cast<int>(strlen(buf.data())));
    return buf.data();
}

std::string repair(std::string s)
{
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    utf8_repair(buf.data());
    return buf.data();
}

std::string decode(std::string s)
{
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    url_decode(buf.data());
    return buf.data();
}

} // namespace

TEST(Utf8, CharLenTable)
{
    struct { unsigned char c; int len; } cases[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC0, -1}, {0xC1, -1},
        {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4},
        {0xF5, -1}, {0xF7, -1}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFD, 6},
        {0xFE, -1}, {0xFF, -1},
    };
    for (auto& c : cases) EXPECT_EQ(utf8_char_len(c.c), c.len) << std::hex << int(c.c);
}

TEST(Utf8, SearchStaysOnCharacterStarts)
{
    std::string t = A3042 + I3044;
    EXPECT_EQ(utf8_strstr(t.c_str(), I3044.c_str()), t.c_str() + 3);
    // The pattern 81 84 occurs inside U+3044 but not at a character start.
    EXPECT_EQ(utf8_strstr(t.c_str(), "\x81\x84"), nullptr);
    EXPECT_EQ(utf8_stristr(t.c_str(), "\x81\x84"), nullptr);

    const char* ct = "Content-Type: text/plain; charset=utf-8";
    EXPECT_EQ(utf8_stristr(ct, "CHARSET"), ct + 26);
    EXPECT_EQ(utf8_strstr(ct, "CHARSET"), nullptr);

    EXPECT_EQ(utf8_strstr(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(utf8_strstr("a", nullptr), nullptr);
    EXPECT_EQ(utf8_strstr("", ""), nullptr);
    const char* abc = "abc";
    EXPECT_EQ(utf8_strstr(abc, ""), abc);
    // A pattern running past the end, and a truncated lead byte at the end.
    EXPECT_EQ(utf8_strstr("ab", "abc"), nullptr);
    EXPECT_EQ(utf8_strstr("a\xE3", "zz"), nullptr);

    char buf[] = "xxKEYyy";
    char* p = utf8_stristr(buf, "key");
    ASSERT_EQ(p, buf + 2);
    *p = 'k';
    EXPECT_STREQ(buf, "xxkEYyy");
}

TEST(Utf8, Cut)
{
    std::string t = "a" + A3042; // 4 bytes
    EXPECT_EQ(cut(t, 3, 1), "a");
    EXPECT_EQ(cut(t, 4, 1), t);
    EXPECT_EQ(cut(t, 10, 0), t);
    EXPECT_EQ(cut(t, 10, 1), t);
    EXPECT_EQ(cut(t, 1, 0), "a");
    EXPECT_EQ(cut(t, 2, 0), "a");
    EXPECT_EQ(cut(t, 0, 1), "");
    EXPECT_EQ(cut("abc", 2, 0), "ab");
    // Only continuation bytes before the cut.
    EXPECT_EQ(cut("\x81\x82\x83", 2, 0), "");
    // Two-byte character kept whole, incomplete four-byte character dropped.
    EXPECT_EQ(cut("\xC3\xA9\xF0\x9F\x98\x80", 2, 1), "\xC3\xA9");
    EXPECT_EQ(cut("\xC3\xA9\xF0\x9F\x98\x80", 5, 1), "\xC3\xA9");
    EXPECT_EQ(utf8_cut(nullptr, 3, 1), 0);
}

TEST(Utf8, CountChars)
{
    EXPECT_EQ(utf8_count_chars(("a" + A3042).c_str()), 2);
    EXPECT_EQ(utf8_count_chars("a\xE3\x81"), 1);
    EXPECT_EQ(utf8_count_chars("\x80\x80z"), 1);
    EXPECT_EQ(utf8_count_chars(""), 0);
    EXPECT_EQ(utf8_count_chars(nullptr), 0);
}

TEST(Utf8, Repair)
{
    struct { std::string in, out; } cases[] = {
        {"a\tb", "a b"},
        {"a\nb\r\n", "a\nb\r\n"},
        {"\x01x\x7F", "?x?"},
        {"\xC0", ""},
        {"\xE3\x41\x42\x43", "???C"},
        {"\xEF\xBB\xBF", "???"},
        {"ok\xE3\x81", "ok"},
        {"\xE0\x80\x80", "???"},          // overlong
        {"\xED\xA0\x80", "???"},          // surrogate
        {"\xF4\x90\x80\x80", "????"},     // above U+10FFFF
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "??????"},
        {"\xF8\x88\x80\x80\x80z", "?????z"}, // five-byte form
        {A3042 + "\xC3\xA9\xF0\x9F\x98\x80", A3042 + "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (auto& c : cases) EXPECT_EQ(repair(c.in), c.out) << c.in;
    utf8_repair(nullptr);
}

TEST(Utf8, ReplaceAll)
{
    char* out = nullptr;
    ASSERT_EQ(utf8_replace_all("a\"b", &out, "\"", "\\\""), 0);
    EXPECT_STREQ(out, "a\\\"b");
    free(out);

    // A stray continuation byte and a truncated sequence at the end.
    ASSERT_EQ(utf8_replace_all("x\x80y\xE3", &out, "y", "YY"), 0);
    EXPECT_STREQ(out, "x\x80YY\xE3");
    free(out);

    // Matches only at character starts; worst-case growth fits.
    std::string t = A3042 + "aaaa";
    ASSERT_EQ(utf8_replace_all(t.c_str(), &out, "a", "0123456789"), 0);
    EXPECT_EQ(std::string(out), A3042 + "0123456789012345678901234567890123456789");
    free(out);
    ASSERT_EQ(utf8_replace_all(t.c_str(), &out, "\x81", "X"), 0);
    EXPECT_EQ(std::string(out), t);
    free(out);

    ASSERT_EQ(utf8_replace_all("abcabc", &out, "abc", ""), 0);
    EXPECT_STREQ(out, "");
    free(out);

    EXPECT_EQ(utf8_replace_all("a", nullptr, "a", "b"), -2);
    EXPECT_EQ(utf8_replace_all("a", &out, nullptr, "b"), -2);
    EXPECT_EQ(utf8_replace_all("a", &out, "a", nullptr), -2);
    EXPECT_EQ(utf8_replace_all("a", &out, "", "b"), -2);
}

TEST(Strutil, MbcsSubstrUtf8AndShiftJis)
{
    char out[128]; // count + 1 bytes (count + 2 with the Shift-JIS flag)
    std::string t = "ab" + A3042 + "c";
    EXPECT_EQ(mbcs_substr(t.c_str(), 0, 4, out, 0), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(mbcs_substr(t.c_str(), 127, 5, out, 0), 5);
    EXPECT_EQ(std::string(out), "ab" + A3042);
    EXPECT_EQ(mbcs_substr(t.c_str(), 0, 100, out, 0), 6);

    // Shift-JIS: 82 A0 is a double-byte character, B1 a half-width katakana.
    const char* sj = "a\x82\xA0\xB1z";
    EXPECT_EQ(mbcs_substr(sj, 0, 2, out, 1), 3); // one over, character kept whole
    EXPECT_STREQ(out, "a\x82\xA0");
    EXPECT_EQ(mbcs_substr(sj, 2, 3, out, 1), 2); // offset on a trail byte
    EXPECT_STREQ(out, "\xB1z");
    EXPECT_EQ(mbcs_substr(sj, 3, 1, out, 1), 1);
    EXPECT_STREQ(out, "\xB1");
    EXPECT_EQ(mbcs_substr(sj, 10, 4, out, 1), 0);
    EXPECT_STREQ(out, "");
}

TEST(Strutil, CopyBounded)
{
    char out[8];
    memset(out, 'x', sizeof out);
    copy_bounded(out, "ab", 5);
    EXPECT_EQ(std::string(out, 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(out[6], 'x'); // n + 1 bytes written, no more
    copy_bounded(out, "abcdefgh", 3);
    EXPECT_STREQ(out, "abc");
    copy_bounded(out, nullptr, 3);
    EXPECT_STREQ(out, "");
    copy_bounded(nullptr, "a", 3);
}

TEST(Strutil, Trimming)
{
    char a[] = "x y \t\r\n ";
    trim_right_ws(a);
    EXPECT_STREQ(a, "x y");
    char b[] = "x\t \r\n";
    trim_line_end(b, 0, 0);
    EXPECT_STREQ(b, "x\t");
    char c[] = "\xE3\x80\x80\xE3\x80\x80 \r\n";
    trim_line_end(c, 0, 1);
    EXPECT_STREQ(c, "");
    char d[] = "\xE3\x80\x80x";
    trim_line_end(d, 0, 1);
    EXPECT_STREQ(d, "\xE3\x80\x80x");
    char e[] = "\x81\x40\x81\x40\n";
    trim_line_end(e, 1, 1);
    EXPECT_STREQ(e, "");
    char f[] = "\xE3\x80\x80";
    trim_line_end(f, 0, 0);
    EXPECT_STREQ(f, "\xE3\x80\x80");
    trim_right_ws(nullptr);
    trim_line_end(nullptr, 0, 1);
}

TEST(Strutil, IsIntegerText)
{
    struct { const char* in; bool ok; const char* after; } cases[] = {
        {"-12  ", true, "-12"}, {"0", true, "0"}, {"1.5", false, "1.5"},
        {" 1", false, " 1"}, {"", false, ""}, {"-", false, "-"},
        {"--1", false, "--1"}, {"12a", false, "12a"}, {"7\r\n", true, "7"},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back('\0');
        EXPECT_EQ(is_integer_text(buf.data()), c.ok) << c.in;
        EXPECT_STREQ(buf.data(), c.after);
        EXPECT_EQ(is_integer_text(static_cast<const char*>(c.in)), c.ok) << c.in;
    }
    EXPECT_FALSE(is_integer_text(static_cast<char*>(nullptr)));
}

TEST(Path, DirAndBase)
{
    struct { const char* path; const char* dir; const char* base; } cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "b.txt"},
        {"C:b.txt", "", "b.txt"},
        {"b.txt", "", "b.txt"},
        {"/srv/www/cgi-bin/wordbridge", "/srv/www/cgi-bin", "wordbridge"},
        {"dir/sub\\name", "dir/sub", "name"},
        {"/srv/a:b/c.txt", "/srv/a:b", "c.txt"}, // a ':' inside a name is no drive
        {"dir/", "dir", ""},
        {"", "", ""},
    };
    char out[64];
    for (auto& c : cases) {
        path_dir(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.dir) << c.path;
        path_base(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.base) << c.path;
    }
    char small[5];
    path_dir("/abcdefgh/x", small, sizeof small);
    EXPECT_STREQ(small, "/abc");
    path_base("/x/abcdefgh", small, sizeof small);
    EXPECT_STREQ(small, "abcd");
}

TEST(Path, ExtStripAndBackslash)
{
    struct { const char* name; const char* ext; const char* stem; } cases[] = {
        {".profile", "", ".profile"}, {"a.b.c", ".c", "a.b"},
        {"noext", "", "noext"}, {"x.", ".", "x"},
    };
    char out[32];
    for (auto& c : cases) {
        path_ext(c.name, out);
        EXPECT_STREQ(out, c.ext) << c.name;
        path_strip_ext(c.name, out);
        EXPECT_STREQ(out, c.stem) << c.name;
    }
    path_strip_ext(nullptr, out);
    EXPECT_STREQ(out, "");

    char p[] = "a/b/c";
    path_to_backslash(p);
    EXPECT_STREQ(p, "a/b/c");
}

TEST(Path, ShortenName)
{
    struct { int limit; std::string in, out; } cases[] = {
        {10, "abcdefghijkl.txt", "abcde~.txt"},
        {20, "short.txt", "short.txt"},
        {5, "abcdefgh.longext", "abcdefgh"},      // extension alone too long
        {6, "abcdefgh", "abcde~"},                // no extension
        // The cut never splits a character: 3 + 3 bytes of kana, limit 9.
        {9, A3042 + I3044 + "z.txt", A3042 + "~.txt"},
    };
    for (auto& c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        path_shorten_name(c.limit, buf.data());
        EXPECT_EQ(std::string(buf.data()), c.out) << c.in;
        EXPECT_LE(strlen(buf.data()), std::max<size_t>(c.limit, c.out.size()));
    }
    path_shorten_name(5, nullptr);
}

TEST(Url, DecodeAndHexValue)
{
    EXPECT_EQ(decode("a+b%41%2f"), "a bA/");
    EXPECT_EQ(decode("%E3%81%82"), A3042);
    EXPECT_EQ(decode("100%"), "100%");
    EXPECT_EQ(decode("%4"), "%4");
    EXPECT_EQ(decode("x%"), "x%");
    EXPECT_EQ(decode(""), "");
    EXPECT_EQ(url_hex_value('4', 'f'), 0x4F);
    EXPECT_EQ(url_hex_value('4', 'F'), 0x4F);
    EXPECT_EQ(url_hex_value('f', 'f'), 0xFF);
    for (int c1 = 0; c1 < 256; ++c1)
        for (int c2 = 0; c2 < 256; ++c2) {
            int v = url_hex_value(c1, c2);
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 255);
        }
    EXPECT_EQ(url_decode(nullptr), 0);
}

TEST(Url, EncodeRoundTrip)
{
    char* e = url_encode("a b-\xC3\xA9");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "a+b%2D%C3%A9");
    free(e);

    std::string all;
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    e = url_encode(all.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(decode(e), all);
    free(e);

    e = url_encode(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    free(e);
}
