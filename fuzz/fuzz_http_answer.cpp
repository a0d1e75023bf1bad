// modules: zevutil
// The HTTP answer parsers on arbitrary bytes: the whole-answer split used
// for TLS answers, and the plain reader fed through a socket pair.  Neither
// may crash, what they hand out must lie inside the answer, and both frame
// it alike: the plain reader takes a 200 answer, and exactly the body the
// split gives (up to its length), when the split finds it whole, and
// refuses it when the split finds its length untrusted.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zevutil/httpsock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    int status = 0;
    const char* body = nullptr;
    size_t bodyLength = 0;
    long long contentLength = 0;
    const int split = http_split_answer(text, size, &status, &body, &bodyLength, &contentLength);
    if (split == 0) {
        if (body < text || body + bodyLength != text + size) std::abort();
        if (status < -1 || status > 999) std::abort();
    }
    const bool whole = split == 0 && status == 200 &&
                       (contentLength < 0 || bodyLength >= static_cast<size_t>(contentLength));
    const size_t wholeLength =
        contentLength >= 0 && whole ? static_cast<size_t>(contentLength) : bodyLength;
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
    if (size % 2 == 0) {  // no line-end conversion: the bytes compare
        if (whole && (ret != 0 || static_cast<size_t>(length) != wholeLength ||
                      std::memcmp(answer, body, wholeLength) != 0))
            std::abort();
        if (ret == 0 && !whole) std::abort();
        if (split == -3 && ret != -1) std::abort();
    }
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
