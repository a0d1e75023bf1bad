// HTML mail: the styles of received HTML.  A style is read the way a CSS
// reader sees it (one character at a time, never a copy of the whole
// style), and only where it can run script, load something, read the
// session's URLs or leave the mail's box is it overwritten.  For display,
// every selector of a style sheet is scoped to the element that holds the
// mail.
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/CMSioObjMail_html_scan.h"

#include <cctype>
#include <string_view>

namespace html_detail {

namespace {

// One character of a style as a CSS reader sees it, with the bytes
// [b, e) of the text it was read from.
struct CssUnit {
    char c;
    size_t b, e;
};

// Reads [v, v + n) the way a browser reads a style: character references
// decoded first when it is an attribute value (refs), then CSS comments
// (outside strings) left out, CSS escapes decoded, full-width ASCII folded (as old engines
// did), white space and control characters left out, letters in lower
// case; anything else outside ASCII reads as '?'.  Holds a few characters
// of look-ahead, nothing more.
class CssReader {
public:
    CssReader(const char* v, size_t n, bool refs) : v_(v), n_(n), refs_(refs) {}

    bool Next(CssUnit& u) {
        for (;;) {
            if (!Fill(0)) return false;
            const Cp c = At(0);
            // A quote opens a string, which runs to the same quote or the
            // line's end; in it "/*" starts no comment, so that no string
            // hides what follows it from this reading.
            if (quote_) {
                if (c.cp == quote_ || c.cp == '\n' || c.cp == '\r' || c.cp == '\f') quote_ = 0;
            } else if (c.cp == '"' || c.cp == '\'') {
                quote_ = c.cp;
            }
            if (!quote_ && c.cp == '/' && Fill(1) && At(1).cp == '*') {
                Pop(2);
                for (;;) {   // a comment never closed runs to the end
                    if (!Fill(0)) return false;
                    if (At(0).cp == '*' && Fill(1) && At(1).cp == '/') {
                        Pop(2);
                        break;
                    }
                    Pop(1);
                }
                continue;
            }
            if (c.cp == '\\' && Fill(1)) {
                size_t j = 1;
                unsigned long cp = 0;
                while (j <= 6 && Fill(j) && HexVal(At(j).cp) >= 0) cp = cp * 16 + static_cast<unsigned long>(HexVal(At(j++).cp));
                if (j > 1) {
                    if (Fill(j) && (At(j).cp == ' ' || At(j).cp == '\t' || At(j).cp == '\n' || At(j).cp == '\r' ||
                                    At(j).cp == '\f'))
                        ++j;
                    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
                    const size_t e = At(j - 1).e;
                    Pop(j);
                    if (Put(cp, c.b, e, u)) return true;
                } else {
                    const Cp d = At(1);
                    Pop(2);
                    if (Put(d.cp, c.b, d.e, u)) return true;
                }
                continue;
            }
            Pop(1);
            if (Put(c.cp, c.b, c.e, u)) return true;
        }
    }

private:
    struct Cp {
        unsigned long cp;
        size_t b, e;
    };
    static constexpr size_t kAhead = 16;

    static int HexVal(unsigned long c) {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    }
    static bool Put(unsigned long cp, size_t b, size_t e, CssUnit& u) {
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
        if (cp <= 0x20 || cp == 0x7F) return false;
        u = {cp < 0x80 ? lower(static_cast<char>(cp)) : '?', b, e};
        return true;
    }
    bool ReadCp(Cp& c) {
        while (i_ < n_) {
            unsigned long cp = 0;
            size_t len = 0;
            const size_t b = i_;
            if (refs_ && v_[i_] == '&' && (len = decode_one_ref(v_ + i_, v_ + n_, true, &cp)) > 0) {
                i_ += len;
                if (!cp) continue;
            } else {
                cp = utf8_at(v_ + i_, n_ - i_, &len);
                i_ += len;
            }
            c = {cp, b, i_};
            return true;
        }
        return false;
    }
    bool Fill(size_t k) {
        while (count_ <= k) {
            if (!ReadCp(ahead_[(head_ + count_) % kAhead])) return false;
            ++count_;
        }
        return true;
    }
    const Cp& At(size_t k) const { return ahead_[(head_ + k) % kAhead]; }
    void Pop(size_t k) {
        head_ = (head_ + k) % kAhead;
        count_ -= k;
    }

