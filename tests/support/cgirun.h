// Running a CGI program the way a web server does: a CGI/1.1 environment
// (only the variables given, plus PATH), the request body on standard input
// and the answer read from standard output.  Also the home directory such a
// program runs in: the batch home (settings, catalogues, databases with the
// users u1 and u2) with the private database of u1 in place.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/batchhome.h"
#include "tests/support/testsupport.h"

namespace kvtest {

// True in a build with AddressSanitizer: it reserves terabytes of address
// space for itself, and a process's resident size says little of its own
// use there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// One plain field of a multipart/form-data body with the boundary.
inline std::string multipart_field(const std::string& boundary, const std::string& name,
                                   const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// The text of the first element name of an XML answer, "" when none.
inline std::string xml_element(const std::string& body, const std::string& name) {
    size_t a = body.find("<" + name + ">");
    size_t b = body.find("</" + name + ">");
    if (a == std::string::npos || b == std::string::npos) return "";
    a += name.size() + 2;
    return b < a ? "" : body.substr(a, b - a);
}

struct CgiAnswer {
    int exitCode = -1;
    std::string out;          // all of standard output
    std::string header;       // up to the empty line, line ends as written
    std::string body;         // after the empty line
    std::string contentType;  // value of the Content-Type line
};

// Splits a CGI answer at its first empty line ("\n\n" or "\r\n\r\n").
inline void split_cgi_answer(CgiAnswer& a) {
    size_t lf = a.out.find("\n\n");
    size_t crlf = a.out.find("\r\n\r\n");
    size_t end = std::string::npos, skip = 0;
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        end = crlf;
        skip = 4;
    } else if (lf != std::string::npos) {
        end = lf;
        skip = 2;
    }
    if (end == std::string::npos) {
        a.header = a.out;
        return;
    }
    a.header = a.out.substr(0, end);
    a.body = a.out.substr(end + skip);
    size_t ct = a.header.find("Content-Type: ");
    if (ct != std::string::npos) {
        size_t e = a.header.find_first_of("\r\n", ct);
        a.contentType = a.header.substr(ct + 14, e == std::string::npos ? e : e - ct - 14);
    }
}

// Runs program with env ("NAME=value" entries) in cwd, body on standard
// input.  workDir receives the body and answer files.  inChild, when given,
// runs in the child just before the program starts (limits and the like).
// peakRssKb, when given, receives the child's peak resident size (KiB; at
// least this process's size when it forked).
inline CgiAnswer run_cgi(const std::string& program, const std::vector<std::string>& env,
                         const std::string& body, const std::string& cwd,
                         const std::string& workDir,
                         const std::function<void()>& inChild = nullptr,
                         long* peakRssKb = nullptr) {
    static int runs = 0;
    std::string n = std::to_string(getpid()) + "." + std::to_string(++runs);
    std::string in = workDir + "/cgi-in." + n;
    std::string outPath = workDir + "/cgi-out." + n;
    write_file(in, body);
    CgiAnswer a;
    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || dup2(fi, 0) < 0 || dup2(fo, 1) < 0 || chdir(cwd.c_str()) != 0)
            _exit(120);
        std::vector<std::string> e = env;
        e.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (inChild) inChild();
        execve(program.c_str(), argv, envp.data());
        _exit(121);
    }
    int st = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &st, 0, &usage) == pid && WIFEXITED(st)) a.exitCode = WEXITSTATUS(st);
    if (peakRssKb) *peakRssKb = usage.ru_maxrss;
    a.out = read_file(outPath);
    std::remove(in.c_str());
    std::remove(outPath.c_str());
    split_cgi_answer(a);
    return a;
}

// The batch home plus the private database of u1 (copied from the template)
// and the share directory's tmp/ for uploads.
inline bool make_cgi_home(const std::string& dir, BatchHome& out) {
    if (!make_batch_home(dir, out)) return false;
    std::error_code ec;
    std::filesystem::copy_file(out.db_dir() + "kvwmlpri.db", out.private_db("u1"), ec);
    std::filesystem::create_directories(out.share + "tmp", ec);
    return !ec;
}

// The settings file of the home (the shipped one without its translate
// keys) with the translation service's account, host ("name:port") and
// time limit.
inline void write_translate_settings(const BatchHome& home, const std::string& apiId,
                                     const std::string& host, int timeoutSeconds) {
    std::string app;
    std::istringstream in(read_file(std::string(KV_SOURCE_DIR) + "/data/kvwmldata/app"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("translate", 0) != 0) app += line + "\n";
    app += "translateapiid=" + apiId + "\r\n";
    app += "translatehost=" + host + "\r\n";
    app += "translatetimeout=" + std::to_string(timeoutSeconds) + "\r\n";
    write_file(home.home + "/kvwmldata/app", app);
}

}  // namespace kvtest
