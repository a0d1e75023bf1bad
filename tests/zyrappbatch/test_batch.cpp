// The batch frame run as a real program (testbatch, built on KVRAppBatSearch
// with the command word "mailattachzipbat" and the application name
// "mailattachzip") against a home directory with real database files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/batchhome.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Starts testbatch with args in cwd, its standard output into outFile.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd,
            const std::string& outFile) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(121);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KV_TESTBATCH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KV_TESTBATCH, argv.data());
    _exit(122);
}

RunResult Wait(pid_t pid, const std::string& outFile) {
    RunResult r;
    int st = 0;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.exitCode = WEXITSTATUS(st);
    r.out = kvtest::read_file(outFile);
    return r;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    return names;
}

class BatchRun : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;
    std::string cwd;
    std::string tmp;  // u1's temporary directory
    int runs = 0;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_batch_home(dir.path(), home));
        cwd = dir.path() + "/cwd";
        fs::create_directories(cwd);
        tmp = home.tmp_dir("u1");
        fs::create_directories(tmp);
        // What the starting program leaves before a run.
        WriteCondition({"msgid=INBOX_12"});
        kvtest::write_file(tmp + "tmpmailattachzip", "");
    }

    void WriteCondition(std::initializer_list<std::string> lines, bool withLock = true) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        kvtest::write_file(tmp + "tmpmailattachzipcondision", text);
        if (withLock) kvtest::write_file(tmp + "tmpmailattachzipcondision.lk", "");
    }

    std::vector<std::string> Args(const std::string& user = "u1", const std::string& lang = "en") {
        return {"mailattachzipbat", "-h", home.home, "-u", user, "-l", lang};
    }

    std::string OutFile() { return dir.path() + "/out" + std::to_string(++runs) + ".txt"; }

    RunResult Run(const std::vector<std::string>& args) {
        std::string out = OutFile();
        return Wait(Start(args, cwd, out), out);
    }

    std::string Status() { return kvtest::read_file(tmp + "tmpmailattachzipsts"); }
    bool HasStatus() { return kvtest::exists(tmp + "tmpmailattachzipsts"); }

    std::vector<std::string> Reports(const std::string& d, const char* prefix = "errmailattachzipbat.") {
        std::vector<std::string> out;
        for (const auto& n : ListDir(d))
            if (n.rfind(prefix, 0) == 0) out.push_back(d + n);
        return out;
    }

    std::string RowCount() {
        return kvtest::sqlite(home.private_db("u1"),
                              "select count(*) from VOVER_TBL000000000039 where ID='000000000077'");
    }
};

// ---- command lines -------------------------------------------------------------

TEST_F(BatchRun, CommandLinesThatFailBeforeTheUserWriteNoStatus) {
    std::string longHome(300, 'h');
    fs::create_directories(home.home + "/kvwmllocal/xx");
    kvtest::write_file(home.home + "/kvwmllocal/xx/carddb", "card=xx\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no command word", {}, ""},
        {"command word in capitals", {"MAILATTACHZIPBAT", "-h", home.home, "-u", "u1", "-l", "en"}, ""},
        {"another command word", {"mailattachzip", "-h", home.home, "-u", "u1", "-l", "en"}, ""},
        // Without a home the catalogue is looked for below the current
        // directory: no text, no title, the code itself.
        {"-h last", {"mailattachzipbat", "-u", "u1", "-l", "en", "-h"}, "-30001\n\n"},
        {"no options", {"mailattachzipbat"}, "-30001\n\n"},
        {"home too long", {"mailattachzipbat", "-h", longHome, "-u", "u1", "-l", "en"},
         "-30001\n" + longHome + " : No such directory.\n"},
        // No card data there either: the resources fail first.
        {"home without language files", {"mailattachzipbat", "-h", dir.path() + "/nohome", "-u", "u1", "-l", "en"},
         "-10028\n\n"},
        // The language has card data but no message catalogue.
        {"language directory without catalogue", Args("u1", "xx"),
         "-30001\n" + home.home + "/ : No such directory.\n"},
        {"unknown user", Args("nosuch"), "[Warning]The user was not found.\n\n"},
        // The first "-u" wins.
        {"option twice", {"mailattachzipbat", "-h", home.home, "-u", "nosuch", "-l", "en", "-u", "u1"},
         "[Warning]The user was not found.\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = Run(c.args);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(c.out, r.out);
        EXPECT_FALSE(HasStatus());
        EXPECT_FALSE(kvtest::exists(home.tmp_dir("nosuch")));
        EXPECT_FALSE(kvtest::exists(home.private_db("u1")));
    }
    // The runs without a home wrote their reports below the current directory.
    EXPECT_EQ(3u, Reports(cwd + "/tmp/").size());
    EXPECT_EQ(std::vector<std::string>{"tmp"}, ListDir(cwd));
}

