// modules: voruviriv
// The display sanitiser on any text: no crash, and in what it hands back no
// tag of an element it blanks, no attribute whose name begins with "on", no
// attribute that submits a form, no URL whose scheme runs script, no link
// without target="new" and rel="noopener noreferrer" as its first target
// and rel, no style (a style attribute or the text of a STYLE element) that
// can still run or load something, select on attribute values or show them
// (attr()) or take a box out of the mail's place, no rule of a style sheet
// that is not scoped to the element that holds the mail, no raw-text element, link, other formatting element, SELECT or
// TEMPLATE left open at the end, and in NOSCRIPT and NOEMBED no tag that
// reaches past the first end tag of the element (where a reader that takes
// the content as text ends it).  The mail stands in the display's
// container, which no end tag of the mail closes early; no control of the
// mail is one of a form (no name, no check that holds a form back, no
// button that sends it); nothing acts on another element on a click or
// opens a layer over the page.
#include "voruviriv/CMSioObjMail_html.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>

namespace {

// lit in lower case; only letters are folded (a control byte is no '/')
bool starts_ci(const char* p, const char* lit) {
    for (; *lit; ++p, ++lit)
        if (!*p || ((*p >= 'A' && *p <= 'Z') ? *p | 0x20 : *p) != *lit) return false;
    return true;
}

bool equal_ci(const std::string& a, const char* b) { return a.size() == std::strlen(b) && starts_ci(a.c_str(), b); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// The style as a CSS reader sees it: numeric character references decoded
// (attribute values only), comments (outside strings) left out, escapes decoded, full-width
// ASCII folded, white space and controls left out, lower case.
std::string css_view(const std::string& in, bool attribute) {
    std::string s;   // code points below 0x80 kept, others as '?'
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (attribute && c == '&' && i + 2 < in.size() && in[i + 1] == '#') {
            size_t j = i + 2;
            const bool x = in[j] == 'x' || in[j] == 'X';
            if (x) ++j;
            unsigned long cp = 0;
            const size_t d = j;
            for (; j < in.size() && (x ? hex(in[j]) >= 0 : (in[j] >= '0' && in[j] <= '9')); ++j)
                if (cp < 0x110000) cp = cp * (x ? 16 : 10) + static_cast<unsigned long>(hex(in[j]));
            if (j > d) {
                if (j < in.size() && in[j] == ';') ++j;
                s += cp < 0x80 ? static_cast<char>(cp) : '?';
                i = j;
                continue;
            }
        }
        if (c == 0xEF && i + 2 < in.size()) {   // U+FF01..U+FF5E
            const unsigned long cp = ((c & 0x0Ful) << 12) | ((in[i + 1] & 0x3Ful) << 6) | (in[i + 2] & 0x3Ful);
            if ((in[i + 1] & 0xC0) == 0x80 && (in[i + 2] & 0xC0) == 0x80 && cp >= 0xFF01 && cp <= 0xFF5E) {
                s += static_cast<char>(cp - 0xFEE0);
                i += 3;
                continue;
            }
        }
        s += c < 0x80 ? static_cast<char>(c) : '?';
        ++i;
    }
    std::string v;
    char quote = 0;   // inside a string, "/*" is text
    for (size_t i = 0; i < s.size();) {
        if (quote) {
            if (s[i] == quote || s[i] == '\n' || s[i] == '\r' || s[i] == '\f') quote = 0;
        } else if (s[i] == '"' || s[i] == '\'') {
            quote = s[i];
        }
        if (!quote && s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? s.size() : e + 2;
            continue;
        }
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            size_t j = i + 1;
            unsigned long cp = 0;
            while (j < s.size() && j - i <= 6 && hex(s[j]) >= 0) cp = cp * 16 + static_cast<unsigned long>(hex(s[j++]));
            if (j > i + 1) {
                if (j < s.size() && space(s[j])) ++j;
                c = cp > 0 && cp < 0x80 ? static_cast<char>(cp) : '?';
                i = j;
            } else {
                c = s[i + 1];
                i += 2;
            }
        } else {
            ++i;
        }
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) continue;
        v += (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    }
    return v;
}

bool css_name(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '?'; }

