// A second process that holds a lock on a database file: the sqlite3 tool
// runs the given statements, touches a marker file and sleeps until it is
// killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace dbtest {

class SqliteHolder {
public:
    // `sql` is run first (e.g. "BEGIN IMMEDIATE;"); the holder then keeps its
    // transaction open.  Waits until the statements ran.
    SqliteHolder(const std::string& db, const std::string& sql, const std::string& marker)
    {
        unlink(marker.c_str());
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            std::string touch = ".shell touch " + marker;
            execlp("sqlite3", "sqlite3", db.c_str(), sql.c_str(), touch.c_str(), ".shell sleep 30",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !kvtest::exists(marker); ++i) usleep(10000);
        ready_ = kvtest::exists(marker);
    }
    ~SqliteHolder() { Stop(); }
    SqliteHolder(const SqliteHolder&) = delete;
    SqliteHolder& operator=(const SqliteHolder&) = delete;

    bool Ready() const { return ready_; }
    void Stop()
    {
        if (pid_ > 0) {
            // The tool and its sleep run in their own process group.
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace dbtest
