// SQL for the tests' database files, run in-process through SQLite's own
// library: the output has the sqlite3 tool's list form (columns joined by
// '|', one line per row, NULL as nothing), so the tests read it as before,
// without a process per statement.
#include "tests/support/sqlitetool.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

namespace kvtest {

namespace {

int add_row(void* data, int columns, char** values, char** /*names*/) {
    auto* out = static_cast<std::string*>(data);
    for (int i = 0; i < columns; ++i) {
        if (i) *out += '|';
        if (values[i]) *out += values[i];
    }
    *out += '\n';
    return 0;
}

}  // namespace

std::string sqlite_exec(const std::string& db, const std::string& sql, bool quick) {
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) {
        out = std::string("Error: ") + (h ? sqlite3_errmsg(h) : "cannot open");
        sqlite3_close(h);
        return out;
    }
    sqlite3_busy_timeout(h, 10000);
    if (quick) sqlite3_exec(h, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    char* err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), add_row, &out, &err) != SQLITE_OK) {
        out += std::string("Error: ") + (err ? err : "failed");
        sqlite3_free(err);
    }
    sqlite3_close(h);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool sqlite_script(const std::string& db, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return sqlite_exec(db, text.str(), true).find("Error: ") == std::string::npos;
}

}  // namespace kvtest
