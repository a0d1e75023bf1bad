#include "zevutil/zuhttp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "zevutil/httpsock.h"

ZUHttp::ZUHttp() = default;

ZUHttp::~ZUHttp() {
    Close();
    std::free(errorText);
}

int ZUHttp::Request(const char* url, const char* body, int contentFlag, int timeout,
                    char** answer, int* length, int convert, const char* proxyHost, int proxyPort,
                    const char* user, const char* password, const char* proxyUser,
                    const char* proxyPassword) {
    char host[256] = {0};
    int port = 0;
    int ret = Open(url, timeout, proxyHost, proxyPort, host, &port);
    if (ret != 0) {
        Log("[%s][%d]ret=[%d] url=[%s] timeout=[%d]", __FILE__, __LINE__, ret, url ? url : "",
            timeout);
        return ret;
    }
    ret = Send(url, body, contentFlag, host, port, user, password, proxyHost, proxyUser,
               proxyPassword);
    if (ret == 0) ret = Receive(answer, length, convert);
    if (ret != 0) Log("[%s][%d]ret=[%d] timeout=[%d]", __FILE__, __LINE__, ret, timeout);
    Close();
    return ret;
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

int ZUHttp::BuildHead(const char* url, const char* body, const char* host, int port,
                      const char* user, const char* password, const char* proxyUser,
                      const char* proxyPassword, bool viaProxy, int missingCode, char** head,
                      int* headLength) {
    char basic[512] = {0};
    char proxyBasic[512] = {0};
    http_request_parts parts;
    parts.url = url;
    parts.viaProxy = viaProxy;
    parts.body = body;
    parts.bodyLength = body ? static_cast<int>(std::strlen(body)) : 0;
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
        char* head = nullptr;
        int headLength = 0;
        ret = BuildHead(url, body, host, port, user, password, proxyUser, proxyPassword, viaProxy,
                        -9, &head, &headLength);
        if (ret == 0) {
            ret = httpsock_send(sock, head, headLength);
            std::memset(head, 0, static_cast<size_t>(headLength));
            std::free(head);
            int bodyLength = body ? static_cast<int>(std::strlen(body)) : 0;
            if (ret >= 0 && bodyLength > 0) ret = httpsock_send(sock, body, bodyLength);
            if (ret > 0) ret = 0;
            if (ret != 0) Log("[%s][%d] ilen=[%d]", __FILE__, __LINE__, bodyLength);
        }
    }
    if (ret == 0) state = kSent;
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
