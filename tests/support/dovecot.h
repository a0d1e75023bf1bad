// A private Dovecot IMAP server on 127.0.0.1 for the tests: a throwaway
// configuration, users and seeded messages, stopped by its process id.
#pragma once
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace kvtest {

class Dovecot {
public:
    enum class Layout {
        NoPrefix,     // personal namespace without prefix, separator '/'
        InboxPrefix,  // Maildir++ style: prefix "INBOX.", separator '.'
    };

    struct User {
        std::string name;
        std::string password;
        // How the server stores the password: "PLAIN", or a hash scheme of
        // `doveadm pw` ("SHA512-CRYPT": then CRAM-MD5, though offered,
        // cannot succeed for this user).
        std::string scheme = "PLAIN";
    };

    Dovecot() = default;
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    // Starts the server with the given users; false (with why()) on failure.
    // extraConf is appended to the configuration (e.g. a quota plugin).
    bool Start(const std::vector<User>& users, Layout layout = Layout::NoPrefix,
               const std::string& extraConf = "");
    void Stop();
    bool running() const { return child_.running(); }

    int port() const { return child_.port(); }
    // The master process (parent of the server's imap processes), or -1.
    int pid() const { return child_.pid(); }
    const std::string& dir() const { return dir_; }
    const std::string& why() const { return why_; }
    Layout layout() const { return layout_; }
    char separator() const { return layout_ == Layout::InboxPrefix ? '.' : '/'; }
    // The folder prefix of the personal namespace ("" or "INBOX.").
    std::string prefix() const { return layout_ == Layout::InboxPrefix ? "INBOX." : ""; }

    // The server's log (logins, errors).
    std::string Log() const;

    // Runs IMAP commands as user (after LOGIN) over a plain connection and
    // returns the whole transcript of the server's answers; each command is
    // sent with its own tag and must end with a tagged answer. Literals are
    // not supported here; use Append for messages.
    std::string Session(const User& user, const std::vector<std::string>& commands) const;

    // APPENDs one message (CR LF line ends are made from LF where missing)
    // to folder, creating the folder when it does not exist. flags like
    // "\\Seen \\Flagged" (may be empty), date like "17-Dec-2026 10:00:00 +0900"
    // (may be empty). Returns the new message's UID, or -1 on failure.
    long Append(const User& user, const std::string& folder, const std::string& message,
                const std::string& flags = "", const std::string& date = "") const;

    // One message for AppendMany.
    struct NewMessage {
        std::string message;
        std::string flags;
        std::string date;
    };
    // Append for several messages over one login.  The UIDs in order, or
    // an empty list when any APPEND fails.
    std::vector<long> AppendMany(const User& user, const std::string& folder,
                                 const std::vector<NewMessage>& messages) const;

    // A configuration piece for Start: the quota plugin with a storage limit
    // per user ("100K", "1M").
    static std::string QuotaConf(const std::string& limit);

    // Number of times text occurs in the server's log.
    int CountInLog(const std::string& text) const;
    // The same once the server's log process has written its lines: waits
    // (up to 20 s) until text occurs atLeast times, then settleMs more, and
    // counts again.
    int WaitCountInLog(const std::string& text, int atLeast, int settleMs = 300) const;

private:
    std::string dir_;
    std::string why_;
    ServerChild child_;
    std::string greeting_;
    Layout layout_ = Layout::NoPrefix;
};

// Makes LF line ends CR LF (leaves existing CR LF alone).
std::string crlf(const std::string& text);

}  // namespace kvtest
