// HTML mail: the conversion of HTML to plain text.
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/CMSioObjMail_html_scan.h"

#include <algorithm>
#include <new>
#include <string_view>

using namespace html_detail;

namespace {

bool is_p_tag(const char* p, const char* end) { return ci_prefix(p, end, "<P>") || ci_prefix(p, end, "<P "); }
bool is_div_tag(const char* p, const char* end) { return ci_prefix(p, end, "<DIV>") || ci_prefix(p, end, "<DIV "); }
bool is_table_tag(const char* p, const char* end) {
    return ci_prefix(p, end, "<TABLE>") || ci_prefix(p, end, "<TABLE ");
}

// The end of the block whose start tag is at lt: just past its close tag
// (counting nested starts where `nested` tells them), or the end of the text.
size_t block_end_at(const char* b, const char* lt, const char* end, const char* close,
                    bool (*nested)(const char*, const char*)) {
    const size_t closeLen = std::strlen(close);
    int depth = 1;
    const char* te = tag_end(lt, end);
    for (const char* q = te ? te + 1 : end; q < end;) {
        const char* x = find_char(q, end, '<');
        if (!x) break;
        if (nested && nested(x, end)) {
            ++depth;
        } else if (ci_prefix(x, end, close) && --depth == 0) {
            return static_cast<size_t>(x - b) + closeLen;
        }
        const char* e = tag_end(x, end);
        if (!e) break;
        q = e + 1;
    }
    return static_cast<size_t>(end - b);
}

// A "<" that starts markup: a tag, an end tag, a comment or declaration.
// Any other "<" is text, as a browser reads it.
bool markup_start(const char* p, const char* end) {
    if (p + 1 >= end) return false;
    const char c = p[1];
    return is_letter(c) || c == '/' || c == '!' || c == '?';
}

// The next "<" in [p, end) that starts markup, or end.
const char* next_markup(const char* p, const char* end) {
    for (const char* lt = find_char(p, end, '<'); lt; lt = find_char(lt + 1, end, '<'))
        if (markup_start(lt, end)) return lt;
    return end;
}

// The length of a line-break tag at p ("<BR>", "<br/>", "<br />", "<br
// clear=all>"), 0 for anything else.
size_t br_tag(const char* p, const char* end) {
    if (!ci_prefix(p, end, "<BR") || p + 3 >= end) return 0;
    if (p[3] == '>') return 4;
    if (!(p[3] == '/' || tok_space(p[3]))) return 0;
    const char* te = tag_end(p, end);
    return te ? static_cast<size_t>(te + 1 - p) : 0;
}

// Tags that put what follows them on a line of its own (lists, table
// rows, headings, rules, quotations), and table cells, whose texts stand
// apart by a blank.  (name: lower case)
bool line_tag(std::string_view name) {
    return one_of(name, {"li", "ul", "ol", "dl", "dt", "dd", "tr", "table", "hr", "blockquote",
                         "h1", "h2", "h3", "h4", "h5", "h6", "pre", "address", "center"});
}
bool cell_tag(std::string_view name) { return one_of(name, {"td", "th"}); }

// The end of the SCRIPT element whose start tag is at s ("<SCRIPT" with a
// blank or '>' after it): just past its "</SCRIPT>", the tags inside it
// read as tags.  Null when it is not one or has no end.
const char* script_end(const char* s, const char* end) {
    const char* a = s + 7;
    if (a >= end || !(html_is_space(*a) || *a == '>')) return nullptr;
    const char* te = tag_end(s, end);
    if (!te) return nullptr;
    for (const char* q = te + 1;;) {
        const char* lt = find_char(q, end, '<');
        if (!lt) return nullptr;
        if (ci_prefix(lt, end, "</SCRIPT>")) return lt + 9;
        const char* e = tag_end(lt, end);
        if (!e) return nullptr;
        q = e + 1;
    }
}

// What the markup between two texts of a paragraph asks for.
struct Between {
    int breaks = 0;
    bool line = false;      // a block that begins or ends asks for a new line
    bool produced = false;  // a text was written before
    bool spaced = false;    // white space stood between the last text and this one
};

// Passes the white space, tags and comments at s up to the next text,
// noting in b what they ask for.  Returns the text's start, or null when
// the paragraph ends first.
const char* skip_to_text(const char* s, const char* end, Between& b) {
    while (s < end) {
        if (html_is_space(*s)) {
            b.spaced = true;
            ++s;
        } else if (*s != '<' || !markup_start(s, end)) {
            return s;
        } else if (ci_prefix(s, end, "<!--")) {
            const char* ce = comment_end(s, end);
            if (!ce) return nullptr;
            s = ce + 1;
        } else if (const size_t br = br_tag(s, end)) {
            ++b.breaks;
            s += br;
        } else if (ci_prefix(s, end, "<SCRIPT")) {
            s = script_end(s, end);
            if (!s) return nullptr;
        } else {
            if (b.produced && (is_p_tag(s, end) || is_div_tag(s, end))) ++b.breaks;
            const char* te = tag_end(s, end);
            if (!te) return nullptr;
            if (b.produced) {
                const std::string name = any_tag_name(s, static_cast<size_t>(te + 1 - s));
                if (line_tag(name)) b.line = true;
                else if (s[1] != '/' && cell_tag(name)) b.spaced = true;
            }
            s = te + 1;
        }
    }
    return nullptr;  // breaks at the end of a paragraph are dropped
}

// Converts one paragraph and appends it to out.
void convert_paragraph(const char* s, const char* end, std::string& out) {
    while (s < end && html_is_space(*s)) ++s;
    s += br_tag(s, end);
    Between b;
    while ((s = skip_to_text(s, end, b))) {
        const char* runEnd = next_markup(s + 1, end);
        const std::string run(s, runEnd);
        char* text = nullptr;
        if (html_text_run(run.c_str(), &text) != 0) throw std::bad_alloc();
        const int lines = b.breaks > 0 ? b.breaks : b.line ? 1 : 0;
        // Words that white space kept apart across a tag stay apart: the
        // runs themselves are trimmed, so one blank stands in for it.
        if (lines == 0 && b.produced && b.spaced) out += ' ';
        out.append(static_cast<size_t>(lines), '\n');
        out += (text && *text) ? text : " ";
        std::free(text);
        b = Between{};
        b.produced = true;
        b.spaced = runEnd > s && html_is_space(runEnd[-1]);
        s = runEnd;
    }
}

}  // namespace

