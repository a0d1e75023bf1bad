// CMSioValueFile, alone and read and written through ZUFileIO.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cmsbase/CMSioValueFile.h"
#include "tests/support/testsupport.h"
#include "zevutil/ZUFileIO.h"

namespace {

std::string PathOf(CMSioValueFile& f) {
    char buf[CMSIO_PATH_MAX];
    return f.GetPath(buf) == 0 ? std::string(buf) : std::string("<error>");
}

TEST(CMSioValueFile, EmptySet) {
    CMSioValueFile f;
    char buf[CMSIO_PATH_MAX];
    EXPECT_EQ(-11, f.GetPath(buf));
    EXPECT_EQ(0, f.Count());
    EXPECT_EQ(-1, f.IndexOf("a"));
    EXPECT_EQ(nullptr, f.Value("a"));
    const char* v = nullptr;
    EXPECT_EQ(-20, f.GetValue("a", &v));
    const char* k = nullptr;
    EXPECT_EQ(-20, f.GetAt(0, &k, &v));
    EXPECT_EQ(-4, f.AppendLine("x"));
    EXPECT_EQ(-4, f.AppendToValue(0, "x"));
    EXPECT_EQ(0, f.Remove("a"));
    EXPECT_EQ(-2, f.Remove(nullptr));
    EXPECT_EQ(-2, f.SetValue(nullptr, "v"));
    EXPECT_EQ(-2, f.Put(nullptr, "v"));
    EXPECT_EQ(0, f.Clear());
}

TEST(CMSioValueFile, SetPath) {
    struct {
        const char* name;
        const char* dir;
        const char* expected;
    } cases[] = {
        {"n", "/a/b/", "/a/b/n"},
        {"n", "/a/b", "/a/b/n"},
        {"n", "", "n"},
        {"n", nullptr, "n"},
    };
    for (const auto& c : cases) {
        CMSioValueFile f;
        ASSERT_EQ(0, f.SetPath(c.name, c.dir));
        EXPECT_EQ(c.expected, PathOf(f));
    }
    CMSioValueFile f;
    EXPECT_EQ(-2, f.SetPath(nullptr, "/a"));
    // A directory and name of 1023 bytes together fail, with or without the
    // '/' between them: the path and its terminator would need 1024 bytes.
    std::string dir(1000, 'd'), name(23, 'n');
    EXPECT_EQ(-2, f.SetPath(name.c_str(), dir.c_str()));
    EXPECT_EQ(-2, f.SetPath(name.c_str(), (dir + "/").substr(1).c_str()));
    EXPECT_EQ(-2, f.SetPath((dir + name).c_str(), ""));
    ASSERT_EQ(0, f.SetPath((dir + name).substr(1).c_str(), ""));  // 1022 bytes fit
    std::string name21(21, 'n');
    ASSERT_EQ(0, f.SetPath(name21.c_str(), dir.c_str()));  // 1000 + '/' + 21
    EXPECT_EQ(dir + "/" + name21, PathOf(f));
    EXPECT_EQ(-2, f.SetPath((name21 + "x").c_str(), dir.c_str()));
    EXPECT_EQ(dir + "/" + name21, PathOf(f));  // a refused path leaves the old one
}

TEST(CMSioValueFile, PairsInOrderFirstMatchWins) {
    CMSioValueFile f;
    ASSERT_EQ(0, f.SetValue("a", "1"));
    ASSERT_EQ(0, f.SetValue("b", "2"));
    ASSERT_EQ(0, f.SetValue("a", "3"));
    ASSERT_EQ(0, f.SetValue("B", nullptr));
    EXPECT_EQ(4, f.Count());
    EXPECT_STREQ("1", f.Value("a"));
    EXPECT_EQ(nullptr, f.Value("A"));  // case-sensitive
    EXPECT_EQ(1, f.IndexOf("b"));
    EXPECT_EQ(-1, f.IndexOf(""));
    CMSString s;
    ASSERT_EQ(0, f.GetValue("B", s));  // a pair without value reads as ""
    EXPECT_STREQ("", s.CStr());
    ASSERT_EQ(0, f.GetValue("b", s));
    EXPECT_STREQ("2", s.CStr());

    const char* k = nullptr;
    const char* v = nullptr;
    ASSERT_EQ(0, f.GetAt(2, &k, &v));
    EXPECT_STREQ("a", k);
    EXPECT_STREQ("3", v);
    EXPECT_EQ(-20, f.GetAt(4, &k, &v));
    EXPECT_EQ(-20, f.GetAt(-1, &k, &v));

    const char** all = nullptr;
    ASSERT_EQ(2, f.FindAll("a", &all));
    EXPECT_STREQ("1", all[0]);
    EXPECT_STREQ("3", all[1]);
    std::free(all);
    EXPECT_EQ(0, f.FindAll("zz", &all));
    EXPECT_EQ(nullptr, all);
    EXPECT_EQ(-2, f.FindAll(nullptr, &all));
    EXPECT_EQ(-2, f.FindAll("a", nullptr));

    ASSERT_EQ(0, f.AppendLine("\nx"));  // continues the last pair
    ASSERT_EQ(0, f.AppendToValue(0, "y"));
    EXPECT_STREQ("1y", f.Value("a"));
    EXPECT_EQ(-4, f.AppendToValue(9, "y"));
    ASSERT_EQ(0, f.GetAt(3, &k, &v));
    EXPECT_STREQ("\nx", v);

    ASSERT_EQ(0, f.Put("a", "9"));  // every pair with the key
    ASSERT_EQ(2, f.FindAll("a", &all));
    EXPECT_STREQ("9", all[0]);
    EXPECT_STREQ("9", all[1]);
    std::free(all);
    ASSERT_EQ(0, f.Put("c", "new"));  // added at the end
    EXPECT_EQ(4, f.IndexOf("c"));

    ASSERT_EQ(0, f.Remove("a"));
    EXPECT_EQ(3, f.Count());
    EXPECT_EQ(0, f.IndexOf("b"));
    ASSERT_EQ(0, f.Clear());
    EXPECT_EQ(0, f.Count());
    ASSERT_EQ(0, f.SetValue("z", "1"));  // usable again
    EXPECT_EQ(1, f.Count());
}

TEST(CMSioValueFile, ManyPairs) {
    CMSioValueFile f;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0, f.SetValue(("k" + std::to_string(i)).c_str(), std::to_string(i).c_str()));
    EXPECT_EQ(1000, f.Count());
    EXPECT_EQ(999, f.IndexOf("k999"));
    EXPECT_STREQ("500", f.Value("k500"));
}

