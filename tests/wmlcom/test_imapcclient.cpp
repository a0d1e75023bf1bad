// The internals of c-client the session relies on, against the installed
// library and a real Dovecot: commands sent several at a time (one the
// server takes must come back OK, a bad one BAD), the cached UID and
// structure, the TCP stream's socket, the encoding names.  Compiled with
// -fno-operator-names (the c-client headers).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "tests/wmlcom/imaplogin.h"
#include "wmlcom/WMLImapSession.h"
#include "wmlcom/imapcclient.h"

namespace {

using kvtest::Dovecot;
const Dovecot::User kUser{"shiro", "pw-shiro"};

TEST(ImapCclient, EncodingNamesComeFromTheLibrarysTable) {
    EXPECT_STREQ("BASE64", cc_encoding_name(ENCBASE64));
    EXPECT_STREQ("QUOTED-PRINTABLE", cc_encoding_name(ENCQUOTEDPRINTABLE));
    EXPECT_EQ(nullptr, cc_encoding_name(-1));
    EXPECT_EQ(nullptr, cc_encoding_name(ENCMAX + 1));
}

TEST(ImapCclient, InternalsMatchALiveSession) {
    Dovecot server;
    ASSERT_TRUE(server.Start({kUser})) << server.why();
    long uid = server.Append(kUser, "INBOX", kvtest::message_with_attachment("p.bin", "abc"));
    ASSERT_GT(uid, 0);
    WMLImapSession s;
    ASSERT_EQ(0, kvtest::ImapOpen(s, server, kUser)) << s.error_message().CStr();
    MAILSTREAM* stream = s.stream();
    ASSERT_TRUE(cc_is_imap(stream));
    EXPECT_TRUE(cc_has_uidplus(stream));  // Dovecot offers UIDPLUS

    // The socket is the connection to the server.
    int fd = cc_socket_of(stream);
    ASSERT_GE(fd, 0);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(0, getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len));
    EXPECT_EQ(server.port(), ntohs(peer.sin_port));

    // The cached UID and structure are the ones c-client's own calls give.
    ASSERT_EQ(1UL, stream->nmsgs);
    EXPECT_EQ(static_cast<unsigned long>(uid), mail_uid(stream, 1));
    EXPECT_EQ(static_cast<unsigned long>(uid), cc_uid_of(stream, 1));
    BODY* body = nullptr;
    mail_fetch_structure(stream, 1, &body, 0);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(body, cc_body_of(mail_elt(stream, 1)));

    // Commands go out as given, all three before any answer is read; each
    // answer is taken in whatever order the server gives them (Dovecot
    // answers the bad one first).
    CcFetchPipe pipe(stream, std::to_string(uid));
    for (const char* items : {"(BODY.PEEK[1])", "(NO-SUCH-ITEM)", "(UID)"})
        ASSERT_TRUE(pipe.Send(items));
    int answers[3];
    for (int& a : answers) a = pipe.ReadOne();
    std::sort(std::begin(answers), std::end(answers));
    EXPECT_EQ(0, answers[0]);
    EXPECT_EQ(1, answers[1]);
    EXPECT_EQ(1, answers[2]);
    EXPECT_EQ(0U, pipe.InFlight());
    EXPECT_EQ(NIL, stream->unhealthy);
    EXPECT_EQ(-1, pipe.ReadOne()) << "nothing is in flight";
    // The driver's own next command is tagged apart and answered.
    EXPECT_EQ(static_cast<unsigned long>(uid), mail_uid(stream, 1));
    EXPECT_TRUE(mail_ping(stream));
    mail_gc(stream, GC_TEXTS);
    s.imap_close();
}

}  // namespace
