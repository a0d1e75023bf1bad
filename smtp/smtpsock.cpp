// Socket layer of the SMTP library: connect, write and line reads.  The
// connect and each write are bounded by the session's time limit, and so is
// each reply as a whole (its lines come through the session's line reader).
#include "smtp/smtpint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A read or write that failed other than by a time-out: unless a refusal
// of the server is kept (an EHLO refused before HELO), the last reply tells
// the user why.  err 0: the server closed the connection.
void note_failure(int err) {
    if (smtp_last_reply()) return;
    if (err == 0 || err == ECONNRESET || err == EPIPE) {
        smtp_set_last_reply("connection closed by the server");
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "connection error: %s", std::strerror(err));
    smtp_set_last_reply(text);
}

} // namespace

int sock_open(const char* host, int port, int timeout) {
    if (!host || port <= 0 || port > 65535) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
            smtp_log("sock_open: gethostbyname error errno=[%d]\n", errno);
            return -1;
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        smtp_log("sock_open: socket error errno=[%d]\n", errno);
        return -1;
    }
    // The connect is bounded by the same limit as every write and reply.
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = r == 0 ? 0 : errno;
    if (r != 0 && errno == EINPROGRESS) {
        err = ETIMEDOUT;
        if (plat_wait_fd(s, POLLOUT, PlatDeadline::Exchange(static_cast<int64_t>(timeout) * 1000)) == 1) {
            socklen_t len = sizeof err;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    if (err != 0) {
        char dotted[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &addr.sin_addr, dotted, sizeof dotted);
        smtp_log("sock_open: connect error addr[%s],port[%d],errno=[%d]\n", dotted, port, err);
        ::close(s);
        return -1;
    }
    ::fcntl(s, F_SETFL, flags);
    sock_attach(s, timeout);
    return s;
}

int sock_write(int sock, const char* data, size_t length) {
    if (length == 0) return 0;
    SocketSource out(sock);
    int r = out.WriteAll(data, length, PlatDeadline::PerStep(static_cast<int64_t>(smtp_session().timeout) * 1000));
    if (r == BYTES_TIMEOUT) {
        smtp_log("sock_write: select timeout error errno=[%d]\n", errno);
        return SMTP_ERR_SOCKTIMEOUT;
    }
    if (r < 0) {
        const int err = errno;
        smtp_log("sock_write: send error errno=[%d]\n", err);
        note_failure(err);
        return -1;
    }
    return static_cast<int>(length);
}

void sock_attach(int sock, int timeout) {
    SmtpSession& s = smtp_session();
    s.sock = sock;
    s.timeout = timeout;
    s.source = SocketSource(sock);
    s.reader.Clear();
}

void sock_reply_begin() {
    SmtpSession& s = smtp_session();
    // A socket set without sock_attach: nothing read ahead is its.
    if (s.source.fd() != s.sock) sock_attach(s.sock, s.timeout);
    s.reply_deadline = PlatDeadline::PerStep(static_cast<int64_t>(s.timeout) * 1000);
}

namespace {

// The next piece of a line: its length, or -1 / SMTP_ERR_SOCKTIMEOUT.  The
// end of the stream is a failure here, also within a line: a reply never
// ends without its line end.
int read_piece(const char** piece) {
    SmtpSession& s = smtp_session();
    ssize_t n = s.reader.Next(piece, s.reply_deadline);
    if (n == BYTES_TIMEOUT) {
        smtp_log("sock_read: select timeout error errno=[%d]\n", errno);
        return SMTP_ERR_SOCKTIMEOUT;
    }
    const bool cut = n > 0 && (*piece)[n - 1] != '\n' && n < SMTP_LINE_SIZE - 1;
    if (n <= 0 || cut) {
        const int err = n == 0 || cut ? 0 : errno;
        smtp_log("sock_read: recv error errno=[%d]\n", err);
        note_failure(err);
        return -1;
    }
    return static_cast<int>(n);
}

} // namespace

int sock_read_line() {
    SmtpSession& s = smtp_session();
    const char* piece = nullptr;
    int n = read_piece(&piece);
    if (n < 0) return n;
    std::memcpy(s.line, piece, static_cast<size_t>(n));
    s.line[n] = '\0';
    for (int k = n; piece[k - 1] != '\n';) {
        k = read_piece(&piece);
        if (k < 0) return k;
    }
    return n;
}

void sock_close(int sock) {
    if (sock >= 0) ::close(sock);
}
