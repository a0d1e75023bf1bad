#include "tests/support/postfix.h"
#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kvtest {

namespace {

constexpr char kPostfix[] = "/usr/sbin/postfix";
constexpr uid_t kBoxOwner = 65534;  // the Maildir's owner (nobody)

// Runs `postfix -c etc command`; its exit status (-1 when it did not run).
int postfix_command(const std::string& dir, const char* command) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        int out = ::open((dir + "/command.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(null, 0);
        ::dup2(out >= 0 ? out : null, 1);
        ::dup2(out >= 0 ? out : null, 2);
        const std::string etc = dir + "/etc";
        ::execl(kPostfix, "postfix", "-c", etc.c_str(), command, (char*)nullptr);
        ::_exit(127);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

bool Postfix::Available(std::string* why) {
    if (::access(kPostfix, X_OK) != 0) {
        *why = "no /usr/sbin/postfix (Debian package postfix)";
        return false;
    }
    if (::geteuid() != 0) {
        *why = "a private Postfix instance needs root";
        return false;
    }
    if (!::getpwnam("postfix") || !::getgrnam("postdrop")) {
        *why = "no postfix user or postdrop group";
        return false;
    }
    return true;
}

Postfix::~Postfix() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool Postfix::Start(const Options& options) {
    options_ = options;
    // Postfix's own processes are not root: the directory is searchable.
    dir_ = make_temp_dir("kvpostfix");
    if (dir_.empty()) {
        why_ = "mkdtemp";
        return false;
    }
    name_ = "kvtest-postfix-" + dir_.substr(dir_.rfind('.') + 1) + ".localdomain";
    const passwd* pw = ::getpwnam("postfix");
    for (const char* sub : {"/etc", "/queue", "/data", "/mail"})
        ::mkdir((dir_ + sub).c_str(), 0755);
    if (!pw || ::chown((dir_ + "/data").c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        ::chown((dir_ + "/mail").c_str(), kBoxOwner, kBoxOwner) != 0) {
        why_ = "cannot give the data and mail directories to their owners";
        return false;
    }

    const std::string etc = dir_ + "/etc";
    std::string main =
        "compatibility_level = 3.6\n"
        "queue_directory = " +
        dir_ +
        "/queue\n"
        "data_directory = " +
        dir_ +
        "/data\n"
        "meta_directory = /etc/postfix\n"
        "command_directory = /usr/sbin\n"
        "daemon_directory = /usr/lib/postfix/sbin\n"
        "shlib_directory = /usr/lib/postfix\n"
        "mail_owner = postfix\n"
        "setgid_group = postdrop\n"
        "inet_interfaces = 127.0.0.1\n"
        "inet_protocols = ipv4\n"
        "myhostname = " +
        name_ +
        "\n"
        "mydestination =\n"
        "mynetworks = 127.0.0.0/8\n"
        "maillog_file_prefixes = " +
        dir_ +
        "\n"
        "maillog_file = " +
        dir_ +
        "/maillog\n"
        "transport_maps = regexp:" +
        etc +
        "/transport\n"
        "virtual_mailbox_maps = regexp:" +
        etc +
        "/boxes\n"
        "virtual_mailbox_base = " +
        dir_ +
        "/mail\n"
        "virtual_uid_maps = static:65534\n"
        "virtual_gid_maps = static:65534\n"
        "virtual_minimum_uid = 100\n"
        "strict_rfc821_envelopes = yes\n"
        "smtpd_forbid_bare_newline = reject\n"
        "strict_7bit_headers = yes\n"
        "strict_8bitmime_body = yes\n"
        "strict_mime_encoding_domain = yes\n"
        "smtputf8_enable = no\n"
        "biff = no\n"
        "smtpd_recipient_restrictions = check_recipient_access regexp:" +
        etc + "/recipients, permit_mynetworks, reject\n";
    if (!options_.rejectFooter.empty())
        main += "smtpd_reject_footer = " + options_.rejectFooter + "\n";
    write_file(etc + "/main.cf", main);
    write_file(etc + "/transport", "/./ virtual:\n");
    write_file(etc + "/boxes", "/^(.*)$/ box/\n");
    std::string access;
    for (const std::string& line : options_.recipientAccess) access += line + "\n";
    write_file(etc + "/recipients", access);

    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce()) return true;
        Stop();
    }
    return false;
}

bool Postfix::StartOnce() {
    port_ = free_loopback_port();
    // A pid file left by an attempt before never names a process of ours.
    ::unlink((dir_ + "/queue/pid/master.pid").c_str());
    const char* services =
        "pickup    unix  n       -       n       60      1       pickup\n"
        "cleanup   unix  n       -       n       -       0       cleanup\n"
        "qmgr      unix  n       -       n       300     1       qmgr\n"
        "rewrite   unix  -       -       n       -       -       trivial-rewrite\n"
        "bounce    unix  -       -       n       -       0       bounce\n"
        "defer     unix  -       -       n       -       0       bounce\n"
        "trace     unix  -       -       n       -       0       bounce\n"
        "verify    unix  -       -       n       -       1       verify\n"
        "flush     unix  n       -       n       1000?   0       flush\n"
        "proxymap  unix  -       -       n       -       -       proxymap\n"
        "smtp      unix  -       -       n       -       -       smtp\n"
        "relay     unix  -       -       n       -       -       smtp\n"
        "showq     unix  n       -       n       -       -       showq\n"
        "error     unix  -       -       n       -       -       error\n"
        "retry     unix  -       -       n       -       -       error\n"
        "discard   unix  -       -       n       -       -       discard\n"
        "virtual   unix  -       n       n       -       -       virtual\n"
        "anvil     unix  -       -       n       -       1       anvil\n"
        "scache    unix  -       -       n       -       1       scache\n"
        "postlog   unix-dgram n  -       n       -       1       postlogd\n";
    write_file(dir_ + "/etc/master.cf",
               "127.0.0.1:" + std::to_string(port_) + " inet n - n - - smtpd\n" + services);
    const int rc = postfix_command(dir_, "start");
    pid_ = std::atoi(read_file(dir_ + "/queue/pid/master.pid").c_str());
    if (rc != 0 || pid_ <= 0) {
        why_ = "postfix start failed (" + std::to_string(rc) +
               "): " + read_file(dir_ + "/command.log") + Log();
        return false;
    }
    // The greeting names this instance, so that whatever else may have
    // taken the port meanwhile is never taken for ours.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        if (loopback_greeting(port_).find(name_) != std::string::npos) return true;
        if (process_gone(pid_, 0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "no greeting from Postfix: " + Log();
    return false;
}

void Postfix::Stop() {
    if (pid_ <= 0) return;
    // The master ends its service processes when it ends.
    ::kill(pid_, SIGTERM);
    if (!process_gone(pid_, 15000)) {
        ::kill(pid_, SIGKILL);
        process_gone(pid_, 5000);
    }
    pid_ = -1;
}

std::vector<std::string> Postfix::Delivered() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const char* sub : {"/mail/box/new", "/mail/box/cur"})
        for (const auto& e : std::filesystem::directory_iterator(dir_ + sub, ec))
            names.push_back(e.path().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.rfind('/')) < b.substr(b.rfind('/'));
    });
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(read_file(n));
    return out;
}

std::vector<std::string> Postfix::WaitDelivered(size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        auto all = Delivered();
        if (all.size() >= n || std::chrono::steady_clock::now() > until) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Postfix::Log() const { return read_file(dir_ + "/maillog"); }

}  // namespace kvtest
