#include "zevutil/httpsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmsutil/base64.h"
#include "cmsutil/logutil.h"
#include "cmsutil/strutil.h"
#include "platform/plat_deadline.h"

namespace {

int g_users = 0;
int g_timeoutSeconds = 120;
// The current exchange's time limit: it covers the whole exchange, from
// the connection to the answer's last byte.
PlatDeadline g_deadline = PlatDeadline::Exchange(0);

// Waits on the socket within the exchange's limit: 0 ready, -3 the limit
// passed, -2 poll failed.
int wait_until(int sock, short events) {
    int r = plat_wait_fd(sock, events, g_deadline);
    return r > 0 ? 0 : r == 0 ? -3 : -2;
}

// Case-insensitive prefix test on a byte range.
bool starts_with_nocase(const char* s, size_t n, const char* prefix) {
    size_t k = std::strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Growable byte buffer from malloc, capped at HTTP_ANSWER_MAX.
struct ByteBuf {
    char* data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    ~ByteBuf() { std::free(data); }
    // 0, or -10 (no memory or over the cap).
    int Reserve(size_t need) {
        if (need > HTTP_ANSWER_MAX + 1) return -10;
        if (need <= cap) return 0;
        size_t c = cap ? cap : 2048 + 128;
        while (c < need) c *= 2;
        if (c > HTTP_ANSWER_MAX + 1) c = HTTP_ANSWER_MAX + 1;
        char* p = static_cast<char*>(std::realloc(data, c));
        if (!p) return -10;
        data = p;
        cap = c;
        return 0;
    }
    char* Release() {
        char* p = data;
        data = nullptr;
        return p;
    }
};

void free_headers(char** names, char** values, int count) {
    for (int i = 0; i < count; ++i) {
        std::free(names ? names[i] : nullptr);
        std::free(values ? values[i] : nullptr);
    }
    std::free(names);
    std::free(values);
}

} // namespace

int httpsock_startup(int timeoutSeconds) {
    g_timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 1;
    g_deadline = PlatDeadline::Exchange(static_cast<int64_t>(g_timeoutSeconds) * 1000);
    ++g_users;
    return 0;
}

void httpsock_cleanup() {
    if (g_users > 0) --g_users;
}

int httpsock_connect(const char* host, int port) {
    if (!host || port == 0) return -9;
    if (port < 0 || port > 65535) {
        log_printf("connect error[%d]\n", EINVAL);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host, nullptr, &hints, &res);
        if (rc != 0 || !res) {
            log_printf("gethostbyname error[%d]\n", rc);
            return -1;
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        log_printf("socket error[%d]\n", errno);
        return -1;
    }
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        // Connecting waits at most the time limit, like every other step.
        rc = wait_until(s, POLLOUT);
        if (rc == 0) {
            int err = 0;
            socklen_t n = sizeof err;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &n);
            if (err != 0) {
                errno = err;
                rc = -1;
            }
        } else if (rc == -3) {
            errno = ETIMEDOUT;
        }
    }
    if (rc != 0) {
        log_printf("connect error[%d]\n", errno);
        ::close(s);
        return -1;
    }
    return s;
}

