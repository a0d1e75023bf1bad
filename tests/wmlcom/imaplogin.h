// The login the IMAP session tests open their sessions with: a private
// Dovecot on loopback, no SSL, the 30-second timeout.
#pragma once
#include <string>

#include "tests/support/dovecot.h"
#include "wmlcom/WMLImapSession.h"

namespace kvtest {

// imap_init's result; password null: the user's own.
inline int ImapOpen(WMLImapSession& s, const Dovecot& server, const Dovecot::User& user,
                    const char* mailbox = "INBOX", const char* password = nullptr) {
    return s.imap_init("127.0.0.1", std::to_string(server.port()).c_str(), user.name.c_str(),
                       password ? password : user.password.c_str(), 0, 30, mailbox);
}

} // namespace kvtest
