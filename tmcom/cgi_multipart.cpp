// multipart/form-data decoding: plain fields become values, uploaded files
// go into temporary files in the caller's upload directory.
//
// The body is read line by line through one 10240-byte buffer that lives
// for the duration of cgi_parse_multipart (module-wide, so the decoder runs
// once at a time).  Reading stops at CONTENT_LENGTH.
//
// A part is its header lines up to the empty line -- any number of them, in
// any order, CGI_MAX_PART_HEADER bytes at most -- and then its content up
// to the next delimiter.  A delimiter is a line that begins with the
// boundary: it counts only at the start of a line, also where the line
// buffer cuts a long line, so the same bytes inside a line are content.
//
// Every way the body can end early -- inside a part's headers, inside a
// value or a file, or before the closing delimiter -- fails the decoding; a
// line that cannot end in CR LF is never cut to a negative length.
#include "platform/plat_sigsafe.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "platform/plat_file.h"
#include "tmcom/cgiparam.h"

namespace {

constexpr int kLineSize = 1024;
constexpr int kBufferSize = 10240;

struct ReadState {
    char* buffer = nullptr;
    int fill = 0;
    int pos = 0;
    long long expected = 0;
    long long read = 0;
};
ReadState g_in;

// The upload files of the current decoding, for cgi_remove_uploads_now,
// which may run in a signal handler at any moment: the directory and the
// process id are fixed before `armed` is set, and an index is marked before
// its file is opened.  A file name is rebuilt from them without the C
// library's formatting (not async-signal-safe).
struct UploadRecord {
    char dir[FS_PATH_MAX];
    pid_t pid;
    volatile sig_atomic_t marked[CGI_MAX_FIELDS];
    volatile sig_atomic_t high;   // one past the highest marked index
    volatile sig_atomic_t armed;  // dir and pid are valid
};
UploadRecord g_uploads;

void arm_upload_record(const char* uploadDir) {
    g_uploads.armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_uploads.high = 0;
    size_t n = uploadDir ? std::strlen(uploadDir) : 0;
    if (n == 0 || n >= sizeof g_uploads.dir) return;  // no file can be made
    std::memcpy(g_uploads.dir, uploadDir, n + 1);
    g_uploads.pid = getpid();
    for (auto& m : g_uploads.marked) m = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_uploads.armed = 1;
}

void mark_upload(int index) {
    if (index < 0 || index >= CGI_MAX_FIELDS) return;
    g_uploads.marked[index] = 1;
    if (g_uploads.high < index + 1) g_uploads.high = index + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The file name of the upload at index in the upload directory: "tmp",
// index + 1, ".", the process id.
std::string upload_name(int index) {
    return "tmp" + std::to_string(index + 1) + "." + std::to_string(static_cast<int>(getpid()));
}

char* dup_text(const char* s) {
    size_t n = std::strlen(s);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p) std::memcpy(p, s, n + 1);
    return p;
}

// Refills the buffer from the input; 1 when bytes arrived, 0 at the end of
// the body, -1 when the read failed.
int refill() {
    if (g_in.read >= g_in.expected) return 0;
    long long want = g_in.expected - g_in.read;
    if (want > kBufferSize) want = kBufferSize;
    ssize_t r;
    do {
        r = ::read(cgi_input_fd(), g_in.buffer, static_cast<size_t>(want));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    g_in.fill = static_cast<int>(r);
    g_in.pos = 0;
    g_in.read += r;
    return 1;
}

// Reads one line (ending in CR LF, or size - 1 bytes) into line.  With the
// quirk flag, a line that starts with the boundary followed by a byte other
// than CR and '-' ends right after the boundary and that byte is skipped
// (an old browser writes one there).  Returns the length (0 at the end of
// the body) or -1.
int read_line(char* line, int size, const char* boundary, int b, bool quirk) {
    int len = 0;
    while (len < size - 1) {
        if (g_in.pos >= g_in.fill) {
            int r = refill();
            if (r < 0) return -1;
            if (r == 0) break;
        }
        if (quirk && boundary && b > 0 && len <= b) {
            // Byte by byte while the boundary check can still apply.
            char c = g_in.buffer[g_in.pos++];
            if (len == b && std::memcmp(line, boundary, b) == 0 && c != '\r' && c != '-')
                break;  // c is dropped; the line is the boundary alone
            line[len++] = c;
            if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') break;
            continue;
        }
        int n = g_in.fill - g_in.pos;
        if (n > size - 1 - len) n = size - 1 - len;
        const char* start = g_in.buffer + g_in.pos;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', n));
        if (lf) n = static_cast<int>(lf - start) + 1;
        std::memcpy(line + len, start, n);
        len += n;
        g_in.pos += n;
        if (lf && len >= 2 && line[len - 2] == '\r') break;
    }
    // A full line never ends between CR and LF: the CR goes back.
    if (len == size - 1 && line[len - 1] == '\r') {
        --len;
        --g_in.pos;
    }
    line[len] = '\0';
    return len;
}

bool ends_in_crlf(const char* line, int len) {
    return len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n';
}

bool starts_with_boundary(const char* line, int len, const char* boundary, int b) {
    return len >= b && std::memcmp(line, boundary, b) == 0;
}

// Growable byte buffer of a field value.
struct Bytes {
    char* data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool append(const char* p, size_t n) {
        if (len + n + 1 > cap) {
            size_t c = cap ? cap : 256;
            while (c < len + n + 1) c *= 2;
            char* d = static_cast<char*>(std::realloc(data, c));
            if (!d) return false;
            data = d;
            cap = c;
        }
        std::memcpy(data + len, p, n);
        len += n;
        data[len] = '\0';
        return true;
    }
};

// Walks a part's content, from the start of a line, up to its delimiter.
// The content arrives in pieces of at most one line; each piece but its
// last two bytes goes to sink, those two bytes are held back and go out
// before the next piece, so the line break before the delimiter is left
// out.  A piece that begins
// with the boundary is the delimiter only when the piece before it ended
// in CR LF.  The delimiter line is left in line and its length in
// *lineLen.  0 or -1.
template <typename Sink>
int read_content(char* line, int* lineLen, const char* boundary, int b, bool quirk, Sink sink) {
    char held[2];
    bool haveHeld = false;
    bool atLineStart = true;
    for (;;) {
        int r = atLineStart ? read_line(line, kLineSize, boundary, b, quirk)
                            : read_line(line, kLineSize, nullptr, 0, false);
        if (r <= 0) return -1;  // the body ended inside the part
        if (atLineStart && starts_with_boundary(line, r, boundary, b)) {
            *lineLen = r;
            return 0;
        }
        if (r < 2) return -1;   // only the end of the body leaves such a line
        if (haveHeld && !sink(held, 2)) return -1;
        if (!sink(line, static_cast<size_t>(r - 2))) return -1;
        held[0] = line[r - 2];
        held[1] = line[r - 1];
        haveHeld = true;
        atLineStart = ends_in_crlf(line, r);
    }
}

int write_upload(char* line, int* lineLen, const char* path, const std::string& type,
                 char** typeOut, const char* boundary, int b, bool quirk) {
    *typeOut = nullptr;
    int fd = plat_create_fresh(path, 0600);
    if (fd < 0 && errno == ENOENT && fs_make_dirs(path) == 0) fd = plat_create_fresh(path, 0600);
    if (fd < 0) return -1;
    // Content goes out in large writes, not one per line.
    std::string pending;
    auto flush = [fd, &pending]() {
        const char* p = pending.data();
        size_t n = pending.size();
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        pending.clear();
        return true;
    };
    auto sink = [&pending, &flush](const char* p, size_t n) {
        pending.append(p, n);
        return pending.size() < 65536 || flush();
    };
    int rc = read_content(line, lineLen, boundary, b, quirk, sink);
    if (rc == 0 && !flush()) rc = -1;
    if (close(fd) != 0) rc = -1;
    if (rc != 0) return -1;
    if (!type.empty()) {
        *typeOut = dup_text(type.c_str());
        if (!*typeOut) return -1;
    }
    return 0;
}

int read_field_value(char* line, int* lineLen, char** value, const char* boundary, int b,
                     bool quirk) {
    *value = nullptr;
    Bytes v;
    auto sink = [&v](const char* p, size_t n) { return v.append(p, n); };
    // Leading empty lines stay: a field's value is the same whichever
    // encoding carried it (the URL-encoded one keeps them too).
    int rc = read_content(line, lineLen, boundary, b, quirk, sink);
    if (rc == 0 && !v.data && !v.append("", 0)) rc = -1;
    if (rc != 0) {
        std::free(v.data);
        return -1;
    }
    *value = v.data;
    return 0;
}

// Matches text against a literal in the manner of a scanf format: a blank
// in the literal skips any white space, other characters must be equal.
const char* match(const char* s, const char* lit) {
    for (; *lit; ++lit) {
        if (std::isspace(static_cast<unsigned char>(*lit))) {
            while (std::isspace(static_cast<unsigned char>(*s))) ++s;
        } else if (*s++ != *lit) {
            return nullptr;
        }
    }
    return s;
}

// Reads the value of a Content-Disposition header.  1 a file (name and
// fileName filled), 0 a plain field (name filled), -1 a value of another
// form, a name too long or a file name of kLineSize bytes or more.
int parse_disposition(const char* value, char* name, char* fileName) {
    const char* p = match(value, " form-data; name=\"");
    if (!p) return -1;
    const char* q = std::strchr(p, '"');
    if (!q || q == p || q - p > CGI_MAX_FIELD_NAME) return -1;
    std::memcpy(name, p, q - p);
    name[q - p] = '\0';
    const char* f = match(q, "\"; filename=\"");
    if (!f) return 0;
    size_t n = std::strcspn(f, "\"\r\n");
    if (n == 0) return 0;  // an empty file name: a plain field
    if (n >= static_cast<size_t>(kLineSize)) return -1;
    std::memcpy(fileName, f, n);
    fileName[n] = '\0';
    return 1;
}

// What a part's headers say about it.
struct PartHead {
    int kind = -1;      // 1 a file, 0 a plain field
    char name[CGI_MAX_FIELD_NAME + 1];
    char fileName[kLineSize];
    std::string type;   // first word of Content-Type, "" without one
};

// Reads a part's header lines from the start of the line after its
// delimiter up to the empty line and takes its disposition and type from
// them; header names are compared without regard to case, a line that
// begins with a blank continues the header before it, other headers are
// passed over.  0, or -1 when the body ends first, the block grows beyond
// CGI_MAX_PART_HEADER bytes, a line is no header, or the disposition is
// missing, doubled or of another form (so is a doubled Content-Type).
int read_part_head(char* line, PartHead* head) {
    std::string block;
    for (;;) {
        int r = read_line(line, kLineSize, nullptr, 0, false);
        if (r <= 0) return -1;
        const bool atLineStart = block.empty() || ends_in_crlf(block.data(), static_cast<int>(block.size()));
        if (atLineStart && r == 2 && ends_in_crlf(line, r)) break;
        if (block.size() + static_cast<size_t>(r) > static_cast<size_t>(CGI_MAX_PART_HEADER))
            return -1;
        block.append(line, static_cast<size_t>(r));
    }
    // One logical header per entry, continuation lines joined.
    std::vector<std::string> headers;
    for (size_t pos = 0; pos < block.size();) {
        size_t end = block.find("\r\n", pos);
        std::string text = block.substr(pos, end - pos);
        pos = end + 2;
        if (text[0] == ' ' || text[0] == '\t') {
            if (headers.empty()) return -1;
            headers.back() += text;
        } else {
            headers.push_back(std::move(text));
        }
    }
    bool seenType = false;
    for (const std::string& h : headers) {
        size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) return -1;
        const std::string field = h.substr(0, colon);
        const char* value = h.c_str() + colon + 1;
        if (strcasecmp(field.c_str(), "Content-Disposition") == 0) {
            if (head->kind >= 0) return -1;
            head->kind = parse_disposition(value, head->name, head->fileName);
            if (head->kind < 0) return -1;
        } else if (strcasecmp(field.c_str(), "Content-Type") == 0) {
            if (seenType) return -1;
            seenType = true;
            while (std::isspace(static_cast<unsigned char>(*value))) ++value;
            size_t n = 0;
            while (value[n] && !std::isspace(static_cast<unsigned char>(value[n]))) ++n;
            head->type.assign(value, n);
        }
    }
    return head->kind >= 0 ? 0 : -1;
}

bool contains(const char* s, const char* part) { return s && std::strstr(s, part); }

// &#NNNNN; references -> UTF-8 (other bytes are taken as U+0000-U+00FF);
// null when a surrogate stays unpaired or no memory is left.
char* ncr_to_utf8(const char* text) {
    std::u32string cps;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    auto ref = [](const unsigned char* s, long* value) -> int {
        if (s[0] != '&' || s[1] != '#') return 0;
        int digits = 0;
        long v = 0;
        while (digits < 6 && std::isdigit(s[2 + digits])) v = v * 10 + (s[2 + digits++] - '0');
        if (digits < 1 || digits > 5 || s[2 + digits] != ';') return 0;
        *value = v;
        return 3 + digits;
    };
    while (*p) {
        long v = 0;
        int n = ref(p, &v);
        if (!n) {
            cps.push_back(*p++);
            continue;
        }
        p += n;
        if (v >= 0xD800 && v <= 0xDBFF) {
            long lo = 0;
            int m = ref(p, &lo);
            if (!m || lo < 0xDC00 || lo > 0xDFFF) return nullptr;
            p += m;
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
            return nullptr;
        }
        cps.push_back(static_cast<char32_t>(v));
    }
    std::string out;
    for (char32_t c : cps) {
        char seq[4];
        out.append(seq, static_cast<size_t>(utf8_put(c, seq)));
    }
    return dup_text(out.c_str());
}

// Grows the four arrays by the entry at index.  A file's value is its
// temporary path in the upload directory; the browser's file name is kept
// only as a name.  Returns the new count or -1.
int add_entry(const char* name, const char* fileName, int index, char*** names, char*** values,
              char*** files, char*** types, const char* uploadDir, bool safari) {
    char** arrays[4] = {*names, *values, *files, *types};
    for (int k = 0; k < 4; ++k) {
        char** grown = static_cast<char**>(std::realloc(arrays[k], sizeof(char*) * (index + 1)));
        if (!grown) {
            // Arrays already grown keep their size; the count stays.
            *names = arrays[0], *values = arrays[1], *files = arrays[2], *types = arrays[3];
            return -1;
        }
        grown[index] = nullptr;
        arrays[k] = grown;
    }
    *names = arrays[0], *values = arrays[1], *files = arrays[2], *types = arrays[3];

    char* n = dup_text(name);
    char* v = nullptr;
    char* f = nullptr;
    bool ok = n != nullptr;
    if (ok && fileName) {
        // Without an upload directory there is nowhere to put the file: the
        // browser's name is never taken as a path.
        if (!uploadDir || !*uploadDir) {
            ok = false;
        } else {
            char path[FS_PATH_MAX];
            int w = std::snprintf(path, sizeof path, "%s%s", uploadDir, upload_name(index).c_str());
            ok = w > 0 && static_cast<size_t>(w) < sizeof path && (v = dup_text(path));
            if (ok) mark_upload(index);
        }
        if (ok) {
            f = dup_text(fileName);
            ok = f != nullptr;
        }
        const char* ua = std::getenv("HTTP_USER_AGENT");
        if (ok && !safari && contains(ua, "Mozilla") && contains(ua, "Macintosh") &&
            !contains(ua, "MSIE"))
            url_decode(f);
        if (ok && cgi_user_agent_is_firefox() && cgi_user_agent_is_old_firefox()) {
            char* conv = ncr_to_utf8(f);
            std::free(f);
            f = conv;
            ok = f != nullptr;
        }
    }
    if (!ok) {
        std::free(n);
        std::free(v);
        std::free(f);
        return -1;
    }
    (*names)[index] = n;
    (*values)[index] = v;
    (*files)[index] = f;
    return index + 1;
}

}  // namespace

