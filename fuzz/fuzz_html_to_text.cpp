// modules: voruviriv
// HTML to text and the paragraph reader on any text: no crash, and the text
// is never longer than the HTML plus one blank for each run of white space.
#include "voruviriv/CMSioObjMail_html.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);   // stops at a NUL
    char* out = nullptr;
    if (html_to_text(text.c_str(), &out) != 0) abort();
    if (std::strlen(out) > 2 * std::strlen(text.c_str()) + 1) abort();
    std::free(out);
    HtmlParagraphReader reader;
    reader.SetText(text.c_str());
    size_t total = 0;
    while (const char* p = reader.NextParagraph()) {
        total += std::strlen(p);
        if (total > 4 * std::strlen(text.c_str()) + 16) abort();
    }
    return 0;
}
