// modules: zevutil
// The one HTTP answer framer on arbitrary bytes, handed out whole and in
// pieces whose lengths the input picks: it may not crash, its outcome may
// not depend on where the pieces end, the body it hands out is exactly the
// bytes after the header's empty line (up to the announced length), and the
// plain reader over a real socket pair frames the answer alike.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scriptsource.h"
#include "zevutil/httpanswer.h"
#include "zevutil/httpsock.h"

namespace {

struct Framed {
    HttpAnswerReader::Result result;
    int status;
    long long contentLength;
    std::string body;
    bool operator==(const Framed&) const = default;
};

Framed frame(const std::string& bytes, std::vector<size_t> cuts) {
    kvtest::ScriptSource source(bytes, std::move(cuts));
    LineReader in(source, HTTP_LINE_MAX);
    PlatDeadline none;
    HttpAnswerReader reader(in, none);
    HttpAnswerReader::Result r = reader.ReadHead(true);
    if (r == HttpAnswerReader::kDone) r = reader.ReadBody();
    Framed f{r, reader.status(), reader.contentLength(), ""};
    if (r == HttpAnswerReader::kDone) {
        size_t length = 0;
        char* body = reader.ReleaseBody(&length);
        if (!body || body[length] != '\0') std::abort();
        f.body.assign(body, length);
        std::free(body);
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Framed whole = frame(text, {});
    std::vector<size_t> cuts;
    for (size_t i = 0, at = 0; at < size; ++i) {
        cuts.push_back(data[i % size] % 23 + 1);
        at += cuts.back();
    }
    if (!(frame(text, cuts) == whole)) std::abort();
    if (whole.result == HttpAnswerReader::kDone) {
        // The header ends at the first line start that holds only a line end.
        size_t end = std::string::npos;
        for (size_t p = 0; p < size && end == std::string::npos; ++p) {
            if (p > 0 && text[p - 1] != '\n') continue;
            if (text.compare(p, 1, "\n") == 0) end = p + 1;
            else if (text.compare(p, 2, "\r\n") == 0) end = p + 2;
        }
        if (end == std::string::npos) std::abort();
        std::string body = text.substr(end);
        if (whole.contentLength >= 0) body.resize(static_cast<size_t>(whole.contentLength));
        if (whole.body != body) std::abort();
    }
    // The plain reader: small inputs fit the socket buffer in one write.
    if (size > 64 * 1024) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(sv[1], data + off, size - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    httpsock_startup(5);
    char* answer = nullptr;
    int length = 0;
    char** names = nullptr;
    char** values = nullptr;
    int count = 0;
    int ret = http_recv_response(sv[0], &answer, &length, size % 2, &names, &values, &count);
    const bool framed = whole.result == HttpAnswerReader::kDone && whole.status == 200;
    if (framed != (ret == 0)) std::abort();
    if (size % 2 == 0 && ret == 0 &&  // no line-end conversion: the bytes compare
        (static_cast<size_t>(length) != whole.body.size() || std::memcmp(answer, whole.body.data(), whole.body.size()) != 0))
        std::abort();
    if (ret == 0) {
        if (length < 0 || static_cast<size_t>(length) > size || answer[length] != '\0') std::abort();
        std::free(answer);
        for (int i = 0; i < count; ++i) {
            std::free(names[i]);
            std::free(values[i]);
        }
        std::free(names);
        std::free(values);
    } else if (answer || names) {
        std::abort();
    }
    httpsock_cleanup();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
