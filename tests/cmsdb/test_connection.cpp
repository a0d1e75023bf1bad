// The connection over several SQLite files: routing, transactions per file,
// error codes, column access, the SQL log and the row-file directories.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cmsdb/CMSdbRecordSet.h"
#include "cmsdb/CMSdbSQLite.h"
#include "tests/cmsdb/dbfixture.h"
#include "tests/cmsdb/sqliteholder.h"

using dbtest::DbTest;
using dbtest::Sqlite;

namespace {

struct RouteCase {
    const char* sql;
    int result;
    const char* file; // file the statement ran on, or null
};

class ConnectionTest : public DbTest {};

TEST_F(ConnectionTest, RoutesStatementsByTablePrefix)
{
    const RouteCase cases[] = {
        {"SELECT * FROM VOVER_TBL000000000011", 0, "kvwmlcom.db"},
        {"select * from VOVER_TBL000000000031", 0, "kvwmlpriu1.db"},
        {"select * from KVWMLTM_VIEW", 0, "kvwmlcom.db"},
        {"select * from KVWMLTMPR_LASTID", 0, "kvwmlpriu1.db"},
        // FROM right after a parenthesis: no " from " -> refused unprepared.
        {"select count(*)from VOVER_TBL000000000011", DBERR_NO_FROM, nullptr},
        // A join over both files.
        {"select a.ID from VOVER_TBL000000000011 a,VOVER_TBL000000000031 b where a.ID=b.ID",
         DBERR_CROSS_DB, nullptr},
        // ... allowed for the user's view columns: runs on the private file.
        {"select a.VIEW_ID from KVWMLTMPR_VIEWCOLMN a,KVWMLTM_COLUMN b where a.TABLE_ID=b.TABLE_ID",
         0, "kvwmlpriu1.db"},
        // Without WHERE no join is seen: the first route decides (common),
        // where the private table does not exist.
        {"select * from VOVER_TBL000000000011 a,VOVER_TBL000000000031 b", DBERR_SQL, "kvwmlcom.db"},
        {"SELECT * FROM OTHER_TBL000000000011", DBERR_NO_DB, nullptr},
        {"DELETE FROM VOVER_TBL000000000039", 0, "kvwmlpriu1.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.result, conn->Execute(c.sql, nullptr));
        if (c.file) {
            EXPECT_STREQ(c.file, conn->CurrentDbName());
        }
        conn->Finalize();
    }
}

TEST_F(ConnectionTest, RouteToFileThatIsNotOpenIsNoDb)
{
    CMSdbSQLite c(5, 5);
    CMSPairList com;
    dbtest::CommonRoutes(com);
    ASSERT_EQ(0, c.Open(dbDir.c_str(), fileDir.c_str(), &com, nullptr, 1));
    EXPECT_EQ(DBERR_NO_DB, c.Execute("select * from VOVER_TBL000000000031", nullptr));
    EXPECT_EQ(DBERR_NOT_READY, CMSdbSQLite(5, 5).Execute("select * from X", nullptr));
}

TEST_F(ConnectionTest, WritesBeginOnceAndUpdateWithoutRowIsNoUpdate)
{
    EXPECT_FALSE(conn->IsInTransaction("kvwmlcom.db"));
    EXPECT_EQ(0, conn->Execute("SELECT * FROM VOVER_TBL000000000011", nullptr));
    EXPECT_FALSE(conn->IsInTransaction("kvwmlcom.db")) << "a SELECT never begins";

    EXPECT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('a1')", nullptr));
    EXPECT_TRUE(conn->IsInTransaction("kvwmlcom.db"));
    EXPECT_FALSE(conn->IsInTransaction("kvwmlpriu1.db"));
    // A second write on the same file does not BEGIN again (that would fail).
    EXPECT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('a2')", nullptr));
    EXPECT_EQ(1, conn->Changes());

    EXPECT_EQ(DBERR_NO_UPDATE,
              conn->Execute("UPDATE VOVER_TBL000000000011 SET COL000000001='x' WHERE ID='zz'", nullptr));
    EXPECT_EQ(DBERR_NO_UPDATE,
              conn->Execute("update VOVER_TBL000000000011 set COL000000001='x' where ID='zz'", nullptr));
    EXPECT_EQ(0, conn->Execute("Update VOVER_TBL000000000011 set COL000000001='x' where ID='zz'", nullptr));
    EXPECT_TRUE(conn->IsInTransaction("kvwmlcom.db")) << "the failed update keeps the transaction";

    // "Select" with one capital counts as a write and begins on its file.
    EXPECT_EQ(0, conn->Execute("Select * from VOVER_TBL000000000031", nullptr));
    EXPECT_TRUE(conn->IsInTransaction("kvwmlpriu1.db"));
    EXPECT_EQ(0, conn->Rollback());
}

TEST_F(ConnectionTest, CommitAndRollbackCoverBothFiles)
{
    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('c1')", nullptr));
    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000031 (ID,PRIVATE_ID) VALUES ('p1','u1')", nullptr));
    // Not visible to a second connection before COMMIT.
    EXPECT_EQ("0", Sqlite(ComDb(), "select count(*) from VOVER_TBL000000000011"));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("c1", Sqlite(ComDb(), "select ID from VOVER_TBL000000000011"));
    EXPECT_EQ("p1|u1", Sqlite(PriDb(), "select ID,PRIVATE_ID from VOVER_TBL000000000031"));

    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('c2')", nullptr));
    ASSERT_EQ(0, conn->Execute("DELETE FROM VOVER_TBL000000000031", nullptr));
    ASSERT_EQ(0, conn->Rollback());
    EXPECT_EQ("1", Sqlite(ComDb(), "select count(*) from VOVER_TBL000000000011"));
    EXPECT_EQ("1", Sqlite(PriDb(), "select count(*) from VOVER_TBL000000000031"));
    EXPECT_FALSE(conn->IsInTransaction("kvwmlcom.db"));
    EXPECT_FALSE(conn->IsInTransaction("kvwmlpriu1.db"));
}

TEST_F(ConnectionTest, CommitWithoutWritesIssuesNoCommit)
{
    ASSERT_EQ(0, conn->Execute("SELECT * FROM VOVER_TBL000000000011", nullptr));
    ASSERT_EQ(0, conn->Commit());
    std::string log = Log();
    size_t start = log.find("COMMIT Start");
    size_t end = log.find("COMMIT End");
    ASSERT_NE(std::string::npos, start);
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(std::string::npos, log.substr(start, end - start).find("db=["));
}

TEST_F(ConnectionTest, WriteAgainstAnotherProcessesLockIsBusyAfterTimeout)
{
    std::string marker = dir.file("held");
    dbtest::SqliteHolder holder(PriDb(), "BEGIN IMMEDIATE;", marker);
    ASSERT_TRUE(holder.Ready());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DBERR_BUSY,
              conn->Execute("INSERT INTO VOVER_TBL000000000031 (ID) VALUES ('b1')", nullptr));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(ms.count(), 900) << "SQLite waits for the busy timeout first";
    // The failed write's transaction stays open; the write lock is still
    // not to be had (SQLite asks for the lock before it looks at nesting).
    EXPECT_TRUE(conn->IsInTransaction("kvwmlpriu1.db"));
    EXPECT_EQ(DBERR_BUSY, conn->BeginImmediate("VOVER_TBL000000000021"));
    EXPECT_EQ(DBERR_BUSY, conn->LockForWrite("VOVER_TBL000000000021"));
    // The common file is not affected.
    EXPECT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('b1')", nullptr));
    holder.Stop();
    EXPECT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000031 (ID) VALUES ('b1')", nullptr));
    EXPECT_EQ(0, conn->Commit());
}

TEST_F(ConnectionTest, ConstraintFailuresMapToTheirCodes)
{
    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('d1')", nullptr));
    EXPECT_EQ(DBERR_NOT_UNIQUE, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('d1')", nullptr));
    EXPECT_EQ(19, conn->ErrorCode());
    EXPECT_NE(nullptr, strstr(conn->ErrorText(), "UNIQUE"));
    EXPECT_EQ(DBERR_SQL, conn->Execute("INSERT INTO VOVER_TBL000000000011 (NOCOL) VALUES ('d1')", nullptr));
    EXPECT_NE(std::string::npos, Log().find("DB access:sql[INSERT INTO VOVER_TBL000000000011 (NOCOL)"));

    // Foreign keys are enforced: a table pair in a file of its own.
    std::string fk = dbDir + "fk.db";
    ASSERT_EQ("", Sqlite(fk, "CREATE TABLE FKT_P(ID TEXT PRIMARY KEY);"
                             "CREATE TABLE FKT_C(ID TEXT, P TEXT REFERENCES FKT_P(ID));"));
    CMSPairList r;
    r.AddString("FKT_", "fk.db");
    ASSERT_EQ(0, conn->OpenDbs(&r, true));
    EXPECT_EQ(DBERR_FOREIGN_KEY, conn->Execute("INSERT INTO FKT_C (ID,P) VALUES ('1','none')", nullptr));
    EXPECT_EQ(0, conn->Rollback());
}

TEST_F(ConnectionTest, ColumnAccess)
{
    ASSERT_EQ("", Sqlite(ComDb(), "INSERT INTO VOVER_TBL000000000012 (ID,COL000000001,COL000000002,"
                                  "COL000000003,COL000000004) VALUES ('000000000001',NULL,"
                                  "'ab  '||char(13)||char(10),char(12288,12288),42)"));
    ASSERT_EQ(0, conn->Execute("select ID,COL000000001,COL000000002,COL000000003,COL000000004,"
                               "12,x'00' from VOVER_TBL000000000012", nullptr));
    EXPECT_FALSE(conn->IsEof());
    ASSERT_EQ(7, conn->ColumnCount());
    char name[256];
    EXPECT_EQ(0, conn->ColumnName(name, 1));
    EXPECT_STREQ("COL000000001", name);
    EXPECT_EQ(DBERR_COLUMN_NAME, conn->ColumnName(name, 7));

    const struct {
        int col;
        int result;
        const char* text; // null: SQL NULL
    } cells[] = {
        {0, 0, "000000000001"}, {1, 0, nullptr}, {2, 0, "ab"}, {3, 0, ""},
        {4, 0, "42"},           {5, 0, "12"},    {6, DBERR_COLUMN_TEXT, nullptr}, {7, DBERR_COLUMN_TEXT, nullptr},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.col);
        char* v = reinterpret_cast<char*>(1);
        EXPECT_EQ(c.result, conn->ColumnText(&v, c.col));
        if (c.text) {
            ASSERT_NE(nullptr, v);
            EXPECT_STREQ(c.text, v);
        } else {
            EXPECT_EQ(nullptr, v);
        }
        free(v);
    }
    EXPECT_EQ(0, conn->Step());
    EXPECT_TRUE(conn->IsEof());
    EXPECT_EQ(0, conn->Finalize());
    EXPECT_EQ(0, conn->ColumnCount());
}

TEST_F(ConnectionTest, OpenDbsMustExistRefusesMissingAndEmptyFiles)
{
    CMSPairList r;
    r.AddString("VOVER_TBL00000000005", "kvwmlprinone.db");
    EXPECT_EQ(DBERR_DB_MISSING, conn->OpenDbs(&r, true));
    dbtest::Sh("touch " + dbtest::Quote(dbDir + "kvwmlpriempty.db"));
    CMSPairList e;
    e.AddString("VOVER_TBL00000000006", "kvwmlpriempty.db");
    EXPECT_EQ(DBERR_DB_MISSING, conn->OpenDbs(&e, true));
    // The template is never a user's database (the private list of an
    // empty user id names it).
    CMSPairList t;
    t.AddString("VOVER_TBL00000000002", "kvwmlpri.db");
    EXPECT_EQ(DBERR_ARG, conn->OpenDbs(&t, false));
    // Nor is a file outside the database directory (a user id "../x").
    CMSPairList up;
    up.AddString("VOVER_TBL00000000002", "kvwmlpri../x.db");
    EXPECT_EQ(DBERR_ARG, conn->OpenDbs(&up, false));
    EXPECT_EQ(DBERR_ARG, conn->OpenDbs(nullptr, false));
    CMSdbSQLite c(5, 5);
    EXPECT_EQ(DBERR_ARG, c.Open(dbDir.c_str(), "", nullptr, nullptr, 1));
}

TEST_F(ConnectionTest, SqlLogShowsStatementsButNoPasswords)
{
    ASSERT_EQ(0, conn->Execute("select * from VOVER_TBL000000000031 where PRIVATE_ID=?", "u1"));
    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000039 (ID,PRIVATE_ID,COL000000001) "
                               "VALUES ('000000000001','u1','s3cr''et')", nullptr));
    ASSERT_EQ(0, conn->Execute("select * from VOVER_TBL000000000039 where COL000000001=?", "pw-param"));
    EXPECT_EQ(DBERR_NO_UPDATE, conn->Execute("UPDATE VOVER_TBL000000000032 SET COL000000021='smtp-pw'", nullptr));
    EXPECT_EQ(DBERR_SQL, conn->Execute("INSERT INTO VOVER_TBL000000000039 (NOCOL) VALUES ('bad-pw')", nullptr));
    // The same table named in lower case is no route, but is logged first.
    EXPECT_NE(0, conn->Execute("update vover_tbl000000000039 set COL000000001='lower-pw'", nullptr));
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("open db=[" + PriDb() + "]"));
    EXPECT_NE(std::string::npos, log.find("select * from VOVER_TBL000000000031 where PRIVATE_ID=?\n"));
    EXPECT_NE(std::string::npos, log.find("param=[u1]"));
    EXPECT_NE(std::string::npos, log.find("db=[kvwmlpriu1.db]"));
    EXPECT_NE(std::string::npos, log.find(" msec\n"));
    EXPECT_NE(std::string::npos, log.find("VALUES ('***','***','***')"));
    EXPECT_NE(std::string::npos, log.find("param=[***]"));
    for (const char* secret : {"s3cr", "pw-param", "smtp-pw", "bad-pw", "lower-pw"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
    EXPECT_EQ(0, conn->Commit());
}

TEST_F(ConnectionTest, RowFileDirectoriesGoOnlyWithTheirCommit)
{
    char path[1024];
    EXPECT_EQ(0, conn->FileDirPath("000000000034/", "r1", "COL000000003", path));
    EXPECT_EQ(fileDir + "000000000034/r1/COL000000003", path);
    EXPECT_EQ(DBERR_ARG, conn->FileDirPath("000000000034/", "../x", nullptr, path));
    EXPECT_EQ(DBERR_ARG, conn->FileDirPath("000000000034/", "1 OR 1=1", nullptr, path));
    EXPECT_EQ(DBERR_NOT_READY, conn->FileDirPath("", "r1", nullptr, path));

    std::string rowDir = fileDir + "000000000034/r1";
    auto makeRowDir = [&] {
        dbtest::Sh("mkdir -p " + dbtest::Quote(rowDir + "/COL000000003"));
        kvtest::write_file(rowDir + "/COL000000003/a.txt", "12345");
    };
    makeRowDir();
    EXPECT_EQ(5.0, conn->FileDirSize("000000000034/", "r1", "COL000000003"));
    std::string copy = dir.file("copy");
    EXPECT_EQ(0, conn->CopyFileDir("000000000034/", "r1", nullptr, copy.c_str()));
    EXPECT_EQ("12345", kvtest::read_file(copy + "/COL000000003/a.txt"));

    // Rollback forgets the queue.
    ASSERT_EQ(0, conn->Execute("DELETE FROM VOVER_TBL000000000034 WHERE ID='r1'", nullptr));
    ASSERT_EQ(0, conn->QueueDirDelete("VOVER_TBL000000000034", "000000000034/", "r1", nullptr));
    ASSERT_EQ(0, conn->Rollback());
    ASSERT_EQ(0, conn->Commit());
    EXPECT_TRUE(kvtest::exists(rowDir));

    // A queue on a file without a transaction stays when another file commits.
    ASSERT_EQ(0, conn->QueueDirDelete("VOVER_TBL000000000034", "000000000034/", "r1", nullptr));
    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('q1')", nullptr));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_TRUE(kvtest::exists(rowDir));

    // A failed COMMIT (a reader holds the file) keeps the directory.
    ASSERT_EQ(0, conn->Execute("DELETE FROM VOVER_TBL000000000034 WHERE ID='r1'", nullptr));
    ASSERT_EQ(0, conn->QueueDirDelete("VOVER_TBL000000000034", "000000000034/", "r1", nullptr));
    {
        dbtest::SqliteHolder reader(PriDb(), "BEGIN; SELECT count(*) FROM VOVER_TBL000000000034;",
                                    dir.file("reader"));
        ASSERT_TRUE(reader.Ready());
        EXPECT_EQ(DBERR_COMMIT, conn->Commit());
        EXPECT_TRUE(kvtest::exists(rowDir));
    }
    // Once every file is committed, the directory goes.
    EXPECT_EQ(0, conn->Commit());
    EXPECT_FALSE(kvtest::exists(rowDir));
}

// The first file's COMMIT succeeds, the second's fails: the first file's
// queued directories go with its own COMMIT and do not outlive the
// connection.
TEST_F(ConnectionTest, CommittedFileLosesItsRowFilesWhenALaterFileFails)
{
    std::string comRow = fileDir + "000000000011/c1";
    std::string priRow = fileDir + "000000000034/p1";
    for (const auto& d : {comRow, priRow}) {
        dbtest::Sh("mkdir -p " + dbtest::Quote(d));
        kvtest::write_file(d + "/a.txt", "x");
    }
    ASSERT_EQ(0, conn->Execute("DELETE FROM VOVER_TBL000000000011 WHERE ID='c1'", nullptr));
    ASSERT_EQ(0, conn->QueueDirDelete("VOVER_TBL000000000011", "000000000011/", "c1", nullptr));
    ASSERT_EQ(0, conn->Execute("DELETE FROM VOVER_TBL000000000034 WHERE ID='p1'", nullptr));
    ASSERT_EQ(0, conn->QueueDirDelete("VOVER_TBL000000000034", "000000000034/", "p1", nullptr));
    {
        dbtest::SqliteHolder reader(PriDb(), "BEGIN; SELECT count(*) FROM VOVER_TBL000000000034;",
                                    dir.file("reader"));
        ASSERT_TRUE(reader.Ready());
        EXPECT_EQ(DBERR_COMMIT, conn->Commit());
        EXPECT_FALSE(conn->IsInTransaction("kvwmlcom.db"));
        EXPECT_FALSE(kvtest::exists(comRow));
        EXPECT_TRUE(kvtest::exists(priRow));
    }
    EXPECT_EQ(0, conn->Close());
    EXPECT_FALSE(kvtest::exists(comRow));
    EXPECT_TRUE(kvtest::exists(priRow)) << "its delete was rolled back";
}

TEST_F(ConnectionTest, CloseAndStateWithoutRoutes)
{
    CMSdbSQLite c(3, 4);
    EXPECT_EQ(3, c.GetRetryCount());
    EXPECT_EQ(4, c.GetRetryWait());
    EXPECT_EQ(DBERR_COMMIT, c.Commit());
    EXPECT_EQ(DBERR_ROLLBACK, c.Rollback());
    EXPECT_EQ(0, c.Close());
    EXPECT_EQ(DBERR_ARG, conn->Execute(nullptr, nullptr));
    ASSERT_EQ(0, conn->Execute("INSERT INTO VOVER_TBL000000000011 (ID) VALUES ('x1')", nullptr));
    EXPECT_EQ(0, conn->Close()) << "closing rolls back";
    EXPECT_EQ("0", Sqlite(ComDb(), "select count(*) from VOVER_TBL000000000011"));
}

} // namespace
