// modules: tmcom
// The form and template rewriting handlers, walked over arbitrary templates
// the way a caller splices their replacements in.  Input: "name=value"
// lines, an empty line, then the template.  The first byte picks raw and
// edit flags and the display setting.
#include "tmcom/comCgiConv_form.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // the SELECT handler prints
    (void)quiet;
    if (size < 1) return 0;
    const unsigned flags = data[0];
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : in)
        if (c == '\0') c = ' ';
    const size_t split = in.find("\n\n");
    const std::string head = split == std::string::npos ? std::string() : in.substr(0, split);
    const std::string text = split == std::string::npos ? in : in.substr(split + 2);

    std::vector<std::string> store;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t nl = head.find('\n', pos);
        if (nl == std::string::npos) nl = head.size();
        const std::string line = head.substr(pos, nl - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            store.push_back(line.substr(0, eq));
            store.push_back(line.substr(eq + 1));
        }
        pos = nl + 1;
    }
    std::vector<const char*> names, values;
    std::vector<int> raw, edit;
    for (size_t i = 0; i + 1 < store.size(); i += 2) {
        names.push_back(store[i].c_str());
        // A value "-" stands for a null value.
        values.push_back(store[i + 1] == "-" ? nullptr : store[i + 1].c_str());
        raw.push_back((flags >> (i / 2 % 4)) & 1);
        edit.push_back((flags >> (i / 2 % 4 + 4)) & 1);
    }
    cgiconv_set_display_disabled(flags & 0x80);
    cgiconv_reset_radio_group();

    std::string out;
    pos = 0;
    while (pos < text.size()) {
        int h = -1;
        for (int i = 0; i < CGICONV_HANDLER_COUNT && h < 0; ++i) {
            const char* pat = cgiconv_handler_patterns[i];
            if (strncasecmp(text.c_str() + pos, pat, std::strlen(pat)) == 0) h = i;
        }
        if (h < 0) {
            out += text[pos++];
            continue;
        }
        const size_t start = pos;
        char* rep = nullptr;
        const int rc = cgiconv_handlers[h](text.c_str(), &pos, names.data(), values.data(), raw.data(),
                                           static_cast<int>(names.size()), &rep, edit.data());
        if (pos <= start || pos > text.size()) std::abort();  // a walk must always get on
        if (rc == 1) {
            out += rep;
            std::free(rep);
        } else if (rc >= 5) {
            out += rep;
        }
    }
    return 0;
}
