// A private lighttpd on 127.0.0.1 that runs CGI programs, for the tests: a
// throwaway configuration whose document root is a directory the test
// chooses (a CGI program takes the directory of its script as its home),
// stopped by its process id.  Programs are installed into the document root
// as NAME.cgi links; lighttpd hands them the CGI/1.1 environment and the
// request body as a web server does.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"

namespace kvtest {

class Lighttpd {
public:
    struct Script {
        std::string name;     // file name in the document root, ending in ".cgi"
        std::string program;  // the executable it runs
    };

    Lighttpd() = default;
    ~Lighttpd();
    Lighttpd(const Lighttpd&) = delete;
    Lighttpd& operator=(const Lighttpd&) = delete;

    // Serves docRoot with the scripts installed in it; env is added to every
    // CGI program's environment.  false (with why()) on failure.
    bool Start(const std::string& docRoot, const std::vector<Script>& scripts,
               const std::vector<std::pair<std::string, std::string>>& env = {});
    void Stop();
    bool running() const { return child_.running(); }

    int port() const { return child_.port(); }
    const std::string& dir() const { return dir_; }
    const std::string& why() const { return why_; }
    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path) const;
    // The server's error log (CGI programs' standard error lands there).
    std::string ErrorLog() const;

    // Runs curl with args against Url(path) and returns what "curl -s -i"
    // prints: the status line, the header lines and the body.
    std::string Curl(const std::string& path, const std::vector<std::string>& args) const;

private:
    std::string dir_;
    std::string why_;
    ServerChild child_;
};

}  // namespace kvtest
