// Width measure, shortening and the disk form of attachment names.
#include <gtest/gtest.h>

#include <string>

#include "mainparcelrun/KvAppBatEmlAttachDownload.h"
#include "tests/support/textbytes.h"

namespace {

using kvtest::hex;
using kvtest::u8;

const std::string kA = u8(0x3042);   // あ (3 bytes, width 2)
const std::string kBa = u8(0x30D0);  // バ
const std::string kHa = u8(0x30CF) + u8(0x3099);  // ハ + combining voiced mark

struct CountCase {
    const char* what;
    std::string text;
    int limit, start;
    int cut, width, result;
};

TEST(CountChars, WidthCutAndStart) {
    KvAppBatEmlAttachDownload app;
    const std::string stray = "\x80";
    CountCase cases[] = {
        {"ascii fits", "abc", 5, 0, 0, 3, 0},
        {"ascii cut", "abcdef", 4, 0, 4, 4, 0},
        {"two-wide counts 2", "a" + kA + "b", 0, 0, 0, 4, 0},
        // A character stays while the width before it is below the limit,
        // so a final two-wide one may end a column beyond it.
        {"cut after a two-wide char", "a" + kA + kA, 2, 0, 4, 3, 0},
        {"cut before a char at the limit", kA + kA + "x", 4, 0, 6, 4, 0},
        {"stray byte counts 0", "a" + stray + "b", 2, 0, 0, 2, 0},
        {"start position", "ab" + kA + "c", 0, 2, 0, 5, 2},
        {"start inside a two-wide char is never reached", kA + "b", 0, 1, 0, 3, 0},
        {"limit counted from start", "abcdef", 2, 2, 4, 4, 2},
        {"truncated sequence stops the walk", "ab" + kA.substr(0, 2), 0, 0, 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int cut = -1, width = -1;
        int r = app.CountChars(c.text.c_str(), c.limit, &cut, &width, c.start);
        EXPECT_EQ(c.cut, cut);
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.result, r);
    }
    int cut = -1;
    EXPECT_EQ(0, app.CountChars(nullptr, 3, &cut, nullptr, 0));
    EXPECT_EQ(0, cut);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct FitCase {
    const char* what;
    std::string path;
    int extra, drop;
    int ret;
    std::string result;
};

TEST(FitFileName, CutsAtCharacterBoundariesAndKeepsTheExtension) {
    KvAppBatEmlAttachDownload app;
    const std::string dir = "/t/attach/";  // width 10
    FitCase cases[] = {
        {"short name unchanged", dir + "a.txt", 0, 0, 0, dir + "a.txt"},
        {"extension dropped on request", dir + "a.txt", 4, 1, 0, dir + "a"},
        {"no extension", dir + "abc", 0, 0, 0, dir + "abc"},
        {"dot first is no extension", dir + ".profile", 0, 0, 0, dir + ".profile"},
        {"ascii cut to 255 with extension", dir + std::string(300, 'x') + ".pdf", 0, 0, 0,
         dir + std::string(241, 'x') + ".pdf"},
        // 10 + 2k >= 251 at k = 121: 121 characters stay (the last one ends
        // at column 252).
        {"japanese cut at a character before the extension", dir + Repeat(kA, 200) + ".pdf", 0,
         0, 0, dir + Repeat(kA, 121) + ".pdf"},
        {"room for a suffix", dir + std::string(300, 'x') + ".pdf", 4, 1, 0,
         dir + std::string(237, 'x')},
        {"dot in the directory is no extension", "/t.d/attach/" + std::string(300, 'y'), 0, 0,
         0, "/t.d/attach/" + std::string(243, 'y')},
        {"directory alone too wide", "/" + std::string(260, 'd') + "/a.txt", 0, 0, -22807, ""},
        {"directory leaves no column", "/" + std::string(249, 'd') + "/a.txt", 0, 0, -22807, ""},
        {"1024 bytes", dir + std::string(1014, 'z'), 0, 0, -22807, ""},
        // What follows the last dot is too long for an extension: it is cut
        // as part of the stem instead of failing the name.
        {"overlong extension is stem", dir + "Ver.1 " + std::string(250, 'x'), 0, 0, 0,
         dir + "Ver.1 " + std::string(239, 'x')},
        {"overlong extension, suffix room", dir + "Ver.1 " + std::string(250, 'x'), 4, 1, 0,
         dir + "Ver.1 " + std::string(235, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMSString p;
        p.Assign(c.path.c_str());
        EXPECT_EQ(c.ret, app.FitFileName(p, c.extra, c.drop));
        EXPECT_EQ(c.ret == 0 ? c.result : c.path, p.CStr());
    }
}

TEST(AttachmentNames, SafeNameNormalisesAndReplaces) {
    struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain", "report.pdf", "report.pdf"},
        {"separators and reserved", "../a/b\\c:d*e?f\"g<h>i|j", ".._a_b_c_d_e_f_g_h_i_j"},
        {"controls and DEL", "a\tb\x7f" "c", "a_b_c"},
        {"decomposed kana composed", kHa + ".txt", kBa + ".txt"},
        {"multi-byte kept", kA + ":" + kA, kA + "_" + kA},
        {"dot", ".", ""},
        {"dot dot", "..", ""},
        {"empty", "", ""},
        {"dots only", "...", ""},
        {"trailing dots and blanks", "name. . .", "name"},
        {"blanks only", "   ", ""},
        {"NUL-free control bytes", std::string("a\x01" "b"), "a_b"},
        // A stem (up to the first dot, blanks at its end aside) that names
        // a Windows device, in any case, gets '_' after it.
        {"device alone", "CON", "CON_"},
        {"device with extension", "PRN.txt", "PRN_.txt"},
        {"device in lower case", "nul.txt", "nul_.txt"},
        {"numbered device", "com1.log", "com1_.log"},
        {"two extensions", "LPT9.tar.gz", "LPT9_.tar.gz"},
        {"blanks before the dot", "aux .txt", "aux_ .txt"},
        {"superscript digit", "COM" + u8(0xB9) + ".txt", "COM" + u8(0xB9) + "_.txt"},
        {"console input", "conin$", "conin$_"},
        {"console output", "CONOUT$.x", "CONOUT$_.x"},
        {"trailing dot trimmed first", "AUX.", "AUX_"},
        {"no device: longer stem", "CONSOLE.txt", "CONSOLE.txt"},
        {"no device: COM0", "COM0.txt", "COM0.txt"},
        {"no device: COM10", "COM10", "COM10"},
        {"no device: superscript four", "LPT" + u8(0x2074), "LPT" + u8(0x2074)},
        {"no device: later component", "x.con", "x.con"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.out, prun_safe_name(c.in.c_str()));
    }
}

TEST(AttachmentNames, ShiftJisWithUnderscoreForMissingCharacters) {
    struct {
        const char* what;
        std::string in, sjis;
    } cases[] = {
        {"ascii", "a.txt", "612E747874"},
        {"kana and kanji", kA + u8(0x8868), "82A0955C"},  // あ表 (trail byte 0x5C)
        {"composed ba", kBa, "836F"},
        {"half-width katakana", u8(0xFF76), "B6"},
        {"emoji has none", "a" + u8(0x1F600) + "b", "615F62"},
        {"hangul has none", u8(0xD55C) + ".txt", "5F2E747874"},
        {"stray byte", std::string("a\x80" "b"), "615F62"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.sjis, hex(prun_sjis_name(c.in)));
    }
}

// The saved-name set of a run: every name put in is found, no other is,
// whatever the number (the table grows while names go in) and whether names
// share a prefix or differ in one byte.
TEST(AttachmentNames, SavedNameSetFindsExactlyTheNamesPutIn) {
    PrunNameSet set;
    EXPECT_FALSE(set.Contains("a.txt"));
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("k" + std::to_string(i) + ".bin");
    names.push_back("");
    names.push_back("\x83\x41.txt");  // a double-byte name
    for (size_t i = 0; i < names.size(); ++i) {
        set.Insert(names[i]);
        set.Insert(names[i]);  // once only
        ASSERT_EQ(i + 1, set.Size());
    }
    for (const auto& n : names) EXPECT_TRUE(set.Contains(n)) << n;
    for (const char* other : {"k5000.bin", "k1.bi", "k1.binx", "K1.bin", "\x83\x42.txt", "k"})
        EXPECT_FALSE(set.Contains(other)) << other;
    set.Clear();
    EXPECT_FALSE(set.Contains("k1.bin"));
    EXPECT_EQ(0u, set.Size());
}

TEST(AttachmentNames, FoldIsTheCaseFoldingOfWindows) {
    // Names that NTFS takes for one name, and names it keeps apart; the
    // names as saved (Shift-JIS).
    struct {
        const char* what;
        std::string a, b;
        bool same;
    } cases[] = {
        {"ascii", "Report.PDF", "report.pdf", true},
        {"full-width latin", u8(0xFF21) + u8(0xFF22) + u8(0xFF23) + ".txt",
         u8(0xFF41) + u8(0xFF42) + u8(0xFF43) + ".txt", true},
        {"greek", u8(0x391) + u8(0x392) + u8(0x393) + ".txt", u8(0x3B1) + u8(0x3B2) + u8(0x3B3) + ".txt",
         true},
        {"cyrillic", u8(0x414) + u8(0x41E) + u8(0x41A) + ".txt", u8(0x434) + u8(0x43E) + u8(0x43A) + ".txt",
         true},
        // The trail byte 0x41 ('A') of 0x8341 (ア) is no letter.
        {"double-byte trail", u8(0x30A2) + "A", u8(0x30A2) + "a", true},
        {"katakana apart", u8(0x30A2), u8(0x30A3), false},
        {"hiragana and katakana apart", u8(0x3042), u8(0x30A2), false},
        {"other letters apart", "a.txt", "b.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a = prun_fold_name(prun_sjis_name(c.a)), b = prun_fold_name(prun_sjis_name(c.b));
        EXPECT_EQ(c.same, a == b) << hex(a) << " " << hex(b);
    }
}

}  // namespace
