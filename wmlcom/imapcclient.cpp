// The internals of c-client the session relies on (see imapcclient.h).
// Compiled with -fno-operator-names (the c-client headers).
#include <cstddef>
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

// c-client's command sender of the IMAP driver (imap4r1.c) and its
// argument, and the table of encoding names (rfc822.c): exported by the
// library, declared only in its sources.  An argument is a type and a
// text; type 0 (ATOM) is sent as it stands.
extern "C" {
struct imap_parsed_reply;
struct imap_argument {
    int type;
    void* text;
};
imap_parsed_reply* imap_send(MAILSTREAM* stream, char* cmd, imap_argument* args[]);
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
// c-client since 2000); the stream counts as TCP only when its driver reads
// with tcp_getbuffer.
int cc_socket_of(MAILSTREAM* stream)
{
    if (!cc_is_imap(stream) || !stream->local) return -1;
    NETSTREAM* ns = *static_cast<NETSTREAM**>(stream->local);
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

bool cc_send_uid_fetch(MAILSTREAM* stream, const char* uid, const char* items)
{
    if (!cc_is_imap(stream)) return false;
    imap_argument seq{0, const_cast<char*>(uid)};
    imap_argument att{0, const_cast<char*>(items)};
    imap_argument* args[] = {&seq, &att, nullptr};
    imap_parsed_reply* reply = imap_send(stream, const_cast<char*>("UID FETCH"), args);
    return reply && imap_OK(stream, reply);
}