    const char* v_;
    size_t n_;
    bool refs_;
    size_t i_ = 0;
    Cp ahead_[kAhead];
    size_t head_ = 0, count_ = 0;
    unsigned long quote_ = 0;   // the quote of the string read, or 0
};

// Quotes, '=', angle brackets and white space stay, so that the markup
// around a style reads as before; every other byte becomes 'x'.
void overwrite(char& c) {
    if (c != '"' && c != '\'' && c != '<' && c != '>' && c != '=' && !tok_space(c)) c = 'x';
}

bool css_name_char(char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '?';
}

// Attributes whose values can hold a URL (the session's among them, where
// the display form puts the front end's image URLs) or the mail's style:
// a selector must not read them.
bool url_attribute_name(std::string_view n) {
    if (n.find(':') != std::string_view::npos) return true;
    return one_of(n, {"src", "href", "background", "lowsrc", "dynsrc", "poster", "action", "formaction", "data",
                      "value", "cite", "longdesc", "usemap", "codebase", "classid", "archive", "srcset",
                      "imagesrcset", "ping", "style", "content", "profile", "manifest", "icon", "itemid",
                      "itemtype", "xmlns"});
}

// The values of 'position' that keep a box in the mail's flow or within
// the box of an element of the mail.
bool kept_position(std::string_view v) {
    return v.empty() || one_of(v, {"static", "relative", "absolute", "initial", "inherit", "unset", "revert",
                                   "revert-layer"});
}

// One pass over a style; see neutralise_css.
class CssNeutraliser {
public:
    CssNeutraliser(char* v, size_t n, bool refs) : v_(v), reader_(v, n, refs) {}

    bool Run() {
        CssUnit u;
        while (reader_.Next(u)) Feed(u);
        End();
        return found_;
    }

private:
    static constexpr size_t kWin = 32;
    struct Pending {
        bool on = false;
        size_t b = 0, e = 0;       // what goes when the decision is against it
        std::string seen;          // what followed, as far as needed
        bool op = false;           // attribute selector: an operator read
    };

    void Wipe(size_t b, size_t e) {
        found_ = true;
        for (size_t k = b; k < e; ++k) overwrite(v_[k]);
    }
    const CssUnit& Back(size_t k) const { return win_[(count_ - 1 - k) % kWin]; }
    bool TailIs(std::string_view w) const {
        if (count_ < w.size()) return false;
        for (size_t k = 0; k < w.size(); ++k)
            if (Back(k).c != w[w.size() - 1 - k]) return false;
        return true;
    }

    void Feed(const CssUnit& u) {
        win_[count_ % kWin] = u;
        ++count_;
        FeedData(u);
        FeedPosition(u);
        FeedAttr(u);
        // what can run script or load a binding, and attr() (which shows an
        // attribute's value, where a font loaded per character reads it)
        static const std::string_view words[] = {"expression(", "behavior", "-moz-binding", "javascript:",
                                                 "vbscript:", "attr("};
        for (std::string_view w : words)
            if (u.c == w.back() && TailIs(w)) Wipe(Back(w.size() - 1).b, u.e);
        // an imported sheet: its '@' stays, so a reader drops only the import
        if (u.c == 't' && TailIs("@import")) Wipe(Back(5).b, u.e);
        if (u.c == ':' && TailIs("data:")) {
            const size_t q = count_ >= 6 && (Back(5).c == '"' || Back(5).c == '\'') ? 6 : 5;
            if (count_ >= q + 4 && Back(q).c == '(' && Back(q + 1).c == 'l' && Back(q + 2).c == 'r' &&
                Back(q + 3).c == 'u')
                data_ = {true, Back(4).b, u.e, {}, false};
        }
        if (u.c == ':' && TailIs("position:") && (count_ == 9 || !css_name_char(Back(9).c)))
            position_ = {true, Back(8).b, Back(1).e, {}, false};
        if (u.c == '[') attr_ = {true, u.b, u.e, {}, false};
    }

