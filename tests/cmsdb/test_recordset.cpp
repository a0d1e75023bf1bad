// Record sets: statement texts, paging, counting, sorting, moving rows and
// the base-36 record ids.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "cmsdb/CMSdbRecordSet.h"
#include "tests/cmsdb/dbfixture.h"

using dbtest::DbTest;
using dbtest::Sqlite;

namespace {

class RecordSetTest : public DbTest {
protected:
    // n rows in table 000000000012 with ID 001.., COL000000001 = number.
    void Fill(int n)
    {
        std::string sql = "BEGIN;";
        for (int i = 1; i <= n; ++i) {
            char b[160];
            snprintf(b, sizeof b, "INSERT INTO VOVER_TBL000000000012 (ID,COL000000001) VALUES ('%03d','%d');", i, i);
            sql += b;
        }
        sql += "COMMIT;";
        ASSERT_EQ("", Sqlite(ComDb(), sql));
    }
    static std::string Val(CMSdbRecordSet& rs, int row, int col)
    {
        char* v = nullptr;
        int r = rs.GetValue(row, col, &v);
        if (r != 0) return "<" + std::to_string(r) + ">";
        return v ? v : "<null>";
    }
};

TEST_F(RecordSetTest, PageInTheMiddleCountsTheRest)
{
    Fill(35);
    CMSdbRecordSet rs;
    rs.SetSql("select ID,COL000000001 from VOVER_TBL000000000012 order by ID");
    ASSERT_EQ(0, rs.Select(conn, 11, 20));
    EXPECT_EQ(35, rs.RowCount());
    EXPECT_EQ(20, rs.StoredRows());
    char* cell = nullptr;
    for (int i = 1; i <= 10; ++i) EXPECT_LT(rs.GetValue(i, 0, &cell), 0) << i;
    EXPECT_EQ("011", Val(rs, 11, 0));
    EXPECT_EQ("020", Val(rs, 20, 0));
    char* v;
    EXPECT_EQ(DBERR_ROW_RANGE, rs.GetValue(21, 0, &v));
    EXPECT_NE(std::string::npos, Log().find("SELECT COUNT(*) "));
}

TEST_F(RecordSetTest, ShortLastPageNeedsNoCount)
{
    Fill(15);
    CMSdbRecordSet rs;
    rs.SetSql("select ID from VOVER_TBL000000000012 order by ID");
    ASSERT_EQ(0, rs.Select(conn, 11, 20));
    EXPECT_EQ(15, rs.RowCount());
    EXPECT_EQ("011", Val(rs, 11, 0));
    EXPECT_EQ("015", Val(rs, 15, 0));
    EXPECT_EQ(std::string::npos, Log().find("COUNT(*)"));

    ASSERT_EQ(0, rs.Select(conn, 0, 1));
    EXPECT_EQ(1, rs.RowCount());
    EXPECT_EQ(1, rs.StoredRows());
    ASSERT_EQ(0, rs.Select(conn, 0, 0));
    EXPECT_EQ(15, rs.RowCount());
}

TEST_F(RecordSetTest, CountBlanksTheColumnsAndDropsOrderBy)
{
    Fill(12);
    CMSdbRecordSet rs;
    rs.SetSql("select ID,COL000000001 from VOVER_TBL000000000012 where COL000000001>? order by ID");
    rs.SetBindParam("5");
    EXPECT_EQ(4, rs.Count(conn)); // texts "6","7","8","9" are above "5"
    std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("SELECT COUNT(*) " + std::string(strlen("select ID,COL000000001 "), ' ') +
                       "from VOVER_TBL000000000012 where COL000000001>? \n"))
        << log;
    CMSdbRecordSet none;
    EXPECT_EQ(DBERR_NOT_READY, none.Count(conn));
    EXPECT_EQ(DBERR_ARG, rs.Count(nullptr));
}

