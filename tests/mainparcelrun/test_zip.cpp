// The template batch file, its argument expansion and the tool's run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "mainparcelrun/KvAppBatEmlAttachDownload.h"
#include "tests/support/batchhome.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;

namespace {

const char* const kArgs[10] = {"exe", "\"/w/attach\"", "\"/w/z.zip\"", "", "", "", "", "", "", ""};

std::string Expand(const std::string& line) {
    char* out = nullptr;
    int r = bat_expand_args(&out, line.c_str(), kArgs);
    std::string s = r == 0 && out ? out : "ret " + std::to_string(r);
    std::free(out);
    return s;
}

TEST(BatExpandArgs, DigitsExpandOnceOthersStay) {
    struct {
        const char* line;
        const char* out;
    } cases[] = {
        {"zip.exe -q -j -r %2 %1\r\n", "zip.exe -q -j -r \"/w/z.zip\" \"/w/attach\""},
        {"tool.exe %1%9%x 100%", "tool.exe \"/w/attach\"%x 100%"},
        {"%0 %%1", "exe %\"/w/attach\""},
        {"a.exe\n", "a.exe"},
        {"a.exe\r", "a.exe\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, Expand(c.line)) << c.line;
    // An inserted argument is not expanded again.
    const char* args[10] = {"", "%2", "no", "", "", "", "", "", "", ""};
    char* out = nullptr;
    ASSERT_EQ(0, bat_expand_args(&out, "x %1", args));
    EXPECT_STREQ("x %2", out);
    std::free(out);
    EXPECT_EQ(-10001, bat_expand_args(&out, nullptr, args));
}

class BatTemplate : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    std::string Read(const std::string& text, int* ret) {
        std::string path = dir.file("t.bat");
        kvtest::write_file(path, text);
        char* out = nullptr;
        *ret = bat_read_command(path.c_str(), kArgs, &out);
        std::string s = out ? out : "(none)";
        std::free(out);
        return s;
    }
};

TEST_F(BatTemplate, FirstLineNamingAnExeAfterEchoAndComments) {
    struct {
        const char* what;
        std::string text;
        int ret;
        std::string out;
    } cases[] = {
        {"at sign, rem lines, REM alone",
         "@echo off\r\nrem zip.exe is the tool\r\n\tREM\tx.exe\r\nREM\r\n@ \t zip.exe -q %2 %1\r\nother.exe\r\n",
         0, "zip.exe -q \"/w/z.zip\" \"/w/attach\""},
        {"remark is not a comment", "remark.exe %1\n", 0, "remark.exe \"/w/attach\""},
        {"case-sensitive .exe", "ZIP.EXE %1\r\nzip.exe\r\n", 0, "zip.exe"},
        {"last line without line feed", "rem\r\nzip.exe %2", 0, "zip.exe \"/w/z.zip\""},
        {"no qualifying line", "@echo off\r\nzip %1\r\n", 0, "(none)"},
        {"empty file", "", 0, "(none)"},
        {"over-long line", std::string(1100, 'x') + "\r\nzip.exe\r\n", -22810, "(none)"},
        {"longest line", std::string(1018, 'x') + ".exe\n", 0, std::string(1018, 'x') + ".exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int r = 1;
        EXPECT_EQ(c.out, Read(c.text, &r));
        EXPECT_EQ(c.ret, r);
    }
    char* out = nullptr;
    EXPECT_EQ(-22810, bat_read_command(dir.file("missing.bat").c_str(), kArgs, &out));
    EXPECT_EQ(-10001, bat_read_command(nullptr, kArgs, &out));
    EXPECT_EQ(nullptr, out);
}

// MakeZip against a home with a tools directory: the real zip as zip.exe and
// small scripts standing in for tools that fail, hang or write nothing.
class MakeZipTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    std::string home, attach, zip, savedPath;
    bool hadPath = false;

    void SetUp() override {
        home = dir.path() + "/home dir";
        fs::create_directories(home + "/kvwmldata");
        fs::create_directories(home + "/tools");
        kvtest::write_file(home + "/kvwmldata/app", "ziptimeout=1\r\n");
        fs::create_symlink("/usr/bin/zip", home + "/tools/zip.exe");
        Tool("fail.exe", "exit 3");
        Tool("nozip.exe", "exit 0");
        Tool("hang.exe", "sleep 60");
        Tool("args.exe", "printf '%s|' \"$@\" > \"" + dir.path() + "/args\"; exec zip.exe \"$@\"");
        ASSERT_EQ(0, app_load_settings(home.c_str()));
        attach = dir.path() + "/w w/attach";
        zip = dir.path() + "/w w/mailattachzip.zip";
        fs::create_directories(attach);
        kvtest::write_file(attach + "/a.txt", "alpha");
        kvtest::write_file(attach + "/b.bin", std::string("\0\1\2", 3));
        const char* p = getenv("PATH");
        hadPath = p != nullptr;
        if (p) savedPath = p;
    }
    void TearDown() override { app_free(); }

    void Tool(const std::string& name, const std::string& body) {
        std::string path = home + "/tools/" + name;
        kvtest::write_file(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }
    int Run(const std::string& templ) {
        if (!templ.empty()) kvtest::write_file(home + "/kvwmldwlcomp.bat", templ);
        KvAppBatEmlAttachDownload app;
        CMSString a, z;
        a.Assign(attach.c_str());
        z.Assign(zip.c_str());
        return app.MakeZip(a, z);
    }
    void ExpectPathRestored() {
        const char* p = getenv("PATH");
        EXPECT_EQ(hadPath, p != nullptr);
        if (p) {
            EXPECT_EQ(savedPath, p);
        }
    }
};

TEST_F(MakeZipTest, RealZipWritesTheFilesFlatWithArgumentsIntact) {
    ASSERT_EQ(0, Run("@echo off\r\nrem pack\r\nargs.exe -q -j -r %2 %1\r\n"));
    ExpectPathRestored();
    // Paths with blanks arrive as one argument each, without quotes.
    // The tool writes into a directory of the run's own next to the zip,
    // which is gone afterwards.
    std::string args = kvtest::read_file(dir.path() + "/args");
    std::string head = "-q|-j|-r|" + dir.path() + "/w w/.zip-";
    std::string tail = "/mailattachzip.zip|" + attach + "|";
    EXPECT_EQ(head, args.substr(0, head.size())) << args;
    EXPECT_TRUE(args.size() > tail.size() && args.substr(args.size() - tail.size()) == tail) << args;
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path() + "/w w"), {}));
    std::string list = kvtest::shell_output("zipinfo -1 " + kvtest::shell_quote(zip) + " | sort");
    EXPECT_EQ("a.txt\nb.bin", list);
}

