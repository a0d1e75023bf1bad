// One part of a message from the server into a file.  The part's string is
// read from the connection in pieces through c-client's mailgets hook and
// decoded on its way (base64, quoted-printable or as it is), so memory stays
// within one piece whatever the part's size.  A watch thread bounds each
// fetch as a whole by the session timeout and asks the caller's watch about
// once a second whether to stop; either ends the fetch by shutting the
// connection's socket, which c-client then reports as a broken connection.
// Compiled with -fno-operator-names (the c-client headers).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmsutil/fsutil.h"
#include "platform/plat_deadline.h"
#include "platform/plat_file.h"
#include "smtp/mimecodec.h"
#include "wmlcom/WMLImapSession.h"
#include "wmlcom/WMLImapUuScan.h"
#include "wmlcom/imapcclient.h"

namespace {

// Bytes read from the connection per step; the reader writes a NUL after
// the bytes it reads, so one byte of the buffer stays free.
constexpr size_t kChunk = 64 * 1024;
// Decoded bytes gathered before a write to the file.
constexpr size_t kOutBuffer = 64 * 1024;
// Parts read ahead, several in one command: each no larger than this as
// sent, together no more than kAheadBytes (held in memory) or
// kAheadFileBytes (into files), the command's items no longer than
// kAheadCommand characters (the length a client should keep its command
// lines to; c-client builds a command in a buffer of 16 KB).
constexpr unsigned long kAheadPart = 256 * 1024;
constexpr unsigned long kAheadBytes = 512 * 1024;
constexpr size_t kAheadCommand = 8000;
// Parts read ahead into files: commands of up to this each, kAheadWindow
// in flight at once (their text then stays far below what a server
// buffers), the next sent as soon as one is answered.  A server may need as
// long for a command of a few items as for one of hundreds (it parses the
// message for each command), so each command asks for as many as it holds.
constexpr unsigned long kAheadFileBytes = 1024 * 1024;
constexpr size_t kAheadWindow = 2;
// A quoted-printable line longer than this is decoded in pieces.
constexpr size_t kQpLineMax = 64 * 1024;

// c-client's base64 alphabet classes.
constexpr signed char kWsp = -1, kPad = -2, kJunk = -3, kEnd = -4;

signed char b64_class_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<signed char>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<signed char>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<signed char>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return kWsp;
    if (c == '=') return kPad;
    if (c == '\0') return kEnd;
    return kJunk;
}

// b64_class_of for every byte, made once.
struct B64Table {
    signed char v[256];
    B64Table() {
        for (int c = 0; c < 256; ++c) v[c] = b64_class_of(static_cast<unsigned char>(c));
    }
};
const B64Table kB64;

// Where the bytes of a streamed part's string go, piece by piece.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual void Feed(const char* data, size_t n) = 0;
};

// The decoded part on its way into the file.  The decoding is the one the
// whole-text decoding of the session applies (_imap_rfc822_decode and its
// retry): base64 with blanks and line breaks skipped anywhere, the text
// ending at a NUL, padding that may be split over a line break, anything
// after the padding ignored, any other character a failure; quoted-
// printable as qp_decode, up to a NUL.
class PartWriter : public PartSink {
public:
    enum Mode { Raw, RawToNul, Base64, QuotedPrintable };

    // expected: the length of the string to come, when known (a small part
    // needs no buffer of a full piece).
    PartWriter(int fd, Mode mode, size_t expected = kOutBuffer) : m_fd(fd), m_mode(mode) {
        m_out.reserve(expected < kOutBuffer ? expected : kOutBuffer);
    }

    // Takes the next bytes of the part's string.  A write failure is kept
    // (WriteError) and the rest is dropped; so is everything after a base64
    // failure (DecodeFailed).
    void Feed(const char* data, size_t n) override {
        if (m_errno || m_ended) return;
        switch (m_mode) {
            case Raw:
                Out(data, n);
                break;
            case RawToNul:
                Out(data, UpToNul(data, n));
                break;
            case Base64:
                Base64Feed(reinterpret_cast<const unsigned char*>(data), n);
                break;
            case QuotedPrintable:
                m_qp.append(data, UpToNul(data, n));
                QpFlush(m_ended);
                break;
        }
        if (m_out.size() >= kOutBuffer) Drain();
    }

    // The end of the string: what is still held is decoded and written.
    void Finish() {
        if (m_mode == QuotedPrintable && !m_errno) QpFlush(true);
        // Padding begun but not completed: c-client refuses the text.
        if (m_mode == Base64 && m_b64State == ExpectPad) m_b64Failed = true;
        m_ended = true;
        Drain();
    }

    bool DecodeFailed() const { return m_b64Failed; }
    int WriteError() const { return m_errno; }
    long long Written() const { return m_written; }

private:
    enum B64State { Data, ExpectPad, Done };

    // The bytes before a NUL, which ends the text (m_ended).
    size_t UpToNul(const char* data, size_t n) {
        const void* nul = memchr(data, '\0', n);
        if (!nul) return n;
        m_ended = true;
        return static_cast<size_t>(static_cast<const char*>(nul) - data);
    }

    void Out(const char* p, size_t n) {
        if (m_errno) return;
        m_out.append(p, n);
        if (m_out.size() >= kOutBuffer) Drain();
    }

    void Drain() {
        if (!m_errno) m_errno = plat_write_all(m_fd, m_out.data(), m_out.size(), &m_written);
        m_out.clear();
    }

