// SQL on the tests' database files without the sqlite3 tool.
#pragma once
#include <string>

namespace kvtest {

// Runs sql (one or more statements) on db.  The rows of every statement in
// the sqlite3 tool's list form ("a|b" lines, NULL as nothing, last line end
// removed); on failure "Error: " and SQLite's text after any rows made.
// quick: no sync per statement (scratch files).
std::string sqlite_exec(const std::string& db, const std::string& sql, bool quick = false);

// Runs the SQL script file on db (quick).  False when it cannot be read or
// a statement fails.
bool sqlite_script(const std::string& db, const std::string& path);

}  // namespace kvtest