TEST_F(RecordSetTest, StatementTexts)
{
    CMSdbRecordSet rs;
    char* out = nullptr;
    EXPECT_EQ(DBERR_NOT_READY, rs.BuildSql(&out));
    rs.SetSql("select %s from T where A='%s' and B=%s");
    rs.SetQuoteFlag(1, true);
    ASSERT_EQ(0, rs.SetParams(2, "ID", "O'Hara"));
    ASSERT_EQ(0, rs.BuildSql(&out));
    EXPECT_STREQ("                select ID from T where A='O''Hara' and B=%s", out);
    free(out);

    EXPECT_EQ(DBERR_NOT_READY, rs.BuildInsert(&out));
    rs.SetTableName("VOVER_TBL000000000012");
    ASSERT_EQ(0, rs.SetColumn("COL000000001", "it's"));
    ASSERT_EQ(0, rs.SetColumn("COL000000002", ""));
    ASSERT_EQ(0, rs.SetColumnRaw("COL000000003", ""));
    ASSERT_EQ(0, rs.SetColumnRaw("SEQNO", "5"));
    ASSERT_EQ(0, rs.SetColumn("COL000000001", "again")); // keeps its place
    ASSERT_EQ(0, rs.BuildInsert(&out));
    EXPECT_STREQ("INSERT INTO VOVER_TBL000000000012 (COL000000001,COL000000002,COL000000003,SEQNO) "
                 "VALUES ('again','',NULL,5)",
                 out);
    free(out);
    ASSERT_EQ(0, rs.SetColumnRaw("COL000000002", nullptr));
    ASSERT_EQ(0, rs.SetColumn("COL000000004", nullptr));
    ASSERT_EQ(0, rs.BuildUpdate(&out, "ID='1'"));
    EXPECT_STREQ("UPDATE VOVER_TBL000000000012 SET COL000000001='again',COL000000003=null,SEQNO=5 WHERE ID='1'", out);
    free(out);
    ASSERT_EQ(0, rs.BuildDelete(&out, ""));
    EXPECT_STREQ("DELETE FROM VOVER_TBL000000000012", out);
    free(out);
}

TEST_F(RecordSetTest, ValueWithQuoteRoundTrips)
{
    CMSdbRecordSet rs;
    rs.SetTableName("VOVER_TBL000000000031");
    const char* value = "it's a 'quoted' ''text'' -- ; DROP TABLE x";
    ASSERT_EQ(0, rs.SetColumn("ID", "q1"));
    ASSERT_EQ(0, rs.SetColumn("COL000000001", value));
    ASSERT_EQ(0, rs.Insert(conn));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ(value, Sqlite(PriDb(), "select COL000000001 from VOVER_TBL000000000031"));
    CMSdbRecordSet back;
    back.SetSql("select COL000000001 from VOVER_TBL000000000031 where ID=?");
    back.SetBindParam("q1");
    ASSERT_EQ(0, back.Select(conn, 0, 0));
    EXPECT_EQ(value, Val(back, 1, 0));
}

TEST_F(RecordSetTest, FailedWritesRecordTheLastError)
{
    cmsdb_set_last_error(0);
    CMSdbRecordSet rs;
    rs.SetTableName("VOVER_TBL000000000011");
    ASSERT_EQ(0, rs.SetColumn("ID", "u1"));
    ASSERT_EQ(0, rs.Insert(conn));
    EXPECT_EQ(DBERR_NOT_UNIQUE, rs.Insert(conn));
    EXPECT_EQ(DBERR_NOT_UNIQUE, cmsdb_last_error());
    EXPECT_EQ(DBERR_NO_UPDATE, rs.Update(conn, "ID='none'"));
    EXPECT_EQ(DBERR_NO_UPDATE, cmsdb_last_error());
    EXPECT_EQ(0, rs.Delete(conn, "ID='none'"));
    EXPECT_EQ(DBERR_ARG, rs.Insert(nullptr));
    conn->Rollback();
}

