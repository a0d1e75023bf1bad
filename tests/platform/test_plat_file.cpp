// Creating and replacing files: a link or file standing at a name is never
// written through, and a replacement shows the old file or the new one.
#include "platform/plat_file.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

bool write_text(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// What may stand at a name before a file is made there.
struct Planted {
    const char* what;
    std::function<void(const std::string& name, const std::string& outside)> make;
};

const Planted kPlanted[] = {
    {"nothing", [](const std::string&, const std::string&) {}},
    {"a file", [](const std::string& n, const std::string&) { kvtest::write_file(n, "old"); }},
    {"a link to an outside file",
     [](const std::string& n, const std::string& o) { fs::create_symlink(o, n); }},
    {"a dangling link",
     [](const std::string& n, const std::string& o) { fs::create_symlink(o + ".none", n); }},
};

TEST(PlatFile, NewAndFreshFilesNeverWriteThroughWhatStandsAtTheName) {
    for (const auto& p : kPlanted) {
        SCOPED_TRACE(p.what);
        kvtest::TempDir dir;
        const std::string name = dir.file("f"), outside = dir.file("outside");
        kvtest::write_file(outside, "outside");

        p.make(name, outside);
        const bool occupied = std::string(p.what) != "nothing";
        int fd = plat_create_new(name.c_str(), 0600);
        if (occupied) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(EEXIST, errno);
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
            ::close(fd);
        }

        fs::remove(name);
        p.make(name, outside);
        fd = plat_create_fresh(name.c_str(), 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_text(fd, "new"));
        ::close(fd);
        EXPECT_FALSE(fs::is_symlink(name));
        EXPECT_EQ("new", kvtest::read_file(name));
        EXPECT_EQ("outside", kvtest::read_file(outside));
        EXPECT_FALSE(fs::exists(outside + ".none"));
    }
}

TEST(PlatFile, ASideFileTakesTheNameWholeOrNotAtAll) {
    for (const auto& p : kPlanted) {
        SCOPED_TRACE(p.what);
        kvtest::TempDir dir;
        const std::string name = dir.file("f"), side = dir.file("f.bk"), outside = dir.file("outside");
        kvtest::write_file(outside, "outside");
        kvtest::write_file(name, "current");

        // A side file planted as a link is replaced, never written through.
        p.make(side, outside);
        {
            PlatSideFile f;
            ASSERT_EQ(0, f.Open(name.c_str(), side.c_str(), 0600));
            EXPECT_TRUE(write_text(f.fd(), "replaced"));
            EXPECT_EQ("current", kvtest::read_file(name));
            EXPECT_EQ(0, f.Flush());
            EXPECT_EQ(0, f.Commit());
        }
        EXPECT_EQ("replaced", kvtest::read_file(name));
        EXPECT_FALSE(fs::exists(side));
        EXPECT_EQ("outside", kvtest::read_file(outside));

        // Only while the name is missing: the current file stays.
        {
            PlatSideFile f;
            ASSERT_EQ(0, f.Open(name.c_str(), side.c_str(), 0600));
            EXPECT_TRUE(write_text(f.fd(), "second"));
            EXPECT_EQ(-1, f.Commit(PLAT_COMMIT_IF_MISSING));
            EXPECT_EQ(EEXIST, errno);
        }
        EXPECT_EQ("replaced", kvtest::read_file(name));
        EXPECT_FALSE(fs::exists(side));

        // Abandoned (or dropped uncommitted): the side file goes, the name stays.
        {
            PlatSideFile f;
            ASSERT_EQ(0, f.Open(name.c_str(), side.c_str(), 0600));
            EXPECT_TRUE(write_text(f.fd(), "dropped"));
        }
        EXPECT_EQ("replaced", kvtest::read_file(name));
        EXPECT_FALSE(fs::exists(side));

        fs::remove(name);
        {
            PlatSideFile f;
            ASSERT_EQ(0, f.Open(name.c_str(), side.c_str(), 0600));
            EXPECT_TRUE(write_text(f.fd(), "first"));
            EXPECT_EQ(0, f.Commit(PLAT_COMMIT_IF_MISSING));
        }
        EXPECT_EQ("first", kvtest::read_file(name));
        EXPECT_FALSE(fs::exists(side));
    }
}

}  // namespace
