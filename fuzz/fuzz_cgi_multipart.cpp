// modules: tmcom
// Fuzz target for the multipart decoder: the input is the body, served from
// a descriptor with CONTENT_LENGTH set to its size (and, when the first byte
// is odd, a few bytes less).  Whatever the body, the decoder returns, every
// upload lands in the upload directory, and freeing the request leaves the
// directory empty.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tmcom/cgiparam.h"

namespace {

bool dir_empty(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return true;
    bool empty = true;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("body", 0);
    static std::string base;
    static std::string up = [] {
        char tmpl[] = "/tmp/fuzzcgi.XXXXXX";
        base = mkdtemp(tmpl) ? tmpl : "";
        std::atexit([] {
            if (base.empty()) return;
            rmdir((base + "/up").c_str());
            rmdir(base.c_str());
        });
        return (base.empty() ? std::string("/tmp") : base) + "/up/";
    }();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
    lseek(fd, 0, SEEK_SET);
    cgi_set_input_fd(fd);
    size_t length = size;
    if (size > 8 && (data[0] & 1)) length = size - (data[1] % 8);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "multipart/form-data; boundary=x", 1);
    setenv("CONTENT_LENGTH", std::to_string(length).c_str(), 1);
    setenv("HTTP_USER_AGENT", (size > 2 && (data[size - 1] & 1)) ? "Mozilla/5.0 Firefox/1.5"
                                                                    : "Mozilla/4.0 (MSIE 5; Mac)",
           1);

    char** names = nullptr;
    char** values = nullptr;
    char** files = nullptr;
    char** types = nullptr;
    int n = cgi_parse_input(&names, &values, &files, &types, up.c_str());
    if (n < 0 && (names || values || files || types)) abort();
    if (n < 0 && !dir_empty(up)) abort();
    for (int i = 0; i < n; ++i) {
        if (!names[i] || !values[i]) abort();
        if (std::strlen(names[i]) > CGI_MAX_FIELD_NAME) abort();
        if (files[i] && std::strncmp(values[i], up.c_str(), up.size()) != 0) abort();
    }
    if (n > 0) cgi_free_params(n, names, values, files, types);
    if (!dir_empty(up)) abort();
    cgi_set_input_fd(0);
    return 0;
}
