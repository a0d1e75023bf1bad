#include "zevutil/ZUFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmsutil/fsutil.h"
#include "cmsutil/logutil.h"
#include "platform/plat_file.h"

namespace {

// The reader takes a line in pieces of at most this many bytes (the line
// feed counting as one of them), as the product always has: a longer line
// is joined from its pieces by the rules for continuation pieces.
constexpr size_t kChunkMax = 2047;

// Size of the writer's buffer before it goes to the file.
constexpr size_t kWriteFlush = 64 * 1024;

std::string LockPathOf(const char* path) { return std::string(path) + ".lk"; }

// True when the directory that holds `path` exists.
bool DirectoryOfExists(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;  // the current directory
    std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes trailing blanks, TABs, CRs and LFs from the n bytes at s and
// terminates them; the new length.
size_t TrimEnd(char* s, size_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' ||
                     s[n - 1] == '\n'))
        --n;
    s[n] = '\0';
    return n;
}

// Reading state of one file.
class PairReader {
public:
    explicit PairReader(CMSioValueSet* set) : set_(set) {}

    // One piece of a line, without its line feed: c[len] is its end (a zero
    // byte inside ends it earlier).  `continuation` is true for the second
    // and later pieces of an over-long line.  0, or the code that ends the
    // reading.
    int Piece(char* c, size_t len, bool continuation) {
        // A zero byte ends the piece; then the first '=', ';' and TAB.
        if (const void* z = std::memchr(c, '\0', len))
            len = static_cast<size_t>(static_cast<const char*>(z) - c);
        char* eq = static_cast<char*>(std::memchr(c, '=', len));
        char* semi = static_cast<char*>(std::memchr(c, ';', len));
        char* tab = semi ? static_cast<char*>(std::memchr(c, '\t', len)) : nullptr;
        if (continuation) {
            // A comment behind a TAB ends the value.
            if (tab && semi && semi > tab) len = static_cast<size_t>(semi - c);
            TrimEnd(c, len);
            return Append(c);
        }
        if (len > 0 && c[0] == '\t') {
            // Continuation line: the TAB stands for the line break.
            c[0] = '\n';
            if (len > 1) TrimEnd(c, len);
            return Append(c);
        }
        if (semi && (!eq || semi < eq) &&
            (semi == c || semi[-1] == ' ' || semi[-1] == '\t'))
            return 0;  // comment line
        if (!eq) return 0;
        char* key = c;
        TrimEnd(key, static_cast<size_t>(eq - c));
        char* value = eq + 1;
        size_t vlen = static_cast<size_t>(c + len - value);
        // The first ';' of the value ends it when a TAB comes before it.
        char* vsemi = semi && semi > eq ? semi : nullptr;
        if (semi && !vsemi) vsemi = static_cast<char*>(std::memchr(value, ';', vlen));
        if (vsemi) {
            char* vtab = tab && tab > eq ? tab : nullptr;
            if (tab && !vtab) vtab = static_cast<char*>(std::memchr(value, '\t', vlen));
            if (vtab && vtab < vsemi) vlen = static_cast<size_t>(vsemi - value);
        }
        TrimEnd(value, vlen);
        // What continued the previous pair goes to it before a new pair
        // starts.
        int r = Finish();
        if (r < 0) return r;
        r = set_->SetValue(key, value);
        if (r < 0) return r;
        havePair_ = true;
        return 0;
    }

    // One physical line as read from the file, line feed included when
    // there is one.  The line is taken apart in place.
    int Line(char* line, size_t n) {
        bool hasLF = n > 0 && line[n - 1] == '\n';
        size_t len = hasLF ? n - 1 : n;
        // CR LF (or a CR at the very end) counts as a plain line end.
        if (len > 0 && line[len - 1] == '\r') --len;
        size_t total = len + (hasLF ? 1 : 0);
        // The pieces after the first are collected: room for all of them at
        // once.
        if (total > kChunkMax) Reserve(len - kChunkMax);
        for (size_t off = 0; off < total; off += kChunkMax) {
            size_t end = off + kChunkMax < total ? off + kChunkMax : total;
            size_t clen = (end < len ? end : len) - off;
            // Terminate the piece in place; the byte behind it belongs to
            // the next piece and is put back afterwards.
            char saved = line[off + clen];
            line[off + clen] = '\0';
            int r = Piece(line + off, clen, off > 0);
            line[off + clen] = saved;
            if (r < 0) return r;
        }
        return 0;
    }