TEST_F(MakeZipTest, FailuresGive22807AndRestorePath) {
    struct {
        const char* what;
        std::string templ;
        int ret;
    } cases[] = {
        {"tool fails", "fail.exe %2 %1\r\n", -22807},
        {"tool writes no zip", "nozip.exe %2 %1\r\n", -22807},
        {"tool not found", "nosuch.exe %2 %1\r\n", -22807},
        {"no line names a tool", "@echo off\r\n", -22807},
        {"over-long template line", std::string(2000, 'z') + "\r\nzip.exe %2 %1\r\n", -22810},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.ret, Run(c.templ));
        ExpectPathRestored();
        EXPECT_FALSE(kvtest::exists(zip));
    }
    fs::remove(home + "/kvwmldwlcomp.bat");
    EXPECT_EQ(-22810, Run(""));
}

TEST_F(MakeZipTest, HangingToolIsKilledAtTheTimeLimit) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-22807, Run("hang.exe %2 %1\r\n"));
    auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(spent, std::chrono::seconds(20));
    ExpectPathRestored();
}

TEST_F(MakeZipTest, WithoutPathTheToolsDirectoryAloneIsSearchedAndPathStaysUnset) {
    unsetenv("PATH");
    Tool("pack.exe", "/usr/bin/zip \"$@\"");
    int r = Run("pack.exe -q -j -r %2 %1\r\n");
    bool unset = getenv("PATH") == nullptr;
    if (hadPath) setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(0, r);
    EXPECT_TRUE(unset);
}

}  // namespace
