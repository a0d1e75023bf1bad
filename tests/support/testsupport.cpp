#include "tests/support/testsupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

std::string make_temp_dir(const char* prefix, size_t maxBase) {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base && std::strlen(base) <= maxBase ? base : "/tmp";
    std::string tmpl = root + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    ::chmod(tmpl.c_str(), 0755);
    return tmpl;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvtest.XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

ChildStart wait_child_ready(pid_t pid, int seconds, const std::function<bool()>& ready,
                            int pollMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return ChildStart::Exited;
        if (ready()) return ChildStart::Ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return ChildStart::TimedOut;
}

void stop_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int free_loopback_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
}

std::string loopback_greeting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) line.assign(buf, static_cast<size_t>(n));
        ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
    }
    ::close(fd);
    return line;
}

ChildStart ServerChild::Start(const std::function<Command(int port)>& prepare,
                              const std::function<bool(int port)>& ready, int pollMs) {
    ChildStart started = ChildStart::Exited;
    for (int attempt = 0; attempt < 5 && started == ChildStart::Exited; ++attempt) {
        port_ = free_loopback_port();
        Command cmd = prepare(port_);
        // Everything the child needs is made before the fork.
        std::vector<char*> argv;
        for (std::string& a : cmd.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid < 0) return ChildStart::NoFork;
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            int err = cmd.errorLog.empty()
                          ? -1
                          : ::open(cmd.errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err >= 0 ? err : null, 2);
            for (const auto& [name, value] : cmd.env) ::setenv(name.c_str(), value.c_str(), 1);
            ::execv(cmd.program.c_str(), argv.data());
            ::_exit(127);
        }
        pid_ = pid;
        started = wait_child_ready(
            pid_, 120, [&] { return ready(port_); }, pollMs);
        if (started == ChildStart::TimedOut) Stop();
        if (started == ChildStart::Exited) pid_ = -1;
    }
    return started;
}

void ServerChild::Stop() {
    stop_child(pid_);
    pid_ = -1;
}

bool process_gone(pid_t pid, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string capture_stdout(const std::function<void()>& fn) {
    TempDir dir;
    const std::string path = dir.file("out");
    std::fflush(stdout);
    int saved = ::dup(1);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    fn();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(path);
}

ClosedPort::ClosedPort() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd >= 0) ::close(fd);
}

}  // namespace kvtest
