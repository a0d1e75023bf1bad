// The TLS half of ZUHttp.  The socket stays non-blocking; every OpenSSL call
// that would block waits with poll for at most the time limit of the
// exchange, so a service that stops answering cannot hold the process.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cmsutil/linereader.h"
#include "zevutil/httpanswer.h"
#include "zevutil/httpsock.h"
#include "zevutil/zuhttp.h"

namespace {

// OpenSSL writes to the socket with write(2): a peer that has gone away
// would raise SIGPIPE and end the process.  While a guard lives, SIGPIPE is
// blocked for this thread and one raised meanwhile is taken back.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                timespec zero{0, 0};
                while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_;
    bool wasPending_ = false;
};

// After an OpenSSL call returned rc: waits for what it wants until the
// exchange's time limit runs out.  0 to call again, 1 for the peer's
// close_notify, 2 for an end of the stream without one, -3 time limit, -1
// failure.
int ssl_retry(SSL* ssl, int rc, int* sysErrno, const PlatDeadline& deadline) {
    int err = SSL_get_error(ssl, rc);
    bool forWrite;
    if (err == SSL_ERROR_WANT_READ) {
        forWrite = false;
    } else if (err == SSL_ERROR_WANT_WRITE) {
        forWrite = true;
    } else if (err == SSL_ERROR_ZERO_RETURN) {
        return 1;
    } else if (err == SSL_ERROR_SYSCALL && *sysErrno == EINTR) {
        return 0;
    } else if (err == SSL_ERROR_SSL &&
               ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return 2;
    } else if (err == SSL_ERROR_SYSCALL && rc == 0 && *sysErrno == 0 && ERR_peek_error() == 0) {
        return 2;  // how libraries before 3.0 report it
    } else {
        return -1;
    }
    int r = plat_wait_fd(SSL_get_fd(ssl), forWrite ? POLLOUT : POLLIN, deadline);
    return r > 0 ? 0 : r == 0 ? -3 : -1;
}

// Calls op until it succeeds (a result above 0, handed back through *rc).
// 0, or what ssl_retry gave for the end.
template <class Op>
int ssl_call(SSL* ssl, Op op, int* rc, const PlatDeadline& deadline = httpsock_deadline()) {
    for (;;) {
        errno = 0;
        *rc = op();
        if (*rc > 0) return 0;
        int saved = errno;
        int r = ssl_retry(ssl, *rc, &saved, deadline);
        if (r != 0) return r;
    }
}

// The bytes of a TLS session.  The end of the stream is the same to its
// reader whether the peer sent its close_notify or not; closeNotify() tells
// them apart.
class TlsSource : public ByteSource {
public:
    explicit TlsSource(SSL* ssl) : ssl_(ssl) {}
    bool closeNotify() const { return closeNotify_; }
    ssize_t Read(char* buffer, size_t size, const PlatDeadline& deadline) override {
        const int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        int rc = 0;
        int r = ssl_call(ssl_, [&] { return SSL_read(ssl_, buffer, want); }, &rc, deadline);
        if (r == 0) return rc;
        if (r == 1) closeNotify_ = true;
        if (r == 1 || r == 2) return 0;
        return r == -3 ? BYTES_TIMEOUT : BYTES_FAILED;
    }
    int WriteAll(const char* data, size_t length, const PlatDeadline& deadline) override {
        size_t done = 0;
        while (done < length) {
            size_t n = length - done > INT_MAX ? INT_MAX : length - done;
            int rc = 0;
            int r = ssl_call(ssl_, [&] { return SSL_write(ssl_, data + done, static_cast<int>(n)); }, &rc,
                             deadline);
            if (r != 0) return r == -3 ? BYTES_TIMEOUT : BYTES_FAILED;
            done += static_cast<size_t>(rc);
        }
        return 0;
    }

private:
    SSL* ssl_;
    bool closeNotify_ = false;
};

} // namespace

