#include "tests/support/lighttpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/testsupport.h"

namespace kvtest {

namespace {

bool can_connect(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A text as a lighttpd configuration string.
std::string conf_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Lighttpd::~Lighttpd() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool Lighttpd::Start(const std::string& docRoot, const std::vector<Script>& scripts,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    dir_ = make_temp_dir("kvlighttpd");
    if (dir_.empty()) {
        why_ = "mkdtemp";
        return false;
    }
    std::filesystem::create_directories(dir_ + "/tmp");
    for (const auto& s : scripts) {
        std::error_code ec;
        std::string link = docRoot + "/" + s.name;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(s.program, link, ec);
        if (ec) {
            why_ = "link " + link + ": " + ec.message();
            return false;
        }
    }
    auto prepare = [&](int port) {
        std::ofstream conf(dir_ + "/lighttpd.conf");
        conf << "server.modules = ( \"mod_cgi\", \"mod_setenv\" )\n"
             << "server.bind = \"127.0.0.1\"\n"
             << "server.port = " << port << "\n"
             << "server.document-root = " << conf_string(docRoot) << "\n"
             << "server.errorlog = " << conf_string(dir_ + "/error.log") << "\n"
             << "server.upload-dirs = ( " << conf_string(dir_ + "/tmp") << " )\n"
             << "server.max-request-size = 65536\n"
             << "cgi.assign = ( \".cgi\" => \"\" )\n";
        if (!env.empty()) {
            conf << "setenv.add-environment = (\n";
            for (size_t i = 0; i < env.size(); ++i)
                conf << "  " << conf_string(env[i].first) << " => " << conf_string(env[i].second)
                     << (i + 1 < env.size() ? ",\n" : "\n");
            conf << ")\n";
        }
        conf.close();
        return ServerChild::Command{
            "/usr/sbin/lighttpd", {"lighttpd", "-D", "-f", dir_ + "/lighttpd.conf"}, "", {}};
    };
    // Only our server has this pid listening: a connect while it runs
    // reaches it (another process that took the port would have made it
    // exit).
    ChildStart started = child_.Start(prepare, can_connect, 10);
    if (started == ChildStart::Ready) return true;
    why_ = started == ChildStart::NoFork     ? "fork"
           : started == ChildStart::TimedOut ? "not listening: " + ErrorLog()
                                             : "lighttpd exited: " + ErrorLog();
    return false;
}

void Lighttpd::Stop() { child_.Stop(); }

std::string Lighttpd::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::string Lighttpd::ErrorLog() const { return read_file(dir_ + "/error.log"); }

std::string Lighttpd::Curl(const std::string& path, const std::vector<std::string>& args) const {
    std::string cmd = "curl -s -i --max-time 60";
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " " + quote(Url(path)) + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace kvtest
