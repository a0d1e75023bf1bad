#include "tests/support/httppeers.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/testsupport.h"

namespace kvtest {

namespace {

bool run(const std::string& cmd) {
    std::string full = cmd + " >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}

}  // namespace

// ---- test CA ---------------------------------------------------------------------

const TestCA& TestCA::Get() {
    static TestCA ca;
    return ca;
}

TestCA::TestCA() {
    dir_ = make_temp_dir("kvtestca");
    if (dir_.empty()) {
        std::fprintf(stderr, "TestCA: no temp dir\n");
        std::abort();
    }
    const std::string d = "'" + dir_ + "'";
    // EC keys: made in milliseconds, unlike RSA.
    const std::string newkey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ca_ = dir_ + "/ca.pem";
    bool ok = run("cd " + d + " && openssl req -x509 " + newkey +
                  " -keyout ca.key -out ca.pem -days 2 -subj '/CN=kv test CA'"
                  " -addext basicConstraints=critical,CA:TRUE"
                  " -addext keyUsage=critical,keyCertSign,cRLSign");
    struct Leaf {
        const char* name;
        const char* cn;
        const char* san;
        const char* days;
        bool self;
        Pair* out;
    };
    const Leaf leaves[] = {
        {"good", "localhost", "DNS:localhost,IP:127.0.0.1", "2", false, &good_},
        {"other", "other.invalid", "DNS:other.invalid", "2", false, &other_},
        {"self", "localhost", "DNS:localhost,IP:127.0.0.1", "2", true, &self_},
        {"expired", "localhost", "DNS:localhost,IP:127.0.0.1", "-1", false, &expired_},
    };
    for (const Leaf& l : leaves) {
        if (!ok) break;
        std::string n = l.name;
        write_file(dir_ + "/" + n + ".ext", std::string("subjectAltName=") + l.san + "\n");
        ok = run("cd " + d + " && openssl req " + newkey + " -keyout " + n + ".key -out " + n +
                 ".csr -subj '/CN=" + l.cn + "'");
        if (ok && l.self) {
            ok = run("cd " + d + " && openssl x509 -req -in " + n + ".csr -signkey " + n +
                     ".key -out " + n + ".pem -days " + l.days + " -extfile " + n + ".ext");
        } else if (ok) {
            ok = run("cd " + d + " && openssl x509 -req -in " + n +
                     ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + n + ".pem -days " +
                     l.days + " -extfile " + n + ".ext");
        }
        l.out->cert = dir_ + "/" + n + ".pem";
        l.out->key = dir_ + "/" + n + ".key";
    }
    if (!ok) {
        std::fprintf(stderr, "TestCA: openssl failed in %s\n", dir_.c_str());
        std::abort();
    }
}

TestCA::~TestCA() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// ---- peer processes ----------------------------------------------------------------

PyPeer::~PyPeer() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool PyPeer::Launch(const std::vector<std::string>& args) {
    if (dir_.empty()) dir_ = make_temp_dir("kvhttppeer");
    if (dir_.empty()) {
        why_ = "mkdtemp";
        return false;
    }
    std::filesystem::remove(dir_ + "/port");
    std::string script = std::string(KV_SOURCE_DIR) + "/tests/support/" + script_;
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log = dir_ + "/peer.log";
    pid_t pid = ::fork();
    if (pid < 0) {
        why_ = "fork";
        return false;
    }
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        ::execv(av[0], av.data());
        ::_exit(127);
    }
    pid_ = pid;
    // Python starts in well under a second; a loaded machine may take many.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            why_ = "peer exited: " + read_file(log);
            return false;
        }
        if (exists(dir_ + "/port")) {
            port_ = std::atoi(read_file(dir_ + "/port").c_str());
            return port_ > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "no port: " + read_file(log);
    Stop();
    return false;
}

void PyPeer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
}

std::vector<std::string> PyPeer::Requests() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind("req-", 0) == 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(read_file(dir_ + "/" + n));
    return out;
}

std::vector<std::string> PyPeer::WaitRequests(size_t n) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto r = Requests();
    while (r.size() < n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r = Requests();
    }
    return r;
}

void PyPeer::ClearRequests() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
        if (e.path().filename().string().rfind("req-", 0) == 0)
            std::filesystem::remove(e.path(), ec);
    }
}

bool HttpsService::Start(const TestCA::Pair& cert) {
    if (dir_.empty()) dir_ = make_temp_dir("kvhttppeer");
    if (cert.cert.empty()) return Launch({"service", dir_});
    return Launch({"service", dir_, cert.cert, cert.key});
}

std::string HttpsService::Url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

void HttpsService::SetMode(const std::string& mode) const { write_file(dir_ + "/mode", mode); }

void HttpsService::SetAnswer(const std::string& bytes) const {
    write_file(dir_ + "/answer.tmp", bytes);
    std::filesystem::rename(dir_ + "/answer.tmp", dir_ + "/answer");
}

std::string HttpsService::DefaultAnswer() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<result><status>ok</status><text>translated</text></result>\n";
}

bool HttpProxy::Start(const std::string& caFile, const std::string& user,
                      const std::string& password) {
    if (dir_.empty()) dir_ = make_temp_dir("kvhttppeer");
    std::vector<std::string> args = {"proxy", dir_, caFile};
    if (!user.empty()) args.push_back(user + ":" + password);
    return Launch(args);
}

RawRequest RawRequest::Parse(const std::string& raw) {
    RawRequest r;
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    r.body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
        size_t e = head.find("\r\n", pos);
        std::string l = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (first) r.line = l;
        else r.headers.push_back(l);
        first = false;
        if (e == std::string::npos) break;
        pos = e + 2;
    }
    return r;
}

std::string RawRequest::Header(const std::string& name) const {
    for (const auto& h : headers) {
        size_t c = h.find(':');
        if (c == name.size() && strncasecmp(h.c_str(), name.c_str(), c) == 0) {
            size_t v = c + 1;
            while (v < h.size() && h[v] == ' ') ++v;
            return h.substr(v);
        }
    }
    return "";
}

}  // namespace kvtest
