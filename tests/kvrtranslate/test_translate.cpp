// The form body of the translate command: field encoding and the growth of
// its buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cmsutil/CMSString.h"
#include "cmsutil/strutil.h"
#include "kvrtranslate/KVRWnTranslate.h"

namespace {

std::string encode(KVRWnTranslate& w, const std::string& text) {
    char* cp = url_encode(text.c_str());
    CMSString out;
    EXPECT_EQ(w.EncodeField(cp, &out), 0);
    std::free(cp);
    return out.CStr();
}

}  // namespace

TEST(TranslateBody, FieldsAreEncodedWithBlanksAsPercent20) {
    KVRWnTranslate w(nullptr);
    struct Case {
        const char* text;
        const char* encoded;
    };
    for (const Case& c : {Case{"a b", "a%20b"}, Case{"a+b", "a%2Bb"}, Case{"x&y=z%", "x%26y%3Dz%25"},
                          Case{"\xe4\xbb\x8a", "%E4%BB%8A"}, Case{"", ""}, Case{"ja|en", "ja%7Cen"}}) {
        EXPECT_EQ(encode(w, c.text), c.encoded) << c.text;
    }
}

TEST(TranslateBody, TheBufferGrowsInStepsOf4096WithoutLoss) {
    KVRWnTranslate w(nullptr);
    std::string expect;
    ASSERT_EQ(w.AppendBody("apiid="), 0);
    expect += "apiid=";
    EXPECT_EQ(w.BodyCapacity(), 4096u);
    const std::string big(5000, 'Z');
    ASSERT_EQ(w.AppendBody(big.c_str()), 0);
    expect += big;
    EXPECT_EQ(w.BodyCapacity(), 8192u);
    const std::string more(9000, 'y');
    ASSERT_EQ(w.AppendBody(more.c_str()), 0);
    expect += more;
    EXPECT_EQ(w.BodyCapacity(), 16384u);
    EXPECT_EQ(w.Body(), expect);
}
