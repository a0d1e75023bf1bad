// HTML mail: display sanitiser, HTML to text, inline-image list.
//
// The sanitiser reads tags the way a browser's tokenizer does (quoted
// attribute values, attribute names ended by '/', raw-text elements such as
// STYLE and TITLE whose content ends only at their own end tag), so that the
// tag it neutralises is the tag the browser will see.  It only ever writes
// 'x' or blanks over a tag, so a neutralised tag keeps its extent.
#include "voruviriv/CMSioObjMail_html.h"

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsutil/strutil.h"
#include "tmcom/comCgiConv.h"
#include "voruviriv/CMSioObjMail.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <unistd.h>
#include <new>

namespace {

constexpr size_t npos = std::string::npos;

// White space as a browser's tokenizer sees it (html_is_space plus FF).
bool tok_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// [p, end) begins with lit (ASCII, compared without case).
bool ci_prefix(const char* p, const char* end, const char* lit) {
    for (; *lit; ++lit, ++p)
        if (p >= end || lower(*p) != lower(*lit)) return false;
    return true;
}

bool ci_equal(const char* p, size_t n, const char* lit) {
    return std::strlen(lit) == n && ci_prefix(p, p + n, lit);
}

const char* find_char(const char* p, const char* end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

const char* find_ci(const char* p, const char* end, const char* lit) {
    const size_t n = std::strlen(lit);
    for (; p + n <= end; ++p)
        if (ci_prefix(p, end, lit)) return p;
    return nullptr;
}

char* dup_text(const std::string& s) {
    char* r = static_cast<char*>(std::malloc(s.size() + 1));
    if (r) std::memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

// One attribute of a tag: name [nb, ne), value [vb, ve) when it has one
// (offsets from the tag's "<").
struct Attr {
    size_t nb = 0, ne = 0;
    bool hasValue = false;
    bool quoted = false;
    size_t vb = 0, ve = 0;
};

// Walks the tag at s (s[0] == '<') within n bytes like a browser's
// tokenizer, calling f for every attribute (also for one cut off by the end
// of the bytes).  Returns the offset of the closing '>' or npos.
template <class F>
size_t walk_tag(const char* s, size_t n, F&& f) {
    const bool endTag = n > 2 && s[1] == '/' && is_letter(s[2]);
    if (!(n > 1 && is_letter(s[1])) && !endTag) {
        const char* gt = find_char(s + 1, s + n, '>');
        return gt ? static_cast<size_t>(gt - s) : npos;
    }
    size_t i = endTag ? 2 : 1;
    while (i < n && !tok_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    enum { BEFORE, NAME, AFTER_NAME, BEFORE_VALUE, DQ, SQ, UNQ, AFTER_QUOTED } st = BEFORE;
    Attr a;
    for (; i < n; ++i) {
        const char c = s[i];
        switch (st) {
        case BEFORE:
            if (tok_space(c) || c == '/') break;
            if (c == '>') return i;
            a = Attr{};
            a.nb = i;
            st = NAME;   // a '=' here is the first character of a name
            break;
        case NAME:
            if (tok_space(c)) { a.ne = i; st = AFTER_NAME; }
            else if (c == '/') { a.ne = i; f(a); st = BEFORE; }
            else if (c == '>') { a.ne = i; f(a); return i; }
            else if (c == '=') { a.ne = i; st = BEFORE_VALUE; }
            break;
        case AFTER_NAME:
            if (tok_space(c)) break;
            if (c == '/') { f(a); st = BEFORE; }
            else if (c == '=') st = BEFORE_VALUE;
            else if (c == '>') { f(a); return i; }
            else { f(a); a = Attr{}; a.nb = i; st = NAME; }
            break;
        case BEFORE_VALUE:
            if (tok_space(c)) break;
            a.hasValue = true;
            if (c == '"' || c == '\'') { a.quoted = true; a.vb = i + 1; st = c == '"' ? DQ : SQ; }
            else if (c == '>') { a.vb = a.ve = i; f(a); return i; }
            else { a.vb = i; st = UNQ; }
            break;
        case DQ:
        case SQ:
            if (c == (st == DQ ? '"' : '\'')) { a.ve = i; f(a); st = AFTER_QUOTED; }
            break;
        case UNQ:
            if (tok_space(c)) { a.ve = i; f(a); st = BEFORE; }
            else if (c == '>') { a.ve = i; f(a); return i; }
            break;
        case AFTER_QUOTED:
            if (c == '>') return i;
            st = BEFORE;
            if (!tok_space(c) && c != '/') --i;   // read it again as a name
            break;
        }
    }
    switch (st) {   // cut off: the attribute in hand still counts
    case NAME: a.ne = n; f(a); break;
    case AFTER_NAME: f(a); break;
    case BEFORE_VALUE: a.hasValue = true; a.vb = a.ve = n; f(a); break;
    case DQ: case SQ: case UNQ: a.ve = n; f(a); break;
    default: break;
    }
    return npos;
}

const char* tag_end(const char* tag, const char* end) {
    const size_t r = walk_tag(tag, static_cast<size_t>(end - tag), [](const Attr&) {});
    return r == npos ? nullptr : tag + r;
}

const char* comment_end(const char* c, const char* end) {
    for (const char* p = c; p + 3 <= end; ++p)
        if (p[0] == '-' && p[1] == '-' && p[2] == '>') return p + 2;
    if (end > c && end[-1] == '>') return end - 1;
    return nullptr;
}

bool match_scattered(const char* pos, const char* end, const char* pattern, int* count) {
    if (pos >= end || lower(*pos) != pattern[0]) return false;
    const char* p = pos;
    const char* q = pattern;
    for (; p < end && *q; ++p)
        if (lower(*p) == *q) ++q;
    if (count) *count = static_cast<int>(p - pos);
    return *q == '\0';
}

// Name of a start tag ("<name"), lower case; empty for anything else.
std::string start_tag_name(const char* t, size_t n) {
    if (n < 2 || !is_letter(t[1])) return {};
    size_t i = 1;
    while (i < n && !tok_space(t[i]) && t[i] != '/' && t[i] != '>') ++i;
    std::string r(t + 1, i - 1);
    for (char& c : r) c = lower(c);
    return r;
}

// Name of a start or end tag, lower case.
std::string any_tag_name(const char* t, size_t n) {
    if (n > 2 && t[1] == '/') return start_tag_name(t + 1, n - 1);
    return start_tag_name(t, n);
}

// Elements whose tags are blanked: the frame, script, form and refresh
// elements, plug-ins, the base URL, and inline SVG and MathML (whose own
// script and animation elements are not HTML).
bool blocked_tag(const char* t, size_t n) {
    static const char* const prefixes[] = {"<IFRAME", "</IFRAME>", "<FRAME", "</FRAME", "<NOFRAMES",
                                           "</NOFRAMES>", "<LINK", "</LINK>"};
    const char* end = t + n;
    for (const char* p : prefixes)
        if (ci_prefix(t, end, p)) return true;
    for (const char* p : {"<SCRIPT", "<FORM", "<META"}) {
        const size_t k = std::strlen(p);
        if (ci_prefix(t, end, p) && n > k && (t[k] == '>' || tok_space(t[k]) || t[k] == '/')) return true;
    }
    static const char* const names[] = {"script", "form", "meta", "iframe", "frame", "frameset",
                                        "noframes", "link", "object", "embed", "applet", "base",
                                        "svg", "math"};
    const std::string name = any_tag_name(t, n);
    if (!name.empty())
        for (const char* x : names)
            if (name == x) return true;
    return false;
}

// The value as a browser's URL parser would see it, for the scheme tests:
// character references decoded, white space and control characters left
// out, letters in lower case.
std::string url_view(const char* v, size_t n) {
    std::string out;
    auto put = [&out](unsigned long cp) {
        if (cp <= 0x20 || cp == 0x7F) return;
        out += cp < 0x80 ? lower(static_cast<char>(cp)) : '?';
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c != '&') {
            if (c > 0x20 && c != 0x7F) out += lower(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < n && v[j] == '#') {
            ++j;
            const bool hex = j < n && (v[j] == 'x' || v[j] == 'X');
            if (hex) ++j;
            unsigned long cp = 0;
            const size_t digits = j;
            while (j < n && (hex ? std::isxdigit(static_cast<unsigned char>(v[j])) : std::isdigit(static_cast<unsigned char>(v[j])))) {
                if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(v[j])) ? v[j] - '0' : lower(v[j]) - 'a' + 10);
                ++j;
            }
            if (j > digits) {
                if (j < n && v[j] == ';') ++j;
                put(cp);
                i = j;
                continue;
            }
        } else {
            static const struct { const char* name; char c; } named[] = {
                {"colon;", ':'}, {"Tab;", '\t'}, {"NewLine;", '\n'}, {"sol;", '/'}, {"comma;", ','},
                {"lpar;", '('}, {"rpar;", ')'}, {"period;", '.'}, {"amp;", '&'}, {"amp", '&'}};
            bool done = false;
            for (const auto& e : named) {
                const size_t k = std::strlen(e.name);
                if (j + k <= n && std::memcmp(v + j, e.name, k) == 0) {
                    put(static_cast<unsigned char>(e.c));
                    i = j + k;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out += '&';
        ++i;
    }
    return out;
}

bool holds_pattern(const std::string& s, const char* pattern) {
    const char* b = s.data();
    const char* e = b + s.size();
    for (const char* p = b; p < e; ++p)
        if (*p == pattern[0] && match_scattered(p, e, pattern, nullptr)) return true;
    return false;
}

// Neutralises one attribute of the tag t in place.
void sanitize_attr(char* t, const Attr& a, bool framed) {
    char* name = t + a.nb;
    const size_t nlen = a.ne - a.nb;
    bool href = false;
    if (nlen >= 2 && lower(name[0]) == 'o' && lower(name[1]) == 'n') {
        name[0] = name[1] = 'x';
    } else if (ci_prefix(name, name + nlen, "href")) {
        if (framed) std::memset(name, 'x', nlen);
        else href = true;
    } else if (framed && ci_equal(name, nlen, "src")) {
        std::memset(name, 'x', nlen);
    } else if (ci_equal(name, nlen, "content")) {
        std::memset(name, 'x', nlen);
    }
    if (!a.hasValue) return;
    char* v = t + a.vb;
    char* ve = t + a.ve;
    if (href && ci_prefix(v, ve, "data:")) v[4] = 'x';
    for (char* p = v; p < ve;) {
        int count = 0;
        const char lc = lower(*p);
        if ((lc == 'j' && match_scattered(p, ve, "javascript:", &count)) ||
            (lc == 'v' && match_scattered(p, ve, "vbscript:", &count))) {
            p[count - 1] = 'x';
            p += count;
        } else {
            ++p;
        }
    }
    // What remains may still spell a script URL once its character
    // references, control characters and line breaks are read the way a
    // browser reads them: then the whole value goes.
    const std::string u = url_view(v, static_cast<size_t>(ve - v));
    if (holds_pattern(u, "javascript:") || holds_pattern(u, "vbscript:") || u.rfind("data:text/html", 0) == 0 ||
        (href && u.rfind("data:", 0) == 0))
        std::memset(v, 'x', static_cast<size_t>(ve - v));
}

void sanitize_tag(char* t, size_t n) {
    if (n == 0) return;
    if (blocked_tag(t, n)) {
        std::memset(t, ' ', n);
        return;
    }
    const char* end = t + n;
    if (ci_prefix(t, end, "<STYLE") && (find_char(t, end, 'j') || find_char(t, end, 'J'))) {
        t[6] = '>';
        std::memset(t + 7, ' ', n - 7);
        return;
    }
    bool framed = false;
    if (char* lt = const_cast<char*>(find_char(t + 1, end, '<'))) {
        static const char* const ends[] = {"</SCRIPT>", "</FORM>", "</IFRAME>", "</FRAME>", "</FRAMESET>",
                                           "</NOFRAMES>", "</LINK>"};
        for (const char* e : ends) {
            if (ci_equal(lt, static_cast<size_t>(end - lt), e)) {
                // The tag keeps its own '>', so nothing after it can join it;
                // what is left may itself name a blanked element now.
                std::memset(lt, ' ', static_cast<size_t>(end - lt) - 1);
                if (blocked_tag(t, n)) {
                    std::memset(t, ' ', n);
                    return;
                }
                // Its attributes are neutralised like any other tag's.
                walk_tag(t, n, [t](const Attr& a) { sanitize_attr(t, a, false); });
                return;
            }
        }
        for (const char* f : {"<IFRAME", "<FRAME", "<NOFRAMES", "<LINK"})
            if (find_ci(t + 1, end, f)) framed = true;
    }
    walk_tag(t, n, [t, framed](const Attr& a) { sanitize_attr(t, a, framed); });
}

bool raw_text_element(const std::string& name) {
    static const char* const names[] = {"style", "title", "textarea", "xmp", "noembed", "noscript"};
    for (const char* x : names)
        if (name == x) return true;
    return false;
}

// Start of the end tag "</name" that ends a raw-text element, or end.
const char* raw_text_end(const char* p, const char* end, const std::string& name) {
    const std::string open = "</" + name;
    for (const char* q = p; (q = find_ci(q, end, open.c_str())); ++q) {
        const char* after = q + open.size();
        if (after >= end || tok_space(*after) || *after == '/' || *after == '>') return q;
    }
    return end;
}

// The attribute value ranges of a tag contain offset.
bool inside_value(const char* t, size_t n, size_t off) {
    bool inside = false;
    walk_tag(t, n, [&](const Attr& a) {
        if (a.hasValue && off >= a.vb && off < a.ve + (a.quoted ? 1 : 0)) inside = true;
    });
    return inside;
}

void append_link_target(const std::string& tag, std::string& out) {
    char* r = nullptr;
    if (html_add_link_target(tag.c_str(), &r) == 0 && r) {
        out += r;
        std::free(r);
    } else {
        out += tag;
    }
}

void sanitize_range(const char* p, const char* end, std::string& out, bool rawText) {
    while (p < end) {
        const char* lt = find_char(p, end, '<');
        if (!lt) {
            out.append(p, end);
            return;
        }
        out.append(p, lt);
        if (ci_prefix(lt, end, "<!--")) {
            const char* ce = comment_end(lt, end);
            if (!ce) return;
            p = ce + 1;
            continue;
        }
        const char next = lt + 1 < end ? lt[1] : '\0';
        if (!is_letter(next) && next != '/' && next != '!' && next != '?') {
            // A browser shows this '<' as text; written as text it cannot
            // join what follows into a tag.
            out += "&lt;";
            p = lt + 1;
            continue;
        }
        const char* te = tag_end(lt, end);
        if (!te) return;
        std::string tag(lt, te + 1);
        const size_t cpos = tag.find("<!--", 1);
        if (cpos != npos && !inside_value(tag.data(), tag.size(), cpos)) {
            // The tag is cut at the comment; what stands before it is closed
            // here so that nothing behind it can become part of it.
            std::string part = tag.substr(0, cpos);
            sanitize_tag(part.data(), part.size());
            out += part;
            if (part.find_first_not_of(' ') != npos && !tag_end(part.data(), part.data() + part.size())) out += '>';
            p = lt + cpos;
            continue;
        }
        sanitize_tag(tag.data(), tag.size());
        if (ci_prefix(tag.data(), tag.data() + tag.size(), "<A ")) append_link_target(tag, out);
        else out += tag;
        p = te + 1;
        if (!rawText) {
            const std::string name = start_tag_name(tag.data(), tag.size());
            if (raw_text_element(name)) {
                // The browser reads everything up to the element's own end
                // tag as text; the content is neutralised on its own so that
                // no quote in it can reach past that end tag.
                const char* close = raw_text_end(p, end, name);
                sanitize_range(p, close, out, true);
                p = close;
            }
        }
    }
}

// ---- HTML to text helpers ----------------------------------------------------

bool is_p_tag(const char* p, const char* end) { return ci_prefix(p, end, "<P>") || ci_prefix(p, end, "<P "); }
bool is_div_tag(const char* p, const char* end) { return ci_prefix(p, end, "<DIV>") || ci_prefix(p, end, "<DIV "); }
bool is_table_tag(const char* p, const char* end) {
    return ci_prefix(p, end, "<TABLE>") || ci_prefix(p, end, "<TABLE ");
}

// Converts one paragraph and appends it to out.
void convert_paragraph(const char* s, const char* end, std::string& out) {
    while (s < end && html_is_space(*s)) ++s;
    if (ci_prefix(s, end, "<BR>")) s += 4;
    int breaks = 0;
    bool produced = false;
    bool spaced = false;   // white space stood between the last text and this one
    while (s < end) {
        // white space, tags and comments up to the next text
        while (s < end) {
            if (html_is_space(*s)) {
                spaced = true;
                ++s;
            } else if (*s == '<') {
                if (ci_prefix(s, end, "<!--")) {
                    const char* ce = comment_end(s, end);
                    if (!ce) return;
                    s = ce + 1;
                } else if (ci_prefix(s, end, "<BR>")) {
                    ++breaks;
                    s += 4;
                } else if (ci_prefix(s, end, "<SCRIPT")) {
                    const char* a = s + 7;
                    if (a >= end || !(html_is_space(*a) || *a == '>')) return;
                    const char* te = tag_end(s, end);
                    if (!te) return;
                    const char* q = te + 1;
                    for (;;) {
                        const char* lt = find_char(q, end, '<');
                        if (!lt) return;
                        if (ci_prefix(lt, end, "</SCRIPT>")) {
                            s = lt + 9;
                            break;
                        }
                        const char* e = tag_end(lt, end);
                        if (!e) return;
                        q = e + 1;
                    }
                } else {
                    if (produced && (is_p_tag(s, end) || is_div_tag(s, end))) ++breaks;
                    const char* te = tag_end(s, end);
                    if (!te) return;
                    s = te + 1;
                }
            } else {
                break;
            }
        }
        if (s >= end) return;   // breaks at the end of a paragraph are dropped
        const char* lt = find_char(s, end, '<');
        const char* runEnd = lt ? lt : end;
        const std::string run(s, runEnd);
        char* text = nullptr;
        if (html_text_run(run.c_str(), &text) != 0) throw std::bad_alloc();
        // Words that white space kept apart across a tag stay apart: the
        // runs themselves are trimmed, so one blank stands in for it.
        if (breaks == 0 && produced && spaced) out += ' ';
        out.append(static_cast<size_t>(breaks), '\n');
        out += (text && *text) ? text : " ";
        std::free(text);
        breaks = 0;
        produced = true;
        spaced = runEnd > s && html_is_space(runEnd[-1]);
        s = runEnd;
    }
}

} // namespace

// ---- public scanning functions -----------------------------------------------

bool html_is_space(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool html_has_text(const char* begin, const char* end) {
    for (const char* p = begin; p && p < end; ++p)
        if (!html_is_space(static_cast<unsigned char>(*p))) return true;
    return false;
}

const char* html_find_space(const char* text) {
    if (!text) return nullptr;
    for (; *text; ++text)
        if (html_is_space(static_cast<unsigned char>(*text))) return text;
    return nullptr;
}

const char* html_tag_end(const char* tag, const char* end) {
    if (!tag || !end || tag >= end || *tag != '<') return nullptr;
    return tag_end(tag, end);
}

const char* html_tag_end(const char* tag) { return tag ? html_tag_end(tag, tag + std::strlen(tag)) : nullptr; }

const char* html_comment_end(const char* comment) {
    return comment ? comment_end(comment, comment + std::strlen(comment)) : nullptr;
}

bool html_match_javascript(const char* pos, const char* pattern, const char* upper, int* count) {
    if (count) *count = 0;
    if (!pos || !pattern || !upper || !*pattern) return false;
    if (*pos != pattern[0] && *pos != upper[0]) return false;
    const char* p = pos;
    size_t k = 0;
    for (; *p && pattern[k]; ++p)
        if (*p == pattern[k] || *p == upper[k]) ++k;
    if (count) *count = static_cast<int>(p - pos);
    return pattern[k] == '\0';
}

// ---- sanitiser ----------------------------------------------------------------

int html_sanitize(const char* html, char** out) {
    if (!out) return -10002;
    *out = nullptr;
    try {
        std::string r;
        if (html) {
            const size_t n = std::strlen(html);
            r.reserve(n + 1);
            sanitize_range(html, html + n, r, false);
        }
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

void html_sanitize_tag(char* tag, size_t len) {
    if (tag) sanitize_tag(tag, len);
}

void html_sanitize_tag(char* tag) {
    if (tag) sanitize_tag(tag, std::strlen(tag));
}

int html_add_link_target(const char* tag, char** out) {
    if (!out) return -10001;
    *out = nullptr;
    if (!tag) return -10001;
    try {
        char* target = nullptr;
        if (html_attr_value(tag, "target", &target) != 0) return -10002;
        std::string r(tag);
        bool has = target != nullptr;
        std::free(target);
        if (!has) {
            // an attribute named target without a value counts as well
            walk_tag(tag, r.size(), [&](const Attr& a) {
                if (ci_prefix(tag + a.nb, tag + a.ne, "target")) has = true;
            });
        }
        if (!has) {
            const char* te = html_tag_end(tag);
            r.insert(te ? static_cast<size_t>(te - tag) : r.size(), " target=\"new\"");
        }
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

int html_attr_value(const char* tag, const char* name, char** out) {
    if (!out) return -10002;
    *out = nullptr;
    if (!tag || !name || *tag != '<') return 0;
    bool found = false;
    std::string value;
    walk_tag(tag, std::strlen(tag), [&](const Attr& a) {
        if (!found && a.hasValue && ci_prefix(tag + a.nb, tag + a.ne, name)) {
            found = true;
            value.assign(tag + a.vb, tag + a.ve);
        }
    });
    if (!found) return 0;
    *out = dup_text(value);
    return *out ? 0 : -10002;
}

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
        std::string decoded(r.size() + 1, '\0');
        cgiconv_html_unescape(decoded.data(), r.c_str());
        decoded.resize(std::strlen(decoded.c_str()));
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
        if (!html_has_text(b + start, lt)) start = l;
        if (ci_prefix(lt, end, "<BR>")) {
            if (prevBlock_) {
                if (l == start) {
                    para_ = "<BR>";
                    pos_ = l + 4;
                } else {
                    para_.assign(text_, start, l - start);
                    pos_ = l;
                }
                return Finish(start, block);
            }
            if (l == start) {
                pos_ = l + 4;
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
        if (p) {
            const char* te = tag_end(lt, end);
            size_t stop = text_.size();
            for (const char* q = te ? te + 1 : end; q < end;) {
                const char* x = find_char(q, end, '<');
                if (!x) break;
                if (ci_prefix(x, end, "</P>")) {
                    stop = static_cast<size_t>(x - b) + 4;
                    break;
                }
                const char* e = tag_end(x, end);
                if (!e) break;
                q = e + 1;
            }
            para_.assign(text_, start, stop - start);
            pos_ = stop;
            return Finish(start, true);
        }
        if (table) {
            size_t stop = text_.size();
            int depth = 1;
            const char* te = tag_end(lt, end);
            for (const char* q = te ? te + 1 : end; q < end;) {
                const char* x = find_char(q, end, '<');
                if (!x) break;
                if (is_table_tag(x, end)) {
                    ++depth;
                } else if (ci_prefix(x, end, "</TABLE>")) {
                    if (--depth == 0) {
                        stop = static_cast<size_t>(x - b) + 8;
                        break;
                    }
                }
                const char* e = tag_end(x, end);
                if (!e) break;
                q = e + 1;
            }
            para_.assign(text_, start, stop - start);
            pos_ = stop;
            return Finish(start, block);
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

// ---- inline images ----------------------------------------------------------------

int inline_image_add(const char* name, const char* path, const char* type, const char* cid,
                     InlineImageList* list) {
    if (!list) return -10001;
    const char* texts[4] = {name ? name : "", path ? path : "", type ? type : "", cid ? cid : ""};
    char* copies[4] = {};
    for (int k = 0; k < 4; ++k) {
        copies[k] = dup_text(texts[k]);
        if (!copies[k]) {
            for (char* c : copies) std::free(c);
            return -10002;
        }
    }
    char*** arrays[4] = {&list->names, &list->paths, &list->types, &list->cids};
    const size_t n = static_cast<size_t>(list->count) + 1;
    for (int k = 0; k < 4; ++k) {
        // grown one by one; an array that grew before a failure keeps its
        // old entries, and the count stays, so the list is unchanged
        char** grown = static_cast<char**>(std::realloc(*arrays[k], n * sizeof(char*)));
        if (!grown) {
            for (char* c : copies) std::free(c);
            return -10002;
        }
        *arrays[k] = grown;
    }
    for (int k = 0; k < 4; ++k) (*arrays[k])[n - 1] = copies[k];
    list->count = static_cast<int>(n);
    return 0;
}

void inline_image_free(InlineImageList* list) {
    if (!list) return;
    char** arrays[4] = {list->names, list->paths, list->types, list->cids};
    for (char** a : arrays) {
        if (!a) continue;
        for (int i = 0; i < list->count; ++i) std::free(a[i]);
        std::free(a);
    }
    *list = InlineImageList{};
}

// ---- the mail object's display form ------------------------------------------------

namespace {

std::string url_enc(const char* text) {
    char* e = url_encode(text ? text : "");
    std::string r = e ? e : "";
    std::free(e);
    return r;
}

const char* find_ci_z(const char* p, const char* end, const char* lit) { return find_ci(p, end, lit); }

}  // namespace

int CMSioObjMail::HtmlBufferInit(int size) {
    std::free(m_html);
    m_htmlLength = 0;
    m_htmlSize = 0;
    m_html = static_cast<char*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!m_html) return EMLERR_NOMEM;
    m_html[0] = '\0';
    m_htmlSize = size > 0 ? size : 1;
    return 0;
}

int CMSioObjMail::HtmlBufferAppend(const char* text, size_t n) {
    if (!m_html && HtmlBufferInit(static_cast<int>(n) + 1024) != 0) return EMLERR_NOMEM;
    if (static_cast<size_t>(m_htmlLength) + n >= static_cast<size_t>(m_htmlSize)) {
        const size_t grown = static_cast<size_t>(m_htmlSize) + n + 1024;
        char* g = static_cast<char*>(std::realloc(m_html, grown));
        if (!g) return EMLERR_NOMEM;
        m_html = g;
        m_htmlSize = static_cast<int>(grown);
    }
    std::memcpy(m_html + m_htmlLength, text, n);
    m_htmlLength += static_cast<int>(n);
    m_html[m_htmlLength] = '\0';
    return 0;
}

int CMSioObjMail::HtmlBufferAppend(const char* text) { return HtmlBufferAppend(text ? text : "", text ? std::strlen(text) : 0); }

int CMSioObjMail::RewriteCidImages(const char* msgid, const char* folderId, const char* start, const char* end,
                                   const char* scriptPath, const char* sessionId) {
    try {
        std::string prefix;
        const std::string script = scriptPath ? scriptPath : "";
        const size_t slash = script.find_last_of("/\\");
        if (!script.empty()) prefix = (slash == std::string::npos ? std::string() : script.substr(0, slash)) + "/";
        prefix += "vover.exe?pg=mailimgrefer&msgid=" + std::string(msgid ? msgid : "") + "&fid=" + url_enc(folderId) +
                  (sessionId ? std::string("&rssid=") + sessionId : std::string()) + "&file=";
        if (prefix.size() > 2047) prefix.resize(2047);
        const char* p = start;
        while (p < end) {
            const char* lt = find_char(p, end, '<');
            const char* gt = lt ? find_char(lt, end, '>') : nullptr;
            if (!lt || !gt) {
                if (HtmlBufferAppend(p, static_cast<size_t>(end - p)) != 0) return EMLERR_NOMEM;
                break;
            }
            const char* cid = find_ci_z(lt, gt, "cid:");
            if (cid) {
                const char* id = cid + 4;
                const char* idEnd = id;
                while (idEnd < gt && *idEnd != '"' && *idEnd != '\'' && !tok_space(*idEnd)) ++idEnd;
                const std::string wanted(id, idEnd);
                const char* section = nullptr;
                const char* type = nullptr;
                const char* name = nullptr;
                IMAP_ATTINFO* rec = nullptr;
                int uu = 0;
                if (!wanted.empty() && GetAttachInfoByCid(wanted.c_str(), &section, &type, &rec, &name, &uu) > 0 && rec) {
                    std::string url = prefix + (section ? section : "");
                    if (uu > 0) url += "_" + std::to_string(uu);
                    url += "&mimetype=" + url_enc(type) + "&encoding=" + url_enc(rec->encoding) +
                           "&efname=" + url_enc(name);
                    if (HtmlBufferAppend(p, static_cast<size_t>(cid - p)) != 0 || HtmlBufferAppend(url.c_str()) != 0)
                        return EMLERR_NOMEM;
                    p = idEnd;
                    continue;
                }
            }
            if (HtmlBufferAppend(p, static_cast<size_t>(gt + 1 - p)) != 0) return EMLERR_NOMEM;
            p = gt + 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return EMLERR_NOMEM;
    }
}

int CMSioObjMail::BuildDisplayHtml(const char* msgid, const char* folderId, const char* mode, const char* scriptPath,
                                   const char* sessionId, char** out) {
    if (out) *out = nullptr;
    char* preface = nullptr;
    if (mode && (!std::strcmp(mode, "re") || !std::strcmp(mode, "allre") || !std::strcmp(mode, "fw")))
        preface = MakeHeaderBlock(mode);
    char* html = GetBodyText(1, 0);
    char* clean = nullptr;
    int r = html_sanitize(html ? html : "", &clean);
    std::free(html);
    if (r != 0) {
        std::free(preface);
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return EMLERR_NOMEM;
    }
    const size_t cleanLen = std::strlen(clean);
    r = HtmlBufferInit(static_cast<int>((preface ? std::strlen(preface) : 0) + cleanLen + 1024));
    if (r == 0 && preface) {
        char* escaped = cgiconv_to_html(preface, 0, 1, 0, 1, 0);
        r = escaped ? HtmlBufferAppend("<font size=\"2\">") : EMLERR_NOMEM;
        if (r == 0) r = HtmlBufferAppend(escaped);
        if (r == 0) r = HtmlBufferAppend("</font><BR><BR>\n");
        std::free(escaped);
    }
    std::free(preface);
    if (r != 0) {
        std::free(clean);
        return EMLERR_NOMEM;
    }
    const char* b = clean;
    const char* e = clean + cleanLen;
    const char* start = b;
    const char* endTag = "</HTML>";
    if (const char* body = find_ci(b, e, "<BODY")) {
        const char* gt = find_char(body, e, '>');
        start = gt ? gt + 1 : e;
        endTag = "</BODY>";
    } else if (find_ci(b, e, "<HEAD")) {
        const char* close = find_ci(b, e, "</HEAD>");
        const char* gt = close ? find_char(close, e, '>') : nullptr;
        start = gt ? gt + 1 : b;
    } else if (const char* h = find_ci(b, e, "<HTML")) {
        const char* gt = find_char(h, e, '>');
        start = gt ? gt + 1 : e;
    }
    const int prefaceEnd = m_htmlLength;
    r = RewriteCidImages(msgid, folderId, start, e, scriptPath, sessionId);
    std::free(clean);
    if (r != 0) return r;
    if (const char* cut = find_ci(m_html + prefaceEnd, m_html + m_htmlLength, endTag)) {
        m_htmlLength = static_cast<int>(cut - m_html);
        m_html[m_htmlLength] = '\0';
    }
    if (out) *out = m_html;
    return 0;
}

// ---- outgoing HTML -------------------------------------------------------------

namespace {

// The value of name ("msgid=", ...) in a URL's query, up to the next '&'.
bool url_param(const char* url, const char* name, std::string* value)
{
    size_t n = strlen(name);
    for (const char* p = strstr(url, name); p; p = strstr(p + 1, name)) {
        if (p != url && p[-1] != '?' && p[-1] != '&') continue;
        const char* v = p + n;
        const char* e = strchr(v, '&');
        value->assign(v, e ? size_t(e - v) : strlen(v));
        return true;
    }
    return false;
}

}  // namespace

bool CMSioObjMail::FetchDisplayImage(const char* url, const char* cid, const char* workDir,
                                     InlineImageList* images, CMSString* message)
{
    if (!url || !cid || !*cid || !workDir || !*workDir || !images) return false;
    std::string msgid, fid, file;
    if (!url_param(url, "msgid=", &msgid) || !url_param(url, "fid=", &fid) || !url_param(url, "file=", &file))
        return false;
    if (msgid.empty() || fid.empty() || file.empty()) return false;
    if (url_decode(fid.data()) < 0) return false;
    fid.resize(strlen(fid.c_str()));
    // The id is the UID, or folder + "_" + UID.
    const char* uid = msgid.c_str();
    if (const char* sep = strrchr(uid, '_')) uid = sep + 1;
    if (!*uid) return false;
    int uu = 0;
    size_t us = file.rfind('_');
    if (us != std::string::npos) {
        uu = atoi(file.c_str() + us + 1);
        file.resize(us);
    }
    // The stored file's name is built from our own content id only, so the
    // URL cannot steer it out of the work directory.
    char stored[64];
    snprintf(stored, sizeof stored, "%.40s%09d", cid, images->count + 1);
    for (char* c = stored; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c))) *c = '_';
    std::string path = workDir;
    if (path.back() != '/') path += '/';
    path += stored;
    const char* type = nullptr;
    const char* name = nullptr;
    if (SaveAttachFile(fid.c_str(), uid, file.c_str(), uu, path.c_str(), &type, &name, message) != 0) {
        unlink(path.c_str());
        return false;
    }
    std::string shown = name ? name : "";
    attach_safe_name(shown.data());
    shown.resize(strlen(shown.c_str()));
    if (attach_name_is_empty(shown.c_str())) shown = stored;
    if (inline_image_add(shown.c_str(), path.c_str(), type ? type : "application/octet-stream", cid, images) != 0) {
        unlink(path.c_str());
        return false;
    }
    return true;
}

int html_rewrite_img_tag(const char* tag, const char* cid, const char* workDir, CMSioObjMail* mail,
                         char** out, InlineImageList* images, CMSString* message)
{
    if (!out) return -10001;
    *out = nullptr;
    if (!tag) return -10001;
    try {
        std::string r;
        const char* p = tag;
        const char* blank = strchr(p, ' ');
        if (!blank) {
            r = tag;
        } else {
            r.assign(p, size_t(blank - p) + 1);
            p = blank + 1;
            for (;;) {
                const char* eq = strchr(p, '=');
                if (!eq) break;
                const char* ns = p;
                while (ns < eq && html_is_space(*ns)) ++ns;
                const char* ne = eq;
                while (ne > ns && html_is_space(ne[-1])) --ne;
                const char* v = eq + 1;
                while (*v && html_is_space(*v)) ++v;
                const char *vs, *ve, *after;
                if (*v == '"' || *v == '\'') {
                    vs = v + 1;
                    ve = strchr(vs, *v);
                    if (!ve) break;  // unclosed value: the rest is copied as written
                    after = ve + 1;
                } else {
                    vs = v;
                    ve = vs;
                    while (*ve && !html_is_space(*ve) && *ve != '>') ++ve;
                    // a '/' of a self-closing tag is not part of the URL
                    if (ve > vs && *ve == '>' && ve[-1] == '/') --ve;
                    after = ve;
                }
                std::string value(vs, size_t(ve - vs));
                r.append(p, size_t(ns - p));
                if (size_t(ne - ns) == 3 && strncasecmp(ns, "src", 3) == 0 &&
                    value.find("vover.exe") != std::string::npos && mail && cid &&
                    mail->FetchDisplayImage(value.c_str(), cid, workDir, images, message)) {
                    r.append(ns, size_t(ne - ns));
                    r += "=\"cid:";
                    r += cid;
                    r += '"';
                } else {
                    r.append(ns, size_t(after - ns));
                }
                p = after;
            }
            r += p;
        }
        *out = strdup(r.c_str());
        return *out ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}

int html_build_send_document(const char* html, char** out, const char* workDir, CMSioObjMail* mail,
                             InlineImageList* images, CMSString* message, const char* charset)
{
    if (!out) return -10001;
    *out = nullptr;
    if (images) inline_image_free(images);
    try {
        char stem[32];
        time_t now = time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        snprintf(stem, sizeof stem, "%04d%02d%02d%02d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                 tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
        std::string doc = "<HTML>\n<HEAD>\n<META http-equiv=Content-Type content=\"text/html; charset=";
        doc += charset && *charset ? charset : "UTF-8";
        doc += "\">\n</HEAD>\n<BODY>\n";
        const char* p = html ? html : "";
        int number = 0;
        for (;;) {
            const char* lt = strchr(p, '<');
            if (!lt) {
                doc += p;
                break;
            }
            doc.append(p, size_t(lt - p));
            const char* gt = html_tag_end(lt);
            if (!gt) break;
            std::string tag(lt, size_t(gt - lt) + 1);
            if (strncasecmp(lt, "<IMG ", 5) == 0) {
                char cid[48];
                snprintf(cid, sizeof cid, "%s%05d", stem, ++number);
                char* rewritten = nullptr;
                int r = html_rewrite_img_tag(tag.c_str(), cid, workDir, mail, &rewritten, images, message);
                if (r != 0) return r;
                doc += rewritten;
                free(rewritten);
            } else {
                doc += tag;
            }
            p = gt + 1;
        }
        doc += "</BODY>\n</HTML>\n";
        *out = strdup(doc.c_str());
        return *out ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}
