#include "zevutil/zuhttp.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "zevutil/httpsock.h"

namespace {

// A body held whole as a text (the form given to Request).
class TextBody : public ZUHttpBody {
public:
    explicit TextBody(const char* text) : next_(text), left_(std::strlen(text)), length_(left_) {}
    size_t Length() const override { return length_; }
    size_t Read(char* buffer, size_t size) override {
        size_t n = left_ < size ? left_ : size;
        std::memcpy(buffer, next_, n);
        next_ += n;
        left_ -= n;
        return n;
    }

private:
    const char* next_;
    size_t left_;
    size_t length_;
};

// Size of the pieces in which a body goes out.
constexpr size_t kBodyPiece = 16 * 1024;

}  // namespace

ZUHttp::ZUHttp() = default;

ZUHttp::~ZUHttp() {
    Close();
    std::free(errorText);
}

template <class SendStep>
int ZUHttp::Exchange(const char* url, int timeout, const char* proxyHost, int proxyPort,
                     SendStep send, char** answer, int* length, int convert) {
    char host[256] = {0};
    int port = 0;
    int ret = Open(url, timeout, proxyHost, proxyPort, host, &port);
    if (ret != 0) {
        Log("[%s][%d]ret=[%d] url=[%s] timeout=[%d]", __FILE__, __LINE__, ret, url ? url : "",
            timeout);
        return ret;
    }
    ret = send(host, port);
    if (ret == 0) ret = Receive(answer, length, convert);
    if (ret != 0) Log("[%s][%d]ret=[%d] timeout=[%d]", __FILE__, __LINE__, ret, timeout);
    Close();
    return ret;
}

int ZUHttp::Request(const char* url, const char* body, int contentFlag, int timeout,
                    char** answer, int* length, int convert, const char* proxyHost, int proxyPort,
                    const char* user, const char* password, const char* proxyUser,
                    const char* proxyPassword) {
    auto send = [&](const char* host, int port) {
        return Send(url, body, contentFlag, host, port, user, password, proxyHost, proxyUser,
                    proxyPassword);
    };
    return Exchange(url, timeout, proxyHost, proxyPort, send, answer, length, convert);
}

int ZUHttp::Post(const char* url, ZUHttpBody& body, int timeout, char** answer, int* length,
                 const char* proxyHost, int proxyPort, const char* user, const char* password,
                 const char* proxyUser, const char* proxyPassword) {
    auto send = [&](const char* host, int port) {
        int ret = SendRequest(url, &body, host, port, user, password, proxyUser, proxyPassword,
                              proxyHost != nullptr);
        if (ret == 0) state = kSent;
        return ret;
    };
    return Exchange(url, timeout, proxyHost, proxyPort, send, answer, length, 0);
}

const char* ZUHttp::GetErrorText() { return errorText; }

int ZUHttp::Connect(const char* url, const char* proxyHost, int proxyPort, char* hostOut,
                    int* portOut) {
    const bool useProxy = proxyHost && *proxyHost;
    if (useProxy && (std::strlen(proxyHost) >= 256 || http_has_unsafe_byte(proxyHost))) {
        Log("[%s][%d] cproxyip=[%s] ", __FILE__, __LINE__, proxyHost);
        return -5;
    }
    if (!url || !*url || http_has_unsafe_byte(url)) {
        Log("[%s][%d] curl=[%s] ", __FILE__, __LINE__, url ? url : "");
        return -5;
    }
    char host[256] = {0};
    int port = 0;
    const char* slashes = std::strstr(url, "//");
    if (slashes) {
        const char* start = slashes + 2;
        const char* end = std::strchr(start, '/');
        size_t n = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (n >= sizeof host) {
            Log("[%s][%d] curl=[%s] ", __FILE__, __LINE__, url);
            return -5;
        }
        std::memcpy(host, start, n);
        host[n] = '\0';
        char* colon = std::strrchr(host, ':');
        if (colon) {
            port = std::atoi(colon + 1);
            *colon = '\0';
        }
    } else {
        const char* server = std::getenv("SERVER_NAME");
        if (!server) server = "";
        if (std::strlen(server) >= sizeof host || http_has_unsafe_byte(server)) {
            Log("[%s][%d] chost=[%s] ", __FILE__, __LINE__, server);
            return -5;
        }
        std::strcpy(host, server);
        const char* rp = std::getenv("REMOTE_PORT");
        port = rp ? std::atoi(rp) : 0;
    }
    if (!host[0]) {
        Log("[%s][%d] chost=[%s] ", __FILE__, __LINE__, host);
        return -5;
    }
    if (port <= 0) port = IsHttpsUrl(url) ? 443 : 80;
    int s = useProxy ? httpsock_connect(proxyHost, proxyPort) : httpsock_connect(host, port);
    if (s < 0) {
        Log("[%s][%d] ret=[%d] chost=[%s] iport=[%d] cprxhost=[%s] iprxport=[%d]", __FILE__,
            __LINE__, s, host, port, useProxy ? proxyHost : "", proxyPort);
        return -1;
    }
    if (hostOut) std::strcpy(hostOut, host);
    if (portOut) *portOut = port;
    return s;
}