int ZUHttp::SslConnect(int sockFd, SSL** sslOut, SSL_CTX** ctxOut) {
    SigpipeGuard guard;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX* ctx = nullptr;
    SSL* s = nullptr;
    bool ok = false;
    do {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) break;
        // TLS 1.2 or newer and the peer verified against the default trust
        // store.  An end of the stream without close_notify stays an error
        // (SslReceive decides whether the answer was whole by then).
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) break;
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) break;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        s = SSL_new(ctx);
        if (!s) break;
        if (SSL_set_fd(s, sockFd) != 1) break;
        unsigned char probe[16];
        if (inet_pton(AF_INET, verifyHost, probe) == 1 || inet_pton(AF_INET6, verifyHost, probe) == 1) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), verifyHost) != 1) break;
        } else {
            if (SSL_set_tlsext_host_name(s, verifyHost) != 1) break;
            X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(s), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(s, verifyHost) != 1) break;
        }
        // The library seeds itself from the system; without a seeded
        // generator there is no safe handshake.
        RAND_poll();
        if (RAND_status() != 1) break;
        int rc = 0;
        ok = ssl_call(s, [&] { return SSL_connect(s); }, &rc) == 0;
    } while (false);
    if (!ok) {
        SaveSslError();
        if (s && SSL_get_verify_result(s) != X509_V_OK && !errorText) {
            errorText = strdup(X509_verify_cert_error_string(SSL_get_verify_result(s)));
        }
        Log("[%s][%d] ssl error=[%s]", __FILE__, __LINE__, errorText ? errorText : "");
        if (ctx) SSL_CTX_free(ctx);
        if (s) SSL_free(s);
        return -100;
    }
    *sslOut = s;
    *ctxOut = ctx;
    return 0;
}

int ZUHttp::SslSend(int sockFd, SSL* s, const char* url, const char* body, int contentFlag,
                    const char* host, int port, const char* user, const char* password,
                    const char* proxyHost, const char* proxyUser, const char* proxyPassword,
                    bool viaProxy) {
    (void)sockFd;
    (void)s;  // the exchange's own connection
    (void)contentFlag;
    (void)proxyHost;
    return SendText(url, body, host, port, user, password, proxyUser, proxyPassword, viaProxy);
}

int ZUHttp::SslWrite(const char* data, size_t length) {
    SigpipeGuard guard;
    TlsSource out(ssl);
    if (out.WriteAll(data, length, httpsock_deadline()) == 0) return 0;
    SaveSslError();
    return -101;
}

int ZUHttp::SslReceive(SSL* s, char** answer, int* length, int flag, int convert) {
    (void)flag;
    (void)convert;
    if (!answer || !length) return -9;
    *length = 0;
    *answer = nullptr;
    TlsSource source(s);
    LineReader in(source, HTTP_LINE_MAX);
    HttpAnswerReader reader(in, httpsock_deadline());
    HttpAnswerReader::Result r = reader.ReadHead(false);
    if (r == HttpAnswerReader::kDone) r = reader.ReadBody();
    // Without a length only the service's close_notify shows that the
    // answer is whole: an end without it may be anyone's on the path.
    if (r == HttpAnswerReader::kDone && reader.endedByStream() && !source.closeNotify())
        r = HttpAnswerReader::kCut;
    if (r != HttpAnswerReader::kDone) return SslReceiveFailed(r, source.closeNotify(), reader.bodyLength());
    size_t bodyLength = 0;
    char* body = reader.ReleaseBody(&bodyLength);
    if (!body) return -10;
    *answer = body;
    *length = static_cast<int>(bodyLength);
    const int status = reader.status();
    if (status < 0) return -3;
    return status == 200 ? 0 : status;
}

int ZUHttp::SslReceiveFailed(int result, bool closeNotify, size_t got) {
    if (result == HttpAnswerReader::kTooLarge) {
        Log("[%s][%d] ret=[%d] ilen=[%d] %s", __FILE__, __LINE__, -10, static_cast<int>(got),
            "answer too large");
        return -10;
    }
    // A failed read, an untrusted length, or an answer that ended before its
    // header (or its length) was complete or without its close_notify.
    const char* why = result == HttpAnswerReader::kUntrusted ? "answer length not usable"
                      : result == HttpAnswerReader::kReadFailed ? "time limit"
                      : closeNotify ? "answer incomplete" : "no close_notify";
    if (!(result == HttpAnswerReader::kCut && closeNotify)) SaveSslError();
    Log("[%s][%d] ret=[%d] ssl error=[%s]", __FILE__, __LINE__, -102,
        errorText && !(result == HttpAnswerReader::kCut && closeNotify) ? errorText : why);
    return -102;
}

int ZUHttp::SslClose(SSL* s, SSL_CTX* ctx) {
    SigpipeGuard guard;
    if (s) SSL_shutdown(s);  // one try: the close_notify goes out or not
    if (ctx) SSL_CTX_free(ctx);
    if (s) SSL_free(s);
    ERR_clear_error();
    state = kClosed;
    return 0;
}

int ZUHttp::SaveSslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return 0;
    char buf[2048];
    ERR_error_string_n(code, buf, sizeof buf);
    char* copy = strdup(buf);
    if (!copy) return -10;
    std::free(errorText);
    errorText = copy;
    return 0;
}
