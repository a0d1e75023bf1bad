// modules: cmsdb
// Selecting 10,000 rows through CMSdbRecordSet against the same query through
// raw sqlite3 prepare/step (reading and keeping every column's text), on the
// same file in the same run.  Compare the two times: the record set should
// stay within 1.3 times the raw loop.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmsdb/CMSdbRecordSet.h"
#include "cmsdb/CMSdbSQLite.h"

namespace {

const char* kQuery =
    "select ID,REGIST_DATE,COL000000001,COL000000002,COL000000003,COL000000004 from VOVER_TBL000000000012";

// The schema script, found next to this source file.
std::string SchemaPath()
{
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/')) + "/../data/schema/kvwmlcom.sql";
}

struct Fixture {
    std::string dir;
    std::string db;
    Fixture()
    {
        char tmpl[] = "/tmp/bench_recordset.XXXXXX";
        dir = mkdtemp(tmpl);
        db = dir + "/kvwmlcom.db";
        std::string cmd = "sqlite3 '" + db + "' < '" + SchemaPath() + "'";
        if (std::system(cmd.c_str()) != 0) abort();
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h,
                           "INSERT INTO VOVER_TBL000000000012 (ID,REGIST_DATE,COL000000001,COL000000002,"
                           "COL000000003,COL000000004) VALUES (?,?,?,?,?,?)",
                           -1, &st, nullptr);
        for (int i = 0; i < 10000; ++i) {
            char id[16], name[64];
            snprintf(id, sizeof id, "%012d", i);
            snprintf(name, sizeof name, "user%d@example.com", i);
            sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, "20240102030405", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, "imap.example.com", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, "143", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 6, "a settings value of some length", -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
    ~Fixture() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

Fixture& Fx()
{
    static Fixture f;
    return f;
}

void BM_RawPrepareStep(benchmark::State& state)
{
    sqlite3* h = nullptr;
    sqlite3_open(Fx().db.c_str(), &h);
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, kQuery, -1, &st, nullptr);
        int n = sqlite3_column_count(st);
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            row.reserve(size_t(n));
            for (int c = 0; c < n; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rows.size() != 10000) state.SkipWithError("row count");
        benchmark::DoNotOptimize(rows.data());
    }
    sqlite3_close(h);
}
BENCHMARK(BM_RawPrepareStep)->Unit(benchmark::kMillisecond);

void BM_RecordSetSelect(benchmark::State& state)
{
    CMSdbSQLite conn(5, 5);
    CMSPairList routes;
    routes.AddString("VOVER_TBL00000000001", "kvwmlcom.db");
    if (conn.Open(Fx().dir.c_str(), Fx().dir.c_str(), &routes, nullptr, 30) != 0) {
        state.SkipWithError("open");
        return;
    }
    for (auto _ : state) {
        CMSdbRecordSet rs;
        rs.SetSql(kQuery);
        if (rs.Select(&conn, 0, 0) != 0 || rs.RowCount() != 10000) state.SkipWithError("select");
        benchmark::DoNotOptimize(rs.Row(1));
    }
}
BENCHMARK(BM_RecordSetSelect)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
