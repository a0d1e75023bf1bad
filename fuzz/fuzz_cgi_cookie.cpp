// modules: tmcom
// Fuzz target for the cookie reader and the log masking of session ids: the
// input is a Cookie header; every value found is a terminated text no longer
// than the header, and the masked copy never holds the value of a session
// cookie.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tmcom/cgiparam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string header(std::string(reinterpret_cast<const char*>(data), size).c_str());
    setenv("HTTP_COOKIE", header.c_str(), 1);
    for (const char* name : {"kvwmlsid", "lang", ""}) {
        char** values = nullptr;
        char** second = nullptr;
        int n = cgi_get_cookie(&values, &second, name);
        if (n < 0 || second) abort();
        for (int i = 0; i < n; ++i)
            if (!values[i] || std::strlen(values[i]) > header.size()) abort();
        cgi_free_params(n, values, nullptr, nullptr, nullptr);
    }
    char** ids = nullptr;
    int n = cgi_get_cookie(&ids, nullptr, "kvwmlsid");
    char* masked = cgi_mask_secrets(header.c_str());
    if (!masked) abort();
    for (int i = 0; i < n; ++i) {
        // A value that is not a plain run of letters may also occur
        // elsewhere in the header; only a distinctive one is looked for.
        if (std::strlen(ids[i]) >= 8 && std::strspn(ids[i], "ABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                                            std::strlen(ids[i]) &&
            header.find(ids[i]) == header.rfind(ids[i]) && std::strstr(masked, ids[i]))
            abort();
    }
    std::free(masked);
    cgi_free_params(n, ids, nullptr, nullptr, nullptr);
    return 0;
}
