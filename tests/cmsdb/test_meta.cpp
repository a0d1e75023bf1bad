// Metadata tables: stored views, view columns and column definitions, named
// with the routed metadata prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmsdb/CMSdbView.h"
#include "tests/cmsdb/dbfixture.h"

using dbtest::DbTest;
using dbtest::Sqlite;

namespace {

class MetaTest : public DbTest {};

TEST_F(MetaTest, ViewsAreInsertedReadAndDeleted)
{
    // only the views this test makes, not the product's stored ones
    ASSERT_EQ("", Sqlite(ComDb(), "delete from KVWMLTM_VIEW"));
    CMSdbView view("VOVER");
    EXPECT_STREQ("KVWMLTM_VIEW", view.GetTableName());
    char id[16] = {};
    ASSERT_EQ(0, view.InsertView(conn, "000000000031", "1", "form",
                                 "\"select * from VOVER_TBL000000000031 where PRIVATE_ID=?\"", "n", id));
    EXPECT_EQ(12u, strlen(id));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ(std::string(id) + "|" + id + "|1|000000000031",
              Sqlite(ComDb(), "select VIEW_ID,SEQNO,VIEW_KIND,TABLE_ID from KVWMLTM_VIEW"));
    EXPECT_EQ(std::string("2|") + id, Sqlite(ComDb(), "select TABLE_KIND,LAST_ID from KVWMLTM_LASTID_SYS"));

    char* sql = nullptr;
    ASSERT_EQ(0, view.GetViewSql(conn, id, &sql));
    EXPECT_STREQ("select * from VOVER_TBL000000000031 where PRIVATE_ID=?", sql) << "outer double quotes go";
    EXPECT_EQ(DBERR_NO_VIEW, view.GetViewSql(conn, "nosuchview", &sql));
    EXPECT_EQ(DBERR_ARG, view.GetViewSql(conn, "", &sql));

    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO KVWMLTM_VIEW (VIEW_ID,SQL_REAL,SEQNO) VALUES "
                                  "('empty','', 'x'),('a''b','s','y'),('a','s','z'),('b','s','w')"));
    EXPECT_EQ(DBERR_NO_VIEW_SQL, view.GetViewSql(conn, "empty", &sql));

    ASSERT_EQ(0, view.SelectViews(conn, "VIEW_ID<>'empty'", 0, 0, 1));
    EXPECT_EQ(4, view.RowCount());
    EXPECT_GE(view.ColumnIndex("SQL_REAL"), 0);
    ASSERT_EQ(0, view.SelectViews(conn, nullptr, 0, 0, 0));
    EXPECT_EQ(DBERR_NO_COLUMN, view.ColumnIndex("SQL_REAL"));

    ASSERT_EQ(0, view.UpdateViews(conn, "a,b", "3", nullptr, nullptr, "upd", nullptr, nullptr));
    ASSERT_EQ(0, view.DeleteViews(conn, "a'b"));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("a|3|upd,b|3|upd", Sqlite(ComDb(), "select group_concat(VIEW_ID||'|'||VIEW_KIND||'|'||NOTE) "
                                                 "from KVWMLTM_VIEW where NOTE='upd'"));
    EXPECT_EQ("0", Sqlite(ComDb(), "select count(*) from KVWMLTM_VIEW where VIEW_ID='a''b'"))
        << "only the view with exactly that id";
    EXPECT_EQ("4", Sqlite(ComDb(), "select count(*) from KVWMLTM_VIEW"));

    // Lists from outside cannot change the statement.
    EXPECT_EQ(DBERR_ARG, view.DeleteViews(conn, "a,b) OR (1=1"));
    EXPECT_EQ(DBERR_ARG, view.UpdateViews(conn, "a,b", "1 OR 1=1", nullptr, nullptr, "x", nullptr, nullptr));
    ASSERT_EQ(0, view.DeleteViews(conn, "a,b"));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("2", Sqlite(ComDb(), "select count(*) from KVWMLTM_VIEW"));
}

