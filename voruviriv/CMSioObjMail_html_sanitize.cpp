// HTML mail: the display sanitiser for received HTML.
//
// The sanitiser reads tags the way a browser's tokenizer does (quoted
// attribute values, attribute names ended by '/', raw-text elements such as
// STYLE and TITLE whose content ends only at their own end tag), so that the
// tag it neutralises is the tag the browser will see.  It only ever writes
// 'x' or blanks over a tag, so a neutralised tag keeps its extent.
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/CMSioObjMail_html_scan.h"

#include <new>
#include <string_view>

using namespace html_detail;

namespace {

// Elements whose tags are blanked: the frame, script, form and refresh
// elements, plug-ins, the base URL, inline SVG and MathML (whose own
// script and animation elements are not HTML), and PLAINTEXT, which no end
// tag closes.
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
    return one_of(any_tag_name(t, n), {"script", "form", "meta", "iframe", "frame", "frameset", "noframes", "link",
                                       "object", "embed", "applet", "base", "svg", "math", "plaintext"});
}

bool name_in(const char* name, size_t n, std::initializer_list<std::string_view> names) {
    for (std::string_view x : names)
        if (x.size() == n && ci_prefix(name, name + n, x.data())) return true;
    return false;
}

// Attributes that hold text for the reader, never a URL (the value of a
// plug-in's parameter is read as a URL).
bool text_attribute(const std::string& tag, const char* name, size_t n) {
    if (tag == "param" && ci_equal(name, n, "value")) return false;
    return name_in(name, n, {"alt", "title", "value", "placeholder", "label", "summary", "abbr"});
}

// Elements that a form around them takes in as its controls (the mail
// stands inside the front end's form).
bool form_control(const std::string& tag) {
    return one_of(tag, {"input", "button", "select", "textarea", "output", "fieldset", "object"});
}

// Attributes of a control that name it in a form, or that can keep the
// form around it from being sent.
bool control_attribute(const char* name, size_t n) {
    return name_in(name, n, {"name", "required", "pattern", "min", "max", "minlength", "maxlength", "step"});
}

// Attributes that submit a form elsewhere, or tie an element to a form
// (the front end's, around the mail) from outside it; those that have a
// browser send the address of the page elsewhere (a link's ping list, a
// referrer policy that gives the whole address); and those through which a
// click acts on another element (a label's control, a button's command or
// popover, which may be the page's) or opens a layer above the whole page.
bool removed_attribute(const char* name, size_t n) {
    return name_in(name, n, {"content", "form", "formaction", "formmethod", "formtarget", "formenctype",
                             "formnovalidate", "ping", "referrerpolicy", "for", "commandfor", "command",
                             "popover", "popovertarget", "popovertargetaction", "interestfor"});
}

// The value as a browser's URL parser reads it: character references
// decoded, leading blanks and control characters dropped (and a leading
// '`', which old engines took as a quote, or no-break space), TAB, LF and
// CR dropped wherever they stand (other control characters and U+FFFD too,
// as old engines did), letters in lower case; anything else outside ASCII
// reads as '?'.
std::string url_view(const char* v, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned long cp = static_cast<unsigned char>(v[i]);
        size_t len = 1;
        if (cp == '&' && (len = decode_one_ref(v + i, v + n, true, &cp)) == 0) {
            cp = '&';
            len = 1;
        }
        i += len;
        if (cp < 0x20 || cp == 0x7F || cp == 0xFFFD) continue;
        if (out.empty() && (cp == ' ' || cp == '`' || cp == 0xA0)) continue;
        out += cp < 0x80 ? lower(static_cast<char>(cp)) : cp < 0x100 && len == 1 ? static_cast<char>(cp) : '?';
    }
    return out;
}

