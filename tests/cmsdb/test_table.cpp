// Product tables: owner filter, selects by id, view and SQL, inserts with new
// ids, updates and deletes by key, row-file directories, paging clamp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmsdb/CMSdbTable.h"
#include "cmsdb/CMSdbView.h"
#include "tests/cmsdb/dbfixture.h"

using dbtest::DbTest;
using dbtest::Sqlite;

namespace {

class TableTest : public DbTest {
protected:
    void SeedOwners()
    {
        ASSERT_EQ("", Sqlite(PriDb(), "INSERT INTO VOVER_TBL000000000039 (ID,PRIVATE_ID,COL000000001) VALUES "
                                      "('000000000001','u1','mine'),('000000000002','u2','theirs'),"
                                      "('a''b','u1','quoted')"));
    }
};

TEST_F(TableTest, OwnerFilterReturnsOnlyTheUsersRows)
{
    SeedOwners();
    CMSdbTable t("VOVER", nullptr, "000000000039", "u1", nullptr);
    EXPECT_STREQ("VOVER_TBL000000000039", t.GetTableName());
    EXPECT_STREQ("", t.GetTableDir());
    ASSERT_EQ(0, t.SelectAll(conn, "ID"));
    ASSERT_EQ(2, t.RowCount());
    char* v = nullptr;
    EXPECT_EQ(1, t.GetValueByName(1, "COL000000001", &v));
    EXPECT_STREQ("mine", v);
    EXPECT_STREQ("", t.GetBindParam()) << "bind parameter cleared";
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("select * from VOVER_TBL000000000039 where PRIVATE_ID=? order by ID\n"));
    EXPECT_NE(std::string::npos, log.find("param=[***]")) << "table 39 values are never logged";

    ASSERT_EQ(0, t.SelectById(conn, "000000000002", nullptr, 0));
    EXPECT_EQ(0, t.RowCount()) << "another user's row";
    ASSERT_EQ(0, t.SelectById(conn, "a'b", nullptr, 0));
    EXPECT_EQ(1, t.RowCount());
    ASSERT_EQ(0, t.SelectById(conn, "MINE", "upper(COL000000001)", 1));
    EXPECT_EQ(1, t.RowCount());
    EXPECT_TRUE(conn->IsInTransaction("kvwmlpriu1.db")) << "locking select";
    conn->Rollback();

    // An owner id from outside never widens the filter.
    for (const char* evil : {"1 OR 1=1", "u1' OR '1'='1", "../x"}) {
        CMSdbTable e("VOVER", nullptr, "000000000039", evil, nullptr);
        ASSERT_EQ(0, e.SelectAll(conn, nullptr)) << evil;
        EXPECT_EQ(0, e.RowCount()) << evil;
        ASSERT_EQ(0, e.SetColumn("COL000000001", "changed"));
        EXPECT_EQ(DBERR_NO_UPDATE, e.UpdateById(conn, "ID", "000000000001")) << evil;
        EXPECT_EQ(0, e.DeleteById(conn, "ID", "000000000001", nullptr)) << evil;
    }
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("3", Sqlite(PriDb(), "select count(*) from VOVER_TBL000000000039 where COL000000001<>'changed'"));

    CMSdbTable all("VOVER", nullptr, "000000000039", nullptr, nullptr);
    EXPECT_STREQ("000000000039/", all.GetTableDir());
    ASSERT_EQ(0, all.SelectAll(conn, nullptr));
    EXPECT_EQ(3, all.RowCount());
    EXPECT_EQ(DBERR_KEY_TOO_LONG, all.SelectAll(conn, std::string(1100, 'x').c_str()));
    EXPECT_EQ(DBERR_ARG, all.SelectById(conn, "", nullptr, 0));
}

TEST_F(TableTest, ViewTablesSelectThroughTheirStoredSql)
{
    SeedOwners();
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO KVWMLTM_VIEW (VIEW_ID,SQL_REAL) VALUES ('000000000391',"
                                  "'select ID,COL000000001 from VOVER_TBL000000000039 where PRIVATE_ID=? "
                                  "and COL000000001<>''%s'' order by ID')"));
    CMSdbTable v("VOVER", "000000000391", nullptr, "u1", nullptr);
    EXPECT_STREQ("", v.GetTableName());
    EXPECT_EQ(DBERR_NOT_READY, v.SelectAll(conn, nullptr));
    v.SetQuoteFlag(0, true);
    ASSERT_EQ(0, v.AddParam("quoted", true));
    ASSERT_EQ(0, v.SelectByView(conn, "VOVER", nullptr, 0, 0));
    ASSERT_EQ(1, v.RowCount());
    char* id = nullptr;
    ASSERT_EQ(0, v.GetValue(1, 0, &id));
    EXPECT_STREQ("000000000001", id);
    EXPECT_EQ(DBERR_ARG, v.SelectByView(conn, "VOVER", "x", 0, 0)) << "owner and parameter together";

    CMSdbTable missing("VOVER", "000000000999", nullptr, nullptr, nullptr);
    EXPECT_EQ(DBERR_NO_VIEW, missing.SelectByView(conn, "VOVER", "p", 0, 0));
}