    // Hands what was collected for the last pair to the set in one
    // AppendLine.  0, or -3 when the set ran out of memory.
    int Finish() {
        int r = pending_.empty() ? 0 : set_->AppendLine(pending_.c_str());
        pending_.clear();
        pending_.shrink_to_fit();
        return r == -3 ? r : 0;
    }

private:
    // The continuations of a pair (the pieces of an over-long line and its
    // TAB lines) are collected and appended once, when the pair is complete:
    // appending piece by piece would copy the value read so far each time,
    // which makes reading a long value quadratic in its length.  For the set
    // one AppendLine of the joined text is the same as one per piece.
    int Append(const char* text) {
        // Nothing to continue before the first pair of the file.
        if (!havePair_) return 0;
        try {
            pending_.append(text);
        } catch (const std::bad_alloc&) {
            return -3;
        }
        return 0;
    }

    void Reserve(size_t more) {
        try {
            pending_.reserve(pending_.size() + more);
        } catch (const std::exception&) {
            // Appending will report it when memory really runs out.
        }
    }

    CMSioValueSet* set_;
    bool havePair_ = false;
    std::string pending_;
};

}  // namespace

ZUFileIO::ZUFileIO() = default;

ZUFileIO::~ZUFileIO() { Unlock(); }

int ZUFileIO::BackupPath(const char* path, char* out) {
    if (!path || !out) return -2;
    size_t n = std::strlen(path);
    std::memcpy(out, path, n);
    std::memcpy(out + n, ".bk", 4);
    return 0;
}

void ZUFileIO::Unlock() {
    if (m_lock >= 0) fs_close(m_lock);
    m_lock = -1;
    m_lockIsWrite = false;
    m_lockPath.clear();
}

bool ZUFileIO::HoldsWriteLockOf(const char* path) const {
    return m_lock >= 0 && m_lockIsWrite && m_lockPath == LockPathOf(path);
}

int ZUFileIO::LockFileRead_(const char* path) {
    Unlock();
    if (!path) return -2;
    std::string lk = LockPathOf(path);
    int fd = fs_open_read(lk.c_str(), m_retry, m_wait, false);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return -16;
        if (errno == EACCES) return -17;
        return -14;
    }
    m_lock = fd;
    m_lockIsWrite = false;
    m_lockPath = std::move(lk);
    return 0;
}

int ZUFileIO::LockFileWrite_(const char* path) {
    Unlock();
    if (!path) return -2;
    std::string lk = LockPathOf(path);
    int fd = m_sharedWrite
                 ? fs_open_lock_shared(lk.c_str(), m_retry, m_wait,
                                       FS_ACCESS_READ | FS_ACCESS_WRITE)
                 : fs_open_lock(lk.c_str(), m_retry, m_wait);
    if (fd < 0) {
        int e = errno;
        // EACCES is also what a refused mkdir of a missing directory leaves;
        // only a lock file in an existing directory was really tried.
        if (e == EACCES && DirectoryOfExists(lk)) {
            log_printf("ZUFileIO::LockFileWrite_[%s]errno=[%d]\n", lk.c_str(), e);
            return -17;
        }
        return -15;
    }
    m_lock = fd;
    m_lockIsWrite = true;
    m_lockPath = std::move(lk);
    return 0;
}

int ZUFileIO::LockWrite(CMSioValueSet* set) {
    if (!set) return -2;
    char path[CMSIO_PATH_MAX];
    int r = set->GetPath(path);
    if (r < 0) return r;
    return LockFileWrite_(path);
}

int ZUFileIO::LockRead(CMSioValueSet* set) {
    if (!set) return -2;
    char path[CMSIO_PATH_MAX];
    int r = set->GetPath(path);
    if (r < 0) return r;
    return LockFileRead_(path);
}

int ZUFileIO::FileInValue(CMSioValueSet* set) {
    if (!set) return -2;
    char path[CMSIO_PATH_MAX];
    int r = set->GetPath(path);
    if (r < 0) return r;

    // A lock that this object already holds on the file (LockWrite or
    // LockRead before) covers the read and stays held afterwards.
    bool ownLock = false;
    if (!m_noLock && !(m_lock >= 0 && m_lockPath == LockPathOf(path))) {
        r = LockFileRead_(path);
        if (r < 0) return r;
        ownLock = true;
    }
    auto release = [&] {
        if (ownLock) Unlock();
    };

    FILE* fp = std::fopen(path, "re");
    if (!fp) {
        int e = errno;
        release();
        return (e == ENOENT || e == ENOTDIR) ? -16 : -10;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        release();
        return -10;
    }

    PairReader reader(set);
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    r = 0;
    while ((n = getline(&line, &cap, fp)) > 0) {
        r = reader.Line(line, static_cast<size_t>(n));
        if (r < 0) break;
    }
    if (r == 0) r = reader.Finish();
    if (r == 0 && std::ferror(fp)) r = -10;
    std::free(line);
    std::fclose(fp);
    release();
    return r;
}