int ZUHttp::Open(const char* url, int timeout, const char* proxyHost, int proxyPort,
                 char* hostOut, int* portOut) {
    if (!url) return -99;
    if (httpsock_startup(timeout) != 0) return -1;
    char host[256] = {0};
    int port = 0;
    int s = Connect(url, proxyHost, proxyHost ? proxyPort : 0, host, &port);
    if (s < 0) {
        httpsock_cleanup();
        Log("[%s][%d]ret=[%d] url=[%s] proxyHost=[%s] proxyport=[%d] hostname=[%s] port=[%d]",
            __FILE__, __LINE__, s, url, proxyHost ? proxyHost : "", proxyPort, host, port);
        return -2;
    }
    sock = s;
    if (hostOut) std::strcpy(hostOut, host);
    if (portOut) *portOut = port;
    std::strcpy(verifyHost, host);
    if (IsHttpsUrl(url) && (!proxyHost || !*proxyHost)) {
        int ret = SslConnect(sock, &ssl, &sslCtx);
        if (ret != 0) return ret;
    }
    state = kConnected;
    return 0;
}

int ZUHttp::Close() {
    if (ssl || sslCtx) {
        SslClose(ssl, sslCtx);
        ssl = nullptr;
        sslCtx = nullptr;
    }
    if (sock >= 0) {
        httpsock_close(sock);
        sock = -1;
        httpsock_cleanup();
    }
    state = kClosed;
    return 0;
}

int ZUHttp::BuildHead(const char* url, const ZUHttpBody* body, const char* host, int port,
                      const char* user, const char* password, const char* proxyUser,
                      const char* proxyPassword, bool viaProxy, int missingCode, char** head,
                      int* headLength) {
    if (body && body->Length() > static_cast<size_t>(INT_MAX)) {
        Log("[%s][%d] ilen=[%d]", __FILE__, __LINE__, -1);
        return -10;
    }
    char basic[512] = {0};
    char proxyBasic[512] = {0};
    http_request_parts parts;
    parts.url = url;
    parts.viaProxy = viaProxy;
    // Only the head is built here: the body's presence and length.
    parts.body = body ? "" : nullptr;
    parts.bodyLength = body ? static_cast<int>(body->Length()) : 0;
    parts.host = host;
    parts.port = port;
    if (user && *user) {
        int ret = password ? http_basic_credentials(user, password, basic) : missingCode;
        if (ret != 0) {
            Log("[%s][%d] ret=[%d] cbasicuid=[%s] cbasicpwd=[%s]", __FILE__, __LINE__, ret, user,
                "***");
            return password ? ret : missingCode;
        }
        parts.basicAuth = basic;
    }
    if (proxyUser && *proxyUser) {
        if (!proxyPassword) {
            Log("[%s][%d] ret=[%d] cproxyuid=[%s]", __FILE__, __LINE__, missingCode, proxyUser);
            return missingCode;
        }
        int ret = http_basic_credentials(proxyUser, proxyPassword, proxyBasic);
        if (ret != 0) {
            Log("[%s][%d] ret=[%d] cproxyuid=[%s] cproxypwd=[%s]", __FILE__, __LINE__, ret,
                proxyUser, "***");
            return ret;
        }
        parts.proxyAuth = proxyBasic;
    }
    int ret = http_build_request_head(parts, head, headLength);
    std::memset(basic, 0, sizeof basic);
    std::memset(proxyBasic, 0, sizeof proxyBasic);
    if (ret != 0) Log("[%s][%d] curl=[%s] ", __FILE__, __LINE__, url ? url : "");
    return ret;
}