void httpsock_close(int sock) {
    if (sock < 0) return;
    linger l{0, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

int httpsock_wait(int sock, bool forWrite) {
    int rc = wait_until(sock, forWrite ? POLLOUT : POLLIN);
    if (rc == -2) log_printf(forWrite ? "write select error[%d]\n" : "read select error[%d]\n", errno);
    return rc;
}

int httpsock_send(int sock, const char* data, int length) {
    if (length == 0) return 0;
    if (!data || length < 0) return -9;
    int done = 0;
    while (done < length) {
        int rc = httpsock_wait(sock, true);
        if (rc != 0) return rc;
        ssize_t n = ::send(sock, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            log_printf("send error[%d]\n", errno);
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int httpsock_recv_line(int sock, char* buffer, int size) {
    if (!buffer || size < 2) return -9;
    int len = 0;
    buffer[0] = '\0';
    while (len < size - 1) {
        int rc = httpsock_wait(sock, false);
        if (rc != 0) return rc;
        ssize_t n = ::recv(sock, buffer + len, static_cast<size_t>(size - 1 - len), MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) {
            log_printf("recv error[%d]\n", errno);
            return -1;
        }
        if (n == 0) break;  // orderly end of the stream ends the line
        const char* lf = static_cast<const char*>(std::memchr(buffer + len, '\n', static_cast<size_t>(n)));
        size_t take = lf ? static_cast<size_t>(lf - (buffer + len)) + 1 : static_cast<size_t>(n);
        ssize_t got = ::recv(sock, buffer + len, take, 0);
        if (got <= 0) {
            log_printf("recv error[%d]\n", errno);
            return -1;
        }
        len += static_cast<int>(got);
        if (lf && static_cast<size_t>(got) == take) break;
    }
    buffer[len] = '\0';
    return len;
}

int http_basic_credentials(const char* user, const char* password, char* output) {
    if (!user || !password || !output) return -9;
    size_t u = std::strlen(user), p = std::strlen(password);
    if (u + p + 2 >= 256) return -9;
    char plain[256];
    std::memcpy(plain, user, u);
    plain[u] = ':';
    std::memcpy(plain + u + 1, password, p);
    base64_encode(u + 1 + p, plain, output);
    std::memset(plain, 0, sizeof plain);
    return 0;
}

bool http_has_unsafe_byte(const char* text) {
    if (!text) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F) return true;
    }
    return false;
}

int http_build_request_head(const http_request_parts& parts, char** out, int* length) {
    if (!out || !length || !parts.url) return -9;
    *out = nullptr;
    *length = 0;
    if (http_has_unsafe_byte(parts.url) || http_has_unsafe_byte(parts.host) ||
        http_has_unsafe_byte(parts.basicAuth) || http_has_unsafe_byte(parts.proxyAuth) ||
        http_has_unsafe_byte(parts.boundary))
        return -5;
    if (parts.cookie && std::strpbrk(parts.cookie, "\r\n")) return -5;
    const bool post = parts.body != nullptr || parts.boundary != nullptr;
    const char* target = parts.url;
    if (post && !parts.viaProxy) {
        const char* slashes = std::strstr(parts.url, "//");
        if (slashes) {
            const char* path = std::strchr(slashes + 2, '/');
            if (path) target = path;
        }
    }
    std::string head;
    try {
        head = post ? "POST " : "GET ";
        head += target;
        head += " HTTP/1.0\r\n";
        if (parts.boundary) {
            head += "Content-Length: " + std::to_string(parts.uploadLength) + "\r\n";
        } else if (post) {
            head += "Content-Length: " + std::to_string(parts.bodyLength) + "\r\n";
        }
        if (parts.basicAuth) head += std::string("Authorization: Basic ") + parts.basicAuth + "\r\n";
        if (parts.proxyAuth) head += std::string("Proxy-Authorization: Basic ") + parts.proxyAuth + "\r\n";
        if (parts.cookie) head += std::string("Cookie: ") + parts.cookie + "\r\n";
        if (parts.boundary) {
            head += std::string("Content-Type: multipart/form-data; boundary=") + parts.boundary + "\r\n";
        } else if (post) {
            head += "Content-Type: application/x-www-form-urlencoded\r\n";
        }
        if (parts.host) head += std::string("Host: ") + parts.host + ":" + std::to_string(parts.port) + "\r\n";
        head += "\r\n";
    } catch (...) {
        return -10;
    }
    if (head.size() > INT_MAX) return -10;
    char* p = static_cast<char*>(std::malloc(head.size() + 1));
    if (!p) return -10;
    std::memcpy(p, head.data(), head.size() + 1);
    *out = p;
    *length = static_cast<int>(head.size());
    return 0;
}

namespace {

// Splits "a=1&b=2" into decoded name/value pairs (the form fields of an
// upload).  -8 for a field name of 256 bytes or more.
int split_fields(const char* fields, std::vector<std::pair<std::string, std::string>>& out) {
    if (!fields) return 0;
    std::string all(fields);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t amp = all.find('&', pos);
        std::string item = all.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!item.empty()) {
            size_t eq = item.find('=');
            std::string name = item.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
            name.resize(static_cast<size_t>(url_decode(name.data())));
            value.resize(static_cast<size_t>(url_decode(value.data())));
            if (name.size() >= 256) return -8;
            out.emplace_back(std::move(name), std::move(value));
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return 0;
}

std::string disposition(const char* field) {
    return std::string("Content-Disposition: form-data; name=\"") + field + "\"";
}

} // namespace

int http_multipart_length(const char* fields, const char* path, const char* fileName,
                          const char* fieldName, const char* contentType,
                          char* boundary, long long* length) {
    if (!path || !fileName || !fieldName || !contentType || !boundary || !length) return -9;
    if (std::strlen(fieldName) >= 256 || std::strlen(fileName) >= 256 || std::strlen(path) > 1024)
        return -8;
    if (http_has_unsafe_byte(contentType) || std::strpbrk(fileName, "\"\r\n") ||
        std::strpbrk(fieldName, "\"\r\n"))
        return -8;
    std::vector<std::pair<std::string, std::string>> f;
    int rc = split_fields(fields, f);
    if (rc != 0) return rc;
    for (const auto& kv : f) {
        if (kv.first.find_first_of("\"\r\n") != std::string::npos) return -8;
    }
    time_t now = ::time(nullptr);
    tm t{};
    ::localtime_r(&now, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::srand(static_cast<unsigned>(t.tm_min * 60 + t.tm_sec));
    std::snprintf(boundary, 128, "%s%s%d", "------------------------------", stamp, std::rand());
    struct stat st{};
    if (::stat(path, &st) != 0) return -8;
    const long long b = static_cast<long long>(std::strlen(boundary));
    long long total = 0;
    for (const auto& kv : f) {
        total += 2 + b + 2 + static_cast<long long>(disposition(kv.first.c_str()).size()) + 4 +
                 static_cast<long long>(kv.second.size()) + 2;
    }
    total += 2 + b + 2 + static_cast<long long>(disposition(fieldName).size()) + 1 + 10 +
             static_cast<long long>(std::strlen(fileName)) + 2 + 2 + 14 +
             static_cast<long long>(std::strlen(contentType)) + 4 + st.st_size + 2 + 2 + b + 2 + 2;
    *length = total;
    return 0;
}

int http_send_multipart(int sock, const char* boundary, const char* fields, const char* path,
                        const char* fileName, const char* fieldName, const char* contentType) {
    if (!boundary || !path || !fileName || !fieldName || !contentType) return -9;
    std::vector<std::pair<std::string, std::string>> f;
    int rc = split_fields(fields, f);
    if (rc != 0) return rc;
    std::string part;
    for (const auto& kv : f) {
        part += std::string("--") + boundary + "\r\n" + disposition(kv.first.c_str()) + "\r\n\r\n" +
                kv.second + "\r\n";
    }
    part += std::string("--") + boundary + "\r\n" + disposition(fieldName) + "; filename=\"" +
            fileName + "\"\r\nContent-Type: " + contentType + "\r\n\r\n";
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return -8;
    rc = httpsock_send(sock, part.data(), static_cast<int>(part.size()));
    char block[4096];
    while (rc >= 0) {
        size_t n = std::fread(block, 1, sizeof block, fp);
        if (n == 0) {
            if (std::ferror(fp)) rc = -8;
            break;
        }
        rc = httpsock_send(sock, block, static_cast<int>(n));
    }
    std::fclose(fp);
    if (rc < 0) return rc;
    std::string tail = std::string("\r\n--") + boundary + "--\r\n";
    rc = httpsock_send(sock, tail.data(), static_cast<int>(tail.size()));
    return rc < 0 ? rc : 0;
}

int http_send_request(int sock, const http_request_parts& parts, const char* uploadFields,
                      const char* uploadPath, const char* uploadName, const char* uploadField,
                      const char* uploadType) {
    http_request_parts p = parts;
    char boundary[128];
    if (uploadPath) {
        int rc = http_multipart_length(uploadFields, uploadPath, uploadName, uploadField,
                                       uploadType, boundary, &p.uploadLength);
        if (rc != 0) return rc;
        p.boundary = boundary;
    }
    char* head = nullptr;
    int headLen = 0;
    int rc = http_build_request_head(p, &head, &headLen);
    if (rc != 0) return rc;
    rc = httpsock_send(sock, head, headLen);
    std::free(head);
    if (rc < 0) return rc;
    if (uploadPath) {
        return http_send_multipart(sock, boundary, uploadFields, uploadPath, uploadName,
                                   uploadField, uploadType);
    }
    if (p.body && p.bodyLength > 0) {
        rc = httpsock_send(sock, p.body, p.bodyLength);
        if (rc < 0) return rc;
    }
    return 0;
}

int http_parse_status_line(const char* line, size_t length) {
    // "HTTP/" digits "." digits blank(s) three digits
    if (!line || length < 5 || std::memcmp(line, "HTTP/", 5) != 0) return -1;
    size_t i = 5;
    auto digits = [&](size_t& k) {
        size_t start = k;
        while (k < length && k - start < 9 && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
        return k > start;
    };
    if (!digits(i) || i >= length || line[i] != '.') return -1;
    ++i;
    if (!digits(i)) return -1;
    if (i >= length || line[i] != ' ') return -1;
    while (i < length && line[i] == ' ') ++i;
    size_t start = i;
    int status = 0;
    while (i < length && i - start < 3 && std::isdigit(static_cast<unsigned char>(line[i]))) {
        status = status * 10 + (line[i] - '0');
        ++i;
    }
    if (i - start != 3 || status < 100) return -1;
    if (i < length && std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
    return status;
}

long long http_parse_content_length(const char* line, size_t length) {
    static const char name[] = "Content-Length";
    if (!line || !starts_with_nocase(line, length, name)) return -1;
    size_t i = sizeof name - 1;
    // Blanks between the name and its colon make the line unreadable, not
    // another header: a reader further along may take it for the length.
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == length || line[i] != ':') return -1;
    if (i != sizeof name - 1) return -2;
    ++i;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    long long v = 0;
    while (i < length && std::isdigit(static_cast<unsigned char>(line[i]))) {
        v = v * 10 + (line[i] - '0');
        if (v > static_cast<long long>(HTTP_ANSWER_MAX) * 16) return -2;
        ++i;
    }
    if (i == start) return -2;
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    return i == length ? v : -2;
}

int http_answer_head_line(http_answer_head& head, const char* line, size_t length) {
    // Only bytes that begin a line are a header line (or the empty line):
    // the rest of a line that a reader took in pieces is part of it.
    const bool lineStart = !head.midLine;
    head.midLine = length == 0 || line[length - 1] != '\n';
    if (lineStart && ((length == 1 && line[0] == '\n') ||
                      (length == 2 && line[0] == '\r' && line[1] == '\n')))
        return 2;
    head.bytes += length;
    if (!lineStart) return head.bytes > HTTP_HEADER_BYTES_MAX ? -2 : 3;
    if (++head.lines > HTTP_HEADER_LINES_MAX || head.bytes > HTTP_HEADER_BYTES_MAX) return -2;
    size_t look = length > static_cast<size_t>(HTTP_LINE_MAX) ? HTTP_LINE_MAX : length;
    if (head.status < 0 && look >= 4 && std::memcmp(line, "HTTP", 4) == 0) {
        head.status = http_parse_status_line(line, look);
        return 1;
    }
    long long cl = http_parse_content_length(line, look);
    if (cl == -1) return 0;
    // A length that is not a plain number, or a second one that differs:
    // where the body ends is not known, and guessing would take bytes that
    // are not the answer's.
    if (cl < 0 || (head.contentLength >= 0 && head.contentLength != cl)) return -1;
    head.contentLength = cl;
    return 1;
}

int http_split_answer(const char* data, size_t length, int* status, const char** body,
                      size_t* bodyLength, long long* contentLength) {
    *status = -1;
    *body = nullptr;
    *bodyLength = 0;
    *contentLength = -1;
    if (!data) return -1;
    http_answer_head head;
    size_t pos = 0;
    while (pos < length) {
        const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', length - pos));
        if (!lf) return length > HTTP_HEADER_BYTES_MAX ? -2 : -1;  // a line that never ends
        size_t end = static_cast<size_t>(lf - data) + 1;
        size_t n = end - pos;
        int r = http_answer_head_line(head, data + pos, n);
        if (r < 0) return r == -1 ? -3 : -2;
        if (r == 2) {
            *body = data + end;
            *bodyLength = length - end;
            return 0;
        }
        *status = head.status;
        *contentLength = head.contentLength;
        pos = end;
    }
    return -1;
}

int http_recv_response(int sock, char** answer, int* length, int convert, char*** names,
                       char*** values, int* count) {
    if ((answer == nullptr) != (length == nullptr)) return -9;
    if (!((names && values && count) || (!names && !values && !count))) return -9;
    if (length) *length = 0;
    if (answer) *answer = nullptr;
    if (count) {
        *count = 0;
        *names = nullptr;
        *values = nullptr;
    }
    std::vector<char> line(static_cast<size_t>(HTTP_LINE_MAX) + 1);
    char** hn = nullptr;
    char** hv = nullptr;
    int hc = 0;
    auto fail = [&](int rc) {
        free_headers(hn, hv, hc);
        return rc;
    };
    http_answer_head head;
    for (;;) {
        int n = httpsock_recv_line(sock, line.data(), static_cast<int>(line.size()));
        // A stream that ends before the header does is no answer.
        if (n == 0) return fail(-1);
        if (n < 0) return fail(n);
        const char* l = line.data();
        size_t len = static_cast<size_t>(n);
        // A line longer than the buffer comes in pieces: only its first is
        // read as a header line.
        int taken = http_answer_head_line(head, l, len);
        if (taken == -2) {
            log_printf("header too large lines[%d] bytes[%zu]\n", head.lines, head.bytes);
            return fail(-10);
        }
        if (taken < 0) return fail(-1);  // a length we cannot trust
        if (taken == 2) break;
        if (names && taken == 0) {
            const char* colon = static_cast<const char*>(std::memchr(l, ':', len));
            if (!colon) continue;
            std::string name(l, static_cast<size_t>(colon - l));
            const char* v = colon + 1;
            while (*v == ' ' || *v == '\t') ++v;
            std::string value(v);
            while (!value.empty() && std::strchr(" \t\r\n", value.back())) value.pop_back();
            char** nn = static_cast<char**>(std::realloc(hn, sizeof(char*) * static_cast<size_t>(hc + 1)));
            if (!nn) return fail(-10);
            hn = nn;
            char** nv = static_cast<char**>(std::realloc(hv, sizeof(char*) * static_cast<size_t>(hc + 1)));
            if (!nv) return fail(-10);
            hv = nv;
            hn[hc] = strdup(name.c_str());
            hv[hc] = strdup(value.c_str());
            ++hc;
            if (!hn[hc - 1] || !hv[hc - 1]) return fail(-10);
        }
    }
    const int status = head.status;
    const long long contentLength = head.contentLength;
    if (status != 200) return fail(status < 0 ? -1 : status);
    if (contentLength > static_cast<long long>(HTTP_ANSWER_MAX)) {
        log_printf("answer too large content-length[%lld]\n", contentLength);
        return fail(-10);
    }

    // Room for the body and its terminator; without a length the buffer
    // grows as bytes arrive, and one byte past HTTP_ANSWER_MAX fails.
    ByteBuf buf;
    if (buf.Reserve(contentLength >= 0 ? static_cast<size_t>(contentLength) + 1 : 2048 + 128) != 0)
        return fail(-10);
    for (;;) {
        if (contentLength >= 0 && buf.len >= static_cast<size_t>(contentLength)) break;
        if (buf.len == buf.cap && buf.Reserve(buf.cap + 1) != 0) return fail(-10);
        size_t want = buf.cap - buf.len;
        if (contentLength >= 0 && want > static_cast<size_t>(contentLength) - buf.len)
            want = static_cast<size_t>(contentLength) - buf.len;
        int rc = httpsock_wait(sock, false);
        if (rc != 0) return fail(rc);
        ssize_t got = ::recv(sock, buf.data + buf.len, want, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got < 0) {
            log_printf("recv error[%d]\n", errno);
            return fail(-1);
        }
        if (got == 0) break;
        buf.len += static_cast<size_t>(got);
        if (buf.len > HTTP_ANSWER_MAX) {
            log_printf("answer larger than [%zu] bytes\n", HTTP_ANSWER_MAX);
            return fail(-10);
        }
    }
    // An answer cut short of its announced length is not the answer.
    if (contentLength >= 0 && buf.len < static_cast<size_t>(contentLength)) return fail(-1);
    if (convert) {
        size_t o = 0;
        for (size_t i = 0; i < buf.len; ++i) {
            if (buf.data[i] == '\r' && i + 1 < buf.len && buf.data[i + 1] == '\n') continue;
            buf.data[o++] = buf.data[i];
        }
        buf.len = o;
    }
    if (buf.Reserve(buf.len + 1) != 0) return fail(-10);
    buf.data[buf.len] = '\0';
    if (names) {
        *names = hn;
        *values = hv;
        *count = hc;
    } else {
        free_headers(hn, hv, hc);
    }
    if (answer) {
        *length = static_cast<int>(buf.len);
        *answer = buf.Release();
    }
    return 0;
}
