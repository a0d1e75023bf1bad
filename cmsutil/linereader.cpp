#include "cmsutil/linereader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

ssize_t SocketSource::Read(char* buffer, size_t size, const PlatDeadline& deadline) {
    for (;;) {
        int w = plat_wait_fd(fd_, POLLIN, deadline);
        if (w == 0) return BYTES_TIMEOUT;
        if (w < 0) return BYTES_WAIT_FAILED;
        ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return BYTES_FAILED;
    }
}

int SocketSource::WriteAll(const char* data, size_t length, const PlatDeadline& deadline) {
    size_t done = 0;
    while (done < length) {
        int w = plat_wait_fd(fd_, POLLOUT, deadline);
        if (w == 0) return BYTES_TIMEOUT;
        if (w < 0) return BYTES_WAIT_FAILED;
        ssize_t n = ::send(fd_, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return BYTES_FAILED;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

namespace {
// Room read ahead beyond one line: what a single read takes at most.
constexpr size_t kReadAhead = 8192;
}  // namespace

LineReader::LineReader(ByteSource& source, size_t maxLine)
    : source_(&source), maxLine_(maxLine ? maxLine : 1), buf_(maxLine_ + kReadAhead) {}

void LineReader::Clear() {
    start_ = end_ = 0;
    ended_ = false;
}

ssize_t LineReader::Next(const char** piece, const PlatDeadline& deadline) {
    for (;;) {
        const size_t have = end_ - start_;
        const size_t look = have < maxLine_ ? have : maxLine_;
        const void* lf = std::memchr(buf_.data() + start_, '\n', look);
        size_t n = 0;
        if (lf) {
            n = static_cast<size_t>(static_cast<const char*>(lf) - (buf_.data() + start_)) + 1;
        } else if (have >= maxLine_ || (ended_ && have > 0)) {
            n = look;
        } else if (ended_) {
            return 0;
        }
        if (n > 0) {
            *piece = buf_.data() + start_;
            start_ += n;
            return static_cast<ssize_t>(n);
        }
        // Less than a line is here: keep it at the front and read on.
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, have);
            start_ = 0;
            end_ = have;
        }
        ssize_t got = source_->Read(buf_.data() + end_, buf_.size() - end_, deadline);
        if (got < 0) return got;
        if (got == 0) ended_ = true;
        end_ += static_cast<size_t>(got);
    }
}

size_t LineReader::TakeBuffered(char* out, size_t size) {
    size_t n = end_ - start_;
    if (n > size) n = size;
    std::memcpy(out, buf_.data() + start_, n);
    start_ += n;
    return n;
}
