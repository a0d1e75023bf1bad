// The file helpers a signal handler uses: tree removal that never follows
// a link out of the tree, and a file replacement that leaves no old
// content when it fails.
#include "platform/plat_sigsafe.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(PlatSigsafe, RemoveTreeTakesEverythingBelowAndNoLinkTarget) {
    kvtest::TempDir dir;
    std::string outside = dir.file("outside");
    fs::create_directories(outside);
    kvtest::write_file(outside + "/keep.txt", "kept");

    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}},
        {"one file", [](const std::string& p) { kvtest::write_file(p, "x"); }},
        {"empty directory", [](const std::string& p) { fs::create_directories(p); }},
        {"nested tree with links",
         [&](const std::string& p) {
             fs::create_directories(p + "/attach/deep/er");
             kvtest::write_file(p + "/mailattachzip.zip", "zip");
             kvtest::write_file(p + "/attach/a.txt", "a");
             kvtest::write_file(p + "/attach/deep/er/b.bin", "b");
             // Many entries: more than one directory read of the kernel.
             for (int i = 0; i < 300; ++i)
                 kvtest::write_file(p + "/attach/f" + std::to_string(i) + std::string(40, 'n'), "");
             fs::create_directory_symlink(outside, p + "/attach/link-dir");
             fs::create_symlink(outside + "/keep.txt", p + "/link-file");
         }},
        {"link to a directory", [&](const std::string& p) { fs::create_directory_symlink(outside, p); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("w" + std::to_string(++n));
        c.make(path);
        EXPECT_EQ(0, plat_sigsafe_remove_tree(path.c_str()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ("kept", kvtest::read_file(outside + "/keep.txt"));
    }
    EXPECT_EQ(-1, plat_sigsafe_remove_tree(""));
    EXPECT_EQ(-1, plat_sigsafe_remove_tree(std::string(PLAT_SIGSAFE_PATH_MAX, 'x').c_str()));
}

TEST(PlatSigsafe, ReplaceFileWritesWhollyOrLeavesNoFile) {
    kvtest::TempDir dir;
    std::string path = dir.file("sts");
    kvtest::write_file(path, "status=0\r\n");
    const std::string text = "status=-10019\r\nmsg=terminated by signal 15\r\n";
    EXPECT_EQ(0, plat_sigsafe_replace_file(path.c_str(), (path + ".bk").c_str(), text.data(),
                                           text.size()));
    EXPECT_EQ(text, kvtest::read_file(path));
    EXPECT_FALSE(fs::exists(path + ".bk"));

    // The temporary file cannot be made: the old content does not stay.
    EXPECT_EQ(-1, plat_sigsafe_replace_file(path.c_str(), dir.file("no/such/dir.bk").c_str(),
                                            text.data(), text.size()));
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
