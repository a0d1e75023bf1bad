#include "tests/support/dovecot.h"
#include "tests/support/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kvtest {

namespace {

// A minimal blocking line client for the harness's own use.
class Conn {
public:
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        timeval tv{30, 0};  // generous: the machine may be busy
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool Send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // One line including its CR LF; "" on EOF or time-out.
    std::string Line() {
        for (;;) {
            auto p = buf_.find("\r\n");
            if (p != std::string::npos) {
                std::string l = buf_.substr(0, p + 2);
                buf_.erase(0, p + 2);
                return l;
            }
            char tmp[4096];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return "";
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }
    // Reads lines until the tagged answer of tag; returns all of them.
    std::string UntilTag(const std::string& tag, std::string* status = nullptr) {
        std::string all;
        for (;;) {
            std::string l = Line();
            if (l.empty()) return all;
            all += l;
            if (l.rfind(tag + " ", 0) == 0) {
                if (status) *status = l.substr(tag.size() + 1, 2);
                return all;
            }
        }
    }

private:
    int fd_ = -1;
    std::string buf_;
};

std::string quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

bool login(Conn& c, const Dovecot::User& u) {
    if (!c.ok() || c.Line().rfind("* OK", 0) != 0) return false;
    c.Send("L LOGIN " + quote(u.name) + " " + quote(u.password) + "\r\n");
    std::string st;
    c.UntilTag("L", &st);
    return st == "OK";
}

// The stored form "{SCHEME}..." of password, made by the server's own tool;
// "" when it fails.
std::string password_hash(const std::string& scheme, const std::string& password) {
    auto q = [](const std::string& v) {
        std::string out = "'";
        for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string cmd = "doveadm pw -s " + q(scheme) + " -p " + q(password) + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.rfind("{" + scheme + "}", 0) == 0 ? out : "";
}

}  // namespace

std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

Dovecot::~Dovecot() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool Dovecot::Start(const std::vector<User>& users, Layout layout, const std::string& extraConf) {
    layout_ = layout;
    // Unix socket paths under base_dir must stay short: a long TMPDIR is
    // not used for the server's directory.
    dir_ = make_temp_dir("kvdovecot", 40);
    if (dir_.empty()) {
        why_ = "mkdtemp";
        return false;
    }
    std::filesystem::create_directories(dir_ + "/mail");
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/state");
    // The greeting names this instance, so that a banner from whatever else
    // may have taken the port meanwhile is never taken for ours.
    const std::string name = "kvtest-" + dir_.substr(dir_.rfind('.') + 1);
    greeting_ = name + " ready";

    std::ofstream uf(dir_ + "/users");
    for (const auto& u : users) {
        if (u.scheme == "PLAIN") {
            uf << u.name << ":{PLAIN}" << u.password << "\n";
            continue;
        }
        std::string hash = password_hash(u.scheme, u.password);
        if (hash.empty()) {
            why_ = "doveadm pw " + u.scheme;
            return false;
        }
        uf << u.name << ":" << hash << "\n";
    }
    uf.close();
    ::chmod((dir_ + "/users").c_str(), 0644);
    bool root = ::geteuid() == 0;
    if (root) {
        std::string cmd = "chown -R nobody:nogroup '" + dir_ + "/mail'";
        if (std::system(cmd.c_str()) != 0) {
            why_ = "chown";
            return false;
        }
    }

    // The port is picked free but may be taken by another process before
    // the server binds it: then the server exits and another port is tried.
    auto prepare = [&](int port) {
        std::string loc = "maildir:" + dir_ + "/mail/%u";
        if (layout == Layout::NoPrefix) loc += ":LAYOUT=fs";
        std::ofstream conf(dir_ + "/dovecot.conf");
        conf << "protocols = imap\n"
             << "listen = 127.0.0.1\n"
             << "base_dir = " << dir_ << "/run\n"
             << "state_dir = " << dir_ << "/state\n"
             << "instance_name = " << name << "\n"
             << "login_greeting = " << greeting_ << "\n"
             << "log_path = " << dir_ << "/dovecot.log\n"
             << "info_log_path = " << dir_ << "/dovecot.log\n"
             << "ssl = no\n"
             << "disable_plaintext_auth = no\n"
             << "auth_mechanisms = plain login cram-md5\n"
             << "auth_verbose = yes\n"
             << "mail_location = " << loc
             << "\n"
             // Throwaway mail: no fsync (appends are the seeding's cost).
             << "mail_fsync = never\n"
             // Failed logins are part of the tests: no growing delay for them.
             << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
        if (root) {
            conf << "default_login_user = dovenull\n"
                 << "default_internal_user = dovecot\n";
        } else {
            conf << "default_login_user = " << ::getuid() << "\n";
        }
        conf << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << dir_ << "/users\n}\n"
             << "userdb {\n  driver = static\n  args = " << (root ? "uid=nobody gid=nogroup" : "")
             << " home=" << dir_ << "/mail/%u\n}\n";
        if (layout == Layout::InboxPrefix) {
            conf << "namespace inbox {\n  inbox = yes\n  separator = .\n  prefix = INBOX.\n}\n";
        } else {
            conf << "namespace inbox {\n  inbox = yes\n  separator = /\n  prefix =\n}\n";
        }
        conf << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = "
             << port << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
        conf << extraConf;
        conf.close();
        std::filesystem::remove(dir_ + "/dovecot.log");
        // Internal dates are shown in the server's zone: the same on every
        // machine.
        return ServerChild::Command{"/usr/sbin/dovecot",
                                    {"dovecot", "-F", "-c", dir_ + "/dovecot.conf"},
                                    "",
                                    {{"TZ", "UTC"}}};
    };
    // Ready when our banner comes, not just when the port opens.
    ChildStart started = child_.Start(
        prepare,
        [&](int port) {
            Conn c(port);
            return c.ok() && c.Line().find(greeting_) != std::string::npos;
        },
        20);
    if (started == ChildStart::Ready) return true;
    why_ = started == ChildStart::NoFork     ? "fork"
           : started == ChildStart::TimedOut ? "no banner: " + Log()
                                             : "dovecot exited: " + Log();
    return false;
}

void Dovecot::Stop() { child_.Stop(); }

std::string Dovecot::Log() const { return read_file(dir_ + "/dovecot.log"); }

std::string Dovecot::QuotaConf(const std::string& limit) {
    return "mail_plugins = $mail_plugins quota\n"
           "plugin {\n  quota = maildir:User quota\n  quota_rule = *:storage=" +
           limit + "\n}\n";
}

int Dovecot::CountInLog(const std::string& text) const {
    std::string log = Log();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + text.size()))
        ++n;
    return n;
}

