// The TLS half of ZUHttp.  The socket stays non-blocking; every OpenSSL call
// that would block waits with poll for at most the time limit of the
// exchange, so a service that stops answering cannot hold the process.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
int ssl_retry(SSL* ssl, int rc, int* sysErrno) {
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
    int r = httpsock_wait(SSL_get_fd(ssl), forWrite);
    return r == -2 ? -1 : r;
}

// Calls op until it succeeds (a result above 0, handed back through *rc).
// 0, or what ssl_retry gave for the end.
template <class Op>
int ssl_call(SSL* ssl, Op op, int* rc) {
    for (;;) {
        errno = 0;
        *rc = op();
        if (*rc > 0) return 0;
        int saved = errno;
        int r = ssl_retry(ssl, *rc, &saved);
        if (r != 0) return r;
    }
}

// Writes all of data within the time limit.  0 or -1 / -3.
int ssl_write_all(SSL* ssl, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        size_t n = length - done > INT_MAX ? INT_MAX : length - done;
        int rc = 0;
        int r = ssl_call(ssl, [&] { return SSL_write(ssl, data + done, static_cast<int>(n)); }, &rc);
        if (r != 0) return r == -3 ? -3 : -1;
        done += static_cast<size_t>(rc);
    }
    return 0;
}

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
    if (ssl_write_all(ssl, data, length) == 0) return 0;
    SaveSslError();
    return -101;
}

int ZUHttp::SslReceive(SSL* s, char** answer, int* length, int flag, int convert) {
    (void)flag;
    (void)convert;
    if (!answer || !length) return -9;
    *length = 0;
    *answer = nullptr;
    // Room for the header on top of the largest body kept.
    const size_t rawMax = HTTP_ANSWER_MAX + HTTP_HEADER_BYTES_MAX;
    size_t cap = 16 * 1024, len = 0;
    char* raw = static_cast<char*>(std::malloc(cap));
    if (!raw) return -10;
    int ret = 0;
    const char* why = "time limit";
    // Once the header is complete: where the body starts and the length it
    // announces (-1 none).
    bool headerDone = false;
    size_t bodyStart = 0;
    long long contentLength = -1;
    // Whether the service ended the stream with its close_notify.  Without
    // it the end may be anyone's on the path, and only an announced length
    // that has fully arrived shows that the answer is whole.
    bool closeNotify = false;
    int status = -1;
    const char* body = nullptr;
    size_t bodyLength = 0;
    for (;;) {
        size_t want = 8191;
        if (headerDone && contentLength >= 0) {
            // The announced length ends the answer: no wait for the end of
            // the stream, and nothing past it is read.
            if (len - bodyStart >= static_cast<size_t>(contentLength)) break;
            size_t left = static_cast<size_t>(contentLength) - (len - bodyStart);
            if (left < want) want = left;
        }
        if (cap - len < 8192) {
            if (cap >= rawMax) {
                ret = -10;
                why = "answer too large";
                break;
            }
            size_t ncap = cap * 2 > rawMax ? rawMax : cap * 2;
            char* p = static_cast<char*>(std::realloc(raw, ncap));
            if (!p) {
                ret = -10;
                why = "no memory";
                break;
            }
            raw = p;
            cap = ncap;
        }
        int rc = 0;
        int r = ssl_call(s, [&] { return SSL_read(s, raw + len, static_cast<int>(want)); }, &rc);
        if (r == 0) {
            len += static_cast<size_t>(rc);
            if (!headerDone) {
                int h = http_split_answer(raw, len, &status, &body, &bodyLength, &contentLength);
                // A header beyond its bounds, or a length that cannot be
                // trusted, ends the read at once.
                if (h == -2 || h == -3) {
                    ret = h == -2 ? -10 : -102;
                    why = h == -2 ? "header too large" : "answer length not usable";
                    break;
                }
                headerDone = h == 0;
                if (headerDone) {
                    bodyStart = static_cast<size_t>(body - raw);
                    if (contentLength > static_cast<long long>(HTTP_ANSWER_MAX)) {
                        ret = -10;
                        why = "answer too large";
                        break;
                    }
                }
            }
            continue;
        }
        if (r == 1) closeNotify = true;
        else if (r != 2) ret = -102;
        break;
    }
    if (ret != 0) {
        std::free(raw);
        if (ret == -102) {
            SaveSslError();
            Log("[%s][%d] ret=[%d] ssl error=[%s]", __FILE__, __LINE__, ret,
                errorText ? errorText : why);
        } else {
            Log("[%s][%d] ret=[%d] ilen=[%d] %s", __FILE__, __LINE__, ret, static_cast<int>(len),
                why);
        }
        return ret;
    }
    int split = http_split_answer(raw, len, &status, &body, &bodyLength, &contentLength);
    const bool whole = split == 0 && (contentLength >= 0
                                          ? bodyLength >= static_cast<unsigned long long>(contentLength)
                                          : closeNotify);
    if (!whole) {
        // Ended before its header was complete, short of its length, or,
        // without a length, without the close_notify that marks its end.
        if (!closeNotify) SaveSslError();
        Log("[%s][%d] ret=[%d] ssl error=[%s]", __FILE__, __LINE__, -102,
            closeNotify ? "answer incomplete" : errorText ? errorText : "no close_notify");
        std::free(raw);
        return split == -2 ? -10 : -102;
    }
    // Bytes past the announced length (come with the header) are not the
    // answer's.
    if (contentLength >= 0) bodyLength = static_cast<size_t>(contentLength);
    if (bodyLength > HTTP_ANSWER_MAX) {
        Log("[%s][%d] ilen=[%d] answer larger than [%zu] bytes", __FILE__, __LINE__,
            static_cast<int>(len), HTTP_ANSWER_MAX);
        std::free(raw);
        return -10;
    }
    // The body is handed out in the buffer it was read into (moved over the
    // header), never copied: the answer is held once.
    std::memmove(raw, body, bodyLength);
    raw[bodyLength] = '\0';
    char* out = static_cast<char*>(std::realloc(raw, bodyLength + 1));
    *answer = out ? out : raw;
    *length = static_cast<int>(bodyLength);
    if (status < 0) return -3;
    return status == 200 ? 0 : status;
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
