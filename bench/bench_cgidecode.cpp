// modules: tmcom
// Request decoding against a plain reference in the same run:
//   - a 1 MB url-encoded form body (cgi_parse_input) against a minimal loop
//     that splits at '&' and '=' and decodes percent escapes into strings;
//   - a 5 MB multipart upload (one field and one file, cgi_parse_input
//     writing the file) against a minimal decoder that reads the whole body,
//     finds the delimiters with memmem and writes the file part.
// Both read the body from the same descriptor.  The ratio of the times is
// what counts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tmcom/cgiparam.h"

namespace {

int body_fd(const std::string& body) {
    int fd = memfd_create("body", 0);
    if (fd < 0 || write(fd, body.data(), body.size()) != (ssize_t)body.size()) std::abort();
    return fd;
}

std::string read_all(int fd, size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, s.data() + got, n - got);
        if (r <= 0) std::abort();
        got += r;
    }
    return s;
}

const std::string& form_body() {
    static const std::string body = [] {
        std::mt19937 rng(3);
        std::string b;
        while (b.size() < (1u << 20)) {
            b += "f" + std::to_string(b.size() % 997) + "=";
            for (int i = 0; i < 40; ++i) {
                unsigned v = rng() % 4;
                b += v == 0 ? "%E6%97%A5" : v == 1 ? "+" : "abc";
            }
            b += "&";
        }
        return b;
    }();
    return body;
}

const std::string kBoundary = "----benchBoundary0123456789";

const std::string& multipart_body() {
    static const std::string body = [] {
        std::mt19937 rng(5);
        std::string file(5u << 20, '\0');
        for (auto& c : file) c = char(rng());
        return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"cmd\"\r\n\r\necho\r\n--" +
               kBoundary +
               "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.bin\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n" +
               file + "\r\n--" + kBoundary + "--\r\n";
    }();
    return body;
}

int hexval(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

std::string pct(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') o += ' ';
        else if (s[i] == '%' && i + 2 < s.size()) {
            o += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else o += s[i];
    }
    return o;
}

void BM_FormDecode(benchmark::State& st) {
    const std::string& body = form_body();
    int fd = body_fd(body);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    cgi_set_input_fd(fd);
    for (auto _ : st) {
        lseek(fd, 0, SEEK_SET);
        char** n = nullptr;
        char** v = nullptr;
        char** f = nullptr;
        char** t = nullptr;
        int c = cgi_parse_input(&n, &v, &f, &t, nullptr);
        if (c <= 0) std::abort();
        cgi_free_params(c, n, v, f, t);
    }
    cgi_set_input_fd(0);
    close(fd);
    st.SetBytesProcessed(int64_t(st.iterations()) * body.size());
}

void BM_FormReference(benchmark::State& st) {
    const std::string& body = form_body();
    int fd = body_fd(body);
    for (auto _ : st) {
        lseek(fd, 0, SEEK_SET);
        std::string text = read_all(fd, body.size());
        std::vector<std::pair<std::string, std::string>> pairs;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t amp = text.find('&', pos);
            if (amp == std::string::npos) amp = text.size();
            std::string pair = pct(text.substr(pos, amp - pos));
            size_t eq = pair.find('=');
            pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
            pos = amp + 1;
        }
        benchmark::DoNotOptimize(pairs.data());
    }
    close(fd);
    st.SetBytesProcessed(int64_t(st.iterations()) * body.size());
}

std::string upload_dir() {
    // A plain array outlives every static object: the exit handler can use it.
    static char made[32] = "";
    if (!made[0]) {
        std::strcpy(made, "/tmp/benchcgi.XXXXXX");
        if (!mkdtemp(made)) std::abort();
        std::atexit([] { rmdir(made); });
    }
    return std::string(made) + "/";
}

void BM_MultipartDecode(benchmark::State& st) {
    const std::string& body = multipart_body();
    int fd = body_fd(body);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", ("multipart/form-data; boundary=" + kBoundary).c_str(), 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    cgi_set_input_fd(fd);
    std::string up = upload_dir();
    for (auto _ : st) {
        lseek(fd, 0, SEEK_SET);
        char** n = nullptr;
        char** v = nullptr;
        char** f = nullptr;
        char** t = nullptr;
        int c = cgi_parse_input(&n, &v, &f, &t, up.c_str());
        if (c != 2) std::abort();
        cgi_free_params(c, n, v, f, t);
    }
    cgi_set_input_fd(0);
    close(fd);
    st.SetBytesProcessed(int64_t(st.iterations()) * body.size());
}

void BM_MultipartReference(benchmark::State& st) {
    const std::string& body = multipart_body();
    int fd = body_fd(body);
    const std::string delim = "\r\n--" + kBoundary;
    std::string path = upload_dir() + "reference";
    for (auto _ : st) {
        lseek(fd, 0, SEEK_SET);
        std::string text = read_all(fd, body.size());
        // Parts: after each delimiter line, headers up to "\r\n\r\n", content
        // up to the next delimiter.
        std::vector<std::pair<std::string, std::string>> fields;
        size_t pos = text.find("\r\n") + 2;
        while (true) {
            size_t hend = text.find("\r\n\r\n", pos);
            if (hend == std::string::npos) break;
            std::string headers = text.substr(pos, hend - pos);
            size_t cstart = hend + 4;
            const char* e = static_cast<const char*>(
                memmem(text.data() + cstart, text.size() - cstart, delim.data(), delim.size()));
            if (!e) break;
            size_t cend = e - text.data();
            if (headers.find("filename=") != std::string::npos) {
                int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (write(out, text.data() + cstart, cend - cstart) != (ssize_t)(cend - cstart)) std::abort();
                close(out);
                fields.emplace_back("up", path);
            } else {
                fields.emplace_back(headers, text.substr(cstart, cend - cstart));
            }
            pos = cend + delim.size();
            if (text.compare(pos, 2, "--") == 0) break;
            pos += 2;
        }
        if (fields.size() != 2) std::abort();
        unlink(path.c_str());
    }
    close(fd);
    st.SetBytesProcessed(int64_t(st.iterations()) * body.size());
}

}  // namespace

BENCHMARK(BM_FormDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultipartDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultipartReference)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
