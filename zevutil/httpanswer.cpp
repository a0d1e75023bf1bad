#include "zevutil/httpanswer.h"

#include <cstdlib>
#include <cstring>

HttpAnswerReader::~HttpAnswerReader() { std::free(data_); }

bool HttpAnswerReader::Reserve(size_t need) {
    if (need > HTTP_ANSWER_MAX + 1) return false;
    if (need <= cap_) return true;
    size_t c = cap_ ? cap_ : 2048 + 128;
    while (c < need) c *= 2;
    if (c > HTTP_ANSWER_MAX + 1) c = HTTP_ANSWER_MAX + 1;
    char* p = static_cast<char*>(std::realloc(data_, c));
    if (!p) return false;
    data_ = p;
    cap_ = c;
    return true;
}

HttpAnswerReader::Result HttpAnswerReader::ReadHead(bool keepHeaders) {
    for (;;) {
        const char* line = nullptr;
        ssize_t n = in_.Next(&line, deadline_);
        if (n == 0) return kCut;
        if (n < 0) {
            readCode_ = static_cast<int>(n);
            return kReadFailed;
        }
        const size_t len = static_cast<size_t>(n);
        const int taken = http_answer_head_line(head_, line, len);
        if (taken == -2) return kTooLarge;
        if (taken < 0) return kUntrusted;
        if (taken == 2) return kDone;
        if (keepHeaders && taken == 0) {
            // The value ends at the line end (or a NUL byte in it).
            std::string text(line, len);
            const size_t colon = text.find(':');
            if (colon == std::string::npos) continue;
            const char* v = text.c_str() + colon + 1;
            while (*v == ' ' || *v == '\t') ++v;
            std::string value(v);
            while (!value.empty() && std::strchr(" \t\r\n", value.back())) value.pop_back();
            try {
                headers_.emplace_back(text.substr(0, colon), std::move(value));
            } catch (...) {
                return kTooLarge;
            }
        }
    }
}

HttpAnswerReader::Result HttpAnswerReader::ReadBody() {
    const long long length = head_.contentLength;
    if (length > static_cast<long long>(HTTP_ANSWER_MAX)) return kTooLarge;
    // Room for the body and its terminator; without a length the buffer
    // grows as bytes arrive, and one byte past HTTP_ANSWER_MAX fails.
    if (!Reserve(length >= 0 ? static_cast<size_t>(length) + 1 : 2048 + 128)) return kTooLarge;
    for (;;) {
        if (length >= 0 && len_ >= static_cast<size_t>(length)) return kDone;
        if (len_ == cap_ && !Reserve(cap_ + 1)) return kTooLarge;
        size_t want = cap_ - len_;
        if (length >= 0 && want > static_cast<size_t>(length) - len_) want = static_cast<size_t>(length) - len_;
        // What the line reader read past the header comes first.
        ssize_t got = static_cast<ssize_t>(in_.TakeBuffered(data_ + len_, want));
        if (got == 0) got = in_.source().Read(data_ + len_, want, deadline_);
        if (got < 0) {
            readCode_ = static_cast<int>(got);
            return kReadFailed;
        }
        if (got == 0) break;
        len_ += static_cast<size_t>(got);
        if (len_ > HTTP_ANSWER_MAX) return kTooLarge;
    }
    // An answer cut short of its announced length is not the answer.
    if (length >= 0) return kCut;
    endedByStream_ = true;
    return kDone;
}

char* HttpAnswerReader::ReleaseBody(size_t* length) {
    *length = 0;
    if (!Reserve(len_ + 1)) return nullptr;
    data_[len_] = '\0';
    *length = len_;
    char* p = data_;
    data_ = nullptr;
    len_ = cap_ = 0;
    return p;
}
