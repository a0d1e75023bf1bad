// The internals of c-client the session relies on (see imapcclient.h).
// Compiled with -fno-operator-names (the c-client headers).
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

// The TCP stream's layout (the socket of a connection) comes before the
// c-client master header, which would otherwise leave it opaque.
#include <c-client/tcp_unix.h>

#include "wmlcom/imapcclient.h"

// The IMAP driver's capability record (UIDPLUS); one of its fields is
// named like a C++ keyword.
extern "C" {
#define namespace cclient_namespace
#include <c-client/imap4r1.h>
#undef namespace
}

// The IMAP driver's parser of an answer line, its handler of untagged
// answers and its judge of a tagged answer (imap4r1.c), and the table of
// encoding names (rfc822.c): exported by the library, declared only in its
// sources.  An answer line parsed: the line, its tag, keyword and text.
extern "C" {
struct imap_parsed_reply {
    unsigned char* line;
    unsigned char* tag;
    unsigned char* key;
    unsigned char* text;
};
imap_parsed_reply* imap_parse_reply(MAILSTREAM* stream, char* text);
void imap_parse_unsolicited(MAILSTREAM* stream, imap_parsed_reply* reply);
long imap_OK(MAILSTREAM* stream, imap_parsed_reply* reply);
extern char* body_encodings[];
}

// What the declarations above and the code below take from the installed
// headers.
static_assert(std::is_same_v<decltype(std::declval<TCPSTREAM&>().tcpsi), int>, "the TCP stream's input socket");
static_assert(std::is_same_v<decltype(std::declval<MESSAGECACHE&>().cclientPrivate.uid), unsigned long>,
              "the cached UID");
static_assert(std::is_same_v<decltype(std::declval<MESSAGECACHE&>().cclientPrivate.msg.body), BODY*>,
              "the cached structure");
static_assert(std::is_same_v<decltype(std::declval<NETDRIVER&>().getbuffer), long (*)(void*, unsigned long, char*)>,
              "the network driver's reader");

unsigned long cc_uid_of(MAILSTREAM* stream, unsigned long msgno)
{
    return mail_elt(stream, msgno)->cclientPrivate.uid;
}

BODY* cc_body_of(MESSAGECACHE* elt)
{
    return elt->cclientPrivate.msg.body;
}

namespace {

// The size the stand-in structure of CcStructureAside bears.
constexpr unsigned long kStandInMark = 0x5354414e44494eUL;

}  // namespace

CcStructureAside::CcStructureAside(MAILSTREAM* stream, unsigned long msgno)
{
    if (!stream || msgno < 1 || msgno > stream->nmsgs) return;
    m_elt = mail_elt(stream, msgno);
    ++m_elt->lockcount;
    m_own = m_elt->cclientPrivate.msg.body;
    m_standIn = mail_newbody();
    m_standIn->size.bytes = kStandInMark;
    m_elt->cclientPrivate.msg.body = m_standIn;
    m_restored = false;
}

bool CcStructureAside::Restore()
{
    if (m_restored) return m_kept;
    m_restored = true;
    // A structure sent again may sit where the stand-in was freed: only
    // the stand-in bears its mark.
    BODY* now = m_elt->cclientPrivate.msg.body;
    m_kept = m_elt->msgno != 0 && now == m_standIn && now->size.bytes == kStandInMark;
    if (m_kept) {
        m_elt->cclientPrivate.msg.body = m_own;
        mail_free_body(&m_standIn);
    } else {
        // c-client freed the stand-in (a structure sent again) or will free
        // the elt with what it holds (expunged).
        mail_free_body(&m_own);
    }
    MESSAGECACHE* elt = m_elt;
    mail_free_elt(&elt);
    return m_kept;
}

bool cc_is_imap(MAILSTREAM* stream)
{
    return stream && stream->dtb == &imapdriver;
}

bool cc_has_uidplus(MAILSTREAM* stream)
{
    return stream && stream->dtb && stream->dtb->name && strcmp(stream->dtb->name, "imap") == 0 &&
           LEVELUIDPLUS(stream);
}

// The driver's local data starts with the network stream (as in every
// c-client since 2000); null when the connection is gone.
static NETSTREAM* net_of(MAILSTREAM* stream)
{
    if (!cc_is_imap(stream) || !stream->local) return nullptr;
    return *static_cast<NETSTREAM**>(stream->local);
}

// The stream counts as TCP only when its driver reads with tcp_getbuffer.
int cc_socket_of(MAILSTREAM* stream)
{
    NETSTREAM* ns = net_of(stream);
    if (!ns || !ns->dtb || !ns->stream ||
        ns->dtb->getbuffer != reinterpret_cast<long (*)(void*, unsigned long, char*)>(tcp_getbuffer))
        return -1;
    return static_cast<TCPSTREAM*>(ns->stream)->tcpsi;
}

const char* cc_encoding_name(int code)
{
    if (code < 0 || code > ENCMAX) return nullptr;
    return body_encodings[code];
}

bool CcFetchPipe::Send(const char* items)
{
    NETSTREAM* ns = net_of(m_stream);
    if (!ns) return false;
    // Tagged as the driver tags its own commands, from the same counter, so
    // that no answer is taken for another command's.
    char tag[16];
    snprintf(tag, sizeof tag, "%08lx", 0xffffffffUL & m_stream->gensym++);
    m_stream->unhealthy = NIL;
    std::string line = std::string(tag) + " UID FETCH " + m_uid + " " + items + "\r\n";
    if (!net_sout(ns, line.data(), line.size())) return false;
    m_inFlight.emplace_back(tag, m_sent++);
    return true;
}

int CcFetchPipe::ReadOne(size_t* which)
{
    // The driver's own reading of answers, up to a tagged answer to any of
    // the commands in flight: servers may answer pipelined commands out of
    // order.  The stream is locked meanwhile, as the driver locks it while
    // it reads the answer to a command of its own: nothing handling an
    // untagged answer may send a command in the middle of this one's.
    if (m_stream->lock) {
        m_inFlight.clear();
        return -1;
    }
    mail_lock(m_stream);
    struct Unlock {
        MAILSTREAM* s;
        ~Unlock() { mail_unlock(s); }
    } unlock{m_stream};
    while (!m_inFlight.empty()) {
        NETSTREAM* ns = net_of(m_stream);
        if (!ns) break;
        // Parsing a missing line (the connection ended) closes the stream.
        imap_parsed_reply* reply = imap_parse_reply(m_stream, net_getline(ns));
        if (!reply || !reply->tag) continue;
        const char* tag = reinterpret_cast<const char*>(reply->tag);
        if (strcmp(tag, "*") == 0) {
            imap_parse_unsolicited(m_stream, reply);
            continue;
        }
        for (size_t i = 0; i < m_inFlight.size(); ++i) {
            if (strcasecmp(tag, m_inFlight[i].first.c_str()) != 0) continue;
            if (which) *which = m_inFlight[i].second;
            m_inFlight.erase(m_inFlight.begin() + static_cast<std::ptrdiff_t>(i));
            return imap_OK(m_stream, reply) ? 1 : 0;
        }
        // A go-ahead or an answer to no command of ours.
        m_stream->unhealthy = T;
        m_inFlight.clear();
        return -1;
    }
    m_inFlight.clear();
    return -1;
}