// ---- HTML to text -----------------------------------------------------------------

int html_text_run(const char* text, char** out) {
    if (!out) return -10001;
    *out = nullptr;
    if (!text) return -10001;
    try {
        while (*text && html_is_space(static_cast<unsigned char>(*text))) ++text;
        std::string r;
        r.reserve(std::strlen(text));
        for (const char* p = text; *p; ++p) {
            if (*p == '\r') continue;
            r += *p == '\n' ? ' ' : *p;
        }
        while (!r.empty() && html_is_space(static_cast<unsigned char>(r.back()))) r.pop_back();
        // every named and numeric reference, as a browser shows it; a
        // no-break space is a blank in plain text
        std::string decoded;
        decoded.reserve(r.size());
        decode_refs(r.data(), r.data() + r.size(), decoded, false, true);
        *out = dup_text(decoded);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

void HtmlParagraphReader::SetText(const char* text) {
    text_ = text ? text : "";
    pos_ = 0;
    started_ = false;
    para_.clear();
    prevBlock_ = false;
    divDepth_ = 0;
}

const char* HtmlParagraphReader::Finish(size_t start, bool block) {
    if (pos_ >= text_.size() && para_.empty()) {
        para_ = text_.substr(std::min(start, text_.size()));
        if (!html_has_text(para_.data(), para_.data() + para_.size())) {
            para_.clear();
            return nullptr;
        }
    }
    prevBlock_ = block;
    return para_.c_str();
}

// A DIV block at the paragraph start: finds where the paragraph is cut.
// Returns true with para_ and pos_ set.
bool HtmlParagraphReader::ReadDiv(size_t& start, bool& block) {
    char* b = text_.data();
    const char* end = b + text_.size();
    const char* divEnd = tag_end(b + start, end);
    size_t content = divEnd ? static_cast<size_t>(divEnd - b) + 1 : text_.size();
    size_t cut = npos;
    size_t lastP = npos;
    int nest = 0;
    size_t q = content;
    while (divEnd && q < text_.size()) {
        const char* lt = find_char(b + q, end, '<');
        if (!lt) break;
        const size_t r = static_cast<size_t>(lt - b);
        if (is_p_tag(lt, end)) {
            if (cut == npos && html_has_text(b + content, lt)) cut = r;
            const char* e = tag_end(lt, end);
            if (!e) break;
            lastP = static_cast<size_t>(e - b) + 1;
            q = lastP;
        } else if (ci_prefix(lt, end, "</P>")) {
            lastP = r + 4;
            if (cut == npos) cut = lastP;
            q = lastP;
        } else if (is_div_tag(lt, end)) {
            const char* e = tag_end(lt, end);
            if (cut == npos && html_has_text(b + content, lt)) {
                cut = r;
                ++divDepth_;
            } else if (cut == npos) {
                std::memset(b + start, ' ', r - start);
                start = r;
                block = true;
                if (e) content = static_cast<size_t>(e - b) + 1;
            }
            ++nest;
            if (!e) break;
            q = static_cast<size_t>(e - b) + 1;
        } else if (ci_prefix(lt, end, "</DIV>")) {
            if (nest > 0) {
                --nest;
                q = r + 6;
                continue;
            }
            if (block) {
                if (lastP != npos && lastP <= r && html_has_text(b + lastP, lt)) std::memcpy(b + r, "<BR>  ", 6);
                else std::memset(b + r, ' ', 6);
            }
            if (cut == npos) cut = r + 6;
            break;
        } else {
            const char* e = tag_end(lt, end);
            if (!e) break;
            q = static_cast<size_t>(e - b) + 1;
        }
    }
    const size_t stop = cut == npos ? text_.size() : cut;
    para_.assign(text_, start, stop - start);
    pos_ = stop;
    block = true;
    return true;
}

const char* HtmlParagraphReader::NextParagraph() {
    para_.clear();
    bool block = false;
    if (!started_) {
        started_ = true;
        prevBlock_ = false;
        divDepth_ = 0;
        pos_ = 0;
        while (text_.compare(pos_, 4, "<BR>") == 0) pos_ += 4;
    }
    if (pos_ >= text_.size()) return nullptr;
    const char* b = text_.data();
    const char* end = b + text_.size();
    size_t start = pos_;
    for (;;) {
        const char* lt = find_char(b + pos_, end, '<');
        if (!lt) {
            para_.assign(text_, start, npos);
            pos_ = text_.size();
            return Finish(start, block);
        }
        size_t l = static_cast<size_t>(lt - b);
        if (!markup_start(lt, end)) {   // a '<' in text
            pos_ = l + 1;
            continue;
        }
        if (!html_has_text(b + start, lt)) start = l;
        if (const size_t br = br_tag(lt, end)) {
            if (prevBlock_) {
                if (l == start) {
                    para_ = "<BR>";
                    pos_ = l + br;
                } else {
                    para_.assign(text_, start, l - start);
                    pos_ = l;
                }
                return Finish(start, block);
            }
            if (l == start) {
                pos_ = l + br;
                continue;
            }
            para_.assign(text_, start, l - start);
            pos_ = l;
            return Finish(start, block);
        }
        const bool p = is_p_tag(lt, end), div = is_div_tag(lt, end), table = is_table_tag(lt, end);
        if ((p || div || table) && l != start) {
            // text stands before it (else the start would have moved here)
            para_.assign(text_, start, l - start);
            pos_ = l;
            return Finish(start, block);
        }
        if (divDepth_ > 0 && ci_prefix(lt, end, "</DIV>")) {
            para_.assign(text_, start, l - start);
            --divDepth_;
            pos_ = l + 6;
            if (html_has_text(para_.data(), para_.data() + para_.size())) return Finish(start, block);
            para_.clear();
            start = pos_;
            if (pos_ >= text_.size()) return nullptr;
            continue;
        }
        if (p || table) {
            const size_t stop = p ? block_end_at(b, lt, end, "</P>", nullptr)
                                  : block_end_at(b, lt, end, "</TABLE>", is_table_tag);
            para_.assign(text_, start, stop - start);
            pos_ = stop;
            return Finish(start, p || block);
        }
        if (div) {
            ReadDiv(start, block);
            return Finish(start, block);
        }
        const char* te = tag_end(lt, end);
        if (!te) {
            para_.assign(text_, start, npos);
            pos_ = text_.size();
            return Finish(start, block);
        }
        pos_ = static_cast<size_t>(te - b) + 1;
    }
}

int html_to_text(const char* html, char** out) {
    if (!out) return -10001;
    *out = nullptr;
    try {
        const char* h = html ? html : "";
        while (std::strncmp(h, "<BR>", 4) == 0) h += 4;
        HtmlParagraphReader reader;
        reader.SetText(h);
        std::string r;
        bool first = true;
        while (const char* para = reader.NextParagraph()) {
            if (!*para) continue;
            if (!first) r += '\n';
            first = false;
            convert_paragraph(para, para + std::strlen(para), r);
        }
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}