    // A data: URL stays when it is an image; any other loses its scheme,
    // and with it only the URL goes (a shorthand keeps its colour).
    void FeedData(const CssUnit& u) {
        if (!data_.on || data_.e == u.e) return;
        data_.seen += u.c;
        if (data_.seen.size() == 6) EndData();
    }
    void EndData() {
        if (data_.on && data_.seen != "image/") Wipe(data_.b, data_.e);
        data_.on = false;
    }

    // A fixed or sticky box (or one whose position comes from elsewhere)
    // would leave the mail's box: the declaration loses its name.
    void FeedPosition(const CssUnit& u) {
        if (!position_.on || u.b < position_.e) return;
        if (css_name_char(u.c) && position_.seen.size() < 16) {
            position_.seen += u.c;
            return;
        }
        if (css_name_char(u.c)) position_.seen += '?';
        EndPosition();
    }
    void EndPosition() {
        if (position_.on && !kept_position(position_.seen)) Wipe(position_.b, position_.e);
        position_.on = false;
    }

    // An attribute selector that matches on the value ("[name=", "^=", "*=",
    // "$=", "~=", "|=") of an attribute that can hold a URL loses its '[',
    // which leaves the rule invalid.
    void FeedAttr(const CssUnit& u) {
        if (!attr_.on || u.b < attr_.e) return;
        if (!attr_.op && (css_name_char(u.c) || u.c == '*' || u.c == '|' || u.c == ':')) {
            if (attr_.seen.size() < 64) attr_.seen += u.c;
            else attr_.seen.back() = ':';   // too long for any attribute named here: read as one
            return;
        }
        if (!attr_.op && (u.c == '^' || u.c == '$' || u.c == '~')) {
            attr_.op = true;
            return;
        }
        attr_.on = false;
        if (u.c != '=') return;
        std::string_view name = attr_.seen;
        while (!name.empty() && (name.back() == '*' || name.back() == '|')) name.remove_suffix(1);
        if (const size_t bar = name.rfind('|'); bar != std::string_view::npos) name.remove_prefix(bar + 1);
        if (url_attribute_name(name)) Wipe(attr_.b, attr_.e);
    }

    void End() {
        EndData();
        EndPosition();
    }

    char* v_;
    CssReader reader_;
    CssUnit win_[kWin]{};
    size_t count_ = 0;
    bool found_ = false;
    Pending data_, position_, attr_;
};

}  // namespace

void neutralise_css(char* v, size_t n, bool refs) {
    if (!CssNeutraliser(v, n, refs).Run()) return;
    // what was overwritten cannot form a new one; should anything be left
    // all the same, nothing of the value stays
    if (CssNeutraliser(v, n, refs).Run())
        for (size_t k = 0; k < n; ++k) overwrite(v[k]);
}

// ---- scoping a style sheet ---------------------------------------------------

namespace {

// The selector of the element that holds the mail.
const std::string& scope_selector() {
    static const std::string s = std::string("#") + kHtmlMailContainerId;
    return s;
}

// A stack of open brackets, two bits each, so that even a sheet of nothing
// but brackets needs a quarter of its size.
class Brackets {
public:
    void Push(char closer) {
        const unsigned k = closer == ')' ? 1 : closer == ']' ? 2 : 3;
        if (n_ % 4 == 0) bits_.push_back(0);
        bits_.back() = static_cast<unsigned char>(bits_.back() | (k << (2 * (n_ % 4))));
        ++n_;
    }
    char Top() const {
        const unsigned k = (bits_.back() >> (2 * ((n_ - 1) % 4))) & 3u;
        return k == 1 ? ')' : k == 2 ? ']' : '}';
    }
    void Pop() {
        --n_;
        bits_.back() = static_cast<unsigned char>(bits_.back() & ~(3u << (2 * (n_ % 4))));
        if (n_ % 4 == 0) bits_.pop_back();
    }
    bool Empty() const { return n_ == 0; }
    size_t Size() const { return n_; }

private:
    std::vector<unsigned char> bits_;
    size_t n_ = 0;
};

bool ident_char(char c) { return css_name_char(c) || static_cast<unsigned char>(c) >= 0x80; }

// Reads a style sheet's bytes the way a CSS tokenizer splits them (comments,
// strings that a line end cuts, escapes, url() without quotes, blocks that
// only their own bracket closes), so that the rules and selectors it finds
// are the ones a browser finds.
class SheetScoper {
public:
    SheetScoper(const char* s, size_t n, std::string& out, size_t& budget)
        : s_(s), end_(s + n), out_(out), budget_(budget), copied_(s) {}