TEST_F(TableTest, InsertUpdateAndDeleteByKey)
{
    CMSdbTable t("VOVER", nullptr, "000000000031", "u1", nullptr);
    char id[16] = {};
    ASSERT_EQ(0, t.SetColumn("COL000000001", "one"));
    ASSERT_EQ(0, t.InsertRow(conn, "000000000031", 1, id, nullptr));
    EXPECT_EQ(12u, strlen(id));
    ASSERT_EQ(0, t.SetColumn("COL000000001", "two"));
    char id2[16] = {};
    ASSERT_EQ(0, t.InsertRow(conn, "000000000031", 0, id2, "given1"));
    EXPECT_STREQ("given1", id2);
    EXPECT_EQ(DBERR_KEY_TOO_LONG, t.InsertRow(conn, "000000000031", 0, id2, "0123456789abc"));
    char dup[16] = {};
    EXPECT_EQ(DBERR_NOT_UNIQUE, t.InsertRow(conn, "000000000031", 0, dup, "given1"));
    EXPECT_STREQ("given1", dup) << "the id goes out whatever the insert did";
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ(std::string(id) + "|" + id + "|u1|one",
              Sqlite(PriDb(), "select ID,SEQNO,PRIVATE_ID,COL000000001 from VOVER_TBL000000000031 where ID='" +
                                  std::string(id) + "'"));
    EXPECT_EQ(std::string(id), Sqlite(PriDb(), "select LAST_ID from KVWMLTMPR_LASTID"));

    CMSdbTable u("VOVER", nullptr, "000000000031", "u1", nullptr);
    ASSERT_EQ(0, u.SetColumn("COL000000002", "it's"));
    ASSERT_EQ(0, u.UpdateById(conn, "ID", "given1"));
    EXPECT_EQ(DBERR_ARG, u.UpdateById(conn, "ID", ""));
    EXPECT_EQ(DBERR_KEY_TOO_LONG, u.DeleteById(conn, nullptr, std::string(33, 'a').c_str(), nullptr));
    EXPECT_EQ(DBERR_QUOTE, u.DeleteById(conn, "ID", "a'b", nullptr));
    ASSERT_EQ(0, u.DeleteById(conn, "COL000000001", "one", nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("given1|it's", Sqlite(PriDb(), "select ID,COL000000002 from VOVER_TBL000000000031"));
}

TEST_F(TableTest, DeletedRowsTakeTheirFilesAtCommit)
{
    // Table 34 has a file column (type 17) named COL000000005.
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO KVWMLTM_COLUMN (TABLE_ID,COLUMN_ID,COLUMN_TYPE,NAME_A,SEQNO) VALUES "
                                  "('000000000034',1,1,'COL000000001',1),('000000000034',5,17,'COL000000005',2);"
                                  "INSERT INTO KVWMLTM_LCOLUMN (TABLE_ID,COLUMN_ID,LANG_ID,NAME) VALUES "
                                  "('000000000034',1,'ja','a'),('000000000034',5,'ja','f')"));
    ASSERT_EQ("", Sqlite(PriDb(), "INSERT INTO VOVER_TBL000000000034 (ID,PRIVATE_ID,COL000000001) VALUES "
                                  "('r1','u1','x'),('r2','u1','y')"));
    CMSdbColumn defs("VOVER", "ja");
    ASSERT_EQ(0, defs.SelectByIds(conn, "000000000034", nullptr));
    CMSdbTable t("VOVER", nullptr, "000000000034", "u1", "base");
    EXPECT_STREQ("base/u1/000000000034/", t.GetTableDir());
    EXPECT_TRUE(t.HasFileColumns(&defs));
    EXPECT_FALSE(t.HasFileColumns(nullptr));
    for (const char* r : {"r1", "r2"}) {
        std::string d = fileDir + "base/u1/000000000034/" + r + "/COL000000005";
        dbtest::Sh("mkdir -p " + dbtest::Quote(d));
        kvtest::write_file(d + "/f.bin", "data");
    }
    ASSERT_EQ(0, t.DeleteById(conn, "ID", "r1", &defs));
    ASSERT_EQ(0, t.DeleteById(conn, "COL000000001", "y", &defs));
    EXPECT_TRUE(kvtest::exists(fileDir + "base/u1/000000000034/r1")) << "files stay until COMMIT";
    ASSERT_EQ(0, conn->Commit());
    EXPECT_FALSE(kvtest::exists(fileDir + "base/u1/000000000034/r1"));
    EXPECT_FALSE(kvtest::exists(fileDir + "base/u1/000000000034/r2"));
    EXPECT_EQ("0", Sqlite(PriDb(), "select count(*) from VOVER_TBL000000000034"));
    // A key that is no record id never names a directory.
    EXPECT_EQ(DBERR_ARG, t.DeleteById(conn, "ID", "../../x", &defs));
}

TEST(ClampPageStart, Cases)
{
    const struct {
        int size, start, count, result;
    } cases[] = {{10, 30, 25, 20}, {10, 20, 20, 10}, {10, 5, 25, 5}, {10, 0, 0, 0},
                 {0, 5, 25, 0},    {10, -1, 25, 0},  {10, 9, 5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, cmsdb_clamp_page_start(c.size, c.start, c.count))
            << c.size << "," << c.start << "," << c.count;
    }
}

} // namespace
