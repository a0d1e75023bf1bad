// A byte source that hands out given bytes in given pieces (one Read per
// piece, cut to the reader's room), then the end of the stream or a fault.
#pragma once

#include <string>
#include <vector>

#include "cmsutil/linereader.h"

namespace kvtest {

class ScriptSource : public ByteSource {
public:
    // bytes cut after each of the lengths in cuts (the rest is one piece);
    // at the end: 0 (the end of the stream) or a BYTES_ code.
    ScriptSource(std::string bytes, std::vector<size_t> cuts, int end = 0)
        : bytes_(std::move(bytes)), cuts_(std::move(cuts)), end_(end) {}
    ssize_t Read(char* buffer, size_t size, const PlatDeadline& deadline) override {
        ++reads;
        if (pos_ == bytes_.size()) return deadline.Passed() ? BYTES_TIMEOUT : end_;
        size_t n = bytes_.size() - pos_;
        if (next_ < cuts_.size() && cuts_[next_] < n) n = cuts_[next_];
        ++next_;
        if (n == 0) n = 1;
        if (n > size) n = size;
        bytes_.copy(buffer, n, pos_);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    int WriteAll(const char*, size_t, const PlatDeadline&) override { return 0; }
    int reads = 0;

private:
    std::string bytes_;
    std::vector<size_t> cuts_;
    int end_;
    size_t pos_ = 0;
    size_t next_ = 0;
};

}  // namespace kvtest