TEST_F(MetaTest, PrivateViewColumnsLiveInThePrivateFile)
{
    // Column definitions of the private file's copy, for the join.
    ASSERT_EQ("", Sqlite(PriDb(), "INSERT INTO KVWMLTM_COLUMN (TABLE_ID,COLUMN_ID,COLUMN_TYPE,NAME_A) VALUES "
                                  "('000000000031',1,1,'COL000000001'),('000000000031',2,16,'COL000000002');"
                                  "INSERT INTO KVWMLTM_LCOLUMN (TABLE_ID,COLUMN_ID,LANG_ID,NAME,SELVAL) VALUES "
                                  "('000000000031',1,'ja','one','s1'),('000000000031',2,'ja','two','s2')"));
    CMSdbViewColmn vc("VOVER", "v1", "ja", "u1");
    EXPECT_STREQ("KVWMLTMPR_VIEWCOLMN", vc.GetTableName());
    char id[16] = {};
    ASSERT_EQ(0, vc.InsertViewColumn(conn, "000000000031", "2", "1", id));
    EXPECT_STREQ("1", id);
    ASSERT_EQ(0, vc.InsertViewColumn(conn, "000000000031", "1", nullptr, id));
    EXPECT_STREQ("2", id);
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("v1|1|2|1|u1,v1|2|1|2|u1",
              Sqlite(PriDb(), "select group_concat(VIEW_ID||'|'||ID||'|'||COLUMN_ID||'|'||COLSEQNO||'|'||PRIVATE_ID)"
                              " from KVWMLTMPR_VIEWCOLMN"));

    ASSERT_EQ(0, vc.SelectViewColumns(conn, nullptr));
    ASSERT_EQ(2, vc.RowCount());
    char* v = nullptr;
    EXPECT_EQ(1, vc.GetValueByName(1, "NAME", &v));
    EXPECT_STREQ("two", v);
    EXPECT_EQ(1, vc.GetValueByName(1, "COLUMN_TYPE", &v));
    EXPECT_STREQ("16", v);

    ASSERT_EQ(0, vc.UpdateViewColumn(conn, "v1", "1", nullptr, nullptr, "9", nullptr));
    EXPECT_EQ(DBERR_ARG, vc.UpdateViewColumn(conn, "v1", "1 OR 1=1", nullptr, nullptr, "9", nullptr));
    EXPECT_EQ(DBERR_QUOTE, vc.UpdateViewColumn(conn, "v'1", "1", nullptr, nullptr, "9", nullptr));
    EXPECT_EQ(DBERR_KEY_TOO_LONG, vc.UpdateViewColumn(conn, std::string(33, 'a').c_str(), "1", nullptr, nullptr, "9", nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("9", Sqlite(PriDb(), "select COLSEQNO from KVWMLTMPR_VIEWCOLMN where ID=1"));

    CMSdbViewColmn common("VOVER", "v2", "ja'", nullptr);
    EXPECT_STREQ("KVWMLTM_VIEWCOLMN", common.GetTableName());
    EXPECT_EQ(DBERR_QUOTE, common.SelectViewColumns(conn, nullptr));
    CMSdbViewColmn noView("VOVER", nullptr, "ja", nullptr);
    EXPECT_EQ(DBERR_NOT_READY, noView.SelectViewColumns(conn, nullptr));
    EXPECT_EQ(DBERR_ARG, noView.InsertViewColumn(conn, "000000000031", "1", nullptr, id));
}

TEST_F(MetaTest, ColumnDefinitions)
{
    CMSdbColumn col("VOVER", "ja");
    EXPECT_STREQ("KVWMLTM_COLUMN", col.GetTableName());
    char cid[16] = "";
    ASSERT_EQ(0, col.InsertColumn(conn, "000000000012", "17", "100", nullptr, nullptr, nullptr, nullptr, "n1",
                                  nullptr, nullptr, nullptr, nullptr, nullptr, cid));
    EXPECT_STREQ("1", cid);
    cid[0] = '\0';
    ASSERT_EQ(0, col.InsertColumn(conn, "000000000012", "1", nullptr, nullptr, nullptr, nullptr, nullptr, "n2",
                                  nullptr, nullptr, nullptr, nullptr, "5", cid));
    EXPECT_STREQ("2", cid);
    cid[0] = '\0';
    ASSERT_EQ(0, col.InsertColumn(conn, "000000000012", "1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, cid));
    EXPECT_STREQ("6", cid) << "larger of the column and order maxima plus one";
    char given[16] = "9";
    EXPECT_EQ(0, col.InsertColumn(conn, "000000000012", "1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, given));
    EXPECT_EQ(DBERR_ARG, col.InsertColumn(conn, "000000000012", "1 OR 1", nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, cid));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("1|17|100|COL000000001|1,2|1||COL000000002|5,6|1||COL000000006|6,9|1||COL000000009|9",
              Sqlite(ComDb(), "select group_concat(COLUMN_ID||'|'||COLUMN_TYPE||'|'||ifnull(COLUMN_LEN,'')||'|'||"
                              "NAME_A||'|'||SEQNO) from (select * from KVWMLTM_COLUMN order by COLUMN_ID)"));

    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO KVWMLTM_LCOLUMN (TABLE_ID,COLUMN_ID,LANG_ID,NAME,SELVAL) "
                                  "SELECT TABLE_ID,COLUMN_ID,'ja','name'||COLUMN_ID,'' FROM KVWMLTM_COLUMN"));
    ASSERT_EQ(0, col.SelectByIds(conn, "000000000012", "1,6"));
    EXPECT_EQ(2, col.RowCount());
    char* v = nullptr;
    EXPECT_EQ(1, col.GetValueByName(2, "NAME", &v));
    EXPECT_STREQ("name6", v);
    ASSERT_EQ(0, col.SelectByIds(conn, "000000000012", "2"));
    EXPECT_EQ(1, col.RowCount());
    EXPECT_EQ(DBERR_ARG, col.SelectByIds(conn, "000000000012", "1) OR (1=1"));
    EXPECT_EQ(DBERR_QUOTE, col.SelectByIds(conn, "0'", nullptr));

    ASSERT_EQ(0, col.UpdateColumn(conn, "000000000012", "2", nullptr, nullptr, "renamed", nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DBERR_ARG, col.UpdateColumn(conn, "000000000012", "2 OR 1=1", nullptr, nullptr, "x", nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    // Order by SEQNO is 1, 2, 6, 9; column 9 moves up two places: 1, 9, 2, 6.
    CMSPairList sel;
    sel.AddString("TABLE_ID='000000000012' AND COLUMN_ID=9", "");
    EXPECT_EQ(1, col.MoveColumn(conn, "000000000012", &sel, 2));
    ASSERT_EQ(0, col.DeleteColumns(conn, "000000000012", "1"));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("9,2,6", Sqlite(ComDb(), "select group_concat(COLUMN_ID) from (select COLUMN_ID from "
                                       "KVWMLTM_COLUMN order by SEQNO)"));
    EXPECT_EQ("renamed", Sqlite(ComDb(), "select NAME from KVWMLTM_COLUMN where COLUMN_ID=2"));
    ASSERT_EQ(0, col.DeleteColumns(conn, "000000000012", nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("0", Sqlite(ComDb(), "select count(*) from KVWMLTM_COLUMN"));
}

} // namespace