    // Each character gives at most one byte: the output grows by n at most.
    // Data characters in the data state take the short way: four of them in
    // a row at the start of a quantum give their three bytes at once, a
    // single one is added to the quantum under way.  The rest goes through
    // Base64Char.
    void Base64Feed(const unsigned char* p, size_t n) {
        size_t at = m_out.size();
        m_out.resize(at + n);
        char* o = &m_out[at];
        size_t i = 0;
        while (i < n && !m_ended) {
            if (m_quantum == 0 && m_b64State == Data) {
                for (; i + 4 <= n; i += 4) {
                    signed char a = kB64.v[p[i]], b = kB64.v[p[i + 1]], c = kB64.v[p[i + 2]],
                                d = kB64.v[p[i + 3]];
                    // Any class below zero (no data) is negative in the union.
                    if ((a | b | c | d) < 0) break;
                    *o++ = static_cast<char>((a << 2) | (b >> 4));
                    *o++ = static_cast<char>(((b & 0x0f) << 4) | (c >> 2));
                    *o++ = static_cast<char>(((c & 0x03) << 6) | d);
                }
                if (i == n) break;
            }
            signed char v = kB64.v[p[i++]];
            if (v >= 0 && m_b64State == Data) {
                unsigned char bits = static_cast<unsigned char>(v);
                switch (m_quantum) {
                    case 0:
                        m_pending = static_cast<unsigned char>(bits << 2);
                        m_quantum = 1;
                        break;
                    case 1:
                        *o++ = static_cast<char>(m_pending | (bits >> 4));
                        m_pending = static_cast<unsigned char>(bits << 4);
                        m_quantum = 2;
                        break;
                    case 2:
                        *o++ = static_cast<char>(m_pending | (bits >> 2));
                        m_pending = static_cast<unsigned char>(bits << 6);
                        m_quantum = 3;
                        break;
                    default:
                        *o++ = static_cast<char>(m_pending | bits);
                        m_quantum = 0;
                        break;
                }
                continue;
            }
            if (v == kWsp) continue;
            Base64Char(v);
        }
        m_out.resize(static_cast<size_t>(o - m_out.data()));
    }

    // A character other than data in the data state: padding, junk, the
    // end, or anything after the padding.
    void Base64Char(signed char v) {
        if (m_b64State == Done) return;  // past the padding: ignored
        if (v == kEnd) {
            // The text ends at a NUL.
            if (m_b64State == ExpectPad) m_b64Failed = true;
            m_ended = true;
            return;
        }
        if (v == kWsp) return;
        if (m_b64State == ExpectPad) {
            if (v == kPad) m_b64State = Done;
            else Fail();
            return;
        }
        if (v == kPad) {
            if (m_quantum == 3) m_b64State = Done;
            else if (m_quantum == 2) m_b64State = ExpectPad;
            else Fail();
            return;
        }
        // Junk, or a data character where the second "=" was due.
        Fail();
    }

    void Fail() {
        m_b64Failed = true;
        m_ended = true;
    }

    // Decodes the held quoted-printable text up to its last line end (all
    // of it at the end).  A line longer than kQpLineMax is decoded up to a
    // point where no escape or soft line break can be cut: before its last
    // "=" when only blanks (and a CR) or fewer than two characters follow it.
    void QpFlush(bool all) {
        size_t cut = m_qp.size();
        if (!all) {
            size_t lf = m_qp.rfind('\n');
            if (lf != std::string::npos) {
                cut = lf + 1;
            } else if (m_qp.size() > kQpLineMax) {
                size_t eq = m_qp.rfind('=');
                if (eq != std::string::npos) {
                    bool open = m_qp.size() - eq < 3;
                    if (!open) {
                        open = true;
                        for (size_t i = eq + 1; i < m_qp.size() && open; ++i) {
                            char c = m_qp[i];
                            open = c == ' ' || c == '\t' || (c == '\r' && i + 1 == m_qp.size());
                        }
                        // A run of blanks longer than a line may be is no
                        // soft line break any more.
                        if (open && m_qp.size() - eq > kQpLineMax) open = false;
                    }
                    if (open) cut = eq;
                }
            } else {
                cut = 0;
            }
        }
        if (cut == 0) return;
        std::string text = m_qp.substr(0, cut);
        m_qp.erase(0, cut);
        size_t at = m_out.size();
        m_out.resize(at + text.size() + 1);
        int n = qp_decode(text.c_str(), &m_out[at], 0);
        m_out.resize(at + static_cast<size_t>(n > 0 ? n : 0));
    }

    int m_fd;
    Mode m_mode;
    std::string m_out;
    long long m_written = 0;
    int m_errno = 0;
    bool m_ended = false;
    // base64
    B64State m_b64State = Data;
    int m_quantum = 0;
    unsigned char m_pending = 0;
    bool m_b64Failed = false;
    // quoted-printable: text not yet decoded
    std::string m_qp;
};

// A part a read-ahead asks for: how it is decoded (a PartWriter mode), its
// index in the attachment list, and whether its string came (once taken,
// another one for it is a stray).
struct AheadItem {
    int mode = 0;
    int index = -1;
    bool taken = false;
    size_t command = 0;  // the command of the read-ahead that asks for it
};

// What the mailgets hook takes from one fetch, and what it saw of it.
// Either one part streamed through sink, or the parts of a read-ahead
// (batch: each part's section and how it is decoded), each taken whole
// while within the read-ahead bounds (takenLimit bytes together).
struct StreamTarget {
    unsigned long msgno = 0;
    std::string section;
    PartSink* sink = nullptr;
    bool arrived = false;        // the part's string was read
    int sent = 0;                // strings the server sent for the part
    unsigned long declared = 0;  // its length as announced
    unsigned long received = 0;  // bytes of it read
    std::map<std::string, AheadItem>* batch = nullptr;
    unsigned long takenLimit = 0;
    // Parts of the batch whose whole string arrived: the text handed to
    // c-client and its length.
    std::map<std::string, WMLImapSession::AheadText> whole;
    // With a directory (aheadDir, file names numbered by *aheadSeq), each
    // part of the batch goes into a file of its own instead, decoded as
    // batch gives for its section, at the part's place when place gives
    // one; files: those whose whole string arrived and was decoded and
    // written.
    const std::string* aheadDir = nullptr;
    int* aheadSeq = nullptr;
    const std::function<int(int, std::string*)>* place = nullptr;
    std::map<std::string, WMLImapUuFile> files;
    bool cut = false;  // a string of the batch ended early
    unsigned long takenBytes = 0;
    bool strays = false;  // a string nobody asked for was read and dropped
};

StreamTarget* g_target = nullptr;