bool css_can_run(const std::string& style, bool attribute) {
    const std::string v = css_view(style, attribute);
    for (const char* w : {"expression(", "behavior", "-moz-binding", "@import", "javascript:", "vbscript:", "attr("})
        if (v.find(w) != std::string::npos) return true;
    // a data: URL other than an image
    for (const char* w : {"url(data:", "url(\"data:", "url('data:"})
        for (size_t at = v.find(w); at != std::string::npos; at = v.find(w, at + 1))
            if (v.compare(at + std::strlen(w), 6, "image/") != 0) return true;
    // an attribute selector that matches on the value of an attribute that
    // can hold a URL
    for (size_t at = v.find('['); at != std::string::npos; at = v.find('[', at + 1)) {
        size_t q = at + 1;
        while (q < v.size() && (css_name(v[q]) || std::strchr("*|:", v[q]))) ++q;
        std::string name = v.substr(at + 1, q - at - 1);
        if (q < v.size() && std::strchr("^$~", v[q])) ++q;
        if (q >= v.size() || v[q] != '=') continue;
        while (!name.empty() && (name.back() == '*' || name.back() == '|')) name.pop_back();
        if (const size_t bar = name.rfind('|'); bar != std::string::npos) name.erase(0, bar + 1);
        if (name.find(':') != std::string::npos) return true;
        for (const char* u : {"src", "href", "background", "lowsrc", "dynsrc", "poster", "action", "formaction",
                              "data", "value", "cite", "longdesc", "usemap", "codebase", "classid", "archive",
                              "srcset", "imagesrcset", "ping", "style", "content", "profile", "manifest", "icon",
                              "itemid", "itemtype", "xmlns"})
            if (name == u) return true;
    }
    // a box taken out of the mail's place
    for (size_t at = v.find("position:"); at != std::string::npos; at = v.find("position:", at + 1)) {
        if (at > 0 && css_name(v[at - 1])) continue;
        size_t q = at + 9;
        while (q < v.size() && css_name(v[q])) ++q;
        const std::string value = v.substr(at + 9, q - at - 9);
        bool kept = value.empty();
        for (const char* k : {"static", "relative", "absolute", "initial", "inherit", "unset", "revert", "revert-layer"})
            kept = kept || value == k;
        if (!kept) return true;
    }
    return false;
}

// Every rule of a style sheet (at its top and inside conditional rules)
// names only elements inside the one that holds the mail: each selector
// begins with its id, followed by a descendant or child of it or by what
// it sets on itself.  Comments, strings, escapes, url() without quotes and
// blocks are read as a CSS reader reads them.
struct Sheet {
    const std::string& s;
    size_t i = 0;