// A URL (as url_view reads it) whose scheme runs script, or a data: URL
// that a browser shows as a page of its own.
bool script_url(const std::string& u) {
    size_t k = 0;
    while (k < u.size() && (is_letter(u[k]) || (k > 0 && ((u[k] >= '0' && u[k] <= '9') || u[k] == '+' ||
                                                          u[k] == '-' || u[k] == '.'))))
        ++k;
    if (k == 0 || k >= u.size() || u[k] != ':') return false;
    const std::string scheme = u.substr(0, k);
    if (scheme == "javascript" || scheme == "vbscript" || scheme == "livescript" || scheme == "mocha") return true;
    return scheme == "data" && u.compare(k + 1, 9, "text/html") == 0;
}

// Attributes of an HTML or BODY tag that, added by a browser to the page's
// own element (as it does with those the page's tag lacks), would hide the
// page or keep it from being used.
bool page_hiding_attribute(const char* name, size_t n) { return name_in(name, n, {"hidden", "inert", "style"}); }

// The tag names the page's own HTML or BODY element.
bool page_tag(const char* t, size_t n) {
    for (const char* p : {"<HTML", "<BODY"})
        if (ci_prefix(t, t + n, p) && n > 5 && (t[5] == '>' || tok_space(t[5]) || t[5] == '/')) return true;
    return false;
}

// Neutralises one attribute of the tag t (named tag) in place.
void sanitize_attr(char* t, const Attr& a, bool framed, bool page, const std::string& tag) {
    char* name = t + a.nb;
    const size_t nlen = a.ne - a.nb;
    const bool text = text_attribute(tag, name, nlen);
    bool href = false;
    if (nlen >= 2 && lower(name[0]) == 'o' && lower(name[1]) == 'n') {
        name[0] = name[1] = 'x';
    } else if (ci_prefix(name, name + nlen, "href")) {
        if (framed) std::memset(name, 'x', nlen);
        else href = true;
    } else if (framed && ci_equal(name, nlen, "src")) {
        std::memset(name, 'x', nlen);
    } else if (removed_attribute(name, nlen) || (page && page_hiding_attribute(name, nlen)) ||
               (form_control(tag) && control_attribute(name, nlen))) {
        std::memset(name, 'x', nlen);
    }
    const bool style = ci_equal(name, nlen, "style");
    if (!a.hasValue) return;
    char* v = t + a.vb;
    char* ve = t + a.ve;
    if (style) {
        // A style keeps its look: only what can run or load is overwritten.
        neutralise_css(v, static_cast<size_t>(ve - v), true);
        return;
    }
    if (text) return;
    if (href && ci_prefix(v, ve, "data:")) v[4] = 'x';
    // Read the way a browser reads a URL, a value whose scheme runs script
    // goes whole; any other text stays as written.
    const std::string u = url_view(v, static_cast<size_t>(ve - v));
    if (script_url(u) || (href && u.rfind("data:", 0) == 0)) std::memset(v, 'x', static_cast<size_t>(ve - v));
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
    const bool page = page_tag(t, n);
    const std::string tag = start_tag_name(t, n);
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
                walk_tag(t, n, [t, page, &tag](const Attr& a) { sanitize_attr(t, a, false, page, tag); });
                return;
            }
        }
        for (const char* f : {"<IFRAME", "<FRAME", "<NOFRAMES", "<LINK"})
            if (find_ci(t + 1, end, f)) framed = true;
    }
    walk_tag(t, n, [t, framed, page, &tag](const Attr& a) { sanitize_attr(t, a, framed, page, tag); });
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

// How the text a range is taken from is read.
enum class Mode {
    Top,      // the mail
    Markup,   // the content of NOSCRIPT or NOEMBED
    Raw,      // the text of a raw-text element
};

// Elements whose content a browser reads as text or as markup, depending on
// whether scripting (or embedding) is on.
bool dual_element(const std::string& name) { return one_of(name, {"noscript", "noembed", "noframes"}); }

// One run of the sanitiser: what its result is for, and how many bytes
// the scoping of style sheets may still add.
struct Run {
    HtmlSanitizeUse use;
    size_t budget;
};

void sanitize_range(const char* p, const char* end, std::string& out, Mode mode, Run& run);

