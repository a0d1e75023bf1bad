// The one framer of an HTTP answer, for plain and TLS connections alike: it
// reads the header line by line through a LineReader (http_answer_head_line
// decides) and then the body straight into the buffer it is handed out in,
// up to the announced length or, without one, to the end of the stream.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cmsutil/linereader.h"
#include "zevutil/httpsock.h"

class HttpAnswerReader {
public:
    enum Result {
        kDone = 0,
        kCut,        // the stream ended before the header did, or short of the length
        kTooLarge,   // header beyond its bounds, body beyond HTTP_ANSWER_MAX, no memory
        kUntrusted,  // a Content-Length that cannot be trusted
        kReadFailed  // the source failed: readCode() says how
    };

    // in reads lines of at most HTTP_LINE_MAX bytes; every wait ends by
    // deadline.
    HttpAnswerReader(LineReader& in, const PlatDeadline& deadline) : in_(in), deadline_(deadline) {}
    ~HttpAnswerReader();
    HttpAnswerReader(const HttpAnswerReader&) = delete;
    HttpAnswerReader& operator=(const HttpAnswerReader&) = delete;

    // Reads the header up to and including its empty line.  With
    // keepHeaders the name and value of each header line are kept (only a
    // line's first piece counts, as for the framing).
    Result ReadHead(bool keepHeaders);
    // Reads the body after ReadHead gave kDone.  Nothing past an announced
    // length is kept.
    Result ReadBody();
    // The body (malloc, terminated after *length bytes); the caller frees
    // it.  Null when there is none or no memory is left for its terminator.
    char* ReleaseBody(size_t* length);

    const http_answer_head& head() const { return head_; }
    int status() const { return head_.status; }
    long long contentLength() const { return head_.contentLength; }
    // No length was announced and the end of the stream ended the body.
    bool endedByStream() const { return endedByStream_; }
    // The BYTES_ code of kReadFailed.
    int readCode() const { return readCode_; }
    size_t bodyLength() const { return len_; }
    std::vector<std::pair<std::string, std::string>>& headers() { return headers_; }

private:
    // Room for need bytes, at most HTTP_ANSWER_MAX + 1.
    bool Reserve(size_t need);

    LineReader& in_;
    const PlatDeadline& deadline_;
    http_answer_head head_;
    std::vector<std::pair<std::string, std::string>> headers_;
    char* data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool endedByStream_ = false;
    int readCode_ = 0;
};
