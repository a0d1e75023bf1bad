// The user table with the settings object: routes and paths come from the
// app_ functions over a home directory in a temporary directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbUser.h"
#include "tests/cmsdb/dbfixture.h"

using dbtest::Sqlite;

namespace {

class UserTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    std::string dbDir, fileDir;
    CMSdbSQLite* conn = nullptr;

    void SetUp() override
    {
        app_free();
        ASSERT_EQ(0, app_set_home((dir.path() + "/home").c_str()));
        dbDir = app_get_db_dir();
        fileDir = app_get_file_dir();
        ASSERT_EQ(0, dbtest::Sh("mkdir -p " + dbtest::Quote(dbDir) + " " + dbtest::Quote(fileDir)));
        ASSERT_TRUE(dbtest::BuildDb(dbDir + "kvwmlcom.db", "kvwmlcom.sql"));
        ASSERT_TRUE(dbtest::BuildDb(dbDir + "kvwmlpri.db", "kvwmlpri.sql"));
        conn = new CMSdbSQLite(app_get_retry_count(), app_get_retry_wait());
        ASSERT_EQ(0, conn->Open(dbDir.c_str(), fileDir.c_str(), app_get_common_db_list(), nullptr, 2));
    }
    void TearDown() override
    {
        delete conn;
        app_free();
    }
    std::string ComDb() const { return dbDir + "kvwmlcom.db"; }
};

TEST_F(UserTest, SelectUserHidesThePlaceholderLoginName)
{
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO VOVER_TBL000000000011 (ID,COL000000001,COL000000002,COL000000004) "
                                  "VALUES ('u1','Name One','*u1','one@example.com'),"
                                  "('u2','Name Two','taro','two@example.com')"));
    CMSdbUser user;
    EXPECT_STREQ("VOVER_TBL000000000011", user.GetTableName());
    ASSERT_EQ(0, user.SelectUser(conn, "u1"));
    ASSERT_EQ(1, user.RowCount());
    char* v = nullptr;
    ASSERT_EQ(1, user.GetValueByName(1, "COL000000002", &v));
    EXPECT_STREQ("", v);
    CMSdbUserRow* row = user.NewUserRow();
    ASSERT_NE(nullptr, row);
    const char* expect[][2] = {
        {"ID", "u1"}, {"COL000000001", "Name One"}, {"COL000000004", "one@example.com"}, {"COL000000002", ""}};
    for (int i = 0; i < 4; ++i) {
        const char *k = nullptr, *val = nullptr;
        ASSERT_EQ(0, row->KeyAt(i, &k));
        ASSERT_EQ(0, row->ValueAt(i, &val));
        EXPECT_STREQ(expect[i][0], k);
        EXPECT_STREQ(expect[i][1], val);
    }
    ASSERT_EQ(0, app_set_user(row));
    const char* id = nullptr;
    ASSERT_EQ(0, app_get_user_id(&id));
    EXPECT_STREQ("u1", id);

    ASSERT_EQ(0, user.SelectUserBy(conn, "COL000000002", "taro"));
    ASSERT_EQ(1, user.RowCount());
    EXPECT_EQ(1, user.GetValueByName(1, "ID", &v));
    EXPECT_STREQ("u2", v);
    for (const char* evil : {"nobody", "1 OR 1=1", "u1' OR '1'='1", ""}) {
        ASSERT_EQ(0, user.SelectUser(conn, evil)) << evil;
        EXPECT_EQ(0, user.RowCount()) << evil;
    }
}