int ZUHttp::Send(const char* url, const char* body, int contentFlag, const char* host, int port,
                 const char* user, const char* password, const char* proxyHost,
                 const char* proxyUser, const char* proxyPassword) {
    if (state != kConnected) {
        Log("[%s][%d]ret=[%d] timeout=[%d]", __FILE__, __LINE__, -4, 0);
        return -4;
    }
    const bool viaProxy = proxyHost != nullptr;
    int ret;
    if (IsSsl()) {
        ret = SslSend(sock, ssl, url, body, contentFlag, host, port, user, password, proxyHost,
                      proxyUser, proxyPassword, viaProxy);
    } else {
        ret = SendText(url, body, host, port, user, password, proxyUser, proxyPassword, viaProxy);
    }
    if (ret == 0) state = kSent;
    return ret;
}

int ZUHttp::SendText(const char* url, const char* body, const char* host, int port,
                     const char* user, const char* password, const char* proxyUser,
                     const char* proxyPassword, bool viaProxy) {
    TextBody text(body ? body : "");
    return SendRequest(url, body ? &text : nullptr, host, port, user, password, proxyUser,
                       proxyPassword, viaProxy);
}

int ZUHttp::SendRequest(const char* url, ZUHttpBody* body, const char* host, int port,
                        const char* user, const char* password, const char* proxyUser,
                        const char* proxyPassword, bool viaProxy) {
    const bool tls = IsSsl();
    char* head = nullptr;
    int headLength = 0;
    int ret = BuildHead(url, body, host, port, user, password, proxyUser, proxyPassword, viaProxy,
                        tls ? -99 : -9, &head, &headLength);
    if (ret != 0) return ret;
    auto write = [&](const char* data, size_t n) {
        if (tls) return SslWrite(data, n);
        int rc = httpsock_send(sock, data, static_cast<int>(n));
        return rc < 0 ? rc : 0;
    };
    ret = write(head, static_cast<size_t>(headLength));
    std::memset(head, 0, static_cast<size_t>(headLength));
    std::free(head);
    if (ret != 0) {
        // The request text carries credentials and the form: never logged.
        Log("[%s][%d] ret=[%d] csendurl=[%s] ssl error=[%s]", __FILE__, __LINE__, ret,
            url ? url : "", tls && errorText ? errorText : "");
        return ret;
    }
    if (!body) return 0;
    const size_t total = body->Length();
    size_t sent = 0;
    char piece[kBodyPiece];
    for (;;) {
        size_t n = body->Read(piece, sizeof piece);
        if (n == 0) break;
        if (n > total - sent) {
            ret = -10;  // more than the Content-Length already sent
            break;
        }
        if ((ret = write(piece, n)) != 0) break;
        sent += n;
    }
    std::memset(piece, 0, sizeof piece);  // it held a part of the form
    if (ret == 0 && sent != total) ret = -10;
    if (ret != 0) {
        Log("[%s][%d] ret=[%d] csendbuf=[%s] ssl error=[%s]", __FILE__, __LINE__, ret, "***",
            tls && errorText ? errorText : "");
    }
    return ret;
}

int ZUHttp::Receive(char** answer, int* length, int convert) {
    (void)convert;  // both paths relay the answer unchanged
    if (state != kSent) {
        Log("[%s][%d]ret=[%d] timeout=[%d]", __FILE__, __LINE__, -4, 0);
        return -4;
    }
    int ret = IsSsl() ? SslReceive(ssl, answer, length, 0, 0)
                      : http_recv_response(sock, answer, length, 0, nullptr, nullptr, nullptr);
    state = kReceived;
    return ret;
}

void ZUHttp::Log(const char* format, const char* file, int line, ...) {
    (void)format;
    (void)file;
    (void)line;
}

bool ZUHttp::IsSsl() { return ssl != nullptr; }

bool ZUHttp::IsHttpsUrl(const char* url) { return url && strncasecmp(url, "https://", 8) == 0; }
