// Small helpers shared by the tests.
#pragma once
#include <functional>
#include <string>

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

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool exists(const std::string& path);

// A server started as a child process: waits until ready() holds, the child
// exits (it is then reaped) or the time is up.
enum class ChildStart { Ready, Exited, TimedOut };
ChildStart wait_child_ready(pid_t pid, int seconds, const std::function<bool()>& ready, int pollMs = 10);

// Ends a server child: SIGTERM, SIGKILL after 10 s, then reaps it.
void stop_child(pid_t pid);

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

} // namespace kvtest

// Skips the current test and says so in the words CTest looks for; a plain
// GTEST_SKIP() is reported as passed.
#define KV_SKIP(why) GTEST_SKIP() << "kv-skip: " << why
