// Loopback peers of the HTTP client and wordbridge tests: a throwaway test CA
// made with openssl at test time, a stand-in of the HTTPS translation
// service and an HTTP proxy (both tests/support/httppeers.py, run with
// /usr/bin/python3 and stopped by their process ids).  Both record every
// request they receive byte for byte.
#pragma once
#include <string>
#include <vector>

namespace kvtest {

// A test CA with certificates for 127.0.0.1 / localhost, made once per
// process in a temporary directory (removed at exit).  Trust it with
// SSL_CERT_FILE=ca().
class TestCA {
public:
    struct Pair {
        std::string cert;
        std::string key;
    };
    // The CA of this process; aborts the test run when openssl fails.
    static const TestCA& Get();

    const std::string& ca() const { return ca_; }
    const Pair& good() const { return good_; }        // localhost, 127.0.0.1
    const Pair& otherHost() const { return other_; }  // other.invalid only
    const Pair& selfSigned() const { return self_; }  // localhost, no CA
    const Pair& expired() const { return expired_; }  // localhost, past its end
    const std::string& dir() const { return dir_; }

    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;
    ~TestCA();

private:
    TestCA();
    std::string dir_, ca_;
    Pair good_, other_, self_, expired_;
};

// One peer process of httppeers.py (or of another script of the same kind).
class PyPeer {
public:
    PyPeer() = default;
    ~PyPeer();
    PyPeer(const PyPeer&) = delete;
    PyPeer& operator=(const PyPeer&) = delete;

    void Stop();
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    const std::string& why() const { return why_; }
    // Every request received so far, in the order of arrival.
    std::vector<std::string> Requests() const;
    // Waits (up to 10 s) until at least n requests are recorded.
    std::vector<std::string> WaitRequests(size_t n) const;
    void ClearRequests() const;

protected:
    // Runs tests/support/<script_> with args; ready once dir_/port exists.
    bool Launch(const std::vector<std::string>& args);
    std::string script_ = "httppeers.py";
    std::string dir_, why_;
    int port_ = 0;
    int pid_ = -1;
};

// The stand-in of the translation service.
class HttpsService : public PyPeer {
public:
    // Over TLS with the given certificate; with an empty pair, plain HTTP.
    bool Start(const TestCA::Pair& cert);
    // The service endpoint on this port ("https://HOST:PORT" + path).
    std::string Url(const std::string& host = "localhost",
                    const std::string& path = "/world/office/api/efd.php?") const;
    // How the next requests are answered (see httppeers.py): "ok",
    // "status 500", "slow 3", "drop", ...
    void SetMode(const std::string& mode) const;
    // The body of "ok" answers (bytes as given).
    void SetAnswer(const std::string& bytes) const;
    // The default body of "ok" answers when no answer was set.
    static std::string DefaultAnswer();
};

// The HTTP proxy; with a user, Basic authentication is required.
class HttpProxy : public PyPeer {
public:
    bool Start(const std::string& caFile, const std::string& user = "",
               const std::string& password = "");
};

// Parts of one recorded request.
struct RawRequest {
    std::string line;                  // request line without CR LF
    std::vector<std::string> headers;  // header lines without CR LF
    std::string body;
    static RawRequest Parse(const std::string& raw);
    // Value of the first header with the name (case-insensitive), "" when none.
    std::string Header(const std::string& name) const;
};

}  // namespace kvtest
