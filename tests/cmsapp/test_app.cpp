// The program skeleton against a real home directory and real database files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cmsapp/CMSApp.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "cmsdb/CMSdbConnection.h"
#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbTable.h"
#include "cmsutil/logutil.h"
#include "tests/support/batchhome.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;

namespace {

void SetUser(const char* id) {
    auto* row = new CMSPairList();
    row->AddString("ID", id);
    row->AddString("COL000000001", "");
    row->AddString("COL000000004", "");
    row->AddString("COL000000002", "");
    app_set_user(row);
}

// An application whose steps are recorded and whose work is chosen by the test.
class StepApp : public CMSApp {
public:
    std::string home;
    std::vector<std::string> steps;
    int homeResult = 0;
    int mainResult = 0;
    int endArg = 99;
    bool insert = false;

    int GetHomeDir(int, char**, char* buf, int size) override {
        steps.push_back("home");
        if (homeResult != 0) return homeResult;
        std::snprintf(buf, (size_t)size, "%s", home.c_str());
        return 0;
    }
    int OpenDb(int argc, char** argv) override {
        steps.push_back("opendb");
        int r = CMSApp::OpenDb(argc, argv);
        if (r != 0) return r;
        SetUser("u1");
        return OpenUserDb(1);
    }
    int Main() override {
        steps.push_back("main");
        if (insert) {
            int r = m_conn->Execute("insert into VOVER_TBL000000000039 (ID, PRIVATE_ID) "
                                    "values ('000000000001', 'u1')", nullptr);
            if (r != 0) return r;
        }
        return mainResult;
    }
    int End(int result) override {
        steps.push_back("end");
        endArg = result;
        return CMSApp::End(result);
    }
    void Term(int result) override {
        steps.push_back("term");
        CMSApp::Term(result);
    }
};

class AppTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;

    void SetUp() override {
        app_free();
        carddb_free();
        ASSERT_TRUE(kvtest::make_batch_home(dir.path(), home));
    }
    void TearDown() override {
        app_free();
        carddb_free();
        log_set_file(nullptr);
    }
    std::string Rows() {
        return kvtest::sqlite(home.private_db("u1"), "select count(*) from VOVER_TBL000000000039");
    }
};

TEST_F(AppTest, SuccessRunsEveryStepAndCommits) {
    StepApp app;
    app.home = home.home;
    app.insert = true;
    app.mainResult = 1;  // done, nothing more: counts as success
    EXPECT_EQ(0, app.Run(0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"home", "opendb", "main", "end", "term"}), app.steps);
    EXPECT_EQ(0, app.endArg);
    // The missing private database was made from the template.
    EXPECT_EQ("1", Rows());
    EXPECT_EQ(nullptr, app_get_home_dir());  // Term freed the settings
    EXPECT_EQ(nullptr, carddb_get());
}

TEST_F(AppTest, PrivateDatabaseMadeFromTemplateIsRoutedOnce) {
    StepApp app;
    app.home = home.home;
    ASSERT_EQ(0, app.Init(0, nullptr));
    ASSERT_FALSE(kvtest::exists(home.private_db("u1")));
    ASSERT_EQ(0, app.OpenDb(0, nullptr));
    EXPECT_TRUE(kvtest::exists(home.private_db("u1")));
    auto* db = dynamic_cast<CMSdbSQLite*>(app.GetConnection());
    ASSERT_NE(nullptr, db);
    const CMSdbRouteList* routes = db->GetRoutes();
    ASSERT_NE(nullptr, routes);
    int privateRoutes = 0;
    for (int i = 0; i < routes->Count(); ++i) {
        const char* file = nullptr;
        ASSERT_EQ(0, routes->ValueAt(i, &file));
        if (std::string(file) == "kvwmlpriu1.db") ++privateRoutes;
    }
    EXPECT_EQ(app_get_private_db_list(nullptr)->Count(), privateRoutes);
    // An existing file is opened as it is.
    StepApp again;
    again.home = home.home;
    app.Term(0);
    ASSERT_EQ(0, again.Init(0, nullptr));
    ASSERT_EQ(0, again.OpenDb(0, nullptr));
    EXPECT_EQ(0, again.GetConnection()->Execute(
                     "insert into VOVER_TBL000000000039 (ID, PRIVATE_ID) values ('000000000002', 'u1')",
                     nullptr));
    again.End(0);
    again.Term(0);
    EXPECT_EQ("1", Rows());
}

TEST_F(AppTest, FailureRollsBack) {
    StepApp app;
    app.home = home.home;
    app.insert = true;
    app.mainResult = -5;
    EXPECT_EQ(0, app.Run(0, nullptr));  // End's result, not the run's
    EXPECT_EQ(-5, app.endArg);
    EXPECT_EQ("0", Rows());
}

TEST_F(AppTest, InitFailureSkipsOpenDbAndMain) {
    StepApp app;
    app.homeResult = -30001;
    EXPECT_EQ(0, app.Run(0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"home", "end", "term"}), app.steps);
    EXPECT_EQ(-30001, app.endArg);
    EXPECT_EQ(nullptr, app.GetConnection());
}

