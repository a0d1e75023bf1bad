// Attachment stores in the temporary directory of a real home: entries,
// file paths, work directories and safe file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "tests/cmsbase/settings_fixture.h"
#include "tmcom/comCgiConv.h"
#include "zevutil/ZUFileIO.h"

namespace fs = std::filesystem;

namespace {

class AttachStore : public kvset::UserHomeTest {
protected:

    // A list file written with the given lines, loaded into store.
    void LoadLines(CMSioObjAttach& store, const std::string& lines) {
        fs::create_directories(tmpDir);
        kvtest::write_file(tmpDir + "fwdatt", lines);
        kvtest::write_file(tmpDir + "fwdatt.lk", "");  // left by the writer
        char path[CMSIO_PATH_MAX];
        ASSERT_EQ(0, store.Load("fwd", path));
        EXPECT_EQ(tmpDir + "fwdatt", path);
    }
};

TEST_F(AttachStore, EntriesWithGapsAreWalkedInOrder) {
    CMSioObjAttach store;
    LoadLines(store,
              "attach1=a\r\nattachdisp1=one.txt\r\nmimetype1=text/plain\r\n"
              "attach2=b\r\nattachdisp2=two\r\nmimetype2=x/y\r\nattsize2=12\r\natttype2=t\r\n"
              "attach5=e\r\nattachdisp5=five.pdf\r\nmimetype5=application/pdf\r\n"
              "attachdisp7=broken\r\n");
    EXPECT_EQ(4, store.EntryCount());
    std::vector<int> walked;
    const char *name = nullptr, *size = nullptr;
    int n = 0;
    while ((n = store.GetNext(n, nullptr, &name, nullptr, nullptr, nullptr, nullptr)) > 0) walked.push_back(n);
    EXPECT_EQ((std::vector<int>{1, 2, 5, 7}), walked);
    EXPECT_EQ(-10010, n);
    const char *path = nullptr, *type = nullptr, *atttype = nullptr, *enc = "unset";
    ASSERT_EQ(0, store.GetEntry(2, &path, &name, &type, &size, &atttype, &enc));
    EXPECT_STREQ("b", path);
    EXPECT_STREQ("12", size);
    EXPECT_STREQ("t", atttype);
    EXPECT_STREQ("unset", enc);  // optional and missing: left alone
    EXPECT_EQ(-10124, store.GetEntry(7, &path, &name, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ(-10124, store.GetEntry(3, nullptr, &name, nullptr, nullptr, nullptr, nullptr));

    // A new entry follows every existing number, so it never shares keys
    // or a file with one of them; an explicit existing number appends
    // pairs that readers do not see.
    EXPECT_EQ(8, store.NextEntryNumber());
    ASSERT_EQ(0, store.AddEntry("f", "new.bin", "application/octet-stream", "3", "base64", 0));
    ASSERT_EQ(0, store.GetEntry(8, &path, &name, nullptr, nullptr, nullptr, &enc));
    EXPECT_STREQ("new.bin", name);
    EXPECT_STREQ("base64", enc);
    ASSERT_EQ(0, store.AddEntry("other", "other", "x/x", nullptr, nullptr, 2));
    ASSERT_EQ(0, store.GetEntry(2, &path, &name, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("two", name);
    EXPECT_EQ(5, store.EntryCount());
}

TEST_F(AttachStore, FilePathsAndTheirDirectories) {
    CMSioObjAttach store;
    ASSERT_EQ(0, store.SetId("fwd"));
    struct Case {
        const char* name;
        int n;
        const char* file;
    };
    const Case cases[] = {
        {"report.pdf", 3, "att0003.pdf"},
        {"noext", 4, "att0004"},
        {".hidden", 5, "att0005"},
        {"a.tar.gz", 12, "att0012.gz"},
    };
    for (const Case& c : cases) {
        CMSString dir, path;
        ASSERT_EQ(0, store.MakeFilePath("mailatt", c.name, c.n, &dir, &path));
        EXPECT_EQ(tmpDir + "mailatt/", dir.CStr());
        EXPECT_EQ(tmpDir + "mailatt/" + c.file, path.CStr());
    }
    EXPECT_TRUE(fs::is_directory(tmpDir + "mailatt"));
    CMSString dir;
    EXPECT_EQ(-10001, store.MakeFilePath(nullptr, "x", 1, &dir, nullptr));
    EXPECT_EQ(-10001, store.MakeFilePath("s", nullptr, 1, &dir, &dir));
    std::string longSub(1100, 's');
    EXPECT_EQ(-10121, store.MakeFilePath(longSub.c_str(), "x", 1, &dir, nullptr));
    // A file where the subdirectory must be.
    kvtest::write_file(tmpDir + "blocked", "x");
    EXPECT_EQ(-10003, store.MakeFilePath("blocked", "x.txt", 1, &dir, nullptr));
    EXPECT_EQ(-10001, store.SetId(std::string(1025, 'i').c_str()));
    EXPECT_EQ(-10001, store.SetId(""));
}

TEST_F(AttachStore, SetFilePathsRewritesEveryEntryAndSaves) {
    CMSioObjAttach store;
    LoadLines(store,
              "attach1=/old/a\r\nattachdisp1=one.txt\r\nmimetype1=text/plain\r\n"
              "attach4=/old/d\r\nattachdisp4=four.doc\r\nmimetype4=application/msword\r\n");
    CMSioObjAttach again;
    ASSERT_EQ(0, again.SetFilePaths("fwd"));
    const char* path = nullptr;
    ASSERT_EQ(0, again.GetEntry(1, &path, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(tmpDir + "fwd/att0001.txt", path);
    ASSERT_EQ(0, again.GetEntry(4, &path, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(tmpDir + "fwd/att0004.doc", path);
    ZUFileIO io;
    ASSERT_EQ(0, io.FileOutValue(&again));
    EXPECT_NE(std::string::npos, kvtest::read_file(tmpDir + "fwdatt").find("attach4=" + tmpDir + "fwd/att0004.doc\r\n"));
}

TEST_F(AttachStore, WorkDirectories) {
    WMLioObjAttach store;
    EXPECT_EQ(-10001, store.SetWorkId("12345678"));
    ASSERT_EQ(0, store.SetWorkId("123456789"));
    EXPECT_EQ(tmpDir + "12345678/9/", store.GetDir());
    WMLioObjAttach made;
    const char* dir = made.GetDir();
    ASSERT_NE(nullptr, dir);
    std::string work = made.WorkId();
    ASSERT_GT(work.size(), 8u);
    EXPECT_EQ(tmpDir + work.substr(0, 8) + "/" + work.substr(8) + "/", dir);
    char today[16] = {};
    cgiconv_today(today);
    EXPECT_EQ(today, work.substr(0, 8));
}

TEST(AttachName, UnsafeBytesBecomeUnderscores) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a:b?.txt", "a_b_.txt"},
        {"<x>|\"*\\/", "_x______"},
        {"tab\there\x7f", "tab_here_"},
        {"日本語.txt", "日本語.txt"},
        {"a\x80" "b", "a_b"},                 // stray continuation byte
        {"\xff\xfe", "__"},                   // bytes that lead nothing
        {"\xe6\x97", "__"},                   // a character cut short
        {"\xc3\xa9\xe6", "\xc3\xa9_"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        attach_safe_name(s.data());
        EXPECT_EQ(c.out, s) << c.in;
    }
    for (const char* empty : {"", ".", ".."}) EXPECT_TRUE(attach_name_is_empty(empty));
    EXPECT_FALSE(attach_name_is_empty("..."));
}

}  // namespace
