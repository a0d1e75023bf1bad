// Reading from a connection: a byte source (a plain socket here, a TLS
// session in zevutil) that reads some bytes or writes all of them within a
// PlatDeadline, and the one buffered line reader of the SMTP and HTTP
// clients on top of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "platform/plat_deadline.h"

// Results of a byte source and of the line reader besides byte counts.
enum : int {
    BYTES_FAILED = -1,       // the read or write failed (errno says why)
    BYTES_WAIT_FAILED = -2,  // waiting on the connection failed (errno)
    BYTES_TIMEOUT = -3       // the deadline passed
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads at most size bytes, waiting no longer than deadline for the
    // first.  How many (at least 1), 0 at the end of the stream, or a
    // BYTES_ code.
    virtual ssize_t Read(char* buffer, size_t size, const PlatDeadline& deadline) = 0;
    // Writes all length bytes within deadline.  0 or a BYTES_ code.
    virtual int WriteAll(const char* data, size_t length, const PlatDeadline& deadline) = 0;
};

// A connected socket, blocking or not.  Writes never raise SIGPIPE.
class SocketSource : public ByteSource {
public:
    explicit SocketSource(int fd = -1) : fd_(fd) {}
    int fd() const { return fd_; }
    ssize_t Read(char* buffer, size_t size, const PlatDeadline& deadline) override;
    int WriteAll(const char* data, size_t length, const PlatDeadline& deadline) override;

private:
    int fd_;
};

// Lines of a byte source, read ahead into a buffer of its own (the source
// is read only through the reader once it is made).
class LineReader {
public:
    // Pieces are at most maxLine bytes (at least 1).
    LineReader(ByteSource& source, size_t maxLine);
    ByteSource& source() { return *source_; }

    // The next piece of the stream: a line up to and including its LF, or
    // the first maxLine bytes of a longer line (its rest follows as further
    // pieces), or what is left of a line when the stream ends without its
    // LF.  *piece points into the reader's buffer until the next call.
    // Its length; 0 at the end of the stream; a BYTES_ code (what was read
    // of the line so far stays for the next call).
    ssize_t Next(const char** piece, const PlatDeadline& deadline);
    // Moves up to size bytes already read past the last piece into out.
    // How many.
    size_t TakeBuffered(char* out, size_t size);
    // Forgets what was read ahead: the next piece is read afresh.
    void Clear();

private:
    ByteSource* source_;
    size_t maxLine_;
    std::vector<char> buf_;
    size_t start_ = 0;  // first byte not handed out
    size_t end_ = 0;    // end of the bytes read
    bool ended_ = false;
};
