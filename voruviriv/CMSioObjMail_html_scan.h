// HTML mail, shared inside the module: byte helpers, character references
// and the tag walker that the sanitiser, the text conversion and the
// display and send forms all read markup with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "voruviriv/CMSioObjMail_html.h"

namespace html_detail {

constexpr size_t npos = std::string::npos;

// White space as a browser's tokenizer sees it (html_is_space plus FF).
inline bool tok_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// [p, end) begins with lit (ASCII, compared without case).
inline bool ci_prefix(const char* p, const char* end, const char* lit) {
    for (; *lit; ++lit, ++p)
        if (p >= end || lower(*p) != lower(*lit)) return false;
    return true;
}

inline bool ci_equal(const char* p, size_t n, const char* lit) {
    return std::strlen(lit) == n && ci_prefix(p, p + n, lit);
}

inline const char* find_char(const char* p, const char* end, char c) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

inline const char* find_ci(const char* p, const char* end, const char* lit) {
    const size_t n = std::strlen(lit);
    for (; p + n <= end; ++p)
        if (ci_prefix(p, end, lit)) return p;
    return nullptr;
}

// name is one of names (compared as written, lengths first).
inline bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view x : names)
        if (name == x) return true;
    return false;
}

// New malloc'ed copy of s, or null.
inline char* dup_text(const std::string& s) {
    char* r = static_cast<char*>(std::malloc(s.size() + 1));
    if (r) std::memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

// ---- character references (CMSioObjMail_html_refs.cpp) ----------------------

// The character reference at p ('&'): its length in bytes (0 when p holds
// none) and in *cp the character (0: one that is dropped).  In an
// attribute value a legacy name without ';' followed by a letter, digit or
// '=' is text, as a browser reads it.
size_t decode_one_ref(const char* p, const char* end, bool attribute, unsigned long* cp);

// Appends [p, end) to out with its character references decoded (UTF-8).
// With nbspBlank a reference to U+00A0 gives a plain blank.
void decode_refs(const char* p, const char* end, std::string& out, bool attribute, bool nbspBlank);

// The code point of the UTF-8 sequence at p (n bytes available) and its
// length in *len; a byte that starts no valid sequence reads as itself.
unsigned long utf8_at(const char* p, size_t n, size_t* len);

// ---- styles (CMSioObjMail_html_css.cpp) ---------------------------------------

// Overwrites with 'x' every place of the style [v, v + n) (an attribute
// value with its character references when refs) that can run script or
// load something other than an image (an expression, a behaviour or
// binding, a script URL, a data: URL that is not an image, attr()), the
// name of an @import (its '@' stays, so that a reader drops only the
// import), the name of a 'position' that would take a box out of the
// mail's (fixed, sticky, or a value from elsewhere), and the '[' of an
// attribute selector that matches on the value of an attribute that can
// hold a URL.  Reads the style a few characters at a time; a style without
// any of these is not touched.
void neutralise_css(char* v, size_t n, bool refs);

// Appends the style sheet [s, s + n) to out with every selector scoped to
// the element that holds the mail on display (kHtmlMailContainerId): a
// selector gets that element's id selector before it, and the page's root
// and body named at its start stand for that element, whose rules then set
// only how its text and background look and its padding.  The bytes added
// beyond the sheet's own come out of budget; when it runs out the sheet
// ends with the last whole rule that fitted.
void scope_style_sheet(const char* s, size_t n, std::string& out, size_t& budget);

// ---- tags (CMSioObjMail_html_scan.cpp) ----------------------------------------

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

// The '>' that closes the tag at tag within [tag, end), or null.
const char* tag_end(const char* tag, const char* end);

// The '>' of the first "-->" in [c, end); without one, the last character
// when it is '>'; else null.
const char* comment_end(const char* c, const char* end);

// Name of a start tag ("<name"), lower case; empty for anything else.
std::string start_tag_name(const char* t, size_t n);

// Name of a start or end tag, lower case.
std::string any_tag_name(const char* t, size_t n);

// Elements whose content a browser reads as text up to their own end tag.
bool raw_text_element(const std::string& name);

// Start of the end tag "</name" that ends a raw-text element, or end.
const char* raw_text_end(const char* p, const char* end, const std::string& name);

// The first tag in [p, end) that a browser reads as the start tag (end
// false) or end tag (end true) of the element name (lower case): "<"
// inside attribute values, comments and the text of raw-text elements
// does not count.  *gt (when given) receives its '>'.  Null when none.
const char* find_tag(const char* p, const char* end, const char* name, bool endTag, const char** gt);

// Elements a mail may leave open that would take in what the page puts
// after the mail: a link and the other formatting elements (a browser
// opens them again after the end of the block that holds the mail, so the
// page's own text and links would become part of the link, or take its
// style), SELECT (in which the page's tags are dropped), TEMPLATE (whose
// content is never shown), TABLE and MARQUEE (inside whose cells and
// caption, or inside a MARQUEE, the page's end tags for its own blocks are
// passed over), and DIV with the other blocks that hold it (the page's
// "</div>" that ends the block around the mail would end the mail's DIV
// instead, and the page after it would land in the mail's block).  Fed the
// tags of a text in order, it names the end tags that close what is still
// open, innermost first.
//
// It follows a browser's tree builder as far as this needs: an end tag
// closes the innermost element of its name only when no TABLE, TEMPLATE,
// MARQUEE or SELECT opened after that element is still open (a browser
// passes over it then); "</table>" closes the innermost table unless a
// TEMPLATE opened inside it is open, "</template>" the innermost template;
// a TABLE started in a table outside any cell or caption takes the place
// of that table.  The end of a block, cell or table ends the blocks,
// tables, marquees and selects inside it; the formatting elements inside
// stay open, as a browser opens them again.  What else a browser closes
// on its own is kept as open: each of these end tags is passed over by a
// browser when it finds no such element open, so one too many does no
// harm (a "</div>" too many ends the page's block around the mail early,
// which lets nothing of the page into the mail).
class OpenElements {
public:
    // A start or end tag as written, from its "<" (n bytes).
    void Tag(const char* t, size_t n);
    // False for the end tag of a block when no element of its name is open
    // within its reach (a browser would look for one outside the text).
    bool ClosesOwn(const char* t, size_t n) const;
    void AppendClosing(std::string& out) const;

    // The elements followed, by kind: the link, the barriers (SELECT,
    // TEMPLATE, TABLE, MARQUEE), the other formatting elements, then the
    // blocks from DIV on.  Their names stand in the same order in the
    // table of CMSioObjMail_html_scan.cpp.
    // clang-format off
    enum class Elem : unsigned char {
        A, Select, Template, Table, Marquee,
        B, Big, Code, Em, Font, I, Nobr, S, Small, Strike, Strong, Tt, U,
        Div, Blockquote, Center, Ul, Ol, Dl, Section, Article, Aside, Nav, Header, Footer,
        Main, Figure, Fieldset, Details, Dialog, Address, Pre,
        Count
    };
    // clang-format on
    static constexpr size_t kNames = static_cast<size_t>(Elem::Count);

private:
    enum class Part : unsigned char { None, Cell, Caption };   // where in its table
    struct Entry {
        Elem name;
        bool closed;
        Part part;
    };
    void Push(Elem name);
    void Close(size_t at);
    void CloseAbove(size_t at);
    Entry* InnermostTable();
    std::vector<size_t>& Open(Elem name) { return open_[static_cast<size_t>(name)]; }
    const std::vector<size_t>& Open(Elem name) const { return open_[static_cast<size_t>(name)]; }

    std::vector<Entry> stack_;   // what was opened, in order; closed entries go once on top
    std::array<std::vector<size_t>, kNames> open_;   // places of the open entries of each name
    std::vector<size_t> barriers_;   // places of the open TABLE, TEMPLATE, MARQUEE and SELECT entries
    std::vector<size_t> blocks_;     // places of the open blocks
};

// ---- the sanitiser (CMSioObjMail_html_sanitize.cpp) ---------------------------

// The start tag of the element that holds the mail on display, and its end.
const std::string& container_start();
inline constexpr const char kContainerEnd[] = "</div>";

// html_sanitize, with the container around the whole text or not (the
// display form of a message puts it around the body it shows).
int sanitize_html(const char* html, HtmlSanitizeUse use, bool container, char** out);

}  // namespace html_detail
