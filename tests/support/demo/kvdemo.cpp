// Peers and a home for the README's demo (scripts/demo.sh):
//
//   kvdemo serve DIR [bench]
//
// starts a throwaway Dovecot on 127.0.0.1 with the user "user1", appends a
// sample message (Japanese file names, two attachments of the same name, a
// PDF-like binary), lays out a parcelrun home below DIR for the user u1
// (login user1, the stored mail password scrambled in his database), writes
// DIR/demo.env (shell variables naming all of it) and then waits until it
// gets SIGTERM or SIGINT, when it stops the server.  With "bench" it also
// appends the benchmark's messages (bench/parcelrun_bench.py) and names
// them in demo.env as KV_BENCH_<name>=<msgid>.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

// name -> message of the benchmark.
std::vector<std::pair<std::string, std::string>> bench_messages() {
    auto multi = [](const std::vector<std::pair<std::string, std::string>>& parts) {
        std::string m = "From: bench@example.jp\nTo: user1@example.jp\nSubject: bench\n"
                        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"bb\"\n\n"
                        "--bb\nContent-Type: text/plain\n\nbench\n";
        for (const auto& p : parts)
            m += "--bb\nContent-Type: application/octet-stream; name=\"" + p.first +
                 "\"\nContent-Disposition: attachment; filename=\"" + p.first +
                 "\"\nContent-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(p.second);
        return m + "--bb--\n";
    };
    std::vector<std::pair<std::string, std::string>> parts;
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 10; ++i)
        parts.push_back({"five" + std::to_string(i) + ".bin", kvtest::pattern_bytes(5u << 20, 10 + i)});
    out.push_back({"10x5MB", multi(parts)});
    parts.clear();
    parts.push_back({"fifty.bin", kvtest::pattern_bytes(50u << 20, 30)});
    out.push_back({"1x50MB", multi(parts)});
    parts.clear();
    for (int i = 0; i < 200; ++i)
        parts.push_back({"small" + std::to_string(i) + ".bin", kvtest::pattern_bytes(10u << 10, 100 + i)});
    out.push_back({"200x10KB", multi(parts)});
    parts.clear();
    for (int i = 0; i < 50; ++i) parts.push_back({"same.bin", kvtest::pattern_bytes(100u << 10, 400 + i)});
    out.push_back({"50same", multi(parts)});
    for (auto& p : parts) p.first = "other" + std::to_string(&p - &parts[0]) + ".bin";
    out.push_back({"50distinct", multi(parts)});
    return out;
}

int serve(const std::string& dir, bool bench) {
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
    if (bench) {
        for (const auto& m : bench_messages()) {
            long b = server.Append(kUser, "INBOX", m.second);
            if (b <= 0) {
                std::fprintf(stderr, "kvdemo: appending %s failed\n", m.first.c_str());
                return 1;
            }
            env << "KV_BENCH_" << m.first << "='INBOX_" << b << "'\n";
        }
    }
    env << "KV_IMAP_USER='" << kUser.name << "'\nKV_IMAP_PASSWORD='" << kUser.password << "'\n";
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
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "bench") == 0)) &&
        std::strcmp(argv[1], "serve") == 0)
        return serve(argv[2], argc == 4);
    std::fprintf(stderr, "usage: kvdemo serve DIR [bench]\n");
    return 2;
}
