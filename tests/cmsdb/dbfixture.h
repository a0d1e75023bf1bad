// Shared fixture of the database tests: fresh common and private database
// files built from the schema scripts in a temporary directory, the routes of
// a run for user "u1", and the sqlite3 tool as the second connection.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmsdb/CMSdbSQLite.h"
#include "cmsutil/logutil.h"
#include "tests/support/testsupport.h"

namespace dbtest {

inline std::string SchemaPath(const char* name)
{
    return std::string(KV_SOURCE_DIR) + "/data/schema/" + name;
}

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command; its exit status.
inline int Sh(const std::string& cmd)
{
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs SQL through the sqlite3 tool; its standard output with the last line
// end removed.
inline std::string Sqlite(const std::string& db, const std::string& sql)
{
    std::string cmd = "sqlite3 " + Quote(db) + " " + Quote(sql) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline bool BuildDb(const std::string& db, const char* script)
{
    return Sh("sqlite3 " + Quote(db) + " < " + Quote(SchemaPath(script))) == 0;
}

// The routes of the common and the private file for user id `user`.
inline void CommonRoutes(CMSPairList& l)
{
    l.AddString("KVWMLTM_", "kvwmlcom.db");
    l.AddString("VOVER_TBL00000000001", "kvwmlcom.db");
}

inline void PrivateRoutes(CMSPairList& l, const std::string& user)
{
    std::string f = "kvwmlpri" + user + ".db";
    l.AddString("KVWMLTMPR_", f.c_str());
    l.AddString("VOVER_TBL00000000002", f.c_str());
    l.AddString("VOVER_TBLATT00000000002", f.c_str());
    l.AddString("VOVER_TBL00000000003", f.c_str());
    l.AddString("VOVER_TBL00000000004", f.c_str());
}

class DbTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    std::string dbDir;
    std::string fileDir;
    std::string sqlLog;
    CMSdbSQLite* conn = nullptr;

    std::string ComDb() const { return dbDir + "kvwmlcom.db"; }
    std::string PriDb() const { return dbDir + "kvwmlpriu1.db"; }
    std::string TemplateDb() const { return dbDir + "kvwmlpri.db"; }

    void SetUp() override
    {
        dbDir = dir.path() + "/db/";
        fileDir = dir.path() + "/file/";
        sqlLog = dir.path() + "/sql.log";
        mkdir(dbDir.c_str(), 0700);
        mkdir(fileDir.c_str(), 0700);
        ASSERT_TRUE(BuildDb(ComDb(), "kvwmlcom.sql"));
        ASSERT_TRUE(BuildDb(TemplateDb(), "kvwmlpri.sql"));
        ASSERT_EQ(0, Sh("cp " + Quote(TemplateDb()) + " " + Quote(PriDb())));
        conn = Connect(1);
        ASSERT_NE(nullptr, conn);
    }

    void TearDown() override
    {
        delete conn;
        log_set_file(nullptr);
    }

    // A new connection with the common and the private routes of user u1.
    CMSdbSQLite* Connect(int busySeconds, bool withLog = true)
    {
        auto* c = new CMSdbSQLite(5, 5);
        if (withLog) c->SetSqlLogPath(sqlLog.c_str());
        CMSPairList com, pri;
        CommonRoutes(com);
        PrivateRoutes(pri, "u1");
        if (c->Open(dbDir.c_str(), fileDir.c_str(), &com, nullptr, busySeconds) != 0 ||
            c->OpenDbs(&pri, true) != 0) {
            delete c;
            return nullptr;
        }
        return c;
    }

    std::string Log() const { return kvtest::read_file(sqlLog); }
};

} // namespace dbtest