// The file format through the concrete set: the three-line value, the same
// key twice, and byte-exact rewrite.
TEST(CMSioValueFile, ReadAndWriteThroughZUFileIO) {
    kvtest::TempDir dir;
    const std::string text =
        "; settings\r\n"
        "a=1\r\n\t2\r\n\t\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "path=C:\\data\\ ;kept\r\n";
    kvtest::write_file(dir.file("app"), text);

    CMSioValueFile f;
    ASSERT_EQ(0, f.SetPath("app", dir.path().c_str()));
    ZUFileIO io;
    io.SetNoLock(true);
    ASSERT_EQ(0, io.FileInValue(&f));
    EXPECT_EQ(4, f.Count());
    EXPECT_STREQ("1\n2\n", f.Value("a"));
    EXPECT_STREQ("first", f.Value("dup"));
    EXPECT_STREQ("C:\\data\\ ;kept", f.Value("path"));

    ASSERT_EQ(0, io.FileOutValue(&f));
    EXPECT_EQ(
        "a=1\r\n\t2\r\n\t\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "path=C:\\data\\ ;kept\r\n",
        kvtest::read_file(dir.file("app")));

    // Now that a writer made the ".lk", a locking read works too.
    CMSioValueFile g;
    ASSERT_EQ(0, g.SetPath("app", dir.path().c_str()));
    ZUFileIO locking;
    ASSERT_EQ(0, locking.FileInValue(&g));
    EXPECT_EQ(4, g.Count());
}

// A subclass that replaces the list creation (as the result stores do).
TEST(CMSioValueFile, SubclassEnsureList) {
    class Counting : public CMSioValueFile {
    public:
        int made = 0;
        int EnsureList() override {
            if (!pairs) {
                pairs = new CMSPairList(4);
                ++made;
            }
            return 0;
        }
    };
    Counting c;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, c.SetValue("k", "v"));
    ASSERT_EQ(0, c.Put("x", "y"));
    EXPECT_EQ(1, c.made);
    EXPECT_EQ(11, c.Count());
}

}  // namespace