TEST_F(BatchRun, ErrorReportWithoutKindLetterHasEmptyKindField) {
    RunResult r = Run({"mailattachzipbat", "-u", "u1", "-l", "en", "-h"});
    ASSERT_EQ("-30001\n\n", r.out);
    auto reports = Reports(cwd + "/tmp/");
    ASSERT_EQ(1u, reports.size());
    std::string text = kvtest::read_file(reports[0]);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d -30001::-30001\r\n")))
        << text;
    EXPECT_EQ(std::string::npos, text.find('\0'));
}

TEST_F(BatchRun, LanguageWithoutCardDataFallsBackToJapanese) {
    fs::create_directories(home.home + "/kvwmllocal/fr");
    kvtest::write_file(home.home + "/kvwmllocal/fr/message", "-30100=C,fr\r\n");
    WriteCondition({"work=fail", "code=-30100"});
    RunResult r = Run(Args("u1", "fr"));
    EXPECT_EQ("【警告】ユーザーが見つかりません。\n\n", r.out);
    EXPECT_EQ("status=-30100\r\nmsg=\r\n", Status());
}

// ---- whole runs ------------------------------------------------------------------

TEST_F(BatchRun, SuccessCommitsCreatesThePrivateDatabaseAndWritesStatus) {
    ASSERT_FALSE(kvtest::exists(home.private_db("u1")));
    RunResult r = Run(Args());
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("status=0\r\nmsg=\r\n", Status());
    EXPECT_EQ("1", RowCount());
    EXPECT_EQ("INBOX_12", kvtest::sqlite(home.private_db("u1"),
                                         "select COL000000001 from VOVER_TBL000000000039"));
    EXPECT_EQ("1", kvtest::read_file(tmp + "lockheld"));
    // The lock file stays; the starting program's files are left alone.
    EXPECT_TRUE(kvtest::exists(tmp + "tmpmailattachzipsts.lk"));
    EXPECT_FALSE(kvtest::exists(tmp + "tmpmailattachzipsts.bk"));
    EXPECT_TRUE(kvtest::exists(tmp + "tmpmailattachzipcondision"));
    EXPECT_TRUE(kvtest::exists(tmp + "tmpmailattachzip"));
    EXPECT_TRUE(Reports(tmp).empty());
}

TEST_F(BatchRun, FinalStatusWriteKeepsTheLockTakenInOpenDb) {
    // The ".lk" file disappears while the run holds the lock on it.  A final
    // write that released and took the lock again would create a new one.
    WriteCondition({"work=done", "droplock=1"});
    RunResult r = Run(Args());
    EXPECT_EQ("", r.out);
    EXPECT_EQ("status=0\r\nmsg=\r\n", Status());
    EXPECT_FALSE(kvtest::exists(tmp + "tmpmailattachzipsts.lk"));
}

TEST_F(BatchRun, MainDoneWithNothingMoreCountsAsSuccess) {
    WriteCondition({"work=done"});
    RunResult r = Run(Args());
    EXPECT_EQ("", r.out);
    EXPECT_EQ("status=0\r\nmsg=\r\n", Status());
}

TEST_F(BatchRun, FailureRollsBackPrintsAndReports) {
    WriteCondition({"work=fail", "code=-10031", "detail=disk full"});
    RunResult r = Run(Args());
    EXPECT_EQ("[Error]A temporary file could not be written.\ndisk full\n", r.out);
    EXPECT_EQ("status=-10031\r\nmsg=disk full\r\n", Status());
    EXPECT_EQ("0", RowCount());
    auto reports = Reports(tmp);
    ASSERT_EQ(1u, reports.size());
    EXPECT_TRUE(std::regex_match(fs::path(reports[0]).filename().string(),
                                 std::regex("errmailattachzipbat\\.\\d+\\.txt")));
    std::string text = kvtest::read_file(reports[0]);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                         "-10031:E:A temporary file could not be written\\.\r\n")))
        << text;
}

