// A complete home directory for runs of the batch frame, built from the
// installable data (data/kvwmllocal, data/kvwmldata/app) and the schema
// scripts: share directory kvwmldata/share/, common database with the users
// u1 and u2, and the template of the private files.  The private file of a
// user is not made (a run creates it from the template).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/sqlitetool.h"
#include "tests/support/testsupport.h"

namespace kvtest {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Standard output of a shell command with the trailing line ends removed.
inline std::string shell_output(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// SQL on a database file: its rows as the sqlite3 tool lists them, empty
// for a statement without rows, "Error: ..." on failure.
inline std::string sqlite(const std::string& db, const std::string& sql) {
    return sqlite_exec(db, sql);
}

struct BatchHome {
    std::string home;   // without trailing '/'
    std::string share;  // with trailing '/'

    std::string db_dir() const { return share + "db/"; }
    std::string common_db() const { return db_dir() + "kvwmlcom.db"; }
    std::string private_db(const std::string& user) const {
        return db_dir() + "kvwmlpri" + user + ".db";
    }
    std::string tmp_dir(const std::string& user) const {
        return share + "user/" + user + "/tmp/";
    }
};

// Builds the home below dir; false when a step failed.
inline bool make_batch_home(const std::string& dir, BatchHome& out) {
    namespace fs = std::filesystem;
    std::string src = KV_SOURCE_DIR;
    out.home = dir + "/home";
    out.share = out.home + "/kvwmldata/share/";
    std::error_code ec;
    fs::create_directories(out.home + "/kvwmldata", ec);
    fs::create_directories(out.share + "db", ec);
    if (ec) return false;
    fs::copy(src + "/data/kvwmllocal", out.home + "/kvwmllocal", fs::copy_options::recursive, ec);
    if (ec) return false;
    fs::copy_file(src + "/data/kvwmldata/app", out.home + "/kvwmldata/app", ec);
    if (ec) return false;
    std::string schema = src + "/data/schema/";
    // Without a sync per statement: the files are scratch, and the schema
    // scripts are long.
    if (!sqlite_script(out.common_db(), schema + "kvwmlcom.sql")) return false;
    if (!sqlite_script(out.db_dir() + "kvwmlpri.db", schema + "kvwmlpri.sql")) return false;
    std::string users =
        "insert into VOVER_TBL000000000011 (ID, COL000000001, COL000000002, COL000000004) "
        "values ('u1', 'User One', 'user1', 'u1@example.test'), "
        "('u2', 'User Two', '*u2', 'u2@example.test');";
    return sqlite(out.common_db(), users).empty();
}

}  // namespace kvtest
