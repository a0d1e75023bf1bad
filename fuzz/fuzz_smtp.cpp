// modules: smtp
// The SMTP library on arbitrary input: server replies read by the protocol
// steps (greeting rules, EHLO AUTH lines, the AUTH exchanges, long and
// broken lines) over a socket pair, and the header builders and the DATA
// writer on arbitrary names, subjects and texts.  Whatever the input, every
// stored header line ends with CR LF, no continuation line starts a header
// of its own or is white space only, and the kept reply stays within its
// buffer.
#include "smtp/smtpint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void replies(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    SmtpSession& s = smtp_session();
    s.send_mode = SMTP_SENDMODE_KEEP;
    sock_attach(fds[0], 1);
    s.last_reply[0] = '\0';
    // The whole answer is there before the first command; then end of file.
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::send(fds[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    const int mech = size > 0 ? data[0] % 5 : 0;
    if (mech == 0) smtp_hello("example.jp");
    else smtp_auth("example.jp", mech, "user", "password");
    smtp_mail("a@example.jp");
    smtp_rcpt("b@example.jp");
    smtp_data_init();
    smtp_data_shut();
    smtp_quit();
    if (std::strlen(s.last_reply) >= SMTP_REPLY_SIZE) abort();
    ::close(fds[0]);
    ::close(fds[1]);
    s.sock = -1;
}

void check_header_lines(const std::string& out) {
    // Lines end with CR LF; no CR or LF stands alone.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) abort();
        if (out[i] == '\r' && (i + 1 >= out.size() || out[i + 1] != '\n')) abort();
    }
    if (!out.empty() && out.compare(out.size() - 2, 2, "\r\n") != 0) abort();
    // After the first line every line is a continuation, and none is
    // white space only.
    for (size_t p = out.find("\r\n"); p != std::string::npos && p + 2 < out.size(); p = out.find("\r\n", p + 2)) {
        const char c = out[p + 2];
        if (c != ' ' && c != '\t') abort();
        const size_t end = out.find("\r\n", p + 2);
        if (out.find_first_not_of(" \t", p + 2) >= end) abort();
    }
}

void headers(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string a = all.substr(0, cut);
    const std::string b = cut == std::string::npos ? "" : all.substr(cut + 1);
    const char* charsets[] = {nullptr, "ISO-2022-JP", "UTF-8", "HZ-GB-2312"};
    const char* charset = charsets[size % 4];
    const int enc = size % 3 == 0 ? 2 : 1;

    SmtpSession& s = smtp_session();
    s.send_mode = SMTP_SENDMODE_FILEONLY;
    s.undot = 1;
    char* buf = nullptr;
    size_t len = 0;
    auto run = [&](auto fn) {
        s.outbox = ::open_memstream(&buf, &len);
        if (!s.outbox) return;
        fn();
        std::fclose(s.outbox);
        s.outbox = nullptr;
        std::string out(buf, len);
        std::free(buf);
        buf = nullptr;
        check_header_lines(out);
    };
    int state = 0;
    SMTP_ADDR addrs[3]{};
    std::snprintf(addrs[0].addr, sizeof addrs[0].addr, "%s", b.c_str());
    std::snprintf(addrs[0].name, sizeof addrs[0].name, "%s", a.c_str());
    std::snprintf(addrs[1].addr, sizeof addrs[1].addr, "x@example.jp");
    std::snprintf(addrs[1].name, sizeof addrs[1].name, "%s", b.c_str());
    SMTP_ADDR* list[] = {&addrs[0], &addrs[1], nullptr};
    run([&] { smtp_send_addr_header("To:", list, charset, &state, enc); });
    run([&] { smtp_send_subject("Subject:", a.c_str(), charset, &state, enc); });
    run([&] { smtp_send_filename(" name=", a.c_str(), charset, &state, enc); });
    run([&] { smtp_send_filename(" filename=", a.c_str(), charset, &state, enc, true); });
    // The DATA writer: every stored line ends with CR LF.
    s.outbox = ::open_memstream(&buf, &len);
    if (s.outbox) {
        smtp_data_send(a.c_str(), static_cast<int>(size % 80), charset);
        std::fclose(s.outbox);
        s.outbox = nullptr;
        const std::string out(buf, len);
        std::free(buf);
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (size > 0 && (data[0] & 0x80)) replies(data, size);
    else headers(data, size);
    return 0;
}
