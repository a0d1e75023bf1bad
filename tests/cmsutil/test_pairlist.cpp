// CMSPairList.
#include "cmsutil/CMSPairList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string keys(const CMSPairList& l)
{
    std::string out;
    for (int i = 0; i < l.Count(); ++i) {
        char* k = nullptr;
        EXPECT_EQ(l.KeyAt(i, &k), 0);
        out += k ? k : "(null)";
        out += ' ';
    }
    return out;
}

std::string value(const CMSPairList& l, int i)
{
    char* v = nullptr;
    EXPECT_EQ(l.ValueAt(i, &v), 0);
    return v ? v : "(null)";
}

// Values are heap records of their own; Free releases the record behind the
// value and counts the calls.
struct Record {
    char* text;
};

class RecordList : public CMSPairList {
public:
    explicit RecordList(int* freed) : freed_(freed) {}
    ~RecordList() override { RemoveByKey(nullptr); }
    int AddRecord(const char* key, const char* text)
    {
        auto* r = static_cast<Record*>(malloc(sizeof(Record)));
        r->text = strdup(text);
        int rc = Add(key, &r, sizeof r);
        if (rc < 0) {
            free(r->text);
            free(r);
        }
        return rc;
    }
    void Free(void* p) override
    {
        if (!p) return;
        Record* r = *static_cast<Record**>(p);
        free(r->text);
        free(r);
        ++*freed_;
        CMSPairList::Free(p);
    }

private:
    int* freed_;
};

// Alloc fails once armed, as when the heap runs out.
class StarvedList : public CMSPairList {
public:
    bool starve = false;
    void* Alloc(int n) override { return starve ? nullptr : CMSPairList::Alloc(n); }
};

} // namespace