TEST_F(UserTest, LoginNameAndMailAddressRules)
{
    CMSdbUser user;
    cmsdb_set_last_error(0);
    ASSERT_EQ(0, user.SetColumn("COL000000002", "Taro.YAMADA@x"));
    char* sql = nullptr;
    ASSERT_EQ(0, user.BuildUpdate(&sql, nullptr));
    EXPECT_STREQ("UPDATE VOVER_TBL000000000011 SET COL000000002='taro.yamada@x'", sql);
    free(sql);
    EXPECT_FALSE(user.IsLoginNameEmpty());
    EXPECT_EQ(-10014, user.SetColumn("COL000000002", "taro yamada"));
    EXPECT_EQ(-10014, cmsdb_last_error());
    EXPECT_EQ(-10014, user.SetColumn("COL000000002", "\xe5\xa4\xaa"));
    ASSERT_EQ(0, user.SetColumn("COL000000002", ""));
    EXPECT_TRUE(user.IsLoginNameEmpty());

    CMSdbLoginName ln;
    EXPECT_EQ(0, ln.SetLoginName("", "abc"));
    EXPECT_STREQ("*abc", ln.CStr());
    EXPECT_STREQ("", ln.DisplayText());
    EXPECT_EQ(-10001, ln.SetLoginName(nullptr, nullptr));
    EXPECT_EQ(-10015, ln.SetLoginName("", std::string(1023, 'a').c_str()));
    EXPECT_EQ(0, ln.SetLoginName("a-b.c=d[e]f^g_h`i@J", nullptr));
    EXPECT_STREQ("a-b.c=d[e]f^g_h`i@j", ln.DisplayText());

    const struct {
        const char* in;
        int result;
        const char* out;
    } mails[] = {
        {"  taro@example.com", 0, "taro@example.com"},
        {"taro@example.com ", -10013, nullptr},
        {"ta ro@example.com", -10013, nullptr},
        {"<taro@example.com>", -10302, nullptr},
        {"taro\"@example.com", -10302, nullptr},
        {"\xe5\xa4\xaa@example.com", -10301, nullptr},
        {"   ", 0, "   "},
    };
    for (const auto& m : mails) {
        char* out = nullptr;
        EXPECT_EQ(m.result, cmsdb_check_mailaddr(m.in, &out)) << m.in;
        if (m.out) {
            ASSERT_NE(nullptr, out);
            EXPECT_STREQ(m.out, out);
        }
        free(out);
    }
    char* out = nullptr;
    EXPECT_EQ(-10001, cmsdb_check_mailaddr(nullptr, &out));
    EXPECT_EQ(-10302, user.SetColumn("COL000000004", "a<b@example.com"));
    EXPECT_EQ(-10302, cmsdb_last_error());
    ASSERT_EQ(0, user.SetColumn("COL000000004", "  a@example.com"));
}

