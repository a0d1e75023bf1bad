// Settings tables with a default table, result store lines as rows, and the
// temporary objects filled from record sets, on real SQLite files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjTemp.h"
#include "cmsdb/WMLdbPSet.h"
#include "cmsdb/WMLdbSResult.h"
#include "tests/cmsdb/dbfixture.h"
#include "zevutil/ZUFileIO.h"

namespace {

using dbtest::DbTest;
using dbtest::Sqlite;

class PSetTest : public DbTest {
protected:
    void AddOwn(const char* id, const char* v) {
        ASSERT_EQ("", Sqlite(PriDb(), std::string("insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, "
                                                  "COL000000001) values ('") + id + "', 'u1', '" + v + "')"));
    }
    void AddDefault(const char* id, const char* v) {
        ASSERT_EQ("", Sqlite(ComDb(), std::string("insert into VOVER_TBL000000000015 (ID, COL000000001) "
                                                  "values ('") + id + "', '" + v + "')"));
    }
    static std::string Val(CMSdbRecordSet& t, int row, const char* col) {
        char* v = nullptr;
        int r = t.GetValueByName(row, col, &v);
        if (r != 1) return "error " + std::to_string(r);
        return v ? v : "(null)";
    }
};

TEST_F(PSetTest, OwnRowsAnswerAndNoDefaultIsRead) {
    AddOwn("000000000001", "own");
    AddDefault("000000000001", "default");
    WMLdbPSet set("000000000031", "u1", "000000000015");
    ASSERT_EQ(0, set.SelectAll(conn, nullptr));
    EXPECT_EQ(1, set.RowCount());
    EXPECT_EQ(nullptr, set.DefaultInUse());
    EXPECT_EQ("own", Val(set, 1, "COL000000001"));
    EXPECT_EQ(std::string::npos, Log().find("TBL000000000015"));
}

TEST_F(PSetTest, EmptyOwnTableAnswersFromTheDefault) {
    AddDefault("000000000001", "default");
    AddOwn("000000000009", "someone else");
    ASSERT_EQ("", Sqlite(PriDb(), "update VOVER_TBL000000000031 set PRIVATE_ID='u2'"));
    WMLdbPSet set("000000000031", "u1", "000000000015");
    ASSERT_EQ(0, set.SelectById(conn, "000000000001", nullptr, 0));
    EXPECT_EQ(0, set.RowCount());  // its own rows
    ASSERT_NE(nullptr, set.DefaultInUse());
    EXPECT_EQ("default", Val(set, 1, "COL000000001"));
    EXPECT_GE(set.ColumnIndex("COL000000001"), 0);

    // A later select that finds own rows keeps the default in use.
    AddOwn("000000000002", "own");
    ASSERT_EQ(0, set.SelectAll(conn, nullptr));
    EXPECT_EQ(1, set.RowCount());
    EXPECT_EQ("default", Val(set, 1, "COL000000001"));
    set.DeleteDefault();
    EXPECT_EQ("own", Val(set, 1, "COL000000001"));
}

TEST_F(PSetTest, BothEmptyDropsTheDefault) {
    WMLdbPSet set("000000000031", "u1", "000000000015");
    ASSERT_EQ(0, set.SelectAll(conn, nullptr));
    EXPECT_EQ(nullptr, set.DefaultInUse());
    EXPECT_NE(1, set.GetValueByName(1, "COL000000001", nullptr));
    char* v = nullptr;
    EXPECT_LT(set.GetValue(1, 0, &v), 0);
}

TEST_F(PSetTest, FailingDefaultSelectLeavesOwnRows) {
    WMLdbPSet set("000000000031", "u1", "000000000099");  // no such table
    EXPECT_EQ(0, set.SelectAll(conn, nullptr));
    EXPECT_EQ(nullptr, set.DefaultInUse());
    EXPECT_EQ(0, set.RowCount());
}

// ---- result store lines as rows -----------------------------------------------

class SResultTest : public ::testing::Test {
protected:
    void SetUp() override { app_free(); }
    void TearDown() override { app_free(); }
};

TEST_F(SResultTest, FieldsOfLines) {
    WMLdbSResult res("result");
    ASSERT_NE(nullptr, res.Store());
    res.Store()->SetValue("1", "a\x1b" "bb\x1b" "ccc");
    res.Store()->SetValue("2", "x\x1b");
    res.Store()->SetValue("3", "p\x1b\x1b" "r");
    res.Columns().AddString("NAME", "1");
    res.Columns().AddString("BROKEN", "");
    EXPECT_EQ(3, res.RowCount());

    char *f0 = nullptr, *f2 = nullptr, *v = nullptr;
    ASSERT_EQ(0, res.GetValue(1, 0, &f0));
    ASSERT_EQ(0, res.GetValue(1, 2, &f2));
    EXPECT_STREQ("a", f0);  // both fields of one line stay readable
    EXPECT_STREQ("ccc", f2);
    EXPECT_EQ(-10020, res.GetValue(1, 3, &v));
    ASSERT_EQ(1, res.GetValueByName(1, "NAME", &v));
    EXPECT_STREQ("bb", v);

    ASSERT_EQ(0, res.GetValue(2, 0, &v));
    EXPECT_STREQ("x", v);
    EXPECT_EQ(-10020, res.GetValue(2, 1, &v));  // nothing after the final ESC
    ASSERT_EQ(0, res.GetValue(3, 1, &v));       // an empty field between two ESCs
    EXPECT_STREQ("", v);
    // The store's lines keep their separators.
    EXPECT_STREQ("a\x1b" "bb\x1b" "ccc", res.Store()->Value("1"));

    EXPECT_EQ(-1006, res.GetValue(4, 0, &v));
    EXPECT_EQ(-1006, res.GetValue(0, 0, &v));
    EXPECT_EQ(-1013, res.GetValueByName(1, "MISSING", &v));
    EXPECT_EQ(-1013, res.GetValueByName(1, "BROKEN", &v));
}

TEST_F(SResultTest, StoreReloadedAfterAFieldWasRead) {
    WMLdbSResult res("result");
    res.Store()->SetValue("1", "old\x1b" "line");
    char* v = nullptr;
    ASSERT_EQ(0, res.GetValue(1, 1, &v));
    EXPECT_STREQ("line", v);
    // The owner loads the store again: the old lines are freed.
    res.Store()->Clear();
    res.Store()->SetValue("1", "new\x1b" "text");
    ASSERT_EQ(0, res.GetValue(1, 0, &v));
    EXPECT_STREQ("new", v);
    ASSERT_EQ(0, res.GetValue(1, 1, &v));
    EXPECT_STREQ("text", v);
}

// ---- temporary objects filled from record sets --------------------------------

class TempRowsTest : public DbTest {
protected:
    std::string tmp;
    void SetUp() override {
        DbTest::SetUp();
        app_free();
        ASSERT_EQ(0, app_load_settings(dir.path().c_str()));
        auto* row = new CMSPairList();
        row->AddString("ID", "u1");
        row->AddString("COL000000001", "");
        row->AddString("COL000000004", "");
        row->AddString("COL000000002", "");
        ASSERT_EQ(0, app_set_user(row));
        tmp = dir.path() + "/kvwmldata/share/user/u1/tmp/";
        std::filesystem::create_directories(tmp);
        ASSERT_EQ("", Sqlite(PriDb(), "insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000001) "
                                      "values ('a', 'u1', 'alpha'), ('b', 'u1', 'beta')"));
        ASSERT_EQ(0, rows.SelectAll(conn, "ID"));
    }
    void TearDown() override {
        app_free();
        DbTest::TearDown();
    }
    CMSdbTable rows{"VOVER", nullptr, "000000000031", "u1", nullptr};
};

TEST_F(TempRowsTest, SaveRows) {
    CMSioObjTemp obj("rows");
    obj.SetValue("kept", "1");
    ASSERT_EQ(0, obj.SaveRows(&rows, "ID", "COL000000001"));
    EXPECT_EQ("kept=1\r\na=alpha\r\nb=beta\r\n", kvtest::read_file(tmp + "tmprows"));
    CMSioObjTemp keys("keys");
    ASSERT_EQ(0, keys.SaveRows(&rows, "ID", nullptr));
    EXPECT_EQ(-10020, keys.SaveRows(&rows, "NOCOL", nullptr));
    EXPECT_EQ(-10020, keys.SaveRows(&rows, "ID", "NOCOL"));
}

TEST_F(TempRowsTest, MergeFrom) {
    kvtest::write_file(tmp + "tmpsel", "x=1\r\n");
    CMSioValueFile source;
    source.SetValue("sel", "a");
    source.SetValue("sel", "x");
    source.SetValue("other", "b");
    source.SetValue("sel", "");
    source.SetValue("sel", "z");

    CMSioObjTemp obj("sel");
    obj.SetValue("stale", "in memory only");
    ASSERT_EQ(0, obj.MergeFrom(&source, "sel", 1, "dflt", &rows, "ID", "COL000000001"));
    EXPECT_EQ("x=1\r\na=alpha\r\nz=dflt\r\n", kvtest::read_file(tmp + "tmpsel"));

    obj.SetOverwrite(1);
    ASSERT_EQ(0, obj.MergeFrom(&source, "sel", 1, "new", nullptr, nullptr, nullptr));
    EXPECT_EQ("x=new\r\na=new\r\nz=new\r\n", kvtest::read_file(tmp + "tmpsel"));

    ASSERT_EQ(0, obj.MergeFrom(&source, "sel", 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("", kvtest::read_file(tmp + "tmpsel"));
    EXPECT_EQ(-10020, obj.MergeFrom(&source, "sel", 1, nullptr, &rows, "NOCOL", "ID"));
}

}  // namespace