// Neutralises one tag in place.  Within the content of a NOSCRIPT or
// NOEMBED, the tags of these elements go as well: read as text, the first
// of them would end that content early.
void neutralise_tag(std::string& tag, Mode mode) {
    if (mode == Mode::Markup && dual_element(any_tag_name(tag.data(), tag.size()))) {
        std::memset(tag.data(), ' ', tag.size());
        return;
    }
    sanitize_tag(tag.data(), tag.size());
}

// The value of an attribute as a browser reads it.
std::string attr_text(const char* t, const Attr& a) {
    std::string v;
    decode_refs(t + a.vb, t + a.ve, v, true, false);
    return v;
}

// The reference to an element of the same page that a link or image map
// value holds (what follows its '#'), or false when it points elsewhere.
bool fragment_of(const std::string& value, std::string* fragment) {
    size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= 0x20) ++i;
    if (i >= value.size() || value[i] != '#') return false;
    *fragment = value.substr(i + 1);
    return true;
}

std::string attr_escaped(const std::string& v) {
    std::string r;
    for (char c : v) {
        if (c == '&') r += "&amp;";
        else if (c == '"') r += "&quot;";
        else r += c;
    }
    return r;
}

// The parts of a tag that only the whole text can change, as the tag
// grows: a button of the mail (and an input that would send a form) is a
// plain button, named first so that no type of its own counts; an input
// whose type checks its value (an address, a number or date on its step)
// is a text field, as a value it finds wrong holds back the form; and for
// display, the mail's ids and names take the prefix, and its links and
// image maps to its own elements follow them.
std::string rewrite_tag(const std::string& tag, HtmlSanitizeUse use) {
    const std::string name = start_tag_name(tag.data(), tag.size());
    if (name.empty()) return tag;
    const char* t = tag.data();
    const bool display = use == HtmlSanitizeUse::display;
    bool plain = name == "button";
    bool checked = false;
    if (name == "input") {
        bool first = true;
        walk_tag(t, tag.size(), [&](const Attr& a) {
            if (!first || !ci_equal(t + a.nb, a.ne - a.nb, "type")) return;
            first = false;
            std::string v = a.hasValue ? attr_text(t, a) : std::string();
            for (char& c : v) c = lower(c);
            plain = one_of(v, {"submit", "image", "reset"});
            checked = one_of(v, {"email", "url", "number", "date", "time", "datetime-local", "month", "week"});
        });
    }
    struct Edit {
        size_t from, to;   // replaced range of the tag
        std::string text;
    };
    std::vector<Edit> edits;
    if (plain) {
        size_t at = 1;
        while (at < tag.size() && !tok_space(t[at]) && t[at] != '/' && t[at] != '>') ++at;
        edits.push_back({at, at, " type=\"button\""});
    }
    walk_tag(t, tag.size(), [&](const Attr& a) {
        const char* an = t + a.nb;
        const size_t n = a.ne - a.nb;
        if ((plain || checked) && ci_equal(an, n, "type")) {
            edits.push_back({a.nb, a.ne, std::string(n, 'x')});
            return;
        }
        if (!display || !a.hasValue) return;
        std::string fragment;
        if (ci_equal(an, n, "id") || (ci_equal(an, n, "name") && name != "param")) {
            edits.push_back({a.vb, a.vb, kHtmlMailIdPrefix});
        } else if ((ci_equal(an, n, "href") || ci_equal(an, n, "usemap")) && fragment_of(attr_text(t, a), &fragment)) {
            const size_t from = a.quoted ? a.vb - 1 : a.vb;
            const size_t to = a.quoted ? a.ve + 1 : a.ve;
            edits.push_back({from, to, "\"#" + std::string(kHtmlMailIdPrefix) + attr_escaped(fragment) + "\""});
        }
    });
    if (edits.empty()) return tag;
    std::string r;
    r.reserve(tag.size() + 64);
    size_t copied = 0;
    for (const Edit& e : edits) {
        r.append(tag, copied, e.from - copied);
        r += e.text;
        copied = e.to;
    }
    r.append(tag, copied, npos);
    return r;
}