TEST(CMSPairList, GrowsAndKeepsOrder)
{
    CMSPairList l;
    EXPECT_EQ(l.Capacity(), 128);
    for (int i = 0; i < 129; ++i)
        ASSERT_EQ(l.AddString(std::to_string(i).c_str(), ("v" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(l.Count(), 129);
    EXPECT_EQ(l.Capacity(), 256);
    for (int i = 0; i < 129; ++i) {
        char* k = nullptr;
        ASSERT_EQ(l.KeyAt(i, &k), 0);
        EXPECT_EQ(std::string(k), std::to_string(i));
        EXPECT_EQ(value(l, i), "v" + std::to_string(i));
    }
    CMSPairList small(0);
    EXPECT_EQ(small.Capacity(), 128);
    CMSPairList two(2);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(two.AddString("k", "v"), 0);
    EXPECT_EQ(two.Capacity(), 8);
}

TEST(CMSPairList, DuplicateKeys)
{
    CMSPairList l;
    l.AddString("a", "1");
    l.AddString("b", "2");
    l.AddString("a", "3");
    char* v = nullptr;
    ASSERT_EQ(l.Find("a", &v), 1);
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(l.SetAllByKey("a", "x", 2), 2);
    EXPECT_EQ(value(l, 0), "x");
    EXPECT_EQ(value(l, 2), "x");
    EXPECT_EQ(value(l, 1), "2");
    EXPECT_EQ(l.SetAllByKey("zz", "x", 2), 0);
    EXPECT_EQ(l.RemoveByKey("a"), 2);
    EXPECT_EQ(keys(l), "b ");
    EXPECT_EQ(value(l, 0), "2");
    EXPECT_EQ(l.RemoveByKey("a"), 0);
}

TEST(CMSPairList, FindVariants)
{
    CMSPairList l;
    char* v = nullptr;
    EXPECT_EQ(l.Find(nullptr, &v), 0);
    EXPECT_EQ(l.Find("a", static_cast<char**>(nullptr)), -2);
    l.AddString("abc", "first");
    l.Add(nullptr, "nokey", 6);
    l.AddString("Abc", "second");
    ASSERT_EQ(l.Find(nullptr, &v), 1);
    EXPECT_STREQ(v, "first");
    EXPECT_EQ(l.Find("ABC", &v), 0);
    ASSERT_EQ(l.FindNoCase("ABC", &v), 1);
    EXPECT_STREQ(v, "first");
    ASSERT_EQ(l.Find("Abc", &v), 1);
    EXPECT_STREQ(v, "second");
    EXPECT_EQ(l.Find("nokey", &v), 0); // a null key never matches
    EXPECT_EQ(l.FindNoCase("x", static_cast<char**>(nullptr)), -2);

    const char* cv = nullptr;
    ASSERT_EQ(l.Find("abc", &cv), 1);
    EXPECT_STREQ(cv, "first");
}

TEST(CMSPairList, IndexedAccessAndInsert)
{
    CMSPairList l;
    ASSERT_EQ(l.InsertAt("b", "2", 2, 0), 0);
    ASSERT_EQ(l.InsertAt("a", "1", 2, 0), 0);
    ASSERT_EQ(l.InsertAt("c", "3", 2, l.Count()), 0); // index count appends
    EXPECT_EQ(l.InsertAt("d", "4", 2, l.Count() + 1), -2);
    EXPECT_EQ(l.InsertAt("d", "4", 2, -1), -2);
    EXPECT_EQ(keys(l), "a b c ");

    char* p = nullptr;
    EXPECT_EQ(l.KeyAt(l.Count(), &p), -4);
    EXPECT_EQ(l.ValueAt(-1, &p), -4);
    EXPECT_EQ(l.KeyAt(0, static_cast<char**>(nullptr)), -2);
    EXPECT_EQ(l.ValueAt(0, static_cast<char**>(nullptr)), -2);

    ASSERT_EQ(l.SetAt("two", 4, 1), 0);
    EXPECT_EQ(value(l, 1), "two");
    EXPECT_EQ(l.SetAt("x", 2, 3), -4);
    EXPECT_EQ(l.SetAt("x", -1, 0), -2);
    ASSERT_EQ(l.SetAt(nullptr, 0, 0), 0);
    EXPECT_EQ(value(l, 0), "(null)");

    ASSERT_EQ(l.RemoveAt(1), 0);
    EXPECT_EQ(keys(l), "a c ");
    EXPECT_EQ(l.items[2], nullptr);
    EXPECT_EQ(l.RemoveAt(2), -4);
    EXPECT_EQ(l.RemoveAt(-1), -4);
}

TEST(CMSPairList, NullAndEmptyValues)
{
    CMSPairList l;
    ASSERT_EQ(l.AddString("n", nullptr), 0);
    EXPECT_EQ(value(l, 0), "(null)");
    ASSERT_EQ(l.AddString("e", ""), 0);
    char* v = nullptr;
    ASSERT_EQ(l.ValueAt(1, &v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], '\0');
    EXPECT_EQ(l.Add("z", "", 0), -3); // a value of length 0 cannot be copied
    EXPECT_EQ(l.Add("z", "a", -1), -2);
    EXPECT_EQ(l.Count(), 2);

    // Binary values keep every byte.
    const unsigned char bytes[] = {0, 1, 0, 255};
    ASSERT_EQ(l.Add("bin", bytes, 4), 0);
    ASSERT_EQ(l.Find("bin", &v), 1);
    EXPECT_EQ(memcmp(v, bytes, 4), 0);
}

TEST(CMSPairList, CloneCopiesAsCStrings)
{
    CMSPairList l;
    l.AddString("a", "1");
    l.Add("b", "x\0y", 4);
    l.AddString("c", nullptr);
    l.Add(nullptr, "k", 2);
    CMSPairList* c = l.Clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Count(), 4);
    EXPECT_EQ(keys(*c), "a b c (null) ");
    EXPECT_EQ(value(*c, 0), "1");
    EXPECT_EQ(value(*c, 1), "x"); // cut at the embedded zero
    EXPECT_EQ(value(*c, 2), "(null)");
    EXPECT_EQ(value(*c, 3), "k");
    delete c;

    CMSPairList empty;
    c = empty.Clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Count(), 0);
    delete c;
}

TEST(CMSPairList, RemoveAllThenRefill)
{
    CMSPairList l;
    for (int i = 0; i < 10; ++i) l.AddString("k", "v");
    EXPECT_EQ(l.RemoveByKey(nullptr), 10);
    EXPECT_EQ(l.Count(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(l.items[i], nullptr);
    ASSERT_EQ(l.AddString("again", "1"), 0);
    EXPECT_EQ(keys(l), "again ");
    // Remaining items keep their order after removal from the middle.
    l.AddString("x", "2");
    l.AddString("again", "3");
    l.AddString("y", "4");
    EXPECT_EQ(l.RemoveByKey("again"), 2);
    EXPECT_EQ(keys(l), "x y ");
    EXPECT_EQ(value(l, 1), "4");
}

TEST(CMSPairList, ConcatAndLength)
{
    CMSPairList l;
    char* p = l.Concat("ab", "cd");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcd");
    l.Free(p);
    p = l.Concat("ab", nullptr);
    EXPECT_STREQ(p, "ab");
    l.Free(p);
    EXPECT_EQ(l.Concat(nullptr, "x"), nullptr);
    EXPECT_EQ(l.Length(nullptr), 0);
    EXPECT_EQ(l.Length("abc"), 3);
    EXPECT_EQ(l.Alloc(0), nullptr);
    l.Free(nullptr);
}

// A subclass's Free releases what its values own, on removal, replacement
// and destruction (leaks are caught by LeakSanitizer).
TEST(CMSPairList, SubclassFreeIsUsedEverywhere)
{
    int freed = 0;
    {
        RecordList l(&freed);
        ASSERT_EQ(l.AddRecord("a", "one"), 0);
        ASSERT_EQ(l.AddRecord("b", "two"), 0);
        ASSERT_EQ(l.AddRecord("a", "three"), 0);
        ASSERT_EQ(l.AddRecord("c", "four"), 0);
        void* v = nullptr;
        ASSERT_EQ(l.Find("b", &v), 1);
        EXPECT_STREQ((*static_cast<Record**>(v))->text, "two");
        EXPECT_EQ(l.RemoveByKey("a"), 2);
        EXPECT_EQ(freed, 2);
        EXPECT_EQ(l.RemoveAt(0), 0);
        EXPECT_EQ(freed, 3);
    }
    EXPECT_EQ(freed, 4);
}

TEST(CMSPairList, FailedAllocationLeavesListUnchanged)
{
    StarvedList l;
    ASSERT_EQ(l.AddString("a", "1"), 0);
    l.starve = true;
    EXPECT_EQ(l.AddString("b", "2"), -3);
    EXPECT_EQ(l.InsertAt("b", "2", 2, 0), -3);
    EXPECT_EQ(l.Count(), 1);
    EXPECT_EQ(keys(l), "a ");
    EXPECT_EQ(l.SetAt("x", 2, 0), -3);
    EXPECT_EQ(l.SetAllByKey("a", "x", 2), -3);
    EXPECT_EQ(value(l, 0), "1");
    EXPECT_EQ(l.Concat("a", "b"), nullptr);
    // A null key and value need no block from Alloc.
    EXPECT_EQ(l.Add(nullptr, nullptr, 0), 0);
    l.starve = false;
    EXPECT_EQ(l.AddString("b", "2"), 0);
    EXPECT_EQ(l.Count(), 3);
}

TEST(CMSPairList, NoArrayAnswersMinusOne)
{
    CMSPairList l;
    l.Init(0); // as after a failed allocation of the array
    char* v = nullptr;
    EXPECT_EQ(l.Add("a", "1", 2), -1);
    EXPECT_EQ(l.Find("a", &v), -1);
    EXPECT_EQ(l.FindNoCase("a", &v), -1);
    EXPECT_EQ(l.KeyAt(0, &v), -1);
    EXPECT_EQ(l.ValueAt(0, &v), -1);
    EXPECT_EQ(l.SetAt("1", 2, 0), -1);
    EXPECT_EQ(l.SetAllByKey(nullptr, "1", 2), -1);
    EXPECT_EQ(l.RemoveByKey(nullptr), -1);
    EXPECT_EQ(l.RemoveAt(0), -1);
    EXPECT_EQ(l.Grow(), -1);
    CMSPairList* c = l.Clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Count(), 0);
    delete c;
    l.Init(4); // usable again
    EXPECT_EQ(l.AddString("a", "1"), 0);
}
