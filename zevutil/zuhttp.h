// ZUHttp: one HTTP/1.0 exchange.  Connects to a server (directly, or to an
// HTTP proxy), sends one GET or POST request, reads the whole answer into a
// heap buffer and closes the connection.  An "https://" URL without a proxy
// runs over TLS (OpenSSL): TLS 1.2 or newer, the host name sent as SNI, the
// certificate chain checked against the default trust store (SSL_CERT_FILE /
// SSL_CERT_DIR replace it) and the certificate matched to the URL's host.
//
// No keep-alive, no chunked coding, no redirects, no CONNECT tunnel: through
// a proxy the request goes as plain HTTP with the whole URL in the request
// line, also for "https://" URLs.
//
// The time limit given to Request/Open bounds the whole exchange from Open
// on (connect, TLS handshake, sending and receiving): a peer that trickles
// its bytes does not extend it.  An answer body larger than HTTP_ANSWER_MAX,
// or a header beyond HTTP_HEADER_LINES_MAX lines or HTTP_HEADER_BYTES_MAX
// bytes, is refused with -10.  The answer is kept byte for byte (NUL bytes
// included); its length, not a terminator, says how long it is.
//
// One framing rule on both paths: an answer with a valid Content-Length
// ends after that many body bytes (the client neither waits for the peer to
// close nor keeps bytes past the length); a Content-Length that is no plain
// decimal number, does not fit, or is given twice with different values
// fails the answer (-1 plain, -102 TLS).  Without a length the end of the
// stream ends the answer, and over TLS only the service's close_notify does:
// an end without it may be a cut on the path and fails with -102.
//
// A POST body may also be produced while it is sent (Post with a
// ZUHttpBody): a large form is then never held whole.
//
// Result codes: 0 success; a positive number is an HTTP status other than
// 200; -1 socket failure (or no status line / a cut-short answer on a plain
// connection); -2 connecting failed, or waiting failed; -3 time limit
// reached, or no status line in a TLS answer; -4 wrong state; -5 bad URL or
// host; -8 upload argument too long or unreadable file; -9 missing argument;
// -10 no memory, answer too large, or a posted body that gave other than
// its length; -99 no URL, or (TLS) bad Basic credentials; -100 TLS set-up,
// handshake or certificate check failed; -101 TLS write failed; -102 TLS
// read failed, the answer ended before its header (or its announced length)
// was complete, its length cannot be trusted, or, without a length, it
// ended without a close_notify.
//
// The object lives on its user's stack; its destructor is not virtual.
#pragma once

#include <cstdarg>
#include <cstddef>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A request body written out as it is produced: Length is its exact size in
// bytes (the Content-Length sent), Read fills buffer with up to size of its
// next bytes and gives how many, 0 once all are given.
class ZUHttpBody {
public:
    virtual ~ZUHttpBody() = default;
    virtual size_t Length() const = 0;
    virtual size_t Read(char* buffer, size_t size) = 0;
};

class ZUHttp {
public:
    // Values of state.
    enum { kClosed = 9, kConnected = 1, kSent = 2, kReceived = 3 };

    ZUHttp();
    ~ZUHttp();
    ZUHttp(const ZUHttp&) = delete;
    ZUHttp& operator=(const ZUHttp&) = delete;

    // The whole exchange: Open, Send, Receive, Close.  The content flag is
    // not looked at.  *answer (malloc, terminated after *length bytes) is the
    // caller's to free; it is handed out for a TLS answer whatever its status.
    virtual int Request(const char* url, const char* body, int contentFlag, int timeout,
                        char** answer, int* length, int convert, const char* proxyHost,
                        int proxyPort, const char* user, const char* password,
                        const char* proxyUser, const char* proxyPassword);
    // The same exchange for a POST whose body is read from body while it is
    // sent (no conversion).  A body that gives more or fewer bytes than its
    // Length fails the exchange with -10 (the connection is closed at once,
    // so the peer never takes it for a whole request).
    int Post(const char* url, ZUHttpBody& body, int timeout, char** answer, int* length,
             const char* proxyHost, int proxyPort, const char* user, const char* password,
             const char* proxyUser, const char* proxyPassword);
    // Text of the last OpenSSL error, null when none.
    virtual const char* GetErrorText();
    // Connects to the proxy (when proxyHost is not empty) or the URL's host;
    // hostOut (256 bytes) and *portOut receive the URL's host and port.
    // The socket, -5 bad URL or host, -1 connect failure.
    virtual int Connect(const char* url, const char* proxyHost, int proxyPort, char* hostOut,
                        int* portOut);
    virtual int Open(const char* url, int timeout, const char* proxyHost, int proxyPort,
                     char* hostOut, int* portOut);
    virtual int Close();
    virtual int Send(const char* url, const char* body, int contentFlag, const char* host,
                     int port, const char* user, const char* password, const char* proxyHost,
                     const char* proxyUser, const char* proxyPassword);
    virtual int Receive(char** answer, int* length, int convert);
    // Failure-report hook: a printf format whose first two values are the
    // source file and line.  Does nothing here.  Passwords and the request
    // body never reach it ("***" stands in their place).
    virtual void Log(const char* format, const char* file, int line, ...);
    virtual bool IsSsl();
    virtual bool IsHttpsUrl(const char* url);
    virtual int SslConnect(int sock, SSL** sslOut, SSL_CTX** ctxOut);
    virtual int SslSend(int sock, SSL* ssl, const char* url, const char* body, int contentFlag,
                        const char* host, int port, const char* user, const char* password,
                        const char* proxyHost, const char* proxyUser, const char* proxyPassword,
                        bool viaProxy);
    virtual int SslReceive(SSL* ssl, char** answer, int* length, int flag, int convert);
    virtual int SslClose(SSL* ssl, SSL_CTX* ctx);
    virtual int SaveSslError();

    int State() const { return state; }

protected:
    int sock = -1;
    int state = kClosed;
    SSL* ssl = nullptr;
    SSL_CTX* sslCtx = nullptr;
    char* errorText = nullptr;
    // Host name the server's certificate must carry (the URL's host), set by
    // Open before the handshake.
    char verifyHost[256] = {0};

    // Builds the request head shared by both paths (a POST when body is
    // given).  0 or a negative code.
    int BuildHead(const char* url, const ZUHttpBody* body, const char* host, int port,
                  const char* user, const char* password, const char* proxyUser,
                  const char* proxyPassword, bool viaProxy, int missingCode, char** head,
                  int* headLength);
    // Writes the request (head, then the body as it is read) over the
    // connection, TLS or plain.  0 or the path's failure code.
    int SendRequest(const char* url, ZUHttpBody* body, const char* host, int port,
                    const char* user, const char* password, const char* proxyUser,
                    const char* proxyPassword, bool viaProxy);
    // SendRequest with a body given as a text (a GET when it is null).
    int SendText(const char* url, const char* body, const char* host, int port,
                 const char* user, const char* password, const char* proxyUser,
                 const char* proxyPassword, bool viaProxy);
    // Writes bytes over the TLS connection: 0, or -101 with the error saved.
    int SslWrite(const char* data, size_t length);
    // Logs why a TLS answer (result: an HttpAnswerReader::Result, got bytes
    // of its body read) was refused and gives its code: -10 or -102.
    int SslReceiveFailed(int result, bool closeNotify, size_t got);

private:
    // Open, the given sending step, Receive, Close.
    template <class SendStep>
    int Exchange(const char* url, int timeout, const char* proxyHost, int proxyPort,
                 SendStep send, char** answer, int* length, int convert);
};