    void Run() {
        const char* p = s_;
        size_t itemOut = out_.size();
        while (!stopped_) {
            if (ctx_.empty()) {
                p = SkipSpace(p, true);
                Flush(p);
                itemOut = out_.size();
            } else {
                p = SkipSpace(p, false);
            }
            if (p >= end_) break;
            if (*p == '}' && !ctx_.empty()) {
                ctx_.pop_back();
                ++p;
                continue;
            }
            const unsigned char cur = ctx_.empty() ? static_cast<unsigned char>(kRules) : ctx_.back();
            if (*p == '@') p = AtRule(p, cur);
            else if (cur == kRules) p = QualifiedRule(p);
            else p = BlockItem(p, cur == kFiltered);
        }
        if (stopped_) {
            // no room for more: the sheet ends with the last whole rule
            out_.resize(itemOut);
            copied_ = end_;
            return;
        }
        Flush(end_);
    }

private:
    enum : unsigned char { kRules, kDecls, kFiltered };

    void Flush(const char* to) {
        if (to > copied_) out_.append(copied_, to);
        copied_ = to;
    }
    // Writes text in place of [at, to).
    void Replace(const char* at, const char* to, std::string_view text) {
        const size_t gone = static_cast<size_t>(to - at);
        const size_t more = text.size() > gone ? text.size() - gone : 0;
        if (more > budget_) {
            stopped_ = true;
            return;
        }
        budget_ -= more;
        Flush(at);
        out_.append(text);
        copied_ = to;
    }

    const char* SkipComment(const char* p) const {
        for (p += 2; p + 1 < end_; ++p)
            if (p[0] == '*' && p[1] == '/') return p + 2;
        return end_;
    }
    // White space and comments; at the top of the sheet "<!--" and "-->" too.
    const char* SkipSpace(const char* p, bool top) const {
        while (p < end_) {
            if (tok_space(*p)) ++p;
            else if (p + 1 < end_ && p[0] == '/' && p[1] == '*') p = SkipComment(p);
            else if (top && end_ - p >= 4 && std::memcmp(p, "<!--", 4) == 0) p += 4;
            else if (top && end_ - p >= 3 && std::memcmp(p, "-->", 3) == 0) p += 3;
            else break;
        }
        return p;
    }
    const char* SkipString(const char* p) const {
        const char q = *p++;
        while (p < end_ && *p != q) {
            if (*p == '\n' || *p == '\r' || *p == '\f') return p;   // a bad string ends before the line end
            if (*p == '\\' && p + 1 < end_) ++p;
            ++p;
        }
        return p < end_ ? p + 1 : end_;
    }
    // An escape at p ('\\' not before a line end): its end.
    const char* SkipEscape(const char* p) const { return p + 1 < end_ ? p + 2 : end_; }
    bool Escape(const char* p) const { return *p == '\\' && p + 1 < end_ && p[1] != '\n' && p[1] != '\r' && p[1] != '\f'; }

    // A run of name characters and escapes from p, and its text in lower
    // case (escapes decoded when short); *name receives it.
    const char* Word(const char* p, std::string* name) const {
        while (p < end_) {
            if (ident_char(*p)) {
                if (name && name->size() < 32) *name += lower(*p);
                ++p;
            } else if (Escape(p)) {
                const char* q = p + 1;
                unsigned long cp = 0;
                int k = 0;
                while (q < end_ && k < 6 && std::isxdigit(static_cast<unsigned char>(*q))) {
                    cp = cp * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(*q)) ? *q - '0' : (lower(*q) - 'a' + 10));
                    ++q;
                    ++k;
                }
                if (k > 0) {
                    if (q < end_ && tok_space(*q)) ++q;
                } else {
                    cp = static_cast<unsigned char>(*q);
                    q = SkipEscape(p);
                }
                if (name && name->size() < 32) *name += cp < 0x80 ? lower(static_cast<char>(cp)) : '?';
                p = q;
            } else {
                break;
            }
        }
        return p;
    }