// Reads size bytes of a string from the connection a piece at a time,
// each piece to piece(data, n); false when the connection ended first
// (nothing more comes then).
template <class Piece>
bool read_pieces(readfn_t f, void* stream, unsigned long size, Piece&& piece) {
    static char buf[kChunk + 1];
    for (unsigned long left = size; left > 0;) {
        unsigned long n = left < kChunk ? left : static_cast<unsigned long>(kChunk);
        if (!(*f)(stream, n, buf)) return false;
        left -= n;
        piece(buf, static_cast<size_t>(n));
    }
    return true;
}

// Reads and drops size bytes of a string.
void skip_string(readfn_t f, void* stream, unsigned long size) {
    read_pieces(f, stream, size, [](const char*, size_t) {});
}

// Streams size bytes of the target part's string into its sink.
void stream_string(StreamTarget* t, readfn_t f, void* stream, unsigned long size) {
    t->arrived = true;
    t->declared = size;
    read_pieces(f, stream, size, [t](const char* p, size_t n) {
        t->received += n;
        t->sink->Feed(p, n);
    });
}

// The place of the part at index of the attachment list (see
// WMLImapSession::imap_set_ahead_places): the directory, or -1.
int place_of(StreamTarget* t, int index, std::string* name) {
    if (!t->place || !*t->place || index < 0) return -1;
    try {
        return (*t->place)(index, name);
    } catch (...) {
        // Nothing may leave through c-client: the part goes into W.
        return -1;
    }
}

// The part of the read-ahead batch of t for section, when its string has
// not come yet; else null.
AheadItem* ahead_item(StreamTarget* t, const char* section) {
    if (!t || !t->batch) return nullptr;
    auto it = t->batch->find(section);
    return it == t->batch->end() || it->second.taken ? nullptr : &it->second;
}

// Reads the string of a part of a read-ahead batch into a file of its own,
// decoded as it will be saved.  Only a part whose whole string arrived and
// was decoded and written counts (t->files); the file of any other goes,
// and the part is fetched alone when it is saved, which reports what went
// wrong.
void take_into_file(StreamTarget* t, const char* section, const AheadItem& item, readfn_t f,
                    void* stream, unsigned long size) {
    WMLImapUuFile file;
    file.mode = item.mode;
    file.dirFd = place_of(t, item.index, &file.path);
    if (file.dirFd < 0)
        file.path = *t->aheadDir + "/ahead" + std::to_string(++*t->aheadSeq) + ".part";
    const int fd = WMLImapUuFiles::Create(file);
    std::optional<PartWriter> writer;
    if (fd >= 0) writer.emplace(fd, static_cast<PartWriter::Mode>(file.mode), size);
    const bool whole = read_pieces(f, stream, size, [&](const char* p, size_t n) {
        if (writer) writer->Feed(p, n);
    });
    if (!whole) t->cut = true;
    if (!writer) return;
    writer->Finish();
    bool usable = writer->WriteError() == 0 && !writer->DecodeFailed();
    file.written = writer->Written();
    if (close(fd) != 0) usable = false;
    if (whole && usable) {
        file.declared = size;
        t->files[section] = file;
    } else {
        WMLImapUuFiles::Remove(file);
    }
}

// c-client's mailgets hook during a fetch.  A string the server sends is
// taken only when it is one asked for: the target part of the target
// message (by message number and section, once), streamed through the
// sink; or a part of a read-ahead batch, read whole while within the
// read-ahead bounds (a part beyond them is read and dropped in pieces, and
// fetched alone later).  Any other string (another message, another
// section, a part sent twice) is read and dropped in pieces, never held
// whole, and marks the fetch (strays).  For the target part, a part beyond
// the bounds and the strays this returns null: c-client caches no
// text for them (a string sent quoted it copies and caches itself).  When
// the fetch returns, c-client hands back what it holds for the target part
// (through mail_read, from its cache): a text read ahead is streamed, a
// copy of a string already streamed is not.
extern "C" char* part_gets(readfn_t f, void* stream, unsigned long size, GETS_DATA* md) {
    StreamTarget* t = g_target;
    if (t && t->sink && md && f == mail_read) {
        const void* data = static_cast<STRING*>(stream)->data;
        BODY* b =
            mail_body(md->stream, t->msgno,
                      reinterpret_cast<unsigned char*>(const_cast<char*>(t->section.c_str())));
        if (b && data && data == b->contents.text.data) {
            if (!t->arrived) stream_string(t, f, stream, size);
            return const_cast<char*>("");
        }
    }
    bool mine = t && md && md->msgno == t->msgno && md->what;
    bool whole = mine && md->first == 0;
    if (whole && t->sink && t->section == md->what && ++t->sent == 1) {
        stream_string(t, f, stream, size);
        return nullptr;
    }
    if (AheadItem* item = whole ? ahead_item(t, md->what) : nullptr) {
        item->taken = true;
        if (size > kAheadPart || t->takenBytes + size > t->takenLimit) {
            // Larger than the structure said (beyond the bounds): not taken,
            // and fetched alone when it is saved.  The rest stands.
            skip_string(f, stream, size);
            return nullptr;
        }
        t->takenBytes += size;
        if (t->aheadDir) {
            take_into_file(t, md->what, *item, f, stream, size);
            return nullptr;
        }
        char* s = static_cast<char*>(fs_get(static_cast<size_t>(size) + 1));
        if (size && !(*f)(stream, size, s)) {
            // The connection ended inside the string: nothing of it is kept.
            fs_give(reinterpret_cast<void**>(&s));
            t->cut = true;
            return nullptr;
        }
        s[size] = '\0';
        t->whole[md->what] = {s, size, size};
        return s;
    }
    skip_string(f, stream, size);
    if (t) t->strays = true;
    return nullptr;
}

// The message number of the message uid now: msgno unless an expunge
// during the fetch renumbered the folder (c-client's cache only, no
// command); 0 when the message is gone.
unsigned long msgno_now(MAILSTREAM* stream, unsigned long uid, unsigned long msgno) {
    if (msgno >= 1 && msgno <= stream->nmsgs && cc_uid_of(stream, msgno) == uid) return msgno;
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (cc_uid_of(stream, i) == uid) return i;
    return 0;
}

enum FetchStop { StopNone, StopTimeLimit, StopCancelled };

