// CMSString and CMSStringBuffer.
#include "cmsutil/CMSString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exposes the buffer pointer so that tests can see when it is reused.
class ProbeString : public CMSString {
public:
    using CMSString::CMSString;
    const char* Buf() const { return data; }
};

} // namespace

TEST(CMSString, NewStringIsEmpty)
{
    CMSString s;
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_NE(s.CStr(), nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Compare(""), 0);
    EXPECT_EQ(s.Compare(nullptr), 0);
    EXPECT_EQ(s.Capacity(), 0);
}

TEST(CMSString, GrowableReusesBufferForShorterTexts)
{
    ProbeString s;
    ASSERT_EQ(s.Assign("abc"), 0);
    const char* buf = s.Buf();
    ASSERT_EQ(s.Assign(nullptr), 0);
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_EQ(s.Buf(), buf); // kept
    ASSERT_EQ(s.Assign("abcdef"), 0);
    EXPECT_STREQ(s.CStr(), "abcdef");
    const char* buf2 = s.Buf();
    ASSERT_EQ(s.Assign("xy"), 0);
    EXPECT_EQ(s.Buf(), buf2);
    EXPECT_STREQ(s.CStr(), "xy");

    ASSERT_EQ(s.AssignN("abcdef", 3), 0);
    EXPECT_STREQ(s.CStr(), "abc");
    // A count beyond the text: zero bytes fill the rest.
    ASSERT_EQ(s.AssignN("ab", 6), 0);
    EXPECT_STREQ(s.CStr(), "ab");
    ASSERT_EQ(s.AssignN("ab", -1), 0);
    EXPECT_STREQ(s.CStr(), "");
}

TEST(CMSString, FixedCapacity)
{
    ProbeString s(9);
    EXPECT_EQ(s.Capacity(), 9);
    ASSERT_EQ(s.Assign("20240229"), 0);
    EXPECT_STREQ(s.CStr(), "20240229");
    const char* buf = s.Buf();
    EXPECT_EQ(s.Assign("202402291"), -30);
    EXPECT_STREQ(s.CStr(), "20240229");
    EXPECT_EQ(s.AssignN("0123456789", 9), -30);
    EXPECT_STREQ(s.CStr(), "20240229");
    ASSERT_EQ(s.Assign("1"), 0);
    EXPECT_EQ(s.Buf(), buf); // the fixed buffer is kept
    // A text longer than the capacity is accepted when the count fits.
    ASSERT_EQ(s.AssignN("0123456789", 8), 0);
    EXPECT_STREQ(s.CStr(), "01234567");
    // A short text with a large count fits as well.
    ASSERT_EQ(s.AssignN("ab", 100), 0);
    EXPECT_STREQ(s.CStr(), "ab");

    s.Clear();
    EXPECT_EQ(s.Buf(), buf);
    EXPECT_EQ(std::string(buf, 9), std::string(9, '\0'));
    EXPECT_TRUE(s.IsEmpty());

    CMSString g;
    g.Assign("abc");
    g.Clear();
    EXPECT_TRUE(g.IsEmpty());
    EXPECT_STREQ(g.CStr(), "");
}

// A fixed-capacity AssignN copies no more than its count.
TEST(CMSString, FixedAssignNHonoursCount)
{
    CMSString s(9);
    ASSERT_EQ(s.AssignN("0123456789", 4), 0);
    EXPECT_STREQ(s.CStr(), "0123");
    ASSERT_EQ(s.AssignN("abcdef", 0), 0);
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_TRUE(s.IsEmpty());
    // Shorter assignments leave nothing of an earlier, longer text behind.
    ASSERT_EQ(s.Assign("12345678"), 0);
    ASSERT_EQ(s.AssignN("xyz", 2), 0);
    EXPECT_STREQ(s.CStr(), "xy");
    EXPECT_EQ(s.Length(), 2);
}

// Assigning from the string's own text (or a part of it) is safe in every
// case: reused buffer, new buffer, fixed buffer.
TEST(CMSString, AssignFromOwnBuffer)
{
    CMSString s;
    s.Assign("hello world");
    ASSERT_EQ(s.Assign(s.CStr()), 0);
    EXPECT_STREQ(s.CStr(), "hello world");
    ASSERT_EQ(s.Assign(s.CStr() + 6), 0);
    EXPECT_STREQ(s.CStr(), "world");
    // A count beyond the held length makes a new buffer; the text comes from
    // the old one.
    ASSERT_EQ(s.AssignN(s.CStr(), 20), 0);
    EXPECT_STREQ(s.CStr(), "world");
    ASSERT_EQ(s.AssignN(s.CStr() + 1, 3), 0);
    EXPECT_STREQ(s.CStr(), "orl");

    CMSString f(16);
    f.Assign("abcdefgh");
    ASSERT_EQ(f.AssignN(f.CStr() + 2, 4), 0);
    EXPECT_STREQ(f.CStr(), "cdef");
    ASSERT_EQ(f.Assign(f.CStr()), 0);
    EXPECT_STREQ(f.CStr(), "cdef");

    CMSString a;
    a.Assign("ab");
    ASSERT_EQ(a.Append(a.CStr()), 0);
    EXPECT_STREQ(a.CStr(), "abab");
    a.Format("%s-%s", a.CStr(), a.CStr() + 2);
    EXPECT_STREQ(a.CStr(), "abab-ab");

    CMSString c;
    c.Assign("copy");
    CMSString& alias = c;
    c = alias;
    EXPECT_STREQ(c.CStr(), "copy");
}