TEST_F(AppTest, LanguageWithoutCardDataFails) {
    StepApp app;
    app.home = home.home;
    ASSERT_EQ(0, app.Init(0, nullptr));
    fs::create_directories(home.home + "/kvwmllocal/xx");
    kvtest::write_file(home.home + "/kvwmllocal/xx/com", "battitleerr=xx\r\n");
    EXPECT_EQ(-10028, app.LoadCardDb("xx"));
    ASSERT_EQ(0, app_set_lang("xx"));
    EXPECT_EQ(-10028, app.LoadResources());
    EXPECT_EQ(0, app.LoadCardDb("ja"));
    app.Term(0);
}

TEST_F(AppTest, OpenDbFailures) {
    {
        StepApp app;
        app.home = home.home;
        ASSERT_EQ(0, app.Init(0, nullptr));
        fs::remove(home.db_dir() + "kvwmlpri.db");  // no template
        EXPECT_EQ(-10029, app.OpenDb(0, nullptr));
        EXPECT_FALSE(kvtest::exists(home.private_db("u1")));
        app.Term(0);
    }
    {
        StepApp app;
        app.home = home.home;
        ASSERT_EQ(0, app.Init(0, nullptr));
        fs::remove_all(home.db_dir());
        EXPECT_EQ(-10022, app.CMSApp::OpenDb(0, nullptr));
        app.Term(0);
    }
}

TEST_F(AppTest, GetMessage) {
    kvtest::write_file(home.home + "/kvwmllocal/ja/message",
                       "-1=E,failed\r\n-2=E,\r\n-3=Xno comma\r\n-4=c,warn\r\n");
    StepApp app;
    app.home = home.home;
    ASSERT_EQ(0, app.Init(0, nullptr));
    struct Case {
        int code;
        const char* text;
        const char* entry;
    } cases[] = {
        {-1, "failed", "E,failed"},
        {-2, "E,", nullptr},          // letter and comma only: taken whole
        {-3, "Xno comma", nullptr},   // no comma: taken whole
        {-4, "warn", "c,warn"},
        {-10019, "-10019", nullptr},  // not in the catalogue: the code
        {-10019, "-10019", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = "unset";
        const char* entry = "unset";
        int flag = 7;
        app.GetMessage(c.code, &text, &entry, &flag);
        EXPECT_STREQ(c.text, text);
        EXPECT_STREQ(c.entry, entry);
        EXPECT_EQ(0, flag);
    }
    app.Term(0);
}

TEST_F(AppTest, ErrorReportNameLinesAndTrace) {
    StepApp app;
    app.home = home.home;
    ASSERT_EQ(0, app.Init(0, nullptr));
    SetUser("u1");
    std::string before = dir.path() + "/before.log";
    log_set_file(before.c_str());
    app_trace("[%s:%d] hello", "f", 1);
    app.SetErrorFilePrefix("errtest");
    app.WriteErrorReport(-3, "text", "E,text");

    std::string path = app.LastErrorReport();
    EXPECT_TRUE(std::regex_match(path, std::regex(home.tmp_dir("u1") + "errtest\\.\\d+\\.txt")))
        << path;
    std::string text = kvtest::read_file(path);
    std::regex first("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d -3:E:text\r\n"
                     "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ([0-9a-f]+)\r\n\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, first)) << text;
    // The trace line is hex-encoded.
    std::string decoded;
    for (size_t i = 0; i + 1 < m[1].str().size(); i += 2)
        decoded += (char)std::stoi(m[1].str().substr(i, 2), nullptr, 16);
    EXPECT_EQ("[f:1] hello", decoded);
    EXPECT_STREQ("", app_get_trace());
    // A report without kind letter has an empty kind field.
    app.WriteErrorReport(-4, nullptr, nullptr);
    text = kvtest::read_file(app.LastErrorReport());
    EXPECT_NE(std::string::npos, text.find(" -4::\r\n")) << text;
    EXPECT_EQ(std::string::npos, text.find('\0'));
    // The previous log is the current one again.
    log_printf("after\n");
    EXPECT_NE(std::string::npos, kvtest::read_file(before).find("after"));
    app.Term(0);
}

TEST_F(AppTest, ErrorReportHoldsTheWholeOfALongTrace) {
    StepApp app;
    app.home = home.home;
    ASSERT_EQ(0, app.Init(0, nullptr));
    SetUser("u1");
    // Far more than one log line can take (8191 bytes).
    const int lines = 160;
    for (int i = 0; i < lines; ++i) app_trace("[f:%d] %s", i, std::string(90, 'x').c_str());
    std::string trace = app_get_trace();
    ASSERT_GT(trace.size(), 3u * 8191);
    app.WriteErrorReport(-3, "text", "E,text");
    std::string text = kvtest::read_file(app.LastErrorReport());
    // Every encoded line is there whole, each at the start of a line or
    // behind a timestamp, and the last one is followed by the closing "\n".
    size_t from = 0;
    std::regex head("^(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d )?$");
    for (size_t start = 0; start < trace.size();) {
        size_t end = trace.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        std::string line = trace.substr(start, end + 2 - start);
        size_t at = text.find(line, from);
        ASSERT_NE(std::string::npos, at) << start;
        size_t bol = text.rfind('\n', at);
        bol = bol == std::string::npos ? 0 : bol + 1;
        EXPECT_TRUE(std::regex_match(text.substr(bol, at - bol), head)) << text.substr(bol, at - bol);
        from = at + line.size();
        start = end + 2;
    }
    EXPECT_EQ(text.size() - 1, from);
    EXPECT_EQ('\n', text.back());
    app.Term(0);
}

}  // namespace