    // One token from p (not white space at the structure level): its end.
    // An opening bracket is pushed on br, a closing one that matches the
    // innermost is popped.
    const char* Token(const char* p, Brackets& br) const {
        const char c = *p;
        if (c == '/' && p + 1 < end_ && p[1] == '*') return SkipComment(p);
        if (c == '"' || c == '\'') return SkipString(p);
        if (c == '(' || c == '[' || c == '{') {
            br.Push(c == '(' ? ')' : c == '[' ? ']' : '}');
            return p + 1;
        }
        if (c == ')' || c == ']' || c == '}') {
            if (!br.Empty() && br.Top() == c) br.Pop();
            return p + 1;
        }
        if (ident_char(c) || Escape(p) || c == '#' || c == '@') {
            const char* q = p;
            if (c == '#' || c == '@') {
                ++q;
                if (!(q < end_ && (ident_char(*q) || Escape(q)))) return q;
            }
            std::string name;
            q = Word(q, &name);
            if (c != '#' && c != '@' && name == "url" && q < end_ && *q == '(') {
                // url( without a quote is one token up to its ')'
                const char* r = q + 1;
                while (r < end_ && tok_space(*r)) ++r;
                if (r < end_ && (*r == '"' || *r == '\'')) return q;   // a function: '(' read next
                while (r < end_ && *r != ')') r = Escape(r) ? SkipEscape(r) : r + 1;
                return r < end_ ? r + 1 : end_;
            }
            return q;
        }
        return p + 1;
    }

    // From p, the first of the stop characters outside any bracket, string
    // or comment (or the end).
    const char* Until(const char* p, std::string_view stops) const {
        Brackets br;
        while (p < end_) {
            if (br.Empty() && stops.find(*p) != std::string_view::npos) return p;
            p = Token(p, br);
        }
        return end_;
    }

    // The complex selectors of the list [b, e), each as [from, to).
    template <class F>
    void EachSelector(const char* b, const char* e, F&& f) {
        Brackets br;
        const char* from = b;
        for (const char* p = b; p < e;) {
            if (br.Empty() && *p == ',') {
                f(from, p);
                from = ++p;
                continue;
            }
            p = Token(p, br);
            if (p > e) p = e;
        }
        f(from, e);
    }

    const char* SkipSpaceIn(const char* p, const char* e) const {
        while (p < e) {
            if (tok_space(*p)) ++p;
            else if (p + 1 < e && p[0] == '/' && p[1] == '*') p = SkipComment(p);
            else break;
        }
        return p > e ? e : p;
    }

    // The page's own root and body, named at the start of a selector,
    // stand for the element that holds the mail; at is the start and the
    // result the end of what names them (at when nothing does).
    const char* PageRoot(const char* at, const char* e) const {
        const char* last = at;
        for (const char* p = at;;) {
            const char* w = p;
            if (w < e && *w == ':') ++w;
            std::string name;
            const char* q = Word(w, &name);
            const bool root = w > p ? name == "root" : (name == "html" || name == "body");
            if (!root || q - w != 4) break;
            if (q < e && (ident_char(*q) || *q == '\\' || *q == '[' || *q == '(' || *q == '|')) break;
            last = q;
            // another of them after a descendant or child combinator
            p = SkipSpaceIn(q, e);
            if (p < e && *p == '>') p = SkipSpaceIn(p + 1, e);
            if (p == q) break;
        }
        if (last == at) return at;
        // a sibling of the element that holds the mail is the page's
        const char* after = SkipSpaceIn(last, e);
        if (after < e && (*after == '+' || *after == '~')) return at;
        return last;
    }