// One helper thread per process watches the fetch under way: past its
// deadline, or when the caller's watch answers non-zero (asked about once a
// second), the connection's socket is shut, so the session's thread stops
// waiting.  The thread is made at the first fetch and kept (a thread per
// fetch cost more than the fetch of a small part); arming and disarming take
// an uncontended lock.  It is never destroyed: at exit it is idle.
class FetchWatcher {
public:
    static FetchWatcher& Get() {
        static FetchWatcher* watcher = new FetchWatcher;
        return *watcher;
    }

    void Arm(int fd, int seconds, int (*watch)(void*), void* data) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fd = fd;
            m_watch = watch;
            m_data = data;
            m_deadline = PlatDeadline::Exchange(int64_t{seconds} * 1000);
            m_nextAsk = PlatDeadline::Exchange(1000);
            m_stop = StopNone;
            m_armed = true;
            if (!m_started) {
                m_started = true;
                std::thread([this] { Run(); }).detach();
            }
        }
        m_cv.notify_one();
    }

    // Ends the watch of the fetch; what stopped it, if anything.  Once this
    // returns, nothing more is done to the connection.
    FetchStop Disarm() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        return m_stop;
    }

private:
    FetchWatcher() = default;

    void Run() {
        // Signals go to the session's thread, whose handlers expect them
        // there; this thread only waits and looks.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_armed) {
                m_cv.wait(lock);
                continue;
            }
            int64_t ask = m_nextAsk.LeftMs(), end = m_deadline.LeftMs();
            m_cv.wait_for(lock, std::chrono::milliseconds(ask < end ? ask : end));
            if (!m_armed) continue;
            FetchStop stop = StopNone;
            if (m_deadline.Passed()) {
                stop = StopTimeLimit;
            } else if (m_nextAsk.Passed()) {
                m_nextAsk = PlatDeadline::Exchange(1000);
                if (m_watch && m_watch(m_data) != 0) stop = StopCancelled;
            }
            if (stop != StopNone) {
                m_stop = stop;
                m_armed = false;
                if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_started = false;
    bool m_armed = false;
    int m_fd = -1;
    int (*m_watch)(void*) = nullptr;
    void* m_data = nullptr;
    PlatDeadline m_deadline;  // the whole fetch
    PlatDeadline m_nextAsk;   // the next question to the caller's watch
    FetchStop m_stop = StopNone;
};

// c-client's mailgets hook set for one fetch and put back afterwards.
class GetsHook {
public:
    explicit GetsHook(StreamTarget* target) {
        m_old = mail_parameters(NIL, GET_GETS, NIL);
        g_target = target;
        mail_parameters(NIL, SET_GETS, reinterpret_cast<void*>(part_gets));
    }
    ~GetsHook() {
        mail_parameters(NIL, SET_GETS, m_old);
        g_target = nullptr;
    }
    GetsHook(const GetsHook&) = delete;
    GetsHook& operator=(const GetsHook&) = delete;

private:
    void* m_old;
};

// Runs fetch under the watch of the session (its time limit bounds the
// whole fetch), with the mailgets hook taking what the server sends for
// target (c-client's own handling without one); what stopped it, if
// anything.  Once this returns, nothing more is done to the connection.
template <class Fetch>
FetchStop fetch_under_watch(WMLImapSession& s, StreamTarget* target, Fetch&& fetch) {
    std::optional<GetsHook> hook;
    if (target) hook.emplace(target);
    FetchWatcher& watcher = FetchWatcher::Get();
    watcher.Arm(cc_socket_of(s.stream()), s.timeout(), s._imap_watch(), s._imap_watch_data());
    struct Disarm {
        FetchWatcher& w;
        ~Disarm() { w.Disarm(); }  // also when fetch throws
    } disarm{watcher};
    fetch();
    return watcher.Disarm();
}

// The key of a part read ahead in WMLImapSession::m_readAhead.
std::string ahead_key(unsigned long uid, const std::string& section) {
    return std::to_string(uid) + ":" + section;
}

}  // namespace

BODY* WMLImapSession::_imap_part_body(unsigned long msgno, const std::string& section) {
    MAILSTREAM* stream = m_stream;
    auto walk = [&](const char* sec) {
        return mail_body(stream, msgno, reinterpret_cast<unsigned char*>(const_cast<char*>(sec)));
    };
    if (!stream || msgno < 1 || msgno > stream->nmsgs)
        return stream ? walk(section.c_str()) : nullptr;
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    BODY* root = cc_body_of(elt);
    if (!root) return walk(section.c_str());
    if (m_bodiesMsgno != msgno || m_bodiesUid != cc_uid_of(stream, msgno) || m_bodiesRoot != root) {
        m_bodies.clear();
        m_bodiesMsgno = msgno;
        m_bodiesUid = cc_uid_of(stream, msgno);
        m_bodiesRoot = root;
        if (root->type == TYPEMULTIPART)
            for (PART* p = root->nested.part; p; p = p->next) m_bodies.top.push_back(&p->body);
        // Only when c-client finds the first part where the list has it.
        if (!m_bodies.top.empty() && m_bodies.top.front() != walk("1")) {
            m_bodies.clear();
            m_bodiesRoot = nullptr;
            return walk(section.c_str());
        }
    }
    // "N" (digits without a leading zero) is part N of a multipart message.
    if (!section.empty() && section[0] != '0' && section.size() <= 9 &&
        section.find_first_not_of("0123456789") == std::string::npos) {
        size_t n = std::stoul(section);
        if (n >= 1 && n <= m_bodies.top.size()) return m_bodies.top[n - 1];
    }
    auto it = m_bodies.other.find(section);
    if (it != m_bodies.other.end()) return it->second;
    BODY* b = walk(section.c_str());
    if (b && cc_body_of(elt) == root) m_bodies.other[section] = b;
    return b;
}