namespace {

// The first line of a value (up to its first LF) and where in it the reader
// would end the value: at the first ';' when a TAB comes before it.
const char* CutPoint(const char* value) {
    const char* lf = std::strchr(value, '\n');
    size_t len = lf ? static_cast<size_t>(lf - value) : std::strlen(value);
    const char* semi = static_cast<const char*>(std::memchr(value, ';', len));
    if (!semi) return nullptr;
    return std::memchr(value, '\t', static_cast<size_t>(semi - value)) ? semi : nullptr;
}

}  // namespace

bool ZUFileIO::ReadsBack(const char* value) { return !value || !CutPoint(value); }

std::string ZUFileIO::HoldableValue(const char* value) {
    std::string v = value ? value : "";
    if (!CutPoint(v.c_str())) return v;
    size_t end = v.find('\n');
    if (end == std::string::npos) end = v.size();
    for (size_t i = 0; i < end; ++i)
        if (v[i] == '\t') v[i] = ' ';
    return v;
}

namespace {

// Writes the set's pairs to fp.  0, -12 when a write fails, or -18 for a
// value the reader would cut (the caller drops the file written so far).
int WritePairs(CMSioValueSet* set, FILE* fp) {
    std::string out;
    out.reserve(kWriteFlush + 4096);
    auto flush = [&]() -> bool {
        if (out.empty()) return true;
        bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
        out.clear();
        return ok;
    };
    for (int i = 0;; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (set->GetAt(i, &key, &value) != 0) break;
        if (!ZUFileIO::ReadsBack(value)) {
            log_printf("ZUFileIO::FileOutValue key=[%s] TAB before ';'\n", key ? key : "");
            return -18;
        }
        out.append(key ? key : "");
        out.push_back('=');
        const char* p = value ? value : "";
        for (bool first = true;; first = false) {
            const char* lf = std::strchr(p, '\n');
            size_t len = lf ? static_cast<size_t>(lf - p) : std::strlen(p);
            // A CR directly before a line feed belongs to the line end.
            if (lf && len > 0 && p[len - 1] == '\r') --len;
            if (!first) out.push_back('\t');
            out.append(p, len);
            out.append("\r\n");
            if (!lf) break;
            p = lf + 1;
        }
        if (out.size() >= kWriteFlush && !flush()) return -12;
    }
    return flush() ? 0 : -12;
}

}  // namespace

int ZUFileIO::FileOutValue(CMSioValueSet* set) {
    if (!set) return -2;
    char path[CMSIO_PATH_MAX];
    int r = set->GetPath(path);
    if (r < 0) return r;

    // The caller's write lock on this file is used as it is and kept, so no
    // other process can slip in between the caller's lock and this write.
    bool ownLock = false;
    if (!HoldsWriteLockOf(path)) {
        r = LockFileWrite_(path);
        if (r < 0) return r;
        ownLock = true;
    }
    auto release = [&] {
        if (ownLock) Unlock();
    };

    char bk[CMSIO_PATH_MAX + 4];
    BackupPath(path, bk);
    // Made new: a link or file planted at the side name is replaced, never
    // written through (the write lock keeps other writers away from it).
    PlatSideFile side;
    int bkFd = side.Open(path, bk, 0666) == 0 ? ::dup(side.fd()) : -1;
    FILE* fp = bkFd >= 0 ? ::fdopen(bkFd, "w") : nullptr;
    if (!fp) {
        if (bkFd >= 0) ::close(bkFd);
        release();
        return -10;
    }
    r = WritePairs(set, fp);
    if (r == 0 && std::fflush(fp) != 0) r = -12;
    if (std::fclose(fp) != 0 && r == 0) r = -12;
    // The new content is on disk before it takes the file's name: after a
    // power loss the file is the old one or the new one, never empty.
    if (r == 0 && side.Flush() != 0) r = -12;
    if (r < 0) {
        // The old file stays as it was.
        side.Abandon();
        release();
        return r;
    }
    if (side.Commit() != 0) {
        int e = errno;
        if (e == EEXIST) {
            log_printf("ZUFileIO::FileOutValue rename[%s->%s] EEXIST\n", bk, path);
            r = -17;
        } else {
            r = -13;
        }
    }
    release();
    return r;
}

int ZUFileIO::RemoveFile(CMSioValueSet* set) {
    if (!set) return -2;
    char path[CMSIO_PATH_MAX];
    int r = set->GetPath(path);
    if (r < 0) return r;
    bool ownLock = false;
    if (!HoldsWriteLockOf(path)) {
        r = LockFileWrite_(path);
        if (r < 0) return r;
        ownLock = true;
    }
    if (std::remove(path) != 0 && errno != ENOENT) {
        // The file stays, and so does a lock the caller holds on it.
        if (ownLock) Unlock();
        return -13;
    }
    // The ".lk" goes while it is still held: a process that opened it
    // meanwhile finds, once it gets the lock, that the name is gone and
    // opens the new one.
    unlink(m_lockPath.c_str());
    Unlock();
    return 0;
}