    void comment() {
        const size_t e = s.find("*/", i + 2);
        i = e == std::string::npos ? s.size() : e + 2;
    }
    // one token at i (a '{', '(' or '[' block whole)
    void token() {
        const char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') return comment();
        if (c == '"' || c == '\'') {
            for (++i; i < s.size() && s[i] != c && s[i] != '\n' && s[i] != '\r' && s[i] != '\f'; ++i)
                if (s[i] == '\\') ++i;
            if (i < s.size() && s[i] == c) ++i;
            i = std::min(i, s.size());
            return;
        }
        if (c == '\\' && i + 1 < s.size() && s[i + 1] != '\n' && s[i + 1] != '\r' && s[i + 1] != '\f') {
            i += 2;
            return word();
        }
        if (c == '(' || c == '[' || c == '{') {
            const char close = c == '(' ? ')' : c == '[' ? ']' : '}';
            ++i;
            while (i < s.size() && s[i] != close) token();
            if (i < s.size()) ++i;
            return;
        }
        if (c == '#' || c == '@') {
            ++i;
            return word();
        }
        if (css_name(c) || static_cast<unsigned char>(c) >= 0x80) {
            const size_t b = i;
            word();
            if (i - b == 3 && starts_ci(s.c_str() + b, "url") && i < s.size() && s[i] == '(') {
                size_t r = i + 1;
                while (r < s.size() && space(s[r])) ++r;
                if (r < s.size() && (s[r] == '"' || s[r] == '\'')) return;
                for (; r < s.size() && s[r] != ')'; ++r)
                    if (s[r] == '\\' && r + 1 < s.size() && s[r + 1] != '\n') ++r;
                i = std::min(r + 1, s.size());
            }
            return;
        }
        ++i;
    }
    void word() {
        while (i < s.size()) {
            if (css_name(s[i]) || static_cast<unsigned char>(s[i]) >= 0x80) ++i;
            else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n' && s[i + 1] != '\r' && s[i + 1] != '\f') i += 2;
            else break;
        }
    }
    void skip_space(bool top) {
        while (i < s.size()) {
            if (space(s[i])) ++i;
            else if (s.compare(i, 2, "/*") == 0) comment();
            else if (top && s.compare(i, 4, "<!--") == 0) i += 4;
            else if (top && s.compare(i, 3, "-->") == 0) i += 3;
            else break;
        }
    }
    // up to the first of stops outside blocks
    size_t until(const char* stops) {
        while (i < s.size() && !std::strchr(stops, s[i])) token();
        return i;
    }
    bool selectors_scoped(size_t b, size_t e) {
        const std::string scope = "#kvwmlmail";
        size_t from = b;
        i = b;
        for (;;) {
            while (i < e && s[i] != ',') token();
            size_t f = from;
            while (f < i && space(s[f])) ++f;
            if (f < i) {
                if (s.compare(f, scope.size(), scope) != 0) return false;
                size_t a = f + scope.size();
                if (a < i && (css_name(s[a]) || s[a] == '\\' || static_cast<unsigned char>(s[a]) >= 0x80)) return false;
                while (a < i && space(s[a])) ++a;
                if (a < i && (s[a] == '+' || s[a] == '~')) return false;
            }
            if (i >= e) return true;
            from = ++i;
        }
    }
    // a list of rules up to its '}' (top: to the end)
    bool rules(bool top) {
        for (;;) {
            skip_space(top);
            if (i >= s.size()) return true;
            if (s[i] == '}' && !top) {
                ++i;
                return true;
            }
            if (s[i] == '@') {
                const size_t b = ++i;
                word();
                const std::string name = s.substr(b, i - b);
                until(top ? ";{" : ";{}");
                if (i >= s.size()) return true;
                if (s[i] != '{') {
                    if (s[i] == ';') ++i;
                    continue;
                }
                bool own = false;
                for (const char* k : {"font-face", "keyframes", "-webkit-keyframes", "-moz-keyframes", "-o-keyframes",
                                      "page", "counter-style", "property", "font-feature-values",
                                      "font-palette-values", "view-transition", "position-try", "color-profile",
                                      "viewport", "-ms-viewport"})
                    own = own || equal_ci(name, k);
                if (own) {
                    token();
                    continue;
                }
                ++i;
                if (!rules(false)) return false;
                continue;
            }
            const size_t b = i;
            until(top ? "{" : "{}");
            if (i >= s.size() || s[i] == '}') continue;
            const size_t e = i;
            if (!selectors_scoped(b, e)) return false;
            token();   // the block (nested rules are read inside their parent)
        }
    }
};

bool sheet_scoped(const std::string& text) {
    Sheet sh{text};
    return sh.rules(true);
}

// The value of a non-text attribute as a browser's URL parser reads it
// (references decoded by the tokenizer first, then TAB, LF, CR and other
// controls dropped, and leading blanks) begins with a script scheme.  A
// line end inside a reference leaves it undecoded.
bool script_url(const std::string& value) {
    // the text reader drops line ends before it decodes: a control that
    // it keeps stands for them, and is dropped below like them
    std::string raw = value;
    for (char& c : raw)
        if (c == '\t' || c == '\n' || c == '\r') c = '\x01';
    char* decoded = nullptr;
    if (html_text_run(raw.c_str(), &decoded) != 0) abort();
    std::string u;
    for (const char* d = decoded; *d; ++d) {
        const unsigned char c = static_cast<unsigned char>(*d);
        if (c < 0x20 || c == 0x7F) continue;
        if (u.empty() && (c == ' ' || c == '`')) continue;
        u += static_cast<char>(std::tolower(c));
    }
    std::free(decoded);
    for (const char* s : {"javascript:", "vbscript:", "livescript:", "mocha:", "data:text/html"})
        if (u.compare(0, std::strlen(s), s) == 0) return true;
    return false;
}

