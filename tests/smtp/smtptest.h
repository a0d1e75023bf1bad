// Helpers of the SMTP library tests: address records, a session opener with
// the usual arguments, the email-package checker and small byte helpers.
#pragma once
#include "smtp/smtpint.h"
#include "cmsutil/jisconv.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace smtptest {

inline SMTP_ADDR addr(const std::string& a, const std::string& name = "") {
    SMTP_ADDR r{};
    std::snprintf(r.addr, sizeof r.addr, "%s", a.c_str());
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    return r;
}

// smtp_init with the arguments a caller usually passes; change fields
// before Open().
struct Init {
    std::string host = "127.0.0.1";
    std::string port;
    SMTP_ADDR sender = addr("taro@example.jp", "Taro");
    std::string dir;  // MAIL.log and outbox directory
    int trace = 1;
    int mode = SMTP_SENDMODE_KEEP;
    int timeout = 10;
    std::string msgidDomain = "mid.example.jp";
    std::string xmailer = "kvtest mailer";
    int mech = SMTP_AUTH_PLAIN;
    std::string user = "taro";
    std::string password = "secret-pw";
    std::string requested;
    int undot = 1;
    char outName[1024] = "untouched";

    int Open() {
        return smtp_init(host.c_str(), port.c_str(), &sender, dir.c_str(), dir.c_str(), trace, mode, outName,
                         timeout, msgidDomain.c_str(), xmailer.c_str(), mech, user.c_str(), password.c_str(),
                         requested.empty() ? nullptr : requested.c_str(), undot);
    }
};

// The UTF-8 text in ISO-2022-JP.
inline std::string jis(const std::string& utf8) {
    std::vector<char> out(utf8.size() * 4 + 8);
    utf8_to_jis(utf8.c_str(), out.data());
    return out.data();
}

inline std::string md5hex(const std::string& data) {
    unsigned char d[16];
    smtp_md5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    char h[33];
    for (int i = 0; i < 16; ++i) std::snprintf(h + i * 2, 3, "%02x", d[i]);
    return h;
}

// The facts a checker script (key TAB value lines, escaped) prints about the
// message in the file at path.
inline std::map<std::string, std::string> script_facts(const std::string& script, const std::string& path) {
    std::map<std::string, std::string> facts;
    const std::string cmd = "/usr/bin/python3 " + script + " '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    if (!p) return facts;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) all.append(buf, n);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(pos, nl - pos);
        pos = nl + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string v;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[++i];
                v += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                v += line[i];
            }
        }
        facts[line.substr(0, tab)] = v;
    }
    if (facts.count("error") || !facts.count("defects")) ADD_FAILURE() << script << ": " << facts["error"];
    return facts;
}

// Facts about a received message from Python's email package (see
// mailcheck.py): key -> value.
inline std::map<std::string, std::string> check_mail(const std::string& path) {
    return script_facts(KV_SOURCE_DIR "/tests/smtp/mailcheck.py", path);
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

} // namespace smtptest

namespace smtptest {

// The arguments of smtp_send_html with the values the mail object passes;
// change fields, then Send().
struct Msg {
    std::vector<SMTP_ADDR> to{addr("hanako@example.jp", "Hanako")}, cc, bcc;
    char* msgid = nullptr;
    std::string inReplyTo;
    std::vector<std::string> refs;
    std::string subject = "hello";
    const char* text = "hello\r\n";
    const char* html = nullptr;
    int htmlEncoding = 0;
    std::string htmlCharset = "ISO-2022-JP";
    struct File {
        std::string name, path, type, cid;
    };
    std::vector<File> images, attachments;
    int priority = 3;
    const char* charset = "ISO-2022-JP";
    int headerEncoding = 2;
    int textEncoding = 1;
    int msgidOption = 1;
    int notify = 0;
    int textWidth = 0;
    int htmlWidth = 0;
    bool nullNames = false;  // pass no name array for the files

    ~Msg() { std::free(msgid); }

    int Send() {
        std::vector<SMTP_ADDR*> t, c, b;
        for (auto& a : to) t.push_back(&a);
        for (auto& a : cc) c.push_back(&a);
        for (auto& a : bcc) b.push_back(&a);
        t.push_back(nullptr);
        c.push_back(nullptr);
        b.push_back(nullptr);
        std::vector<const char*> r;
        for (auto& s : refs) r.push_back(s.c_str());
        auto col = [](const std::vector<File>& f, std::string File::*m) {
            std::vector<const char*> v;
            for (auto& x : f) v.push_back((x.*m).c_str());
            return v;
        };
        auto in = col(images, &File::name), ip = col(images, &File::path), it = col(images, &File::type),
             ic = col(images, &File::cid);
        auto an = col(attachments, &File::name), ap = col(attachments, &File::path),
             at = col(attachments, &File::type);
        return smtp_send_html(t.data(), c.data(), b.data(), static_cast<int>(to.size()), static_cast<int>(cc.size()),
                              static_cast<int>(bcc.size()), &msgid, inReplyTo.c_str(), static_cast<int>(refs.size()),
                              r.data(), subject.c_str(), text, html, htmlEncoding, htmlCharset.c_str(),
                              static_cast<int>(images.size()), nullNames ? nullptr : in.data(), ip.data(),
                              it.data(), ic.data(), static_cast<int>(attachments.size()),
                              nullNames ? nullptr : an.data(), ap.data(), at.data(), nullptr, priority, charset,
                              headerEncoding, textEncoding, msgidOption, notify, textWidth, htmlWidth);
    }
};

// CR LF -> LF and no trailing line ends: texts compared across encodings.
inline std::string norm(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

} // namespace smtptest