namespace {

// The structure of a part about to be fetched, its cached text dropped
// unless this session read it ahead: a text the server sent unasked (with
// the answer to another command) is never taken for the part.
BODY* trusted_body(WMLImapSession& s, unsigned long uid, unsigned long msgno, const char* section) {
    BODY* b = s._imap_part_body(msgno, section);
    const WMLImapSession::AheadText* ahead = s._imap_ahead_text(uid, section);
    bool fetched = b && ahead && ahead->data == b->contents.text.data &&
                   ahead->declared == b->contents.text.size;
    if (b && b->contents.text.data && !fetched) {
        fs_give(reinterpret_cast<void**>(&b->contents.text.data));
        b->contents.text.size = 0;
    }
    return b;
}

// Drops the fetched texts of the stream: the part is on disk now.  The
// part's own cache entry goes first (a text read ahead, or c-client's copy
// of a string sent quoted).
void drop_texts(WMLImapSession& s, unsigned long uid, unsigned long msgno, const char* section) {
    if (BODY* b = s._imap_part_body(msgno, section)) {
        if (b->contents.text.data) fs_give(reinterpret_cast<void**>(&b->contents.text.data));
        b->contents.text.size = 0;
    }
    // Parts read ahead and not yet saved stay in the cache.
    if (s._imap_forget_ahead(uid, section)) mail_gc(s.stream(), GC_TEXTS);
}

PartWriter::Mode mode_of(const char* encoding) {
    if (encoding && strcasecmp(encoding, "base64") == 0) return PartWriter::Base64;
    if (encoding && strcasecmp(encoding, "quoted-printable") == 0)
        return PartWriter::QuotedPrintable;
    return PartWriter::Raw;
}

// The uuencoded blocks of a streamed text: the scan, and the wanted
// block's bytes into a writer.
class UuSink : public PartSink {
public:
    UuSink(int wanted, PartWriter* out,
           std::function<void(int, const std::string&)> found = nullptr)
        : m_scan(
              wanted,
              [out](const char* p, size_t n) {
                  if (out) out->Feed(p, n);
              },
              std::move(found)) {}
    // Every block, each into a file of its own.
    UuSink(WMLImapUuFiles& files, std::function<void(int, const std::string&)> found)
        : m_scan(
              WMLImapUuScan::kEveryBlock, [&files](const char* p, size_t n) { files.Out(p, n); },
              [this, &files, found](int index, const std::string& name) {
                  files.End(index, m_scan.BadLine());
                  found(index, name);
              },
              [&files](int) { files.Begin(); }) {}
    void Feed(const char* data, size_t n) override { m_scan.Feed(data, n); }
    WMLImapUuScan& Scan() { return m_scan; }

private:
    WMLImapUuScan m_scan;
};

// After a fetch that read and dropped strings nobody asked for: every
// cached text goes (a string sent quoted c-client copies and caches itself,
// and a stray may have replaced a part read ahead); parts read ahead are
// fetched alone then.
void drop_strays(WMLImapSession& s) {
    s._imap_forget_ahead();
    mail_gc(s.stream(), GC_TEXTS);
}

// The failure of a fetch whose message left the folder meanwhile.
int message_gone(WMLImapSession& s, const char* section) {
    s.imap_log("imap_download_mattach:message expunged part[%s]", section);
    return s._imap_fetch_failure("The message was removed from the folder during the fetch");
}

// Streams the string of the part `section` through sink under the fetch
// watch, then drops what c-client cached of it: 0 or the code of
// _imap_check_delivery (-313 too when the server sent the part more than
// once, or the message left the folder).
int stream_part(WMLImapSession& s, unsigned long num, unsigned long msgno, const char* section,
                PartSink& sink) {
    StreamTarget target;
    target.msgno = msgno;
    target.section = section;
    target.sink = &sink;
    BODY* b = trusted_body(s, num, msgno, section);
    const WMLImapSession::AheadText* ahead = s._imap_ahead_text(num, section);
    if (b && b->contents.text.data && ahead) {
        // Read ahead whole: the text goes to the sink from the cache, with
        // no command and no walk of c-client's.
        const WMLImapSession::AheadText& text = *ahead;
        sink.Feed(static_cast<const char*>(text.data), static_cast<size_t>(text.declared));
        int rc =
            s._imap_check_delivery(msgno, section, true, text.declared, text.arrived, StopNone);
        drop_texts(s, num, msgno, section);
        return rc;
    }
    int stopped = fetch_under_watch(s, &target, [&] {
        unsigned long len = 0;
        mail_fetch_body(s.stream(), num, const_cast<char*>(section), &len, FT_UID | FT_PEEK);
    });
    unsigned long now = msgno_now(s.stream(), num, msgno);
    int rc = s._imap_stop_code(stopped, section);
    if (rc == 0 && now == 0) rc = message_gone(s, section);
    if (rc == 0 && target.sent > 1) {
        s.imap_log("imap_download_mattach:part sent %d times part[%s]", target.sent, section);
        rc = s._imap_fetch_failure("The server sent the part more than once");
    }
    if (rc == 0)
        rc = s._imap_check_delivery(now, section, target.arrived, target.declared, target.received,
                                    StopNone);
    if (now == 0 || target.strays) drop_strays(s);
    else drop_texts(s, num, now, section);
    return rc;
}

}  // namespace

const WMLImapSession::AheadText* WMLImapSession::_imap_ahead_text(unsigned long uid,
                                                                  const char* section) const {
    auto it = m_readAhead.find(ahead_key(uid, section));
    return it == m_readAhead.end() ? nullptr : &it->second;
}

bool WMLImapSession::_imap_forget_ahead(unsigned long uid, const char* section) {
    m_readAhead.erase(ahead_key(uid, section));
    return m_readAhead.empty();
}

void WMLImapSession::_imap_forget_ahead() { m_readAhead.clear(); }

int WMLImapSession::_imap_fetch_failure(const char* message) {
    imapmsg.Assign(message);
    return IMAPERR_FETCHBODY;
}

void WMLImapSession::imap_set_fetch_watch(int (*watch)(void*), void* data) {
    m_fetchWatch = watch;
    m_fetchWatchData = data;
}

int WMLImapSession::_imap_stop_code(int stopped, const char* what) {
    if (stopped == StopCancelled) {
        imap_log("imap_download_mattach:cancelled part[%s]", what);
        imapmsg.Assign("The download was cancelled");
        return IMAPERR_CANCELLED;
    }
    if (stopped == StopTimeLimit) {
        char text[256];
        snprintf(text, sizeof text, "The %s was not received within %d seconds",
                 strcmp(what, "structure") == 0 ? "message structure" : "part", m_timeout);
        imap_log("imap_download_mattach:time limit part[%s]", what);
        imapmsg.Assign(text);
        return IMAPERR_FETCHBODY;
    }
    return 0;
}

