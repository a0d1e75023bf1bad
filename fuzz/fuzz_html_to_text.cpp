// modules: voruviriv
// HTML to text and the paragraph reader on any text: no crash, the text is
// never longer than the HTML plus one blank for each run of white space,
// and it holds every word of the text of the paragraphs, in order.
#include "voruviriv/CMSioObjMail_html.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The words of one paragraph's text runs, in order: text outside tags and
// comments, split at blanks, TABs and LFs.  Words with a character
// reference are left out (the text has them decoded).  The collection
// stops where the conversion drops the rest of a paragraph: a tag or
// comment without its end, and any script block.
void words(const char* s, std::vector<std::string>& out) {
    std::string word;
    auto flush = [&] {
        if (!word.empty() && word.find('&') == std::string::npos) out.push_back(word);
        word.clear();
    };
    while (*s) {
        if (*s == '<' && (letter(s[1]) || s[1] == '/' || s[1] == '!' || s[1] == '?')) {
            flush();
            const char* e = nullptr;
            if (std::strncmp(s, "<!--", 4) == 0) {
                e = std::strstr(s + 2, "-->");   // "<!-->" and "<!--->" end at once
                if (e) e += 2;
            } else if (strncasecmp(s, "<script", 7) == 0) {
                break;
            } else {
                e = html_tag_end(s);
            }
            if (!e) break;
            s = e + 1;
            continue;
        }
        if (*s == ' ' || *s == '\t' || *s == '\n') flush();
        else if (*s != '\r') word += *s;   // a CR is dropped from the text
        ++s;
    }
    flush();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);   // stops at a NUL
    char* out = nullptr;
    if (html_to_text(text.c_str(), &out) != 0) abort();
    if (std::strlen(out) > 2 * std::strlen(text.c_str()) + 1) abort();
    const std::string got = out;
    std::free(out);
    // every word of the paragraphs as the reader hands them out
    std::vector<std::string> all;
    HtmlParagraphReader reader;
    reader.SetText(text.c_str());
    size_t total = 0;
    while (const char* p = reader.NextParagraph()) {
        total += std::strlen(p);
        if (total > 4 * std::strlen(text.c_str()) + 16) abort();
        words(p, all);
    }
    size_t at = 0;
    for (const std::string& w : all) {
        const size_t f = got.find(w, at);
        if (f == std::string::npos) abort();
        at = f + w.size();
    }
    return 0;
}
