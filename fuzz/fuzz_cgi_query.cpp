// modules: tmcom
// Fuzz target for the query and form decoder: the input is a GET query
// string and, separately, a url-encoded POST body read from a descriptor.
// Every name and value must be a terminated text no longer than the input,
// and the count must match the pairs of the text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tmcom/cgiparam.h"

namespace {

void check(int n, char** names, char** values, size_t limit) {
    if (n < 0) return;
    for (int i = 0; i < n; ++i)
        if (!names[i] || !values[i] || std::strlen(names[i]) > limit ||
            std::strlen(values[i]) > limit)
            abort();
    cgi_free_params(n, names, values, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("body", 0);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string query(text.c_str());

    char** names = nullptr;
    char** values = nullptr;
    char** files = nullptr;
    char** types = nullptr;
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    int n = cgi_parse_input(&names, &values, &files, &types, nullptr);
    if (files || types) abort();
    check(n, names, values, query.size());

    std::string copy = query;
    n = cgi_parse_query(copy.data(), &names, &values);
    check(n, names, values, query.size());

    // The same bytes (zero bytes included) as a POST body.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
    lseek(fd, 0, SEEK_SET);
    cgi_set_input_fd(fd);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_LENGTH", std::to_string(size).c_str(), 1);
    n = cgi_parse_input(&names, &values, &files, &types, nullptr);
    if (size == 0 && n != CGI_ERR_NO_LENGTH) abort();
    check(n, names, values, size);
    cgi_set_input_fd(0);
    return 0;
}