int WMLImapSession::_imap_uid_msgno(const char* uid, unsigned long* num, unsigned long* msgno) {
    int rc = _uid_str_to_num(uid, num);
    if (rc != 0) return rc;
    // A UID c-client knows already needs no command (mail_msgno would look
    // through the same cache first): no watch is armed for it.
    if (m_stream && (*msgno = msgno_now(m_stream, *num, m_bodiesMsgno)) != 0) return 0;
    // The first lookup of a UID asks the server: under the watch too, and
    // nothing the server sends with it unasked is held.
    StreamTarget none;
    int stopped = fetch_under_watch(*this, &none, [&] { *msgno = mail_msgno(m_stream, *num); });
    if (none.strays) drop_strays(*this);
    if (int stop = _imap_stop_code(stopped, "structure")) return stop;
    if (*msgno == 0) {
        imap_log("imap_get_mbody:mail_msgno return zero [%lu]", *num);
        return IMAPERR_UID_UNKNOWN;
    }
    return 0;
}

int WMLImapSession::_imap_fetch_structure(unsigned long msgno, mail_bodystruct** body) {
    *body = nullptr;
    StreamTarget none;
    int stopped = fetch_under_watch(
        *this, &none, [&] { mail_fetch_structure(m_stream, msgno, body, FT_NOLOOKAHEAD); });
    if (none.strays) drop_strays(*this);
    if (int rc = _imap_stop_code(stopped, "structure")) return rc;
    // Every message has a structure: none means the server gave none (or
    // the connection is gone), not a message without parts.
    if (!*body) {
        if (imaperr == 0) imapmsg.Assign("The server sent no structure for the message");
        imap_log("imap_get_mbody:mail_fetchstructure msgno[%lu]", msgno);
        return IMAPERR_FETCHBODY;
    }
    return 0;
}

int WMLImapSession::_imap_scan_uuencode(unsigned long uid, const char* section,
                                        WMLImapAttachList* attach) {
    unsigned long msgno = mail_msgno(m_stream, uid);
    if (msgno == 0) return IMAPERR_UID_UNKNOWN;
    int failed = 0;
    auto found = [&](int index, const std::string& name) {
        if (failed) return;
        IMAP_ATTINFO* rec = imap_new_attinfo(nullptr, nullptr, name.c_str(), nullptr);
        if (!rec) {
            failed = IMAPERR_NOMEM;
            return;
        }
        snprintf(rec->encoding, sizeof rec->encoding, "uuencode");
        rec->uuindex = index;
        if (attach->AddRecord(section, rec) != 0) {
            free(rec);
            failed = IMAPERR_NOMEM;
        }
    };
    int rc;
    if (m_uuDir.empty()) {
        UuSink sink(0, nullptr, found);
        rc = stream_part(*this, uid, msgno, section, sink);
        sink.Scan().Finish();
    } else {
        // Each block goes into a file of its own as the text passes: saving
        // it takes that file, the text is not fetched again.
        WMLImapUuFiles files(m_uuDir, &m_uuSeq);
        UuSink sink(files, found);
        rc = stream_part(*this, uid, msgno, section, sink);
        sink.Scan().Finish();
        files.Finish();
        if (rc == 0 && !failed) _imap_uu_keep(uid, section, files);
    }
    if (rc == 0 && failed) {
        imap_log("_imap_save_uuencode_attinfo:malloc error [%d]", errno);
        rc = failed;
    }
    return rc;
}

int WMLImapSession::_imap_check_delivery(unsigned long msgno, const char* section, bool arrived,
                                         unsigned long declared, unsigned long received,
                                         int stopped) {
    char text[256];
    if (int rc = _imap_stop_code(stopped, section)) return rc;
    BODY* b = _imap_part_body(msgno, section);
    unsigned long expected = b ? b->size.bytes : 0;
    // After a NO or BAD the server's own answer stays the text.
    if (imaperr == 0) {
        const char* why = nullptr;
        if (!arrived && expected > 0) why = "The server sent no data for the part";
        else if (arrived && received < declared) why = "The connection ended inside the part";
        else if (arrived && declared < expected) why = "The server sent less than the part's size";
        if (!why) return 0;
        snprintf(text, sizeof text, "%s (%lu of %lu bytes)", why, arrived ? received : 0UL,
                 expected);
        imapmsg.Assign(text);
    }
    imap_log("imap_download_mattach:mail_fetchbody_full part[%s]", section);
    return IMAPERR_FETCHBODY;
}

int WMLImapSession::_imap_fetch_whole(unsigned long uid, unsigned long msgno, const char* section,
                                      char** content, unsigned long* len) {
    *len = 0;
    trusted_body(*this, uid, msgno, section);
    int stopped = fetch_under_watch(*this, nullptr, [&] {
        *content =
            mail_fetch_body(m_stream, uid, const_cast<char*>(section), len, FT_UID | FT_PEEK);
    });
    msgno = msgno_now(m_stream, uid, msgno);
    if (int stop = _imap_stop_code(stopped, section)) return stop;
    if (msgno == 0) return message_gone(*this, section);
    // What c-client holds for the part tells a string (even an empty one)
    // from none: NIL or no answer leave no text.
    BODY* b = _imap_part_body(msgno, section);
    bool arrived = b && b->contents.text.data;
    int rc = _imap_check_delivery(msgno, section, arrived, *len, *len, stopped);
    if (rc == 0 && !*content) rc = IMAPERR_FETCHBODY;
    // The text delivered stays the part's for a later walk over it.
    if (rc == 0 && b)
        m_readAhead[ahead_key(uid, section)] = {b->contents.text.data, b->contents.text.size, *len};
    return rc;
}

