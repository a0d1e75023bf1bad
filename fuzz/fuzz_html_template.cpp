// modules: cmsappcgi
// The page engine over arbitrary templates and values: input is
// "name=value" lines, an empty line, then the template text.  The first byte
// picks the options (tag case, labels, escape mode of the values).
#include "cmsappcgi/CMSHtmlTemplate.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned flags = data[0];
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : in)
        if (c == '\0') c = ' ';
    const size_t split = in.find("\n\n");
    const std::string head = split == std::string::npos ? std::string() : in.substr(0, split);
    const std::string text = split == std::string::npos ? in : in.substr(split + 2);

    CMSHtmlTemplate t;
    t.keepTagCase = flags & 1;
    CMSPairList labels;
    if (flags & 2) t.SetLabels(&labels);
    const int mode = static_cast<int>((flags >> 2) & 3);
    size_t pos = 0;
    while (pos < head.size()) {
        size_t nl = head.find('\n', pos);
        if (nl == std::string::npos) nl = head.size();
        const std::string line = head.substr(pos, nl - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
            t.SetValue(name.c_str(), value.c_str(), mode);
            if (flags & 16) labels.AddString(name.c_str(), value.c_str());
        }
        pos = nl + 1;
    }
    char* out = nullptr;
    if (t.Render(text.c_str(), &out) == 0) std::free(out);
    out = nullptr;
    if (t.Escape(text.c_str(), nullptr, &out, 1 + static_cast<int>(flags >> 6) % 3) == 0) std::free(out);
    return 0;
}
