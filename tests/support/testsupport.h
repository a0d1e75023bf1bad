// Small helpers shared by the tests.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kvtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// A fresh directory $TMPDIR/prefix.XXXXXX (/tmp when TMPDIR is unset, empty
// or longer than maxBase), mode 0755 so that peers running under other
// users can read it, kept until its owner removes it; "" on failure.
std::string make_temp_dir(const char* prefix, size_t maxBase = static_cast<size_t>(-1));

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool exists(const std::string& path);

// A server started as a child process: waits until ready() holds, the child
// exits (it is then reaped) or the time is up.
enum class ChildStart { Ready, Exited, TimedOut, NoFork };
ChildStart wait_child_ready(pid_t pid, int seconds, const std::function<bool()>& ready,
                            int pollMs = 10);

// Ends a server child: SIGTERM, SIGKILL after 10 s, then reaps it.
void stop_child(pid_t pid);

// A loopback port that was free when asked (0 when none could be bound);
// another process may take it before the server binds it.
int free_loopback_port();

// The first bytes (up to 512) the server at the loopback port sends, ""
// when none come within 5 s; "QUIT" is sent after them.
std::string loopback_greeting(int port);

// A server on a loopback port, run as a child process: started on a free
// port, waited for, stopped.
class ServerChild {
public:
    // The server's program (a path) and its argv.  Its standard input and
    // output go to /dev/null, its standard error to errorLog (appended; ""
    // for /dev/null); env is set for it.
    struct Command {
        std::string program;
        std::vector<std::string> argv;
        std::string errorLog;
        std::vector<std::pair<std::string, std::string>> env;
    };

    ServerChild() = default;
    ~ServerChild() { Stop(); }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // Up to five tries, each on a port free at the time: prepare(port)
    // writes what the server needs to serve that port and gives its
    // command; the server is up once ready(port) holds (asked every pollMs)
    // within 120 s.  A server that exits (another process took the port
    // meanwhile) is followed by the next try, so Exited tells that the last
    // one did; a server that neither comes up nor exits is stopped.
    ChildStart Start(const std::function<Command(int port)>& prepare,
                     const std::function<bool(int port)>& ready, int pollMs);
    void Stop();  // stop_child

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// True once the process (not necessarily our child) is gone or only a
// zombie is left of it, waiting at most ms milliseconds.
bool process_gone(pid_t pid, int ms);

// What fn writes to standard output (file descriptor 1) while it runs.
std::string capture_stdout(const std::function<void()>& fn);

// A loopback port bound but not listening: connections to it are refused,
// and no other process can take the port while the object lives.  port is
// 0 when no port could be bound.
struct ClosedPort {
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int fd = -1;
    int port = 0;
};

}  // namespace kvtest

// Skips the current test and says so in the words CTest looks for; a plain
// GTEST_SKIP() is reported as passed.
#define KV_SKIP(why) GTEST_SKIP() << "kv-skip: " << why
