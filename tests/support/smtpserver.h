// A private SMTP server on 127.0.0.1 for the tests (Python's aiosmtpd run by
// /usr/bin/python3), stopped by its process id.  It keeps every message it
// accepts with its envelope, and every AUTH exchange, in its own directory.
// PLAIN and LOGIN are aiosmtpd's own; CRAM-MD5 is a handler of the harness
// that checks the HMAC-MD5 answer against the user's password.
#pragma once
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace kvtest {

class SmtpServer {
public:
    struct User {
        std::string name;
        std::string password;
    };

    struct Options {
        // MAIL before a successful AUTH is refused (530).  Off: sessions
        // without AUTH can send.
        bool authRequired = true;
        // Mechanisms the server does not offer ("CRAM-MD5", "LOGIN", ...).
        std::vector<std::string> excludeMechanisms;
        // A RCPT whose address contains one of these texts is refused (550).
        std::vector<std::string> refuseRcpt;
        // Strict mode: DATA is refused (500/554, nothing kept) when a line
        // is over 998 bytes, a CR or LF stands outside a CR LF pair, the
        // message holds 8-bit bytes without MAIL FROM's BODY=8BITMIME, a
        // header holds 8-bit bytes (those of a message inside a
        // message/rfc822 part labelled 8bit excepted), or a part labelled
        // 7bit, quoted-printable or base64 holds 8-bit bytes.  Each refusal
        // reply is kept (Refusals()).  A RCPT whose argument is not a valid
        // RFC 5321 path ("<" mailbox ">", strict dot-string or quoted local
        // part) is refused with 501 and kept there as well.
        bool strict = false;
        // The EHLO reply offers 8BITMIME; off, BODY=8BITMIME is refused (555).
        bool offer8BitMime = true;
    };

    // One accepted message.
    struct Message {
        std::string mailFrom;
        std::vector<std::string> rcptTos;
        std::string authLogin;    // who had authenticated ("" when nobody)
        std::string helo;         // the HELO/EHLO argument
        std::string mailOptions;  // MAIL FROM's parameters, upper-cased ("BODY=8BITMIME")
        std::string data;         // the message as received (dots unstuffed)
        std::string path;         // the file holding data (for a checker script)
    };

    // One AUTH attempt the server judged (refused base64 never gets here).
    struct Auth {
        std::string mechanism;
        std::string login;
        std::string password;  // as sent (CRAM-MD5: the digest)
        bool success = false;
    };

    SmtpServer() = default;
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Starts the server; false (with why()) on failure.
    bool Start(const std::vector<User>& users, const Options& options);
    bool Start(const std::vector<User>& users) { return Start(users, Options()); }
    void Stop();
    bool running() const { return child_.running(); }

    int port() const { return child_.port(); }
    std::string portText() const { return std::to_string(port()); }
    const std::string& dir() const { return dir_; }
    const std::string& why() const { return why_; }
    // The name in the server's greeting.
    const std::string& hostName() const { return name_; }

    // Messages accepted so far, in order of arrival.
    std::vector<Message> Messages() const;
    // The same once at least n have arrived (waits up to 20 s).
    std::vector<Message> WaitMessages(size_t n) const;
    // AUTH attempts so far, in order.
    std::vector<Auth> AuthLog() const;
    // The replies of refused DATA and RCPT (strict mode), in order.
    std::vector<std::string> Refusals() const;
    // The last of them, "" when none (for failure messages).
    std::string LastRefusal() const;
    // The server's own stderr (Python errors).
    std::string Log() const;

private:
    std::string dir_;
    std::string why_;
    std::string name_;
    ServerChild child_;
};

}  // namespace kvtest
