// Socket layer of the SMTP library: connect, write and line reads, each
// bounded by the session's time limit.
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

// Waits until fd is readable (events POLLIN) or writable (POLLOUT).
// 1 ready, 0 time-out, -1 error.
int wait_fd(int fd, short events, int timeout_sec) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_sec * 1000);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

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
    // The connect is bounded by the same limit as every read and write.
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = r == 0 ? 0 : errno;
    if (r != 0 && errno == EINPROGRESS) {
        err = ETIMEDOUT;
        if (wait_fd(s, POLLOUT, timeout) == 1) {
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
    smtp_session().timeout = timeout;
    return s;
}

int sock_write(int sock, const char* data, size_t length) {
    if (length == 0) return 0;
    const int timeout = smtp_session().timeout;
    size_t done = 0;
    while (done < length) {
        int w = wait_fd(sock, POLLOUT, timeout);
        if (w == 0) {
            smtp_log("sock_write: select timeout error errno=[%d]\n", errno);
            return SMTP_ERR_SOCKTIMEOUT;
        }
        ssize_t n = w < 0 ? -1 : ::send(sock, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            const int err = n == 0 ? 0 : errno;
            smtp_log("sock_write: send error errno=[%d]\n", errno);
            note_failure(err);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int sock_read(int sock, char* buf, int size) {
    if (size < 2) return -1;
    const int timeout = smtp_session().timeout;
    const int room = size - 1;
    int got = 0;
    while (got < room) {
        int w = wait_fd(sock, POLLIN, timeout);
        if (w == 0) {
            smtp_log("sock_read: select timeout error errno=[%d]\n", errno);
            return SMTP_ERR_SOCKTIMEOUT;
        }
        ssize_t n = w < 0 ? -1 : ::recv(sock, buf + got, static_cast<size_t>(room - got), MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n == 0 ? 0 : errno;
            smtp_log("sock_read: recv(MSG_PEEK) error errno=[%d]\n", errno);
            note_failure(err);
            return -1;
        }
        const void* lf = std::memchr(buf + got, '\n', static_cast<size_t>(n));
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf + got)) + 1 : static_cast<size_t>(n);
        ssize_t m = ::recv(sock, buf + got, take, 0);
        if (m <= 0) {
            const int err = m == 0 ? 0 : errno;
            smtp_log("sock_read: recv error errno=[%d]\n", errno);
            note_failure(err);
            return -1;
        }
        got += static_cast<int>(m);
        if (lf && static_cast<size_t>(m) == take) break;
    }
    buf[got] = '\0';
    return got;
}

void sock_close(int sock) {
    if (sock >= 0) ::close(sock);
}
