// A scripted IMAP peer (tests/support/imaprelay.py): a relay on loopback
// between the client and a real server that rewrites the answer to one kind
// of command, for the server answers a real server does not give on demand
// (NIL or a short literal for a part, NO [EXPUNGEISSUED], BAD, a bare OK, a
// LIST line with another delimiter, a trickle).
#pragma once
#include <string>

#include "tests/support/httppeers.h"

namespace kvtest {

class ImapRelay : public PyPeer {
public:
    // Relays every connection to 127.0.0.1:targetPort.  The first `times`
    // commands (0: every one) whose text after the tag matches the regular
    // expression `match` (case-insensitive) get their answer rewritten by
    // `action`: "nil", "empty", "short", "no", "bad", "ok", "drop",
    // "cut:N" (N bytes into the last literal, then closed), "trickle:SECONDS",
    // "delay:SECONDS", "answer:TEXT" ("{tag}" and "\r\n" expanded),
    // "sub:REGEX=>REPLACEMENT" (see the script).  Requests() lists the
    // command lines whose answers were rewritten.
    bool Start(int targetPort, const std::string& match, const std::string& action,
               int times = 1);
};

} // namespace kvtest
