// The form of the translate command: field encoding, and the form read in
// pieces of any size as the HTTP client sends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cmsutil/strutil.h"
#include "kvrtranslate/KVRWnTranslate.h"

namespace {

// The whole form, read in pieces of the given size.
std::string read_all(KVRWnTranslateForm& form, size_t piece) {
    std::string out;
    std::string buf(piece, '\0');
    for (size_t n; (n = form.Read(buf.data(), piece)) > 0;) out.append(buf.data(), n);
    return out;
}

std::string form_of(const char* apiId, const char* pair, const std::string& text) {
    KVRWnTranslateForm form(apiId, pair, text.c_str());
    std::string s = read_all(form, 4096);
    EXPECT_EQ(s.size(), form.Length());
    return s;
}

}  // namespace

TEST(TranslateForm, FieldsAreEncodedWithBlanksAsPercent20) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    for (const Case& c : {Case{"a b", "a%20b"}, Case{"a+b", "a%2Bb"}, Case{"x&y=z%", "x%26y%3Dz%25"},
                          Case{"\xe4\xbb\x8a", "%E4%BB%8A"}, Case{"", ""}, Case{"ja|en", "ja%7Cen"},
                          Case{"!\xff", "%21%FF"}}) {
        EXPECT_EQ(form_of("id-1", "ja|en", c.text), std::string("apiid=id%2D1&wb_lp=ja%7Cen&body=") + c.encoded)
            << c.text;
    }
    EXPECT_EQ(form_of(nullptr, nullptr, ""), "apiid=&wb_lp=&body=");
}

// Every byte is encoded as url_encode followed by replacing "+" with "%20"
// would encode it.
TEST(TranslateForm, EveryByteAsUrlEncodeWithPlusAsPercent20) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    char* cp = url_encode(all.c_str());
    char* replaced = nullptr;
    ASSERT_EQ(utf8_replace_all(cp, &replaced, "+", "%20"), 0);
    const std::string expect = std::string("apiid=&wb_lp=&body=") + replaced;
    std::free(cp);
    std::free(replaced);
    EXPECT_EQ(form_of("", "", all), expect);
}

// Pieces of any size give the same form, escapes cut anywhere, and exactly
// Length bytes in all.
TEST(TranslateForm, ReadInPiecesOfAnySize) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += i % 3 ? "\xe3\x81\x82" : "a +";
    const std::string whole = form_of("acct 7", "ja|en", text);
    for (size_t piece : {1, 2, 3, 4, 5, 7, 4096, 1 << 20}) {
        KVRWnTranslateForm form("acct 7", "ja|en", text.c_str());
        EXPECT_EQ(form.Length(), whole.size());
        EXPECT_TRUE(read_all(form, piece) == whole) << piece;
        char spare[8];
        EXPECT_EQ(form.Read(spare, sizeof spare), 0u);  // stays at its end
    }
}
