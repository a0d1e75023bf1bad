// Request decoding: GET query strings and url-encoded POST bodies, cookies,
// and freeing what the decoders built.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsutil/strutil.h"
#include "tmcom/cgiparam.h"

namespace {

int g_inputFd = 0;

char* dup_text(const char* s) {
    size_t n = std::strlen(s);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p) std::memcpy(p, s, n + 1);
    return p;
}

// Number of pairs of a query text: one more than the '&' among all
// characters but the last.  Counting stops above CGI_MAX_FIELDS.
int count_pairs(const char* text) {
    size_t n = std::strlen(text);
    int count = 1;
    for (size_t i = 0; i + 1 < n && count <= CGI_MAX_FIELDS; ++i)
        if (text[i] == '&') ++count;
    return count;
}

// Splits text into pairs (as cgi_split at '&' would, walking a cursor instead
// of moving the rest), decodes each, splits it at its first '=' and, with
// trim, trims the value's end.  Returns the count or -1.
int split_query(char* text, char*** names, char*** values, bool trim) {
    *names = nullptr;
    *values = nullptr;
    int count = count_pairs(text);
    if (count > CGI_MAX_FIELDS) return CGI_ERR_MULTIPART;
    char** n = static_cast<char**>(std::calloc(count, sizeof(char*)));
    char** v = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (!n || !v) {
        std::free(n);
        std::free(v);
        return CGI_ERR_NO_MEMORY;
    }
    char* cur = text;
    for (int i = 0; i < count; ++i) {
        char* pair = cur;
        char* amp = std::strchr(cur, '&');
        if (amp) {
            *amp = '\0';
            cur = amp + 1;
        } else {
            cur += std::strlen(cur);
        }
        url_decode(pair);
        char* eq = std::strchr(pair, '=');
        const char* value = "";
        if (eq) {
            *eq = '\0';
            value = eq + 1;
        }
        n[i] = dup_text(pair);
        v[i] = dup_text(value);
        if (!n[i] || !v[i]) {
            cgi_free_params(i + 1, n, v, nullptr, nullptr);
            return CGI_ERR_NO_MEMORY;
        }
        if (trim) trim_line_end(v[i], 0, 1);
    }
    *names = n;
    *values = v;
    return count;
}

// Reads exactly n bytes of the body into buf.  Above 2048 bytes every read
// is looked at (-4 failed, -2 ended early); a smaller body that does not
// arrive whole gives -5.
int read_body(char* buf, long long n) {
    long long got = 0;
    while (got < n) {
        ssize_t r = read(g_inputFd, buf + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (n <= 2048) {
            if (r <= 0) return CGI_ERR_SHORT_READ;
        } else {
            if (r < 0) return CGI_ERR_READ;
            if (r == 0) return CGI_ERR_SHORT_BODY;
        }
        got += r;
    }
    buf[n] = '\0';
    return 0;
}

}  // namespace

void cgi_set_input_fd(int fd) { g_inputFd = fd; }

int cgi_input_fd() { return g_inputFd; }

long long cgi_content_length() {
    const char* s = std::getenv("CONTENT_LENGTH");
    if (!s || !*s) return -1;
    long long n = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        if (n > CGI_MAX_CONTENT_LENGTH) return -1;
    }
    return n > 0 ? n : -1;
}

int cgi_split(char* out, char* text, char sep) {
    if (!out || !text) return 0;
    char* p = std::strchr(text, sep);
    if (!p) {
        size_t n = std::strlen(text);
        std::memmove(out, text, n + 1);
        text[0] = '\0';
        return 0;
    }
    size_t n = static_cast<size_t>(p - text);
    std::memmove(out, text, n);
    out[n] = '\0';
    std::memmove(text, p + 1, std::strlen(p + 1) + 1);
    return 1;
}

int cgi_parse_query(char* text, char*** names, char*** values) {
    if (!text || !names || !values) return CGI_ERR_ARG;
    return split_query(text, names, values, false);
}