int WMLImapSession::_imap_open_part_file(const char* path) {
    m_partFile = false;
    m_partPlaced = false;
    m_partName.clear();
    int fd = plat_create_fresh(path, 0666);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && fs_make_dirs(path) == 0)
        fd = plat_create_fresh(path, 0666);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        m_partFile = true;
        m_partDev = st.st_dev;
        m_partIno = st.st_ino;
    }
    return fd;
}

bool WMLImapSession::imap_part_file_id(dev_t* dev, ino_t* ino) const {
    if (!m_partFile) return false;
    if (dev) *dev = m_partDev;
    if (ino) *ino = m_partIno;
    return true;
}

int WMLImapSession::_imap_file_failure(const char* path, int err, int code) {
    imaperrno = err;
    imapmsg.Assign(strerror(err));
    imap_log("imap_save_mattach: path=[%s] errno=[%d]", path, err);
    return code;
}

int WMLImapSession::_imap_read_ahead(unsigned long num, unsigned long msgno, const char* section,
                                     int mode) {
    if (!m_pattlist || m_pattUid != num || !cc_is_imap(m_stream)) return 0;
    BODY* b = _imap_part_body(msgno, section);
    if (!b || b->contents.text.data || b->size.bytes > kAheadPart) return 0;
    // Into files when there is a directory for them: then nothing of the
    // batch is held.  A part an earlier batch put into a file is not read
    // again.
    const bool toFiles = !m_uuDir.empty();
    if (toFiles && _imap_ahead_has_file(num, section)) return 0;
    if (m_aheadSkipList != m_pattlist || m_aheadSkipUid != num) {
        m_aheadSkip.clear();
        m_aheadSkipList = m_pattlist;
        m_aheadSkipUid = num;
    }
    // The part asked for and the small parts listed after it, in order.
    int at = -1;
    for (int i = 0; i < m_pattlist->Count() && at < 0; ++i) {
        const char* key = nullptr;
        IMAP_ATTINFO* a = m_pattlist->AttachAt(i);
        if (m_pattlist->KeyAt(i, &key) == 0 && key && a && a->uuindex == 0 &&
            strcmp(key, section) == 0)
            at = i;
    }
    if (at < 0) return 0;
    // The items asked, in commands of no more than kAheadBytes (held in
    // memory: one command) or kAheadFileBytes (into files: as many
    // commands as there are parts, kAheadWindow in flight) and
    // kAheadCommand characters each; each part's entry in `modes` names
    // its command.
    std::map<std::string, AheadItem> modes;
    unsigned long now = msgno;  // the message's number as the answers leave it
    const unsigned long commandBytes = toFiles ? kAheadFileBytes : kAheadBytes;
    int cursor = at + 1;  // the next entry of the list to look at
    auto nextCommand = [&](size_t command, std::string* items) {
        items->clear();
        unsigned long bytes = 0;
        auto add = [&](const char* key, unsigned long size) {
            std::string item = std::string("BODY.PEEK[") + key + "]";
            if (!items->empty() && (bytes + size > commandBytes ||
                                    items->size() + 1 + item.size() + 1 > kAheadCommand))
                return false;
            *items += (items->empty() ? "(" : " ") + item;
            bytes += size;
            return true;
        };
        if (command == 0) {
            add(section, b->size.bytes);
            modes[section] = {mode, at, false, 0};
        }
        for (; cursor < m_pattlist->Count(); ++cursor) {
            const char* key = nullptr;
            IMAP_ATTINFO* a = m_pattlist->AttachAt(cursor);
            if (m_pattlist->KeyAt(cursor, &key) != 0 || !key || !a || a->uuindex != 0) continue;
            if (strcasecmp(a->encoding, "x-uuencode") == 0) continue;
            if (static_cast<size_t>(cursor) < m_aheadSkip.size() && m_aheadSkip[cursor]) continue;
            BODY* next = _imap_part_body(now, key);
            if (!next || next->contents.text.data || next->size.bytes > kAheadPart) continue;
            if (toFiles && _imap_ahead_has_file(num, key)) continue;
            if (modes.count(key)) continue;
            if (!add(key, next->size.bytes)) break;
            modes[key] = {mode_of(a->encoding), cursor, false, command};
        }
        if (!items->empty()) *items += ")";
    };
    std::string first;
    nextCommand(0, &first);
    if (modes.size() < 2) return 0;
    // What an earlier read-ahead left that was never asked for goes first.
    m_readAhead.clear();
    mail_gc(m_stream, GC_TEXTS);
    std::string uidText = std::to_string(num);
    // What the server sends goes through the hook: the parts asked for,
    // each once and within the bounds above, are kept whole; anything else
    // is read and dropped, and then nothing more of the read-ahead is kept.
    StreamTarget target;
    target.msgno = msgno;
    target.batch = &modes;
    target.takenLimit = kAheadBytes;
    if (toFiles) {
        target.aheadDir = &m_uuDir;
        target.aheadSeq = &m_uuSeq;
        target.place = &m_aheadPlaces.place;
        // Each part is bound by kAheadPart; what the files take together
        // holds no memory.
        target.takenLimit = ULONG_MAX;
    }
    // Into files, up to kAheadWindow commands are in flight, so that the
    // server prepares the next answer while one is read, and the next
    // command goes out as soon as one is answered; each answer is read
    // under the watch of its own.  A command's parts are kept once it is
    // answered OK, and only those whose whole string arrived through the
    // hook; any other part is fetched on its own when it is saved, and
    // judged by that answer.  Once anything fails nothing more is sent or
    // kept, and what was sent is still read to its end.
    bool failed = false;
    int stopped = StopNone;
    bool ok = true;  // every command went out and was answered OK
    // The parts of command `command` once it is answered: kept (keep) or
    // removed.  A part at its place is handed to the caller when it is
    // whole and no shorter than the structure says; nothing of it is kept
    // here then.  A part the command was answered for without its whole
    // string is not asked again with others (it is fetched alone).  The
    // command's entries go: a string for one of its parts from now on is
    // one nobody asked for.
    auto skip = [&](size_t index) {
        if (m_aheadSkip.size() <= index) m_aheadSkip.resize(index + 1);
        m_aheadSkip[index] = true;
    };
    auto finish = [&](size_t command, bool keep) {
        for (auto it = modes.begin(); it != modes.end();) {
            if (it->second.command != command) {
                ++it;
                continue;
            }
            const std::string& sec = it->first;
            const auto index = static_cast<size_t>(it->second.index);
            auto file = target.files.find(sec);
            if (!keep) {
                if (file != target.files.end()) {
                    WMLImapUuFiles::Remove(file->second);
                    target.files.erase(file);
                }
            } else if (file == target.files.end()) {
                skip(index);
            } else {
                const WMLImapUuFile& f = file->second;
                BODY* part = _imap_part_body(now, sec.c_str());
                if (f.dirFd >= 0 && sec != section && m_aheadPlaces.saved && part &&
                    f.declared >= part->size.bytes &&
                    m_aheadPlaces.saved(it->second.index, f.dev, f.ino)) {
                    skip(index);
                    target.files.erase(file);
                } else {
                    _imap_ahead_keep(num, target.files.extract(file));
                }
            }
            it = modes.erase(it);
        }
    };
    CcFetchPipe pipe(m_stream, uidText);
    std::string next = std::move(first);
    for (size_t sent = 0;;) {
        while (!failed && !next.empty() && pipe.InFlight() < (toFiles ? kAheadWindow : 1)) {
            if (!pipe.Send(next.c_str())) {
                failed = true;
                ok = false;
                break;
            }
            ++sent;
            next.clear();
            if (toFiles) nextCommand(sent, &next);
        }
        if (pipe.InFlight() == 0) break;
        int answer = -1;
        size_t which = 0;
        int stop;
        bool structureKept = true;
        {
            // Into files, nothing of the answers is registered in c-client's
            // structure of the message (see CcStructureAside); it is back
            // once the answer is read, unless the message went or its
            // structure was sent again meanwhile: then the index of the
            // structure goes with it.
            std::optional<CcStructureAside> aside;
            if (toFiles) aside.emplace(m_stream, now);
            stop = fetch_under_watch(*this, &target, [&] { answer = pipe.ReadOne(&which); });
            if (aside) structureKept = aside->Restore();
        }
        if (!structureKept) {
            m_bodies.clear();
            m_bodiesRoot = nullptr;
        }
        now = msgno_now(m_stream, num, now);
        if (answer != 1) ok = false;
        if (stopped == StopNone) stopped = stop;
        if (answer != 1 || !structureKept || target.cut || target.strays || now == 0 ||
            stopped != StopNone)
            failed = true;
        if (answer >= 0 && toFiles) finish(which, !failed);
    }
    if (failed) {
        imap_log("imap_save_mattach:read ahead of %zu parts dropped", modes.size());
        drop_strays(*this);
    }
    // What no command's answer settled (the connection ended) goes.
    for (const auto& file : target.files) WMLImapUuFiles::Remove(file.second);
    if (int rc = _imap_stop_code(stopped, section)) return rc;
    if (!ok) {
        imap_log("imap_save_mattach:read ahead of %zu parts not answered", modes.size());
        imaperr = 0;
        imapmsg.Clear();
    }
    if (failed) return 0;
    for (const auto& [sec, text] : target.whole) {
        BODY* got = _imap_part_body(now, sec);
        if (got && got->contents.text.data == text.data && got->contents.text.size == text.declared)
            m_readAhead[ahead_key(num, sec)] = text;
    }
    return 0;
}