// Writes a neutralised tag: a link gets its target and rel, and what it
// opens or closes is noted (not in the text of a raw-text element).  For
// display, an end tag that closes no element of the mail goes: it would
// close the container, or an element of the page around it, and let the
// rest of the mail out.
void write_tag(const std::string& tag, std::string& out, Mode mode, OpenElements& open, HtmlSanitizeUse use) {
    if (mode == Mode::Raw) {
        out += tag;
        return;
    }
    if (use == HtmlSanitizeUse::display && !open.ClosesOwn(tag.data(), tag.size())) {
        out.append(tag.size(), ' ');
        return;
    }
    const std::string shown = rewrite_tag(tag, use);
    const std::string name = start_tag_name(shown.data(), shown.size());
    if (name == "a" || name == "area") append_link_target(shown, out);
    else out += shown;
    open.Tag(shown.data(), shown.size());
}

// After the start tag of a raw-text element the browser reads everything
// up to the element's own end tag as text: the content is neutralised on
// its own so that no quote in it can reach past that end tag (a style's
// text also as CSS).  The content of NOSCRIPT and NOEMBED ends at the same
// place, but is neutralised as markup, so that it is safe read either way.
// An element without its end tag is closed at the end of the text.
// Returns where the content ends.
const char* sanitize_content(const char* p, const char* end, const std::string& name, std::string& out, Run& run) {
    const char* close = raw_text_end(p, end, name);
    const size_t content = out.size();
    sanitize_range(p, close, out, dual_element(name) ? Mode::Markup : Mode::Raw, run);
    if (name == "style") {
        neutralise_css(out.data() + content, out.size() - content, false);
        if (run.use == HtmlSanitizeUse::display) {
            std::string sheet = out.substr(content);
            out.resize(content);
            scope_style_sheet(sheet.data(), sheet.size(), out, run.budget);
            // The scoped sheet is read again, as markup and as a browser
            // will read it: the scoping may join what the first reading
            // kept apart (a tag, a string or comment it ended differently).
            // Should that reading change anything, the rules it changed may
            // no longer be the scoped ones, and the sheet goes.
            sheet.assign(out, content, std::string::npos);
            out.resize(content);
            sanitize_range(sheet.data(), sheet.data() + sheet.size(), out, Mode::Raw, run);
            neutralise_css(out.data() + content, out.size() - content, false);
            if (out.compare(content, std::string::npos, sheet) != 0) out.resize(content);
        }
    }
    if (close == end || !tag_end(close, end)) {
        // no end tag, or one cut off by the end of the text (which is dropped)
        out += "</" + name + ">";
        return end;
    }
    return close;
}

// Where the text after a start tag (named name) goes on.
const char* after_start_tag(const char* p, const char* end, const std::string& name, std::string& out, Mode mode,
                            Run& run) {
    if (mode == Mode::Raw || !(raw_text_element(name) || dual_element(name))) return p;
    return sanitize_content(p, end, name, out, run);
}

