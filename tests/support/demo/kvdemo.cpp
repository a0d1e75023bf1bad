// Peers and a home for the README's demo (scripts/demo.sh):
//
//   kvdemo serve DIR
//
// starts a throwaway Dovecot on 127.0.0.1 with the user "user1", appends a
// sample message (Japanese file names, two attachments of the same name, a
// PDF-like binary), lays out a parcelrun home below DIR for the user u1
// (login user1, the stored mail password scrambled in his database), writes
// DIR/demo.env (shell variables naming all of it) and then waits until it
// gets SIGTERM or SIGINT, when it stops the server.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/batchhome.h"
#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/parcelhome.h"

namespace {

const kvtest::Dovecot::User kUser{"user1", "demo-Passw0rd"};

std::string b64word(const std::string& utf8) {
    return "=?UTF-8?B?" + kvtest::base64_lines(utf8).substr(0, kvtest::base64_lines(utf8).find('\n')) +
           "?=";
}

std::string part(const std::string& name, const std::string& type, const std::string& bytes) {
    std::string w = b64word(name);
    return "--sample\nContent-Type: " + type + "; name=\"" + w +
           "\"\nContent-Disposition: attachment; filename=\"" + w +
           "\"\nContent-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(bytes);
}

std::string sample_message() {
    const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" +
                            kvtest::pattern_bytes(20000, 42) + "\n%%EOF\n";
    return "From: " + b64word("山田太郎") + " <taro@example.jp>\n"
           "To: user1@example.jp\n"
           "Subject: " + b64word("見積書と議事録") + "\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"sample\"\n\n"
           "--sample\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n"
           "添付をご確認ください。\n" +
           part("見積書.pdf", "application/pdf", pdf) +
           part("議事録.txt", "text/plain; charset=UTF-8", "第1回 議事録\n") +
           part("議事録.txt", "text/plain; charset=UTF-8", "第2回 議事録\n") + "--sample--\n";
}

int serve(const std::string& dir) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    kvtest::Dovecot server;
    if (!server.Start({kUser})) {
        std::fprintf(stderr, "kvdemo: Dovecot did not start: %s\n", server.why().c_str());
        return 1;
    }
    long uid = server.Append(kUser, "INBOX", sample_message());
    kvtest::BatchHome home;
    if (uid <= 0 || !kvtest::make_batch_home(dir, home) ||
        !kvtest::add_parcelrun_home(home, server.port()) ||
        !kvtest::set_mail_password(home, "u1", kUser.password)) {
        std::fprintf(stderr, "kvdemo: setting up the home failed\n");
        return 1;
    }
    std::ofstream env(dir + "/demo.env.tmp");
    env << "KV_HOME='" << home.home << "'\n"
        << "KV_USER=u1\n"
        << "KV_MSGID='INBOX_" << uid << "'\n"
        << "KV_IMAP_PORT=" << server.port() << "\n"
        << "KV_USER_TMP='" << home.tmp_dir("u1") << "'\n";
    env.close();
    std::rename((dir + "/demo.env.tmp").c_str(), (dir + "/demo.env").c_str());

    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2]);
    std::fprintf(stderr, "usage: kvdemo serve DIR\n");
    return 2;
}