TEST(CMSString, Append)
{
    CMSString s;
    ASSERT_EQ(s.Append("abc"), 0);
    EXPECT_STREQ(s.CStr(), "abc");
    ASSERT_EQ(s.Append(""), 0);
    ASSERT_EQ(s.Append(nullptr), 0);
    EXPECT_STREQ(s.CStr(), "abc");
    ASSERT_EQ(s.Append("def"), 0);
    EXPECT_STREQ(s.CStr(), "abcdef");

    // A fixed string keeps its buffer and cuts the appended text.
    CMSString f(6);
    ASSERT_EQ(f.Append("abc"), 0);
    ASSERT_EQ(f.Append("defgh"), 0);
    EXPECT_STREQ(f.CStr(), "abcde");
    ASSERT_EQ(f.Assign("x"), 0);
    EXPECT_STREQ(f.CStr(), "x");
}

TEST(CMSString, FormatBoundAndFixedCut)
{
    CMSString s;
    s.Format("%d-%s", 42, "x");
    EXPECT_STREQ(s.CStr(), "42-x");
    std::string big(10000, 'q');
    s.Format("%s", big.c_str());
    EXPECT_EQ(s.Length(), 8193);
    s.Format("ab%s", big.c_str()); // bound: 4 + 8191
    EXPECT_EQ(s.Length(), 8195);
    // After Format the string still assigns and appends normally.
    ASSERT_EQ(s.Assign("short"), 0);
    EXPECT_STREQ(s.CStr(), "short");

    CMSString f(9);
    f.Format("%04d%02d%02d%s", 2024, 2, 29, "999");
    EXPECT_STREQ(f.CStr(), "20240229");
    EXPECT_EQ(f.Capacity(), 9);
    f.Format("%s", "");
    EXPECT_TRUE(f.IsEmpty());
}

TEST(CMSString, CompareTrimUpper)
{
    CMSString s;
    s.Assign("abc");
    EXPECT_EQ(s.Compare("abc"), 0);
    EXPECT_EQ(s.Compare("abd"), -1);
    EXPECT_EQ(s.Compare("ab"), 1);
    EXPECT_EQ(s.Compare(nullptr), 1);
    EXPECT_EQ(s.Compare("\x80"), -1); // high bytes order above ASCII
    s.Assign("\xE3\x81\x82");
    EXPECT_EQ(s.Compare("z"), 1);

    s.Assign("x y \t\r\n");
    s.TrimRight();
    EXPECT_STREQ(s.CStr(), "x y");
    CMSString none;
    none.TrimRight();
    none.ToUpper();
    EXPECT_TRUE(none.IsEmpty());

    s.Assign("abc-xyz\xE3\x81\x82");
    s.ToUpper();
    EXPECT_STREQ(s.CStr(), "ABC-XYZ\xE3\x81\x82");
}

TEST(CMSString, CopyAndMove)
{
    CMSString a;
    a.Assign("text");
    CMSString b(a);
    EXPECT_STREQ(b.CStr(), "text");
    EXPECT_NE(b.CStr(), a.CStr());
    CMSString c(4);
    c = a; // cut to what the fixed buffer holds
    EXPECT_STREQ(c.CStr(), "tex");
    CMSString d(std::move(b));
    EXPECT_STREQ(d.CStr(), "text");
    EXPECT_TRUE(b.IsEmpty());
    CMSString e;
    e = std::move(d);
    EXPECT_STREQ(e.CStr(), "text");
}

TEST(CMSStringBuffer, DataAssignAttach)
{
    CMSStringBuffer b;
    EXPECT_EQ(b.Data(), nullptr);
    ASSERT_EQ(b.Assign("abc"), 0);
    EXPECT_STREQ(b.Data(), "abc");
    ASSERT_EQ(b.Assign(""), 0);
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_STREQ(b.Data(), "");
    ASSERT_EQ(b.Assign(nullptr), 0);
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_STREQ(b.CStr(), "");
    EXPECT_TRUE(b.IsEmpty());

    char* p = strdup("adopted");
    ASSERT_EQ(b.Attach(p), 0);
    EXPECT_EQ(b.Data(), p);
    EXPECT_STREQ(b.CStr(), "adopted");
    ASSERT_EQ(b.Attach(p), 0); // attaching the held buffer again keeps it
    EXPECT_EQ(b.Data(), p);
    ASSERT_EQ(b.Append("!"), 0);
    EXPECT_STREQ(b.CStr(), "adopted!");

    // Assign through the base class reaches the buffer's own Assign.
    CMSString& base = b;
    ASSERT_EQ(base.Assign(nullptr), 0);
    EXPECT_EQ(b.Data(), nullptr);

    {
        CMSStringBuffer owner;
        owner.Attach(strdup("freed by the destructor")); // checked by ASan
    }
    char* q = nullptr;
    {
        CMSStringBuffer owner;
        owner.Assign("keep");
        q = owner.Detach();
        EXPECT_EQ(owner.Data(), nullptr);
    }
    EXPECT_STREQ(q, "keep");
    free(q);
}