TEST_F(RecordSetTest, RowAccess)
{
    Fill(3);
    CMSdbRecordSet rs;
    rs.SetSql("select ID,COL000000001,COL000000002 from VOVER_TBL000000000012 order by ID");
    ASSERT_EQ(0, rs.Select(conn, 0, 0));
    EXPECT_EQ(1, rs.ColumnIndex("col000000001"));
    EXPECT_EQ(DBERR_NO_COLUMN, rs.ColumnIndex("NOPE"));
    EXPECT_EQ(DBERR_ARG, rs.ColumnIndex(""));
    char* v = nullptr;
    EXPECT_EQ(1, rs.GetValueByName(2, "COL000000001", &v));
    EXPECT_STREQ("2", v);
    EXPECT_EQ(0, rs.GetValueByName(2, "NOPE", &v));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(1, rs.GetValueByName(2, "COL000000002", &v));
    EXPECT_STREQ("", v) << "NULL reads as an empty text";
    EXPECT_EQ(DBERR_ROW_RANGE, rs.GetValueByName(4, "ID", &v));
    EXPECT_EQ(0, rs.SetValue(3, 2, "x"));
    EXPECT_EQ(3, rs.FindRow(2, "x"));
    EXPECT_EQ(1, rs.FindRowByName("ID", "001"));
    EXPECT_EQ(DBERR_NO_ROW, rs.FindRowByName("ID", "004"));
    EXPECT_EQ(DBERR_NO_ROW, rs.FindRowByName("NOPE", "1"));
    EXPECT_EQ("ID", Val(rs, 0, 0));
    CMSdbRecordSet empty;
    EXPECT_EQ(DBERR_NOT_READY, empty.ColumnIndex("ID"));
    EXPECT_EQ(DBERR_NOT_READY, empty.Select(conn, 0, 0));
}

TEST_F(RecordSetTest, SortByNumberDescendingThenText)
{
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO VOVER_TBL000000000012 (ID,COL000000001,COL000000002) VALUES "
                                  "('b','x','10'),('a','x','9'),('d','x','10'),('c','x',''),('e','x','9'),"
                                  "('f','x','100')"));
    CMSdbRecordSet rs;
    rs.SetSql("select ID,COL000000001,COL000000002 from VOVER_TBL000000000012");
    ASSERT_EQ(0, rs.Select(conn, 0, 0));
    CMSPairList spec;
    spec.AddString("2", "-2");
    spec.AddString("9", "1");  // no such column: skipped
    spec.AddString("0", "1");
    ASSERT_EQ(0, rs.Sort(&spec));
    std::string order;
    for (int i = 1; i <= rs.RowCount(); ++i) order += Val(rs, i, 0);
    EXPECT_EQ("fbdaec", order);

    CMSPairList bad;
    bad.AddString("x", "1");
    bad.AddString("0", "3");
    EXPECT_EQ(DBERR_ARG, rs.Sort(&bad));
}

TEST_F(RecordSetTest, SortManyRows)
{
    CMSdbRecordSet rs;
    // The statement must name a routed table; give it one row.
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO VOVER_TBL000000000012 (ID) VALUES ('1')"));
    rs.SetSql("select (i*7919)%3001 AS V from (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
              "FROM n WHERE i<3000) SELECT i FROM n), VOVER_TBL000000000012 where 1");
    ASSERT_EQ(0, rs.Select(conn, 0, 0));
    ASSERT_EQ(3000, rs.RowCount());
    CMSPairList spec;
    spec.AddString("0", "2");
    ASSERT_EQ(0, rs.Sort(&spec));
    for (int i = 2; i <= 3000; ++i) ASSERT_LE(atoi(Val(rs, i - 1, 0).c_str()), atoi(Val(rs, i, 0).c_str()));
}