TEST_F(UserTest, InsertRowWithPlaceholderAndPrivateDatabase)
{
    CMSdbUser user;
    char id[16] = {};
    ASSERT_EQ(0, user.SetColumn("COL000000001", "New"));
    ASSERT_EQ(0, user.InsertRow(conn, "000000000011", 0, id, nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ(std::string("*") + id, Sqlite(ComDb(), "select COL000000002 from VOVER_TBL000000000011"));

    CMSdbUser second;
    second.SetCreatePrivateDb(true);
    ASSERT_EQ(0, second.SetColumn("COL000000002", "hanako"));
    char id2[16] = {};
    ASSERT_EQ(0, second.InsertRow(conn, "000000000011", 0, id2, nullptr));
    EXPECT_STRNE(id, id2);
    EXPECT_EQ("hanako", Sqlite(ComDb(), std::string("select COL000000002 from VOVER_TBL000000000011 where ID='") +
                                            id2 + "'"))
        << "committed by InsertRow";
    std::string priv = dbDir + "kvwmlpri" + id2 + ".db";
    EXPECT_EQ("0", Sqlite(priv, "select count(*) from VOVER_TBL000000000031"));

    // The same login name again is not unique.
    CMSdbUser third;
    cmsdb_set_last_error(0);
    ASSERT_EQ(0, third.SetColumn("COL000000002", "HANAKO"));
    EXPECT_EQ(DBERR_NOT_UNIQUE, third.InsertRow(conn, "000000000011", 0, id, nullptr));
    EXPECT_EQ(-10053, cmsdb_last_error());
    conn->Rollback();
}

TEST_F(UserTest, CreatePrivateDbNeverOverwritesAndNeverUsesTheTemplate)
{
    std::string priv = dbDir + "kvwmlpriu7.db";
    ASSERT_EQ(0, CreatePrivateDb(conn, "u7"));
    EXPECT_EQ("0", Sqlite(priv, "select count(*) from KVWMLTMPR_LASTID"));
    ASSERT_EQ("", Sqlite(priv, "INSERT INTO KVWMLTMPR_LASTID (TABLE_ID,COLUMN_ID) VALUES ('x',1)"));
    EXPECT_EQ(-10005, CreatePrivateDb(conn, "u7"));
    EXPECT_EQ("1", Sqlite(priv, "select count(*) from KVWMLTMPR_LASTID")) << "left alone";

    // A 0-byte file left by an open without must-exist is made anew.
    std::string empty = dbDir + "kvwmlpriu8.db";
    kvtest::write_file(empty, "");
    ASSERT_EQ(0, CreatePrivateDb(conn, "u8"));
    EXPECT_EQ("0", Sqlite(empty, "select count(*) from VOVER_TBL000000000031"));

    std::string templ = kvtest::read_file(dbDir + "kvwmlpri.db");
    for (const char* bad : {"", "../x", "a/b", "1 OR 1=1"}) EXPECT_EQ(-10001, CreatePrivateDb(conn, bad)) << bad;
    EXPECT_EQ(-10011, CreatePrivateDb(conn, nullptr)) << "no current user";
    EXPECT_EQ(templ, kvtest::read_file(dbDir + "kvwmlpri.db"));
    EXPECT_FALSE(kvtest::exists(dir.path() + "/home/kvwmldata/share/x"));

    // The private list of an empty user id names the template: refused.
    EXPECT_EQ(DBERR_ARG, conn->OpenDbs(app_get_private_db_list(""), false));
    ASSERT_EQ(0, conn->OpenDbs(app_get_private_db_list("u7"), true));
}

TEST_F(UserTest, CreatePrivateDbKilledHalfWayLeavesNoDatabase)
{
    // A run killed while it copies the template (here by the file-size
    // limit, in the middle of its writes) must not leave a partial file
    // under the database's name: the next run would open it as the user's
    // database instead of making a new one.
    std::string priv = dbDir + "kvwmlpriu9.db";
    struct stat st;
    ASSERT_EQ(0, stat((dbDir + "kvwmlpri.db").c_str(), &st));
    ASSERT_GT(st.st_size, 8192);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit lim = {rlim_t(st.st_size / 2), rlim_t(st.st_size / 2)};
        setrlimit(RLIMIT_FSIZE, &lim);
        CreatePrivateDb(conn, "u9");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(kvtest::exists(priv));

    ASSERT_EQ(0, CreatePrivateDb(conn, "u9"));
    EXPECT_EQ(kvtest::read_file(dbDir + "kvwmlpri.db"), kvtest::read_file(priv));
    EXPECT_FALSE(kvtest::exists(priv + "." + std::to_string(getpid()) + ".tmp"));
}

TEST_F(UserTest, DeleteByIdRemovesOnlyAnExistingUser)
{
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO VOVER_TBL000000000011 (ID,COL000000002) VALUES "
                                  "('u1','*u1'),('u2','*u2')"));
    ASSERT_EQ(0, CreatePrivateDb(conn, "u1"));
    CMSString userDir, dataDir;
    ASSERT_EQ(0, app_make_user_dir("u1", &userDir, 1));
    ASSERT_EQ(0, app_make_user_data_dir("u1", &dataDir, 1));
    std::string rowDir = fileDir + "000000000011/u1/";
    for (const std::string& d : {std::string(userDir.CStr()), std::string(dataDir.CStr()), rowDir}) {
        ASSERT_EQ(0, dbtest::Sh("mkdir -p " + dbtest::Quote(d)));
        kvtest::write_file(d + "f", "x");
    }
    // A file beside the user directory that "../x"-style ids would reach.
    std::string outside = std::string(app_get_share_dir()) + "keep";
    kvtest::write_file(outside, "x");

    CMSdbUser user;
    for (const char* bad : {"", "../keep", "1 OR 1=1", "u1' OR '1'='1", "U1"}) {
        EXPECT_EQ(DBERR_ARG, user.DeleteById(conn, "ID", bad, nullptr)) << bad;
    }
    EXPECT_EQ(DBERR_ARG, user.DeleteById(conn, "COL000000002", "u1", nullptr));
    EXPECT_EQ(DBERR_NO_ROW, user.DeleteById(conn, nullptr, "u9", nullptr));
    EXPECT_TRUE(kvtest::exists(outside));
    EXPECT_EQ("2", Sqlite(ComDb(), "select count(*) from VOVER_TBL000000000011"));

    ASSERT_EQ(0, user.DeleteById(conn, nullptr, "u1", nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("u2", Sqlite(ComDb(), "select ID from VOVER_TBL000000000011"));
    EXPECT_FALSE(kvtest::exists(dbDir + "kvwmlpriu1.db"));
    EXPECT_FALSE(kvtest::exists(userDir.CStr()));
    EXPECT_FALSE(kvtest::exists(dataDir.CStr()));
    EXPECT_FALSE(kvtest::exists(rowDir));
    EXPECT_TRUE(kvtest::exists(outside));
    EXPECT_TRUE(kvtest::exists(dbDir + "kvwmlpri.db"));
}

} // namespace
