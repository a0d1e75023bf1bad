// HTML mail: reading tags the way a browser's tokenizer does (quoted
// attribute values, attribute names ended by '/', raw-text elements such as
// STYLE and TITLE whose content ends only at their own end tag), and the
// public scanning functions built on it.
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/CMSioObjMail_html_scan.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace html_detail {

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
bool raw_text_element(const std::string& name) {
    return one_of(name, {"style", "title", "textarea", "xmp", "noembed", "noscript"});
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

// The first tag in [p, end) that a browser reads as the start tag (end
// false) or end tag (end true) of the element name (lower case): "<"
// inside attribute values, comments and the text of raw-text elements
// does not count.  *gt (when given) receives its '>'.  Null when none.
const char* find_tag(const char* p, const char* end, const char* name, bool endTag, const char** gt) {
    while (p < end) {
        const char* lt = find_char(p, end, '<');
        if (!lt) return nullptr;
        if (ci_prefix(lt, end, "<!--")) {
            const char* ce = comment_end(lt, end);
            if (!ce) return nullptr;
            p = ce + 1;
            continue;
        }
        const bool isEnd = lt + 1 < end && lt[1] == '/';
        if (!(lt + 1 < end && (is_letter(lt[1]) || (isEnd && lt + 2 < end && is_letter(lt[2]))))) {
            p = lt + 1;
            continue;
        }
        const char* te = tag_end(lt, end);
        if (!te) return nullptr;
        const size_t n = static_cast<size_t>(te + 1 - lt);
        const std::string tagName = any_tag_name(lt, n);
        if (isEnd == endTag && tagName == name) {
            if (gt) *gt = te;
            return lt;
        }
        p = te + 1;
        if (!isEnd && raw_text_element(tagName)) p = raw_text_end(p, end, tagName);
    }
    return nullptr;
}
namespace {

using Elem = OpenElements::Elem;

struct ElemName {
    Elem elem;
    std::string_view name;
};

// The names of the elements followed, in the order of Elem.
// clang-format off
constexpr std::array<ElemName, OpenElements::kNames> kLeftOpen = {{
    {Elem::A, "a"}, {Elem::Select, "select"}, {Elem::Template, "template"}, {Elem::Table, "table"},
    {Elem::Marquee, "marquee"}, {Elem::B, "b"}, {Elem::Big, "big"}, {Elem::Code, "code"},
    {Elem::Em, "em"}, {Elem::Font, "font"}, {Elem::I, "i"}, {Elem::Nobr, "nobr"}, {Elem::S, "s"},
    {Elem::Small, "small"}, {Elem::Strike, "strike"}, {Elem::Strong, "strong"}, {Elem::Tt, "tt"},
    {Elem::U, "u"}, {Elem::Div, "div"}, {Elem::Blockquote, "blockquote"}, {Elem::Center, "center"},
    {Elem::Ul, "ul"}, {Elem::Ol, "ol"}, {Elem::Dl, "dl"}, {Elem::Section, "section"},
    {Elem::Article, "article"}, {Elem::Aside, "aside"}, {Elem::Nav, "nav"},
    {Elem::Header, "header"}, {Elem::Footer, "footer"}, {Elem::Main, "main"},
    {Elem::Figure, "figure"}, {Elem::Fieldset, "fieldset"}, {Elem::Details, "details"},
    {Elem::Dialog, "dialog"}, {Elem::Address, "address"}, {Elem::Pre, "pre"},
}};
// clang-format on

constexpr bool in_elem_order() {
    for (size_t i = 0; i < kLeftOpen.size(); ++i)
        if (kLeftOpen[i].elem != static_cast<Elem>(i) || kLeftOpen[i].name.empty()) return false;
    return true;
}
static_assert(in_elem_order(), "kLeftOpen names every Elem, in the order of the enum");

std::string_view elem_name(Elem e) { return kLeftOpen[static_cast<size_t>(e)].name; }

// The element followed of that name (lower case), or false.
bool find_elem(std::string_view name, Elem* e) {
    for (const ElemName& x : kLeftOpen) {
        if (x.name == name) {
            *e = x.elem;
            return true;
        }
    }
    return false;
}

bool barrier(Elem e) {
    return e == Elem::Select || e == Elem::Template || e == Elem::Table || e == Elem::Marquee;
}
bool block(Elem e) { return e >= Elem::Div; }

}  // namespace

void OpenElements::Push(Elem name) {
    Open(name).push_back(stack_.size());
    if (barrier(name)) barriers_.push_back(stack_.size());
    else if (block(name)) blocks_.push_back(stack_.size());
    stack_.push_back({name, false, Part::None});
}

// The blocks, tables, templates, marquees and selects opened after at are
// closed (the formatting elements stay).
void OpenElements::CloseAbove(size_t at) {
    auto above = [at](const std::vector<size_t>& v) { return !v.empty() && v.back() > at; };
    while (above(barriers_) || above(blocks_)) {
        // the innermost of them
        const bool inBarriers =
            above(barriers_) && (!above(blocks_) || barriers_.back() > blocks_.back());
        std::vector<size_t>& places = inBarriers ? barriers_ : blocks_;
        const size_t x = places.back();
        places.pop_back();
        stack_[x].closed = true;
        Open(stack_[x].name).pop_back();
    }
    while (!stack_.empty() && stack_.back().closed) stack_.pop_back();
}

// The open entry at (the last of its name) is closed; unless it is a
// formatting element, so are the blocks and barriers inside it.
void OpenElements::Close(size_t at) {
    const Elem name = stack_[at].name;
    if (barrier(name) || block(name)) {
        CloseAbove(at);
        (barrier(name) ? barriers_ : blocks_).pop_back();
    }
    stack_[at].closed = true;
    Open(name).pop_back();
    while (!stack_.empty() && stack_.back().closed) stack_.pop_back();
}

// The table whose sections and cells a browser is in: the innermost open
// one, unless a template opened inside it is open.
OpenElements::Entry* OpenElements::InnermostTable() {
    const std::vector<size_t>& tables = Open(Elem::Table);
    const std::vector<size_t>& templates = Open(Elem::Template);
    if (tables.empty() || (!templates.empty() && templates.back() > tables.back())) return nullptr;
    return &stack_[tables.back()];
}

void OpenElements::Tag(const char* t, size_t n) {
    const std::string name = any_tag_name(t, n);
    const bool endTag = n > 1 && t[1] == '/';
    if (Entry* table = InnermostTable()) {
        // a cell or section that starts or ends ends what stood in the cell
        const Part was = table->part;
        if (!endTag && one_of(name, {"td", "th"})) table->part = Part::Cell;
        else if (!endTag && name == "caption") table->part = Part::Caption;
        else if (!endTag && one_of(name, {"tr", "tbody", "thead", "tfoot", "col", "colgroup"}))
            table->part = Part::None;
        else if (endTag && one_of(name, {"td", "th"}) && was == Part::Cell)
            table->part = Part::None;
        else if (endTag && name == "caption" && was == Part::Caption) table->part = Part::None;
        else table = nullptr;
        if (table) {
            CloseAbove(Open(Elem::Table).back());
            return;
        }
    }
    Elem e;
    if (!find_elem(name, &e)) return;
    // the innermost entry of the name is within reach of its end tag
    auto reached = [&](size_t at) {
        if (e == Elem::Table) return InnermostTable() != nullptr;
        if (e == Elem::Template) return true;
        if (barrier(e)) return barriers_.back() == at;
        return barriers_.empty() || at > barriers_.back();
    };
    if (endTag) {
        if (!Open(e).empty() && reached(Open(e).back())) Close(Open(e).back());
        return;
    }
    if (e == Elem::Table) {
        // a table started outside the cells of another ends that one
        if (Entry* table = InnermostTable(); table && table->part == Part::None) {
            CloseAbove(Open(Elem::Table).back());
            return;
        }
    } else if ((e == Elem::A || e == Elem::Nobr) && !Open(e).empty() && reached(Open(e).back())) {
        // a link (and NOBR) is closed by the browser when the next one starts
        Close(Open(e).back());
    }
    Push(e);
}

bool OpenElements::ClosesOwn(const char* t, size_t n) const {
    if (!(n > 2 && t[1] == '/')) return true;
    Elem e;
    if (!find_elem(any_tag_name(t, n), &e) || !block(e)) return true;
    const std::vector<size_t>& open = Open(e);
    return !open.empty() && (barriers_.empty() || open.back() > barriers_.back());
}

void OpenElements::AppendClosing(std::string& out) const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->closed) continue;
        out += "</";
        out.append(elem_name(it->name));
        out += '>';
    }
}

}  // namespace html_detail

using namespace html_detail;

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