TEST_F(BatchRun, TitleFollowsTheKindLetter) {
    std::string catalogue = home.home + "/kvwmllocal/en/message";
    kvtest::write_file(catalogue, kvtest::read_file(catalogue) +
                                      "-20901=c,small warning\r\n-20902=P,stopped\r\n"
                                      "-20903=X,other kind\r\n");
    struct Case {
        const char* code;
        const char* out;
    } cases[] = {
        {"-20901", "[Warning]small warning\n\n"},
        {"-20902", "[Error]stopped\n\n"},
        {"-20903", "other kind\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        WriteCondition({"work=fail", std::string("code=") + c.code});
        EXPECT_EQ(c.out, Run(Args()).out);
    }
}

TEST_F(BatchRun, TwoLineDetailIsStoredWithTabContinuation) {
    WriteCondition({"work=fail", "code=-10031", "detail=first line", "\tsecond line"});
    Run(Args());
    EXPECT_EQ("status=-10031\r\nmsg=first line\r\n\tsecond line\r\n", Status());
}

TEST_F(BatchRun, MissingConditionLockFileGives30101) {
    fs::remove(tmp + "tmpmailattachzipcondision.lk");
    RunResult r = Run(Args());
    EXPECT_EQ("[Error]The condition file could not be read.\n\n", r.out);
    EXPECT_EQ("status=-30101\r\nmsg=\r\n", Status());
}

TEST_F(BatchRun, CancelWatcherPassesFiveChecksThenLooksAtTheMarker) {
    WriteCondition({"work=checks", "count=8"});
    RunResult r = Run(Args());
    EXPECT_EQ("", r.out);
    EXPECT_EQ("status=0\r\nmsg=00000000\r\n", Status());

    fs::remove(tmp + "tmpmailattachzip");
    r = Run(Args());
    EXPECT_EQ("[Warning]The job was cancelled.\n00000111\n", r.out);
    EXPECT_EQ("status=-10019\r\nmsg=00000111\r\n", Status());
}

TEST_F(BatchRun, SecondRunForTheSameUserGets10017AndWritesNoStatus) {
    WriteCondition({"work=ok", "sleepms=7000"});
    std::string out1 = OutFile();
    pid_t first = Start(Args(), cwd, out1);
    // Wait until the first run holds the lock and works.
    for (int i = 0; i < 200 && !kvtest::exists(tmp + "lockheld"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(kvtest::exists(tmp + "lockheld"));

    auto t0 = std::chrono::steady_clock::now();
    RunResult second = Run(Args());
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ("[Warning]The same job is already running. Please try again when it has finished.\n\n",
              second.out);
    EXPECT_GE(waited, std::chrono::seconds(3));  // it tried for a while
    EXPECT_FALSE(HasStatus());

    RunResult r1 = Wait(first, out1);
    EXPECT_EQ("", r1.out);
    EXPECT_EQ("status=0\r\nmsg=\r\n", Status());
    EXPECT_EQ("1", RowCount());
}

TEST_F(BatchRun, ChildProcessInheritsNoLockOrDatabase) {
    WriteCondition({"work=spawn"});
    RunResult r = Run(Args());
    EXPECT_EQ("", r.out);
    std::string fds = kvtest::read_file(tmp + "fds");
    ASSERT_NE(std::string::npos, fds.find("/proc/")) << fds;  // the listing itself
    EXPECT_EQ(std::string::npos, fds.find(".lk")) << fds;
    EXPECT_EQ(std::string::npos, fds.find(".db")) << fds;
    EXPECT_EQ(std::string::npos, fds.find("tmpmailattachzip")) << fds;
}

TEST_F(BatchRun, StatusWriteFailureIsReported) {
    // A directory in the place of the status file's backup copy.
    fs::create_directories(tmp + "tmpmailattachzipsts.bk/x");
    RunResult r = Run(Args());
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(HasStatus());
    // The run itself succeeded, so the report has the skeleton's name.
    auto reports = Reports(tmp, "err.");
    ASSERT_EQ(1u, reports.size());
    std::string text = kvtest::read_file(reports[0]);
    EXPECT_TRUE(std::regex_search(text, std::regex("^[0-9/: ]+ -1[0-9]:E:"))) << text;
    // The lock was released all the same: the next run works.
    fs::remove_all(tmp + "tmpmailattachzipsts.bk");
    WriteCondition({"work=done"});
    r = Run(Args());
    EXPECT_EQ("status=0\r\nmsg=\r\n", Status());
}

}  // namespace
