// A private, strict Postfix on 127.0.0.1 for the tests: its own
// configuration, queue and log in a throwaway directory beside any system
// instance, every accepted recipient delivered into one catch-all Maildir.
// Started with `postfix -c DIR/etc start` (it needs root), stopped by the
// process id of its master.
#pragma once
#include <string>
#include <vector>

namespace kvtest {

class Postfix {
public:
    struct Options {
        // Lines of a regexp table checked for every RCPT before anything
        // else ("/^nobody@/ 550 5.1.1 no such user"): a matching recipient
        // gets that refusal.
        std::vector<std::string> recipientAccess;
        // smtpd_reject_footer: every 4xx/5xx reply gets this as a line of
        // its own (so every refusal spans several lines).  Empty: none.
        std::string rejectFooter;
    };

    Postfix() = default;
    ~Postfix();
    Postfix(const Postfix&) = delete;
    Postfix& operator=(const Postfix&) = delete;

    // Whether a private instance can run here; why not in *why.
    static bool Available(std::string* why);

    // Starts the server; false (with why()) on failure.
    bool Start(const Options& options);
    void Stop();

    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    const std::string& dir() const { return dir_; }
    const std::string& why() const { return why_; }

    // The delivered copies (each with its Delivered-To line) in order of
    // their Maildir names; the second form waits up to 90 s for n of them.
    std::vector<std::string> Delivered() const;
    std::vector<std::string> WaitDelivered(size_t n) const;
    // The server's log.
    std::string Log() const;

private:
    bool StartOnce();

    Options options_;
    std::string dir_;
    std::string name_;
    std::string why_;
    int port_ = 0;
    int pid_ = -1;
};

} // namespace kvtest