int cgi_parse_multipart(char*** names, char*** values, char*** files, char*** types,
                        const char* uploadDir) {
    const bool safari = cgi_user_agent_is_safari();
    const bool macIe = !safari && cgi_user_agent_is_mac_ie();
    *names = *values = *files = *types = nullptr;
    long long expected = cgi_content_length();
    if (expected <= 0) return -1;  // unset, not a number, or too large
    g_in = ReadState{};
    arm_upload_record(uploadDir);
    g_in.buffer = static_cast<char*>(std::malloc(kBufferSize));
    if (!g_in.buffer) return -1;
    g_in.expected = expected;

    int count = 0;
    int result = -1;
    char line[kLineSize];
    char boundary[kLineSize];
    int r = read_line(line, kLineSize, nullptr, 0, false);
    if (r > 0 && ends_in_crlf(line, r) && r - 2 > 0) {
        int b = r - 2;
        std::memcpy(boundary, line, b);
        boundary[b] = '\0';
        int last = r;  // length of the delimiter line that ended the last part
        for (;;) {
            if (last >= b + 2 && line[b] == '-' && line[b + 1] == '-') {
                result = 0;  // the closing delimiter
                break;
            }
            // The next part begins on the line after its delimiter (which
            // the quirk may have cut right after the boundary).
            if (!ends_in_crlf(line, last) && last != b) break;
            PartHead head;
            if (read_part_head(line, &head) != 0) break;
            if (count >= CGI_MAX_FIELDS) break;  // one part too many
            int n = add_entry(head.name, head.kind == 1 ? head.fileName : nullptr, count, names,
                              values, files, types, uploadDir, safari);
            if (n < 0) break;
            count = n;
            int rc = head.kind == 1
                         ? write_upload(line, &last, (*values)[count - 1], head.type,
                                        &(*types)[count - 1], boundary, b, macIe)
                         : read_field_value(line, &last, &(*values)[count - 1], boundary, b, macIe);
            if (rc != 0) break;
            if (head.kind == 0) trim_line_end((*values)[count - 1], 0, 1);
        }
    }
    std::free(g_in.buffer);
    g_in = ReadState{};
    if (result != 0) {
        // The arrays may hold one more (null) entry than count: an entry
        // that failed to be added frees its own texts.
        cgi_free_params(count, *names, *values, *files, *types);
        *names = *values = *files = *types = nullptr;
        return -1;
    }
    return count;
}

bool cgi_is_upload_path(const char* path, int index) {
    if (!path || index < 0) return false;
    const char* slash = std::strrchr(path, '/');
    return upload_name(index) == (slash ? slash + 1 : path);
}

void cgi_remove_uploads_now() {
    if (!g_uploads.armed) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    char path[FS_PATH_MAX + 48];
    size_t d = strnlen(g_uploads.dir, sizeof g_uploads.dir);
    std::memcpy(path, g_uploads.dir, d);
    int high = g_uploads.high;
    if (high > CGI_MAX_FIELDS) high = CGI_MAX_FIELDS;
    for (int i = 0; i < high; ++i) {
        if (!g_uploads.marked[i]) continue;
        char* p = path + d;
        *p++ = 't', *p++ = 'm', *p++ = 'p';
        p += plat_sigsafe_decimal(p, i + 1);
        *p++ = '.';
        p += plat_sigsafe_decimal(p, static_cast<long>(g_uploads.pid));
        *p = '\0';
        unlink(path);
    }
}