TEST_F(RecordSetTest, MoveRowsRewritesTheOrderColumn)
{
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO VOVER_TBL000000000012 (ID,SEQNO) VALUES "
                                  "('a','1'),('b','2'),('c','3'),('d','4')"));
    CMSdbRecordSet rs;
    rs.SetTableName("VOVER_TBL000000000012");
    CMSPairList keys, sel;
    for (auto [id, seq] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}) {
        keys.AddString((std::string("ID='") + id + "'").c_str(), seq);
    }
    sel.AddString("ID='a'", "");
    EXPECT_EQ(0, rs.MoveRows(conn, "SEQNO", &keys, &sel, 1, 0, nullptr)) << "first row cannot move up";
    EXPECT_FALSE(conn->IsInTransaction("kvwmlcom.db"));

    CMSPairList sel2;
    sel2.AddString("ID='c'", "");
    EXPECT_EQ(1, rs.MoveRows(conn, "SEQNO", &keys, &sel2, 1, 1, nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("a|c|b|d", Sqlite(ComDb(), "select group_concat(ID,'|') from "
                                         "(select ID from VOVER_TBL000000000012 order by SEQNO)"));

    CMSPairList keys2, sel3;
    for (auto [id, seq] : {std::pair{"a", "1"}, {"c", "2"}, {"b", "3"}, {"d", "4"}}) {
        keys2.AddString((std::string("ID='") + id + "'").c_str(), seq);
    }
    sel3.AddString("ID='a'", "");
    EXPECT_EQ(2, rs.MoveRows(conn, "SEQNO", &keys2, &sel3, -2, 1, "1=1"));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("c|b|a|d", Sqlite(ComDb(), "select group_concat(ID,'|') from "
                                         "(select ID from VOVER_TBL000000000012 order by SEQNO)"));
    EXPECT_EQ(DBERR_ARG, rs.MoveRows(conn, "SEQNO", &keys, &sel, 0, 0, nullptr));
}

TEST_F(RecordSetTest, Base36Arithmetic)
{
    CMSdbRecordSet rs;
    const struct {
        const char* in;
        const char* out;
    } inc[] = {
        {"000000000009", "00000000000a"}, {"00000000000z", "000000000010"}, {"0000000000zz", "000000000100"},
        {"00000000zzzZ", "000000010000"}, {"zzzzzzzzzzzz", "1000000000000"}, {"abc", "abd"},
    };
    for (const auto& c : inc) {
        char out[32] = "unchanged";
        rs.IncrementBase36(c.in, out);
        EXPECT_STREQ(c.out, out) << c.in;
    }
    char out[32] = "unchanged";
    rs.IncrementBase36("", out);
    EXPECT_STREQ("unchanged", out);

    char b[200];
    EXPECT_EQ(0, rs.DecimalToBase36("35", b));
    EXPECT_STREQ("z", b);
    EXPECT_EQ(0, rs.DecimalToBase36("36", b));
    EXPECT_STREQ("10", b);
    EXPECT_EQ(0, rs.DecimalToBase36("202401020304050001", b));
    EXPECT_STREQ("1jcx693ljscx", b);
    EXPECT_EQ(0, rs.DecimalToBase36("", b));
    EXPECT_STREQ("", b);
    EXPECT_EQ(DBERR_ARG, rs.DecimalToBase36("12x", b));
    EXPECT_STREQ("c", b);
    EXPECT_EQ(DBERR_ARG, rs.DecimalToBase36(std::string(128, '1').c_str(), b));

    char id[16];
    ASSERT_EQ(0, rs.NewTimeId(id));
    EXPECT_EQ(12u, strlen(id));
    for (const char* p = id; *p; ++p) EXPECT_TRUE(isdigit((unsigned char)*p) || islower((unsigned char)*p));

    char name[32];
    const struct {
        int n;
        const char* s;
    } names[] = {{-1, "ID"}, {-2, "REGIST_DATE"}, {-3, "UPDATE_DATE"}, {-4, "UPDATE_USER_NM"},
                 {-5, "UPDATE_USER_ID"}, {-6, "SEQNO"}, {12, "COL000000012"}};
    for (const auto& c : names) {
        cmsdb_column_name(c.n, name);
        EXPECT_STREQ(c.s, name);
    }
    char esc[64];
    cmsdb_escape_quote("a'b''", esc);
    EXPECT_STREQ("a''b''''", esc);
    EXPECT_TRUE(cmsdb_has_quote("x'"));
    EXPECT_LT(cmsdb_cmp_text("", "a"), 0);
    EXPECT_GT(cmsdb_cmp_text("\x80", "z"), 0);
    EXPECT_LT(cmsdb_cmp_num("", "-5"), 0);
    EXPECT_EQ(0, cmsdb_cmp_num("", nullptr));
    EXPECT_GT(cmsdb_cmp_num("10", "9"), 0);
    EXPECT_LT(cmsdb_cmp_num_desc("10", "9"), 0);
}

// The second of two ids taken one after the other is the first plus one
// while the clock stays within one second; on a slow machine the clock may
// pass into the next second, and the second id is then that second's time
// id, which still sorts after the first.
static void ExpectFollows(CMSdbRecordSet& rs, const char* a, const char* b)
{
    char next[16];
    rs.IncrementBase36(a, next);
    if (strcmp(next, b) == 0) return;
    EXPECT_EQ(12u, strlen(b));
    EXPECT_GT(strcmp(b, next), 0) << a << " then " << b;
}

TEST_F(RecordSetTest, NextIdsFollowTheIdTable)
{
    CMSdbRecordSet rs("VOVER");
    char a[16], b[16];
    ASSERT_EQ(0, rs.GetNextId(conn, "000000000012", "-1", a, nullptr, 1));
    EXPECT_EQ(12u, strlen(a));
    EXPECT_TRUE(conn->IsInTransaction("kvwmlcom.db")) << "the id table is locked before it is read";
    ASSERT_EQ(0, rs.GetNextId(conn, "000000000012", "-1", b, nullptr, 1));
    ExpectFollows(rs, a, b);
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ(std::string(b), Sqlite(ComDb(), "select LAST_ID from KVWMLTM_LASTID where TABLE_ID='000000000012' "
                                              "and COLUMN_ID=-1"));

    // Private ids come from the private id table.
    ASSERT_EQ("", Sqlite(PriDb(), "INSERT INTO KVWMLTMPR_LASTID (TABLE_ID,COLUMN_ID,LAST_ID,PRIVATE_ID) "
                                  "VALUES ('000000000031',-1,'zzzzzzzzzzy0','u1')"));
    ASSERT_EQ(0, rs.GetNextId(conn, "000000000031", "-1", a, "u1", 1));
    EXPECT_STREQ("zzzzzzzzzzy1", a);
    ASSERT_EQ(0, rs.GetNextId(conn, "000000000031", "-1", a, "u1", 0));
    EXPECT_STREQ("zzzzzzzzzzy2", a);
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("zzzzzzzzzzy1", Sqlite(PriDb(), "select LAST_ID from KVWMLTMPR_LASTID"));

    ASSERT_EQ("", Sqlite(PriDb(), "UPDATE KVWMLTMPR_LASTID SET LAST_ID='" + std::string(150, 'z') + "'"));
    EXPECT_EQ(DBERR_ID_TOO_LONG, rs.GetNextId(conn, "000000000031", "-1", a, "u1", 1)) << "an over-long last id";
    conn->Rollback();
    ASSERT_EQ("", Sqlite(PriDb(), "UPDATE KVWMLTMPR_LASTID SET LAST_ID='zzzzzzzzzzzz'"));
    EXPECT_EQ(DBERR_ID_TOO_LONG, rs.GetNextId(conn, "000000000031", "-1", a, "u1", 1));
    EXPECT_EQ(DBERR_ARG, rs.GetNextId(conn, "000000000031", "-1 OR 1=1", a, "u1", 1));
    EXPECT_EQ(DBERR_QUOTE, rs.GetNextId(conn, "0' OR '1'='1", "-1", a, "u1", 1));
    conn->Rollback();

    CMSdbSysTable sys("VOVER");
    ASSERT_EQ(0, sys.GetNextIdSys(conn, "2", a, 1));
    ASSERT_EQ(0, sys.GetNextIdSys(conn, "2", b, 1));
    ExpectFollows(rs, a, b);
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ(std::string("2|") + b, Sqlite(ComDb(), "select TABLE_KIND,LAST_ID from KVWMLTM_LASTID_SYS"));
}

TEST_F(RecordSetTest, TwoProcessesNeverGetTheSameId)
{
    delete conn;
    conn = nullptr;
    const int kPerChild = 15;
    std::string outs[2] = {dir.file("ids0"), dir.file("ids1")};
    pid_t pids[2];
    for (int c = 0; c < 2; ++c) {
        pids[c] = fork();
        if (pids[c] == 0) {
            CMSdbSQLite* own = Connect(10, false);
            FILE* f = fopen(outs[c].c_str(), "we");
            int bad = own && f ? 0 : 1;
            CMSdbRecordSet rs("VOVER");
            for (int i = 0; i < kPerChild && !bad; ++i) {
                char id[16];
                if (rs.GetNextId(own, "000000000012", "-1", id, nullptr, 1) != 0 || own->Commit() != 0) bad = 2;
                else fprintf(f, "%s\n", id);
            }
            if (f) fclose(f);
            delete own;
            _exit(bad);
        }
    }
    for (int c = 0; c < 2; ++c) {
        int st = 0;
        waitpid(pids[c], &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child " << c;
    }
    std::set<std::string> ids;
    for (const auto& o : outs) {
        std::istringstream in(kvtest::read_file(o));
        for (std::string line; std::getline(in, line);) ids.insert(line);
    }
    EXPECT_EQ(size_t(2 * kPerChild), ids.size());
}

} // namespace
