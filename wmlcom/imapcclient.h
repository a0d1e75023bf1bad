// Private to the session's sources: the c-client headers, and the few
// internals of c-client the session reaches.  Every file that includes this
// is compiled with -fno-operator-names (see CMakeLists.txt); never include
// it from a public header.
//
// The library exports the IMAP driver's command sender, its capability
// record, the TCP stream's layout and the table of encoding names, but
// declares them only in its own sources (or in headers that clash with
// C++).  Everything of that kind lives in imapcclient.cpp behind the small
// functions below, so that one file says what is relied on, and checks
// what it can against the installed headers at compile time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <c-client/c-client.h>
extern "C" {
#include <c-client/linkage.h>
}

// The UID c-client holds for message msgno (its cache only, no command).
unsigned long cc_uid_of(MAILSTREAM* stream, unsigned long msgno);
// The structure c-client holds for the message of elt, or null.
BODY* cc_body_of(MESSAGECACHE* elt);
// While one is held, c-client holds an empty structure for message msgno
// in place of the message's own: the answers read meanwhile register no
// part's text in it.  c-client registers a whole part's string by looking
// the part up from the first part of the message every time, so that the
// answers for a message of thousands of parts cost a walk each.  The elt
// is locked meanwhile (an expunge leaves it in place).  Restore (also on
// destruction) puts the structure back; false when the message was
// expunged or its structure replaced meanwhile: the structure was then
// freed (and nothing may point into it any more).
class CcStructureAside {
public:
    CcStructureAside(MAILSTREAM* stream, unsigned long msgno);
    ~CcStructureAside() { Restore(); }
    CcStructureAside(const CcStructureAside&) = delete;
    CcStructureAside& operator=(const CcStructureAside&) = delete;
    bool Restore();

private:
    MESSAGECACHE* m_elt = nullptr;
    BODY* m_own = nullptr;
    BODY* m_standIn = nullptr;
    bool m_restored = true;
    bool m_kept = true;  // what Restore found
};
// The stream is one of the IMAP driver.
bool cc_is_imap(MAILSTREAM* stream);
// The stream is one of the IMAP driver and the server offers UIDPLUS.
bool cc_has_uidplus(MAILSTREAM* stream);
// The socket of an IMAP stream over plain TCP, or -1.
int cc_socket_of(MAILSTREAM* stream);
// c-client's name of transfer-encoding code (as it numbered the ones it
// did not know, per process), or null.
const char* cc_encoding_name(int code);
// "UID FETCH uid items" commands on an IMAP stream, several in flight at
// once (items are sent as they stand).  Every command sent must have its
// answer read before the stream is used otherwise.
class CcFetchPipe {
public:
    CcFetchPipe(MAILSTREAM* stream, std::string uid) : m_stream(stream), m_uid(std::move(uid)) {}
    // Sends one more command without waiting for its answer; false when the
    // stream has no connection or the command could not be sent.
    bool Send(const char* items);
    // Commands sent and not yet answered.
    size_t InFlight() const { return m_inFlight.size(); }
    // Reads what the server sends, each untagged answer handled as c-client
    // handles it, up to the tagged answer to one of the commands in flight
    // (in whatever order the server answers them): 1 when that was OK, 0
    // when not, *which (may be null) that command's number (0 for the
    // first sent); -1 when the connection ended or the server answered
    // something else, and then no command counts as in flight any more.
    int ReadOne(size_t* which = nullptr);

private:
    MAILSTREAM* m_stream;
    std::string m_uid;
    size_t m_sent = 0;
    std::vector<std::pair<std::string, size_t>> m_inFlight;  // tag, number
};