int Dovecot::WaitCountInLog(const std::string& text, int atLeast, int settleMs) const {
    // The server's processes hand their lines to its log process, which
    // writes them a little later: wait for them, then a little longer for
    // any that should not be there.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int n = CountInLog(text);
    while (n < atLeast && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        n = CountInLog(text);
    }
    if (settleMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        n = CountInLog(text);
    }
    return n;
}

std::string Dovecot::Session(const User& user, const std::vector<std::string>& commands) const {
    Conn c(port());
    if (!login(c, user)) return "";
    std::string all;
    int n = 0;
    for (const auto& cmd : commands) {
        // Appended, not "T" + ...: GCC 12 warns falsely (-Wrestrict) at -O2.
        std::string tag = "T";
        tag += std::to_string(++n);
        c.Send(tag + " " + cmd + "\r\n");
        all += c.UntilTag(tag);
    }
    c.Send("Z LOGOUT\r\n");
    c.UntilTag("Z");
    return all;
}

long Dovecot::Append(const User& user, const std::string& folder, const std::string& message,
                     const std::string& flags, const std::string& date) const {
    std::vector<long> uids = AppendMany(user, folder, {{message, flags, date}});
    return uids.empty() ? -1 : uids[0];
}

std::vector<long> Dovecot::AppendMany(const User& user, const std::string& folder,
                                      const std::vector<NewMessage>& messages) const {
    // One login for the whole batch: a login costs the server a process.
    Conn c(port());
    if (!login(c, user)) return {};
    if (folder != "INBOX") {
        c.Send("C CREATE " + quote(folder) + "\r\n");
        c.UntilTag("C");  // NO when it exists already
    }
    std::vector<long> uids;
    for (const auto& m : messages) {
        std::string st;
        std::string body = crlf(m.message);
        std::string cmd = "A APPEND ";
        cmd += quote(folder);
        if (!m.flags.empty()) cmd += " (" + m.flags + ")";
        if (!m.date.empty()) {
            cmd += ' ';
            cmd += quote(m.date);
        }
        // A message with NUL bytes goes as a literal8 (BINARY), the only form
        // that may carry them.
        cmd += body.find('\0') == std::string::npos ? " {" : " ~{";
        cmd += std::to_string(body.size()) + "}\r\n";
        c.Send(cmd);
        if (c.Line().rfind("+", 0) != 0) return {};
        c.Send(body + "\r\n");
        std::string ans = c.UntilTag("A", &st);
        if (st != "OK") return {};
        // "A OK [APPENDUID <validity> <uid>] ..."
        auto p = ans.find("[APPENDUID ");
        if (p == std::string::npos) {
            uids.push_back(0);
            continue;
        }
        p = ans.find(' ', p + 11);
        uids.push_back(std::strtol(ans.c_str() + p + 1, nullptr, 10));
    }
    c.Send("Z LOGOUT\r\n");
    c.UntilTag("Z");
    return uids;
}

}  // namespace kvtest
