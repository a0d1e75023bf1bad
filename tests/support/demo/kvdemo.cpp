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
#include <functional>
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

// The benchmark's messages by name, each made only when it is appended (the
// largest is some 270 MB of text).
using Part = std::pair<std::string, std::string>;

std::string bench_multi(const std::vector<Part>& parts) {
    std::string m = "From: bench@example.jp\nTo: user1@example.jp\nSubject: bench\n"
                    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"bb\"\n\n"
                    "--bb\nContent-Type: text/plain\n\nbench\n";
    for (const auto& p : parts)
        m += "--bb\nContent-Type: application/octet-stream; name=\"" + p.first +
             "\"\nContent-Disposition: attachment; filename=\"" + p.first +
             "\"\nContent-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(p.second);
    return m + "--bb--\n";
}

// count parts of size bytes named prefix + i + ".bin" (or all named `same`).
std::string bench_message(int count, size_t size, const std::string& prefix, int seed,
                          const std::string& same = "") {
    std::vector<Part> parts;
    for (int i = 0; i < count; ++i)
        parts.push_back({same.empty() ? prefix + std::to_string(i) + ".bin" : same,
                         kvtest::pattern_bytes(size, seed + i)});
    return bench_multi(parts);
}

// A text body of about `size` bytes (lines of text, or one uuencoded block
// of pattern bytes with uu) and one small attachment.
std::string bench_text(size_t size, bool uu) {
    std::string body;
    if (uu) {
        // 45 bytes become a line of 62 characters.
        body = "the file follows\n" + kvtest::uuencode_block("big.bin", kvtest::pattern_bytes(size / 62 * 45, 800));
    } else {
        const std::string line = "a line of the long body text, nothing but text in it.\n";
        body.reserve(size + line.size());
        while (body.size() < size) body += line;
    }
    return "From: bench@example.jp\nTo: user1@example.jp\nSubject: bench\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"bb\"\n\n"
           "--bb\nContent-Type: text/plain\n\n" + body +
           "--bb\nContent-Type: application/octet-stream; name=\"small.bin\"\n"
           "Content-Disposition: attachment; filename=\"small.bin\"\n"
           "Content-Transfer-Encoding: base64\n\n" + kvtest::base64_lines("small") + "--bb--\n";
}

// count files of size bytes as uuencoded blocks in the body text (uu), or
// the same files as base64 attachments.
std::string bench_blocks(int count, size_t size, int seed, bool uu) {
    if (!uu) return bench_message(count, size, "block", seed);
    std::string body = "the files follow\n";
    for (int i = 0; i < count; ++i)
        body += "file " + std::to_string(i) + "\n" +
                kvtest::uuencode_block("block" + std::to_string(i) + ".bin",
                                       kvtest::pattern_bytes(size, seed + i));
    return "From: bench@example.jp\nTo: user1@example.jp\nSubject: bench\n"
           "MIME-Version: 1.0\nContent-Type: text/plain\n\n" + body;
}

const std::vector<std::pair<std::string, std::function<std::string()>>>& bench_messages() {
    static const std::vector<std::pair<std::string, std::function<std::string()>>> all = {
        {"10x5MB", [] { return bench_message(10, 5u << 20, "five", 10); }},
        {"1x50MB", [] { return bench_message(1, 50u << 20, "fifty", 30); }},
        {"200x10KB", [] { return bench_message(200, 10u << 10, "small", 100); }},
        {"50same", [] { return bench_message(50, 100u << 10, "", 400, "same.bin"); }},
        {"50distinct", [] { return bench_message(50, 100u << 10, "other", 400); }},
        {"10x20MB", [] { return bench_message(10, 20u << 20, "twenty", 500); }},
        {"1x200MB", [] { return bench_message(1, 200u << 20, "twohundred", 600); }},
        {"100x1MB", [] { return bench_message(100, 1u << 20, "one", 700); }},
        {"500x1KB", [] { return bench_message(500, 1u << 10, "k", 900); }},
        {"2000x1KB", [] { return bench_message(2000, 1u << 10, "k", 900); }},
        {"5000x1KB", [] { return bench_message(5000, 1u << 10, "k", 900); }},
        {"text100MB", [] { return bench_text(100u << 20, false); }},
        {"uu100MB", [] { return bench_text(100u << 20, true); }},
        {"uu100x100KB", [] { return bench_blocks(100, 100u << 10, 1100, true); }},
        {"b64100x100KB", [] { return bench_blocks(100, 100u << 10, 1100, false); }},
    };
    return all;
}

int serve(const std::string& dir, bool bench) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    kvtest::Dovecot server;
    // The benchmark's 16 runs at once log in as the same user from the same
    // address: more than Dovecot's default 10 connections.
    const std::string conf = bench ? "protocol imap {\n  mail_max_userip_connections = 64\n}\n" : "";
    if (!server.Start({kUser}, kvtest::Dovecot::Layout::NoPrefix, conf)) {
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
            long b = server.Append(kUser, "INBOX", m.second());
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
