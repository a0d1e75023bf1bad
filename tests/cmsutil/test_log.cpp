#include "cmsutil/logutil.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kvtest::exists;
using kvtest::read_file;

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        log_set_file(nullptr);
        log_free_files();
    }
    void TearDown() override {
        log_set_file(nullptr);
        log_free_files();
    }
    kvtest::TempDir dir;
};

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST_F(Log, NothingWithoutCurrentLog) {
    std::string f = dir.file("a.log");
    log_printf("lost %d\n", 1);
    log_set_file(f.c_str());
    log_set_file("");
    log_printf("lost %d\n", 2);
    EXPECT_FALSE(exists(f));
}

TEST_F(Log, TimestampedAppendsWithoutAddedLineEnd) {
    std::string f = dir.file("a.log");
    log_set_file(f.c_str());
    log_printf("%d:%c:%s\r\n", -10017, 'E', "locked");
    log_printf("part");
    log_printf("%s\n", "rest");
    std::string text = read_file(f);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_TRUE(std::regex_search(lines[0], kStamp));
    EXPECT_EQ(lines[0].substr(20), "-10017:E:locked\r");
    EXPECT_TRUE(std::regex_search(lines[1], kStamp));
    EXPECT_EQ(lines[1].substr(20, 4), "part");
    EXPECT_TRUE(std::regex_search(lines[1].substr(24), kStamp));
    EXPECT_EQ(lines[1].substr(44), "rest");

    // The timestamp is local time, four-digit year first.
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char year[16];
    std::snprintf(year, sizeof year, "%04d/", lt.tm_year + 1900);
    EXPECT_EQ(text.substr(0, 5), year);
}

TEST_F(Log, LongTextIsCutAt8191Bytes) {
    std::string f = dir.file("a.log");
    log_set_file(f.c_str());
    std::string big(10000, 'x');
    big[8190] = 'A';
    big[8191] = 'B';
    log_printf("%s", big.c_str());
    std::string text = read_file(f);
    ASSERT_EQ(text.size(), 20u + 8191u);
    EXPECT_EQ(text.back(), 'A');
}

TEST_F(Log, FileIsCreatedWithMode0640) {
    mode_t old = umask(0);
    std::string f = dir.file("m.log");
    log_set_file(f.c_str());
    log_printf("x\n");
    ASSERT_EQ(log_add_file(dir.file("n.log").c_str(), 7), 0);
    log_printf_id(7, "y\n");
    umask(old);
    for (const std::string& path : {f, dir.file("n.log")}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << path;
    }
}

TEST_F(Log, SetFileHandsBackThePreviousPath) {
    char old[LOG_PATH_MAX];
    std::snprintf(old, sizeof old, "garbage");
    EXPECT_EQ(log_set_file(dir.file("one.log").c_str(), old), 0);
    EXPECT_STREQ(old, "");
    EXPECT_EQ(log_set_file(dir.file("two.log").c_str(), old), 0);
    EXPECT_EQ(std::string(old), dir.file("one.log"));
    char small[5];
    log_set_file(nullptr, small, sizeof small);
    EXPECT_EQ(std::string(small), dir.file("two.log").substr(0, 4));
    log_set_file(nullptr, old);
    EXPECT_STREQ(old, "");
}

TEST_F(Log, OverlongPathSwitchesTheLogOff) {
    std::string f = dir.file("a.log");
    log_set_file(f.c_str());
    std::string longPath = dir.path() + "/" + std::string(LOG_PATH_MAX, 'l');
    EXPECT_EQ(log_set_file(longPath.c_str()), -1);
    log_printf("lost\n");
    EXPECT_FALSE(exists(f));
    EXPECT_EQ(log_add_file(longPath.c_str(), 1), -99);
}

TEST_F(Log, NumberedLogs) {
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    EXPECT_EQ(log_add_file(nullptr, 1), -99);
    EXPECT_EQ(log_add_file(a.c_str(), 1), 0);
    EXPECT_EQ(log_add_file("", 2), 0);
    log_printf_id(1, "one %s\n", "a");
    log_printf_id(2, "empty path\n");
    log_printf_id(3, "unknown id\n");
    EXPECT_EQ(read_file(a).substr(20), "one a\n");

    EXPECT_EQ(log_add_file(b.c_str(), 1), 0);  // replaces the path of id 1
    log_printf_id(1, "two\n");
    EXPECT_EQ(read_file(b).substr(20), "two\n");
    EXPECT_EQ(read_file(a).size(), 26u);

    log_free_files();
    log_printf_id(1, "gone\n");
    EXPECT_EQ(read_file(b).substr(20), "two\n");
}

TEST_F(Log, RetryLineFormat) {
    std::string f = dir.file("lock.txt");
    ASSERT_EQ(log_add_file(f.c_str(), LOG_ID_LOCK), 0);
    log_retry("/data/status.lk", 3, 2, 13, 11, 0);
    EXPECT_EQ(read_file(f).substr(20),
              "RETRY[3] SLEEPTIME[2] LOCKMODE[0] ERRNO[13] WINERRNO[11]\n"
              "                    FILE[/data/status.lk]\n");
}

// Lines of several processes appending to one log stay whole.
TEST_F(Log, ConcurrentWritersInterleaveWholeLines) {
    std::string f = dir.file("shared.log");
    const int kProcs = 4, kLines = 300;
    std::vector<pid_t> kids;
    for (int k = 0; k < kProcs; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            log_set_file(f.c_str());
            std::string body(200 + k * 50, char('a' + k));
            for (int i = 0; i < kLines; ++i) log_printf("%d %s\n", k, body.c_str());
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
    std::istringstream in(read_file(f));
    int count = 0;
    for (std::string l; std::getline(in, l); ++count) {
        ASSERT_TRUE(std::regex_search(l, kStamp)) << l.substr(0, 40);
        int k = l[20] - '0';
        ASSERT_TRUE(k >= 0 && k < kProcs);
        EXPECT_EQ(l.substr(22), std::string(200 + k * 50, char('a' + k)));
    }
    EXPECT_EQ(count, kProcs * kLines);
}

TEST_F(Log, PrintGoesToStandardOutput) {
    testing::internal::CaptureStdout();
    log_print("%s=%d\n", "x", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=5\n");
}

} // namespace