int WMLImapSession::imap_save_mattach(const char* uid, const char* section, const char* path,
                                      const char* encoding, int uuIndex, long long* written) {
    if (written) *written = 0;
    std::string enc;
    int rc = _imap_part_encoding(uid, section, encoding, &enc);
    if (rc != 0) return rc;
    if (!path || !*path) return IMAPERR_ARG;
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!section) return IMAPERR_ARG;
    unsigned long num = 0, msgno = 0;
    rc = _imap_uid_msgno(uid, &num, &msgno);
    if (rc != 0) return rc;
    // A uuencoded block is found and decoded while its text streams.
    int uu = 0;
    if (strcasecmp(enc.c_str(), "x-uuencode") == 0) uu = 1;
    else if (strcasecmp(enc.c_str(), "uuencode") == 0) uu = uuIndex;
    PartWriter::Mode mode = uu ? PartWriter::Raw : mode_of(enc.c_str());
    // A block the listing already wrote into a file of its own.
    if (uu && strcasecmp(enc.c_str(), "uuencode") == 0 &&
        _imap_uu_take(num, section, uu, path, written, &rc))
        return rc;
    if (!uu) {
        rc = _imap_read_ahead(num, msgno, section, mode);
        if (rc != 0) return rc;
        // An expunge while the batch came renumbers the folder.
        msgno = msgno_now(m_stream, num, msgno);
        if (msgno == 0) return message_gone(*this, section);
        // A part read ahead into a file (by this batch or an earlier one)
        // is that file.
        if (_imap_ahead_take(num, msgno, section, mode, path, written, &rc)) return rc;
    }
    for (int pass = 0; pass < 2; ++pass) {
        int fd = _imap_open_part_file(path);
        if (fd < 0) return _imap_file_failure(path, errno, IMAPERR_FILE_CREATE);
        PartWriter writer(fd, mode);
        int found = 0;
        if (uu) {
            UuSink sink(uu, &writer);
            rc = stream_part(*this, num, msgno, section, sink);
            sink.Scan().Finish();
            found = sink.Scan().Result();
            if (found == IMAPERR_UUDECODE)
                imap_log("_imap_get_uuencode_attach:uu_decode error [%d]", sink.Scan().BadLine());
        } else {
            rc = stream_part(*this, num, msgno, section, writer);
        }
        writer.Finish();
        int e = writer.WriteError();
        if (close(fd) != 0 && !e) e = errno;
        if (rc != 0) return rc;
        if (found != 0) return found;
        if (e) return _imap_file_failure(path, e, IMAPERR_FILE_WRITE);
        if (written) *written = writer.Written();
        // Data that would not decode is delivered as it is: fetched once
        // more, up to a NUL as the whole-text decoding takes it.
        if (!writer.DecodeFailed()) return 0;
        imap_log("_imap_rfc822_decode:rfc822_base64 error");
        mode = PartWriter::RawToNul;
    }
    return 0;
}