// Calls f(name, value) for every attribute of the tag (from its "<" to its
// '>'), read as a browser reads them.
template <class F>
void each_attribute(const std::string& tag, F&& f) {
    size_t i = 1;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    while (i < tag.size()) {
        while (i < tag.size() && (space(tag[i]) || tag[i] == '/')) ++i;
        if (i >= tag.size() || tag[i] == '>') return;
        const size_t nb = i++;
        while (i < tag.size() && !space(tag[i]) && tag[i] != '/' && tag[i] != '>' && tag[i] != '=') ++i;
        std::string name = tag.substr(nb, i - nb);
        while (i < tag.size() && space(tag[i])) ++i;
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && space(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const size_t e = tag.find(tag[i], i + 1);
                value = tag.substr(i + 1, (e == std::string::npos ? tag.size() : e) - i - 1);
                i = e == std::string::npos ? tag.size() : e + 1;
            } else {
                const size_t b = i;
                while (i < tag.size() && !space(tag[i]) && tag[i] != '>') ++i;
                value = tag.substr(b, i - b);
            }
        }
        f(name, value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);   // stops at a NUL
    char* out = nullptr;
    if (html_sanitize(text.c_str(), &out) != 0) abort();
    const std::string container = std::string("<div id=\"") + kHtmlMailContainerId + "\"";
    const size_t outLen = std::strlen(out);
    if (std::strncmp(out, container.c_str(), container.size()) != 0 || outLen < 6 ||
        std::strcmp(out + outLen - 6, "</div>") != 0)
        abort();
    int divs = 0;   // DIV elements open, the container's among them
    const char* p = out;
    const char* rawEnd = nullptr;   // inside the text of a raw-text element up to here
    bool linkOpen = false, selectOpen = false;
    std::map<std::string, int> formatting;
    int templates = 0;
    while ((p = std::strchr(p, '<'))) {
        // A '<' before anything but a letter, '/', '!' or '?' starts no tag:
        // a browser reads it as text and goes on with what follows.
        const unsigned char next = static_cast<unsigned char>(p[1]);
        if (!((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!' ||
              next == '?')) {
            ++p;
            continue;
        }
        // In a raw text "<!--" is text (the sanitiser keeps it and reads
        // on behind it, neutralising what it finds there): read on too.
        if (rawEnd && p < rawEnd && std::strncmp(p, "<!--", 4) == 0) {
            p += 4;
            continue;
        }
        const char* te = html_tag_end(p);
        if (!te) {
            ++p;
            continue;
        }
        const std::string tag(p, te + 1);
        // A tag is inside a raw text by where it starts: read by the tag
        // rules, a "<" before a non-letter in a style sheet runs on to the
        // next '>', past the sheet's own end tag, and is still text.
        const char* tagStart = p;
        p = te + 1;
        const bool end = tag[1] == '/';
        const char* name = tag.c_str() + (end ? 2 : 1);
        if (rawEnd && tagStart >= rawEnd) rawEnd = nullptr;
        // An end tag in a raw text is text there, and ends nothing that
        // was not open when the text is read as markup.
        for (const char* bad : {"script", "iframe", "object", "embed", "applet", "svg", "math", "meta", "base"}) {
            if (end && rawEnd) break;
            const size_t n = std::strlen(bad);
            const char after = name[n];
            if (starts_ci(name, bad) && (after == '\0' || after == '>' || after == '/' || after == ' ' ||
                                         after == '\t' || after == '\n' || after == '\r' || after == '\f'))
                abort();
        }
        char* v = nullptr;
        if (html_attr_value(tag.c_str(), "on", &v) != 0) abort();
        if (v) abort();
        if (tag[1] != '/' && tag[1] != '!' && tag[1] != '?') {
            bool link = false;
            for (const char* l : {"a", "area"}) {
                const size_t n = std::strlen(l);
                link = link || (starts_ci(name, l) && (space(name[n]) || name[n] == '/' || name[n] == '>'));
            }
            link = link && !rawEnd;
            bool target = false, rel = false;
            bool control = false;
            for (const char* c : {"input", "button", "select", "textarea", "output", "fieldset", "object"}) {
                const size_t n = std::strlen(c);
                control = control || (starts_ci(name, c) && (space(name[n]) || name[n] == '/' || name[n] == '>'));
            }
            const bool button = starts_ci(name, "button") && (space(name[6]) || name[6] == '/' || name[6] == '>');
            const bool param = starts_ci(name, "param") && (space(name[5]) || name[5] == '/' || name[5] == '>');
            bool typed = false;   // the first type attribute seen
            each_attribute(tag, [&](const std::string& n, const std::string& value) {
                if (equal_ci(n, "style")) {
                    if (css_can_run(value, true)) abort();
                    return;
                }
                // the text of a raw-text element holds no markup; only its
                // styles and event attributes are judged
                if (rawEnd) return;
                for (const char* f : {"form", "formaction", "formmethod", "formtarget", "formenctype",
                                      "formnovalidate", "for", "commandfor", "command", "popover", "popovertarget",
                                      "popovertargetaction", "interestfor"})
                    if (equal_ci(n, f)) abort();
                if (control)
                    for (const char* f : {"name", "required", "pattern", "min", "max", "minlength", "maxlength", "step"})
                        if (equal_ci(n, f)) abort();
                if (control && equal_ci(n, "type") && !typed) {
                    typed = true;
                    std::string t;
                    for (char c : value) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    if (button ? t != "button" : (t == "submit" || t == "image" || t == "reset")) abort();
                }
                bool text = false;
                for (const char* t : {"alt", "title", "value", "placeholder", "label", "summary", "abbr"})
                    text = text || (equal_ci(n, t) && !(param && equal_ci(n, "value")));
                if (!text && script_url(value)) abort();
                // the first of two attributes is the one a browser takes
                if (!link) return;
                if (equal_ci(n, "target") && !target) {
                    target = true;
                    if (value != "new") abort();
                }
                if (equal_ci(n, "rel") && !rel) {
                    rel = true;
                    if (value != "noopener noreferrer") abort();
                }
            });
            if (link && !(target && rel)) abort();
            if (button && !rawEnd && !typed) abort();
        }
        if (!rawEnd) {
            // a link, SELECT or TEMPLATE left open would take in the page
            // after the mail
            const bool endTag = tag[1] == '/';
            auto is = [&](const char* el) {
                const size_t n = std::strlen(el);
                return starts_ci(name, el) && (space(name[n]) || name[n] == '/' || name[n] == '>');
            };
            if (is("a")) linkOpen = !endTag;
            for (const char* f : {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"})
                if (is(f)) formatting[f] += endTag ? -1 : 1;
            if (is("select")) selectOpen = !endTag;
            // in a table a browser ends a SELECT at the table's own tags
            for (const char* x : {"table", "caption", "tbody", "thead", "tfoot", "tr", "td", "th"})
                if (is(x)) selectOpen = false;
            if (is("template")) templates += endTag ? (templates > 0 ? -1 : 0) : 1;
            // only the container's own end tag closes it, and it comes last
            if (is("div")) divs += endTag ? -1 : 1;
            if (divs < 0 || (divs == 0 && p != out + outLen)) abort();
        }
        if (rawEnd || tag[1] == '/') continue;
        for (const char* raw : {"style", "title", "textarea", "xmp", "noembed", "noscript"}) {
            const size_t n = std::strlen(raw);
            if (!starts_ci(name, raw) || !(name[n] == '>' || name[n] == '/' || space(name[n]))) continue;
            // the element's text runs to its own end tag; what looks like a
            // tag in it is text
            const std::string close = std::string("</") + raw;
            const char* q = p;
            while ((q = std::strchr(q, '<'))) {
                if (starts_ci(q, close.c_str())) {
                    const char after = q[close.size()];
                    if (after == '>' || after == '/' || space(after) || !after) break;
                }
                ++q;
            }
            if (!q) abort();   // left open, it takes in the page after the mail
            if (std::strcmp(raw, "noembed") == 0 || std::strcmp(raw, "noscript") == 0) {
                // read as markup, the content holds no tag that reaches past
                // where a reader taking it as text ends it; the tags in it are
                // checked like all others
                for (const char* t = p; (t = std::strchr(t, '<')) && t < q;) {
                    const char* e = html_tag_end(t);
                    if (!e) break;
                    if (e >= q) abort();
                    t = e + 1;
                }
                continue;
            }
            rawEnd = q;
            if (std::strcmp(raw, "style") == 0 && css_can_run(std::string(p, rawEnd), false)) abort();
            if (std::strcmp(raw, "style") == 0 && !sheet_scoped(std::string(p, rawEnd))) abort();
        }
    }
    if (linkOpen || selectOpen || templates > 0) abort();
    for (const auto& f : formatting)
        if (f.second > 0) abort();   // more opened than closed
    std::free(out);
    return 0;
}
