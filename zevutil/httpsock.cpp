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
#include "cmsutil/linereader.h"
#include "zevutil/httpanswer.h"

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

const PlatDeadline& httpsock_deadline() { return g_deadline; }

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

int httpsock_send(int sock, const char* data, int length) {
    if (length == 0) return 0;
    if (!data || length < 0) return -9;
    SocketSource out(sock);
    int rc = out.WriteAll(data, static_cast<size_t>(length), g_deadline);
    if (rc == BYTES_WAIT_FAILED) log_printf("write select error[%d]\n", errno);
    if (rc == BYTES_FAILED) log_printf("send error[%d]\n", errno);
    return rc < 0 ? rc : length;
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
    SocketSource source(sock);
    LineReader in(source, HTTP_LINE_MAX);
    HttpAnswerReader reader(in, g_deadline);
    auto failed = [&](HttpAnswerReader::Result r) {
        if (r == HttpAnswerReader::kTooLarge) return -10;
        if (r == HttpAnswerReader::kReadFailed) {
            if (reader.readCode() == BYTES_WAIT_FAILED) log_printf("read select error[%d]\n", errno);
            if (reader.readCode() == BYTES_FAILED) log_printf("recv error[%d]\n", errno);
            return reader.readCode();
        }
        return -1;  // cut short, or a length we cannot trust
    };
    HttpAnswerReader::Result r = reader.ReadHead(names != nullptr);
    if (r != HttpAnswerReader::kDone) {
        if (r == HttpAnswerReader::kTooLarge)
            log_printf("header too large lines[%d] bytes[%zu]\n", reader.head().lines, reader.head().bytes);
        return failed(r);
    }
    const int status = reader.status();
    if (status != 200) return status < 0 ? -1 : status;
    if (reader.contentLength() > static_cast<long long>(HTTP_ANSWER_MAX)) {
        log_printf("answer too large content-length[%lld]\n", reader.contentLength());
        return -10;
    }
    r = reader.ReadBody();
    if (r != HttpAnswerReader::kDone) {
        if (r == HttpAnswerReader::kTooLarge) log_printf("answer larger than [%zu] bytes\n", HTTP_ANSWER_MAX);
        return failed(r);
    }
    size_t len = 0;
    char* body = reader.ReleaseBody(&len);
    if (!body) return -10;
    if (convert) {
        size_t o = 0;
        for (size_t i = 0; i < len; ++i) {
            if (body[i] == '\r' && i + 1 < len && body[i + 1] == '\n') continue;
            body[o++] = body[i];
        }
        len = o;
        body[len] = '\0';
    }
    if (names) {
        auto& h = reader.headers();
        const size_t n = h.size();
        char** hn = static_cast<char**>(std::calloc(n ? n : 1, sizeof(char*)));
        char** hv = static_cast<char**>(std::calloc(n ? n : 1, sizeof(char*)));
        bool ok = hn && hv;
        for (size_t i = 0; ok && i < n; ++i) {
            hn[i] = strdup(h[i].first.c_str());
            hv[i] = strdup(h[i].second.c_str());
            ok = hn[i] && hv[i];
        }
        if (!ok) {
            free_headers(hn, hv, static_cast<int>(n));
            std::free(body);
            return -10;
        }
        *names = hn;
        *values = hv;
        *count = static_cast<int>(n);
    }
    if (answer) {
        *length = static_cast<int>(len);
        *answer = body;
    } else {
        std::free(body);
    }
    return 0;
}
