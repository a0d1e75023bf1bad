// Socket layer under the HTTP client: connect with a time limit, send and
// line reads that wait at most the time limit, the plain request writer and
// response reader, Basic credentials.
//
// Result codes: -1 socket failure, -2 waiting failed, -3 time limit reached,
// -8 upload argument too long or unreadable file, -9 missing argument,
// -10 no memory (or an answer larger than HTTP_ANSWER_MAX).
//
// Every socket is close-on-exec and written with MSG_NOSIGNAL, so a peer that
// goes away never raises SIGPIPE in the process.
#pragma once

#include <cstddef>

#include "platform/plat_deadline.h"

// Largest answer body the client keeps (16 MiB).  A larger answer is refused
// with -10 instead of growing memory without end.
inline constexpr size_t HTTP_ANSWER_MAX = 16u * 1024u * 1024u;

// Longest line handed to the header parser (bytes, without terminator).
inline constexpr int HTTP_LINE_MAX = 8191;

// Bounds of an answer's header (status line and header lines, up to the
// empty line): its number of lines and its size in bytes.  A header beyond
// either is refused like an answer over HTTP_ANSWER_MAX.
inline constexpr int HTTP_HEADER_LINES_MAX = 256;
inline constexpr size_t HTTP_HEADER_BYTES_MAX = 64u * 1024u;

// Stores the time limit (seconds) and counts one more user.  The limit
// bounds the whole exchange that starts here: every wait of this layer
// (connect, each send and read, the TLS steps above it) ends at most
// timeoutSeconds after this call, however the peer paces its bytes.  0.
int httpsock_startup(int timeoutSeconds);
// Counts one user less.
void httpsock_cleanup();
// The current exchange's time limit (from httpsock_startup on).
const PlatDeadline& httpsock_deadline();

// Connects to host (a dotted address or a name) and port within the time
// limit.  The returned socket is non-blocking and close-on-exec.
// -9 null host or port 0; -1 resolution, socket or connect failure (logged).
int httpsock_connect(const char* host, int port);
// Lingering off, both directions shut down, closed.  A negative socket is
// ignored.
void httpsock_close(int sock);
// Sends all length bytes.  The number of bytes sent, 0 for length 0, -3
// time limit, -2 wait failed, -1 send failed.
int httpsock_send(int sock, const char* data, int length);

// output = base64 of user ":" password.  output holds 512 bytes.  -9 when an
// argument is null or the two lengths plus 2 reach 256; 0.
int http_basic_credentials(const char* user, const char* password, char* output);

// True when text holds a byte below 0x20, DEL or a blank: such a text must
// not go into a request line or header.
bool http_has_unsafe_byte(const char* text);

// ---- request writer ----------------------------------------------------------

// One request as the client writes it (Request text, both paths).
struct http_request_parts {
    const char* url = nullptr;        // written whole, or cut to its path
    bool viaProxy = false;            // whole URL in the request line
    const char* body = nullptr;       // form body (POST when not null)
    int bodyLength = 0;
    const char* basicAuth = nullptr;  // base64 credentials, or null
    const char* proxyAuth = nullptr;  // base64 credentials, or null
    const char* cookie = nullptr;     // plain path only
    const char* host = nullptr;       // Host header, or null for none
    int port = 0;
    const char* boundary = nullptr;   // multipart upload instead of a form
    long long uploadLength = 0;       // Content-Length of the upload
};

// Builds the request head (request line and headers up to and including the
// empty line) into a new buffer (malloc) in *out with its length in *length.
// -5 a text that would break a line (CR, LF or another control byte),
// -10 no memory, -9 missing argument; 0.
int http_build_request_head(const http_request_parts& parts, char** out, int* length);

// The plain request writer: the head of parts, then the body (or, with
// uploadPath, the multipart body of the form fields and the file).
int http_send_request(int sock, const http_request_parts& parts, const char* uploadFields,
                      const char* uploadPath, const char* uploadName,
                      const char* uploadField, const char* uploadType);

// Exact Content-Length of a multipart upload and its boundary (holds 128
// bytes).  -9 missing argument, -8 too long or the file has no size.
int http_multipart_length(const char* fields, const char* path, const char* fileName,
                          const char* fieldName, const char* contentType,
                          char* boundary, long long* length);
// Writes the multipart body.  -8 the file cannot be opened or read; the send
// codes above.
int http_send_multipart(int sock, const char* boundary, const char* fields,
                        const char* path, const char* fileName, const char* fieldName,
                        const char* contentType);

// ---- response parser -----------------------------------------------------------

// Status of an "HTTP/x.y nnn text" line: the status, or -1 when the line is
// not a status line.
int http_parse_status_line(const char* line, size_t length);
// Value of a "Content-Length: n" line (name without regard to case): the
// length, -1 when the line is another header, -2 when the value is not a
// plain decimal number that fits (or blanks stand before the colon).
long long http_parse_content_length(const char* line, size_t length);

// What an answer's header says of its framing, gathered line by line; the
// one rule of both readers.
struct http_answer_head {
    int status = -1;               // -1 until a status line is read
    long long contentLength = -1;  // -1 while none is announced
    int lines = 0;
    size_t bytes = 0;
    bool midLine = false;  // the bytes taken last did not end their line
};
// Takes the header's next line, or the next piece of a line that a reader
// takes in pieces (a piece that does not end in LF is followed by the rest
// of its line); only a piece that begins a line is read, the first
// HTTP_LINE_MAX bytes of it.  2 for the empty line ("\r\n" or "\n") that
// ends the header, 1 when it was the status line or a Content-Length, 0 for
// another header line, 3 for the rest of a line already begun; -1 when it
// announces a length that cannot be trusted (not a plain decimal number,
// too large to fit, or another value than an earlier Content-Length); -2
// when the header passes HTTP_HEADER_LINES_MAX or HTTP_HEADER_BYTES_MAX.
int http_answer_head_line(http_answer_head& head, const char* line, size_t length);


// The plain response reader (HttpAnswerReader over the socket).  With the conversion flag a line ending in CR LF
// is stored with a single LF.  Header names and values are handed out only
// when all three header outputs are given (each array and each string from
// malloc; the caller frees them).  Returns 0, the status when it is not 200,
// -1 when there was no status line, the read codes above, -10 no memory,
// an answer larger than HTTP_ANSWER_MAX or a header beyond its bounds, -9
// outputs given only in part.
// The answer is handed out (malloc, terminated after *length bytes) on 0.
// With a length the answer ends after that many body bytes, without waiting
// for the end of the stream; one that ends before it is complete, or whose
// length cannot be trusted, gives -1.
int http_recv_response(int sock, char** answer, int* length, int convert, char*** names,
                       char*** values, int* count);