void sanitize_range(const char* p, const char* end, std::string& out, Mode mode, Run& run) {
    OpenElements open;
    while (p < end) {
        const char* lt = find_char(p, end, '<');
        if (!lt) {
            out.append(p, end);
            break;
        }
        out.append(p, lt);
        if (ci_prefix(lt, end, "<!--")) {
            if (mode == Mode::Raw) {
                // text to a browser here (and to a style sheet's reader
                // nothing at all), so it stays
                out += "<!--";
                p = lt + 4;
                continue;
            }
            const char* ce = comment_end(lt, end);
            if (!ce) break;
            p = ce + 1;
            continue;
        }
        const char next = lt + 1 < end ? lt[1] : '\0';
        if (!is_letter(next) && next != '/' && next != '!' && next != '?') {
            // A browser shows this '<' as text; written as text it cannot
            // join what follows into a tag.  In the text of a raw-text
            // element, where no reference is decoded, it is text already.
            out += mode == Mode::Raw ? "<" : "&lt;";
            p = lt + 1;
            continue;
        }
        const char* te = tag_end(lt, end);
        if (!te) break;
        std::string tag(lt, te + 1);
        const size_t cpos = tag.find("<!--", 1);
        if (cpos != npos && !inside_value(tag.data(), tag.size(), cpos)) {
            // The tag is cut at the comment; what stands before it is closed
            // here so that nothing behind it can become part of it.
            std::string part = tag.substr(0, cpos);
            neutralise_tag(part, mode);
            // Inside an element's text, a part holding "</" goes: closed,
            // it could become the end tag of that element, which the text
            // was read as lacking, and let the rest out as markup.
            if (mode != Mode::Top && part.find("</") != npos) std::memset(part.data(), ' ', part.size());
            if (part.find_first_not_of(' ') != npos && !tag_end(part.data(), part.data() + part.size())) part += '>';
            write_tag(part, out, mode, open, run.use);
            p = lt + cpos;
            // closed here, it may start a raw-text element, whose text then
            // begins with the comment
            p = after_start_tag(p, end, start_tag_name(part.data(), part.size()), out, mode, run);
            continue;
        }
        neutralise_tag(tag, mode);
        write_tag(tag, out, mode, open, run.use);
        p = after_start_tag(te + 1, end, start_tag_name(tag.data(), tag.size()), out, mode, run);
    }
    // what the mail left open is closed here, so that the page after it
    // stays out of it
    if (mode != Mode::Raw) open.AppendClosing(out);
}

}  // namespace

// ---- sanitiser ----------------------------------------------------------------

namespace html_detail {

const std::string& container_start() {
    // Containment of layout and paint: the mail's fixed and absolute boxes
    // are placed in it and nothing of it paints, or takes a click, outside
    // it; a stacking context of its own keeps its z-index below the page's.
    // A mail wider than the page scrolls inside it.
    static const std::string start = std::string("<div id=\"") + kHtmlMailContainerId +
                                     "\" style=\"contain:layout paint;overflow:auto;isolation:isolate;"
                                     "position:relative;z-index:0\">";
    return start;
}

int sanitize_html(const char* html, HtmlSanitizeUse use, bool container, char** out) {
    if (!out) return -10002;
    *out = nullptr;
    try {
        std::string r;
        if (container) r = container_start();
        if (html) {
            const size_t n = std::strlen(html);
            // Scoping style sheets adds at most half the mail (and a little
            // for a short one), so that the result with its copy stays
            // within four times the mail.  The room is reserved, and only
            // touched where it is written.
            Run run{use, n / 2 + (64u << 10)};
            r.reserve(r.size() + n + run.budget + 64);
            sanitize_range(html, html + n, r, Mode::Top, run);
        }
        if (container) r += kContainerEnd;
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}

}  // namespace html_detail

int html_sanitize(const char* html, char** out, HtmlSanitizeUse use) {
    return sanitize_html(html, use, use == HtmlSanitizeUse::display, out);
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
        // The link opens in the named window, and the page it opens has no
        // hold on the window of the mail.  The tag's own target and rel give
        // way; ours stand right after the name, where a browser takes them
        // first and where no '=' left without its value can take them in.
        std::string r(tag);
        walk_tag(r.data(), r.size(), [&r](const Attr& a) {
            char* name = r.data() + a.nb;
            const size_t n = a.ne - a.nb;
            if (ci_equal(name, n, "target") || ci_equal(name, n, "rel")) std::memset(name, 'x', n);
        });
        size_t at = r.empty() ? 0 : 1;
        while (at < r.size() && !tok_space(r[at]) && r[at] != '/' && r[at] != '>') ++at;
        r.insert(at, " target=\"new\" rel=\"noopener noreferrer\"");
        *out = dup_text(r);
    } catch (const std::bad_alloc&) {
        return -10002;
    }
    return *out ? 0 : -10002;
}