    // Scopes the selector list [b, e) of a rule; true when one of its
    // selectors names the element that holds the mail itself.
    bool ScopeSelectors(const char* b, const char* e, bool nested) {
        bool holder = false;
        EachSelector(b, e, [&](const char* from, const char* to) {
            if (stopped_) return;
            const char* f = SkipSpaceIn(from, to);
            if (f >= to) return;
            const char* r = f;
            if (nested) {
                // a nested selector without '&' is read inside its parent's
                // element; one with '&' may reach anywhere and is scoped
                Brackets br;
                bool amp = false;
                for (const char* p = f; p < to && !amp; p = Token(p, br)) amp = *p == '&';
                if (amp) Replace(f, f, scope_selector() + " ");
            } else if ((r = PageRoot(f, to)) > f) {
                Replace(f, r, scope_selector());
                holder = true;
            } else if (*f == '>' || *f == '+' || *f == '~') {
                Replace(f, f, scope_selector() + " * ");
            } else {
                Replace(f, f, scope_selector() + " ");
            }
            // the mail's ids carry the display's prefix; so do the id
            // selectors that name them
            Brackets br;
            for (const char* p = r; p < to && !stopped_; p = Token(p, br))
                if (*p == '#' && p + 1 < to && (ident_char(p[1]) || Escape(p + 1)))
                    Replace(p + 1, p + 1, kHtmlMailIdPrefix);
        });
        return holder;
    }

    const char* QualifiedRule(const char* p) {
        const char* q = Until(p, ctx_.empty() ? "{" : "{}");
        if (q >= end_ || *q != '{') {
            // no block: a browser drops it, and so does this copy, so that no
            // unscoped text can become a rule where a reader ends it apart
            Replace(p, q, "");
            return q;
        }
        const bool holder = ScopeSelectors(p, q, false);
        ctx_.push_back(holder ? kFiltered : kDecls);
        return q + 1;
    }

    // A declaration or nested rule in a style rule's block.
    const char* BlockItem(const char* p, bool filtered) {
        const char* q = Until(p, "{;}");
        if (q < end_ && *q == '{') {
            ScopeSelectors(p, q, true);
            ctx_.push_back(kDecls);
            return q + 1;
        }
        if (filtered && !HolderProperty(p, q)) {
            // a declaration that could move or reshape the element that
            // holds the mail is left out
            Flush(p);
            copied_ = q < end_ && *q == ';' ? q + 1 : q;
        }
        return q < end_ && *q == ';' ? q + 1 : q;
    }

    // What a rule for the element that holds the mail may set: how its
    // text and background look, and its padding (nothing that paints
    // outside its box: no border image, shadow or outline).
    bool HolderProperty(const char* p, const char* e) const {
        std::string name;
        const char* q = Word(p, &name);
        if (q == p || q > e) return false;
        if (name.rfind("--", 0) == 0) return true;
        static const std::string_view prefixes[] = {"color", "background", "font", "text-", "line-height", "letter-spacing",
                                                    "word-", "white-space", "padding", "direction",
                                                    "-webkit-text-size-adjust", "-ms-text-size-adjust", "mso-",
                                                    "overflow-wrap", "hyphens", "list-style", "quotes", "tab-size",
                                                    "caret-color", "accent-color", "-webkit-font-smoothing",
                                                    "-moz-osx-font-smoothing"};
        for (std::string_view x : prefixes)
            if (name.compare(0, x.size(), x) == 0) return true;
        return false;
    }

    const char* AtRule(const char* p, unsigned char cur) {
        std::string name;
        const char* q = Word(p + 1, &name);
        const char* r = Until(q, ctx_.empty() ? ";{" : ";{}");
        if (r >= end_) return end_;
        if (*r != '{') return *r == ';' ? r + 1 : r;
        static const std::string_view own[] = {"font-face", "keyframes", "-webkit-keyframes", "-moz-keyframes",
                                               "-o-keyframes", "page", "counter-style", "property",
                                               "font-feature-values", "font-palette-values", "view-transition",
                                               "position-try", "color-profile", "viewport", "-ms-viewport"};
        for (std::string_view x : own)
            if (name == x) {
                // a block of its own kind, not rules for the mail's elements
                Brackets br;
                const char* s = r;
                do s = Token(s, br);
                while (s < end_ && !br.Empty());
                return s;
            }
        ctx_.push_back(cur);   // conditional rules (and any unknown) hold what their place holds
        return r + 1;
    }

    const char* s_;
    const char* end_;
    std::string& out_;
    size_t& budget_;
    const char* copied_;
    std::vector<unsigned char> ctx_;
    bool stopped_ = false;
};

}  // namespace

void scope_style_sheet(const char* s, size_t n, std::string& out, size_t& budget) {
    SheetScoper(s, n, out, budget).Run();
}

}  // namespace html_detail