int cgi_parse_input(char*** names, char*** values, char*** files, char*** types,
                    const char* uploadDir) {
    if (!names || !values) return CGI_ERR_ARG;
    *names = nullptr;
    *values = nullptr;
    if (files) *files = nullptr;
    if (types) *types = nullptr;
    const char* method = std::getenv("REQUEST_METHOD");
    if (!method) return 0;
    char* text = nullptr;
    if (std::strcmp(method, "GET") == 0) {
        const char* q = std::getenv("QUERY_STRING");
        if (!q || !*q) return 0;
        text = dup_text(q);
        if (!text) return CGI_ERR_NO_MEMORY;
    } else if (std::strcmp(method, "POST") == 0) {
        const char* type = std::getenv("CONTENT_TYPE");
        if (type && strncasecmp(type, "multipart/form-data;", 20) == 0) {
            if (!files || !types) return CGI_ERR_ARG;
            int r = cgi_parse_multipart(names, values, files, types, uploadDir);
            return r < 0 ? CGI_ERR_MULTIPART : r;
        }
        // Unset, zero, negative, non-numeric and oversized lengths are all
        // refused here, before anything is allocated.
        long long n = cgi_content_length();
        if (n <= 0) return CGI_ERR_NO_LENGTH;
        text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (!text) return CGI_ERR_NO_MEMORY;
        int r = read_body(text, n);
        if (r != 0) {
            std::free(text);
            return r;
        }
    } else {
        return 0;
    }
    int r = split_query(text, names, values, true);
    std::free(text);
    return r;
}

void cgi_free_params(int count, char** names, char** values, char** files, char** types) {
    for (int i = 0; i < count; ++i) {
        if (files && files[i]) {
            if (values && cgi_is_upload_path(values[i], i)) unlink(values[i]);
            std::free(files[i]);
        }
        if (types) std::free(types[i]);
        if (names) std::free(names[i]);
        if (values) std::free(values[i]);
    }
    std::free(names);
    std::free(values);
    std::free(files);
    std::free(types);
}

void cgi_free_list(CgiParamList* list) {
    if (!list) return;
    cgi_free_params(list->count, list->names, list->values, list->files, list->types);
    *list = CgiParamList{0, nullptr, nullptr, nullptr, nullptr};
}

int cgi_find_param(const char* name, int count, char** names) {
    if (!name || !names) return -1;
    for (int i = 0; i < count; ++i)
        if (names[i] && strcasecmp(names[i], name) == 0) return i;
    return -1;
}

int cgi_get_cookie(char*** values, char*** second, const char* name) {
    if (second) *second = nullptr;
    if (!values) return CGI_ERR_NO_MEMORY;
    *values = nullptr;
    const char* cookie = std::getenv("HTTP_COOKIE");
    if (!cookie || !name) return 0;
    std::string key = std::string(" ") + name;
    std::string text = std::string(" ") + cookie + ";";
    if (text.find(key) == std::string::npos) return 0;

    // Items are split at ';', each at its first '='; the part before it is
    // compared byte for byte with the key, so only a cookie at the start or
    // after "; " is found.
    auto for_each_match = [&](auto&& fn) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find(';', pos);
            if (end == std::string::npos) end = text.size();
            std::string item = text.substr(pos, end - pos);
            size_t eq = item.find('=');
            std::string before = eq == std::string::npos ? item : item.substr(0, eq);
            if (before == key) fn(eq == std::string::npos ? std::string() : item.substr(eq + 1));
            pos = end + 1;
        }
    };
    int count = 0;
    for_each_match([&](const std::string&) { ++count; });
    if (count == 0) return 0;
    char** out = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (!out) return CGI_ERR_NO_MEMORY;
    int i = 0;
    bool failed = false;
    for_each_match([&](const std::string& v) {
        if (failed) return;
        out[i] = dup_text(v.c_str());
        if (!out[i]) failed = true;
        ++i;
    });
    if (failed) {
        cgi_free_params(i, out, nullptr, nullptr, nullptr);
        return CGI_ERR_NO_MEMORY;
    }
    *values = out;
    return count;
}

char* cgi_mask_secrets(const char* text) {
    std::string in = text ? text : "";
    std::string out;
    size_t pos = 0;
    while (pos <= in.size()) {
        size_t end = in.find_first_of("&;", pos);
        if (end == std::string::npos) end = in.size();
        std::string item = in.substr(pos, end - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            // Compare the name as the decoder and the cookie reader see it.
            std::string name = item.substr(0, eq);
            std::string decoded = name;
            decoded.push_back('\0');
            url_decode(decoded.data());
            decoded.resize(std::strlen(decoded.c_str()));
            size_t b = decoded.find_first_not_of(' ');
            decoded = b == std::string::npos ? std::string() : decoded.substr(b);
            if (strcasecmp(decoded.c_str(), "rssid") == 0 ||
                strcasecmp(decoded.c_str(), "kvwmlsid") == 0)
                item = name + "=****";
        }
        out += item;
        if (end < in.size()) out += in[end];
        pos = end + 1;
    }
    return dup_text(out.c_str());
}
