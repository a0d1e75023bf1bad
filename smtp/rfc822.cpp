// RFC 822 helpers: Date values, address lists and shared text functions.
#include "smtp/rfc822.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace {

constexpr char ESC = 0x1B;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Case-insensitive byte match as the SMTP code has always done it: the text
// byte equals the pattern byte, its upper-case or its lower-case form.
inline bool match_nocase(unsigned char t, unsigned char p) {
    return t == p || t == static_cast<unsigned char>(std::toupper(p)) ||
           t == static_cast<unsigned char>(std::tolower(p));
}

// Copies at most n characters of src into a zone buffer and terminates it.
void copy_zone(char* zone, const char* src) {
    int i = 0;
    for (; i < RFC822_ZONE_SIZE - 1 && src[i]; ++i) zone[i] = src[i];
    zone[i] = '\0';
}

// ISO-2022-JP escape sequences.
enum class Esc { None, OpenKanji, OpenKana, ToAscii };

Esc classify_escape(const char* p) {
    if (p[0] != ESC) return Esc::None;
    if (p[1] == '$' && (p[2] == 'B' || p[2] == '@')) return Esc::OpenKanji;
    if (p[1] == '(' && p[2] == 'I') return Esc::OpenKana;
    if (p[1] == '(' && (p[2] == 'B' || p[2] == 'J' || p[2] == 'H')) return Esc::ToAscii;
    return Esc::None;
}

inline bool is_pair_lead(unsigned char c) {
    return (c >= 0x21 && c <= 0x7E) || (c >= 0x93 && c <= 0x97);
}

// Writes the display name of one entry, keeping ISO-2022-JP runs whole or
// closing them with ESC ( B where they must be cut.
//
// Limits, counted back from kNameMax (M): ordinary characters are taken
// while the count is below `ord_limit` (an escaped one while below M - 1),
// a two-byte run opens below M - 7 and a kana run below M - 4, pairs are
// copied below M - 5; a copied pair counts `pair_cost` (the comment pass
// counts 3).  Whatever the input, the name never exceeds kNameMax bytes:
// room for the closing ESC ( B is kept while a run is open in the output.
class NameWriter {
public:
    static constexpr int kNameMax = SMTP_ADDR_NAME_FIELD - 4;
    static constexpr int kOrdLimit = kNameMax - 2;      // ordinary characters
    static constexpr int kCommentLimit = kNameMax - 7;  // ordinary characters of a comment

    NameWriter(char* buf, int pair_cost, int ord_limit)
        : buf_(buf), pair_cost_(pair_cost), ord_limit_(ord_limit) { buf_[0] = '\0'; }

    bool in_run() const { return run_ != Run::None; }
    bool met_run() const { return met_run_; }
    int len() const { return len_; }

    // Handles the escape sequence at p; returns the bytes consumed (3).
    int escape(const char* p, Esc e) {
        met_run_ = true;
        switch (e) {
        case Esc::OpenKanji:
            if (run_ == Run::Kanji) break;                 // already there
            if (!full_ && count_ < kNameMax - 7 && fits(3, true)) {
                put(p, 3, 3);
                open_ = true;
                dropping_ = false;
            } else {
                close();                                    // the name is full:
                dropping_ = true;                           // nothing more goes in
                full_ = true;
            }
            run_ = Run::Kanji;
            break;
        case Esc::OpenKana:
            if (!full_ && count_ < kNameMax - 4 && fits(3, true)) {
                put(p, 3, 3);
                open_ = true;
                dropping_ = false;
            } else {
                close();
                dropping_ = true;
            }
            run_ = Run::Kana;
            break;
        case Esc::ToAscii:
            if (open_) {
                put(p, 3, 3);                               // room was kept
                open_ = false;
            } else if (run_ == Run::None && !full_ && count_ < kNameMax - 4 && fits(3, false)) {
                put(p, 3, 3);
            }
            run_ = Run::None;
            dropping_ = false;
            break;
        case Esc::None:
            break;
        }
        return 3;
    }

    // Inside a run: handles the bytes at p (no escape sequence, not NUL) and
    // returns how many were consumed.
    int run_bytes(const char* p) {
        const auto c = static_cast<unsigned char>(p[0]);
        if (run_ == Run::Kana) {
            if (c >= 0x21 && c <= 0x5F && !dropping_ && count_ < kNameMax - 3 && fits(1, true)) put(p, 1, 1);
            return 1;
        }
        if (!is_pair_lead(c)) return 1;                     // blanks, controls
        const auto c2 = static_cast<unsigned char>(p[1]);
        if (c2 < 0x21 || c2 > 0x7E) return 1;               // half a pair: dropped
        if (dropping_) return 2;
        if (count_ < kNameMax - 5 && fits(2, true)) {
            put(p, 2, pair_cost_);
        } else {
            close();                                        // cut on this border
            dropping_ = true;
        }
        return 2;
    }

    // An ESC inside a run that starts no known sequence ends the run.
    void unknown_escape() {
        close();
        run_ = Run::None;
        dropping_ = false;
    }

    // Ordinary characters outside runs.
    // A lone ESC is dropped: escape sequences in the name come only from
    // whole sequences of the text, never from bytes that meet by chance.
    void ordinary(char c) {
        if (full_ || c == ESC || (len_ == 0 && is_blank(c))) return;
        if (count_ < ord_limit_ && fits(1, false)) put(&c, 1, 1);
        else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) cut_utf8();
    }
    // A backslash and the character it escapes (keep_backslash: both count).
    void escaped(char c, bool keep_backslash) {
        if (full_) return;
        if (c == ESC) c = '\0';
        if (keep_backslash) {
            const char two[2] = {'\\', c};
            const int n = c ? 2 : 1;
            if (count_ + n <= kNameMax - 1 && fits(n, false)) put(two, n, n);
        } else if (c != '\0') {
            if (len_ == 0 && is_blank(c)) return;
            if (count_ < kNameMax - 1 && fits(1, false)) put(&c, 1, 1);
        }
    }
    // End of the entry: a run still open is closed; the name is terminated.
    void finish() {
        close();
        run_ = Run::None;
        buf_[len_] = '\0';
    }

private:
    enum class Run { None, Kanji, Kana };

    bool fits(int n, bool leaves_open) const { return len_ + n + (leaves_open ? 3 : 0) <= kNameMax; }
    void put(const char* s, int n, int cost) {
        std::memcpy(buf_ + len_, s, static_cast<size_t>(n));
        len_ += n;
        count_ += cost;
    }
    // The limit fell inside a UTF-8 character (a continuation byte was
    // dropped): its first bytes go as well, so that the name is cut on a
    // character border, and nothing more is taken.
    void cut_utf8() {
        int k = len_;
        while (k > 0 && len_ - k < 3 && (static_cast<unsigned char>(buf_[k - 1]) & 0xC0) == 0x80) --k;
        if (k > 0) {
            const auto lead = static_cast<unsigned char>(buf_[k - 1]);
            const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (need > len_ - (k - 1)) {
                count_ -= len_ - (k - 1);
                len_ = k - 1;
            }
        }
        full_ = true;
    }
    void close() {
        if (!open_) return;
        static const char to_ascii[3] = {ESC, '(', 'B'};
        put(to_ascii, 3, 3);
        open_ = false;
    }

    char* buf_;
    int len_ = 0;
    int count_ = 0;
    int pair_cost_;
    int ord_limit_;
    Run run_ = Run::None;   // what the input's bytes are
    bool open_ = false;     // the output holds a run that needs closing
    bool dropping_ = false; // the input run's characters are dropped
    bool full_ = false;     // a two-byte run found no room: the name is complete
    bool met_run_ = false;
};

} // namespace

// ---------------------------------------------------------------------------
// Text functions

void txt_trim_crlf(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
}

void txt_trim_crlfsp(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
}

char* txt_skip_blanks(const char* text) {
    if (!text) return nullptr;
    while (is_blank(*text)) ++text;
    return const_cast<char*>(text);
}

int txt_prefix_nocase(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return -1;
    const size_t n = std::min(std::strlen(a), std::strlen(b));
    for (size_t i = 0; i < n; ++i)
        if (!match_nocase(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]))) return -1;
    return 0;
}

char* txt_search_nocase(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    const size_t plen = std::strlen(pattern);
    if (plen == 0) return const_cast<char*>(text);
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        while (i < plen && p[i] &&
               match_nocase(static_cast<unsigned char>(p[i]), static_cast<unsigned char>(pattern[i])))
            ++i;
        if (i == plen) return const_cast<char*>(p);
    }
    return nullptr;
}

char* jis_search_nocase(const char* text, const char* pattern) {
    if (!text || !pattern) return nullptr;
    const size_t plen = std::strlen(pattern);
    size_t left = std::strlen(text);
    const char* p = text;
    bool run = false;
    while (left >= plen && *p) {
        const Esc e = classify_escape(p);
        if (e == Esc::OpenKanji) {
            run = true;
            p += 3;
            left -= 3;
            continue;
        }
        if (e == Esc::OpenKana || e == Esc::ToAscii) {
            run = false;
            p += 3;
            left -= 3;
            continue;
        }
        if (run) {
            const size_t step = left >= 2 ? 2 : 1;
            p += step;
            left -= step;
            continue;
        }
        size_t i = 0;
        while (i < plen &&
               match_nocase(static_cast<unsigned char>(p[i]), static_cast<unsigned char>(pattern[i])))
            ++i;
        if (i == plen) return const_cast<char*>(p);
        ++p;
        --left;
    }
    return nullptr;
}

int txt_has_comment(const char* text) {
    if (!text) return 0;
    const char* open = std::strchr(txt_skip_blanks(text), '(');
    return (open && std::strchr(open + 1, ')')) ? 1 : 0;
}

int txt_has_min_len(const char* text, int n) {
    if (!text) return n <= 0 ? 1 : 0;
    for (int i = 0; i < n; ++i)
        if (text[i] == '\0') return 0;
    return 1;
}

char* smtp_strtok_r(char* text, const char* delims, char** saved) {
    char* s = text ? text : *saved;
    if (!s) return nullptr;
    s += std::strspn(s, delims);
    if (*s == '\0') {
        *saved = nullptr;
        return nullptr;
    }
    char* tok = s;
    s = std::strpbrk(tok, delims);
    if (s) {
        *s = '\0';
        *saved = s + 1;
    } else {
        *saved = nullptr;
    }
    return tok;
}

// ---------------------------------------------------------------------------
// Dates

int date_is_digits(const char* text) {
    if (!text) return -1;
    for (; *text; ++text)
        if (!is_digit(*text)) return 0;
    return -1;
}

const char* date_copy_digits(const char* text) {
    static thread_local char buf[9];
    int i = 0;
    if (text)
        for (; i < 8 && is_digit(text[i]); ++i) buf[i] = text[i];
    buf[i] = '\0';
    return buf;
}

const char* date_skip_colon(const char* text) {
    if (!text) return nullptr;
    const char* p = std::strchr(text, ':');
    if (!p) return text + std::strlen(text);
    ++p;
    while (*p && !is_digit(*p)) ++p;
    return p;
}

namespace {

struct DateFields {
    long day = 0, year = 0, hour = 0, minute = 0, second = 0;
    int month = -1, weekday = -1;
    int ndigit_tokens = 0;
    bool time_mode = false;
    bool hour_set = false, minute_set = false, second_set = false;
    char zone[RFC822_ZONE_SIZE] = {0};
};

long digits_value(const char* text) { return std::strtol(date_copy_digits(text), nullptr, 10); }

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void time_token(DateFields& f, const char* tok) {
    const size_t len = std::strlen(tok);
    if (!f.hour_set) {
        f.hour = digits_value(tok);
        f.hour_set = true;
    } else if (!f.minute_set) {
        f.minute = digits_value(tok);
        f.minute_set = true;
        if (len > 2) {
            long s = digits_value(tok + 2);
            if (s == 0 && len > 3) s = digits_value(tok + 3);
            f.second = s;
            f.second_set = true;
        }
    } else if (!f.second_set) {
        f.second = digits_value(tok);
        f.second_set = true;
    }
    if (len > 4) {
        const char* m = date_skip_colon(tok);
        f.minute = digits_value(m);
        f.minute_set = true;
        if (len > 6) {
            f.second = digits_value(date_skip_colon(m));
            f.second_set = true;
        }
    }
    if (len > 10 && (tok[8] == '+' || tok[8] == '-')) copy_zone(f.zone, tok + 8);
}

void date_token(DateFields& f, char* tok, int depth) {
    if (!tok || !*tok) return;
    if (is_digit(tok[0])) {
        // A token of digits only is the day, then the year, then (four
        // digits) the zone; in time mode it is a time token as well.
        if (date_is_digits(tok) != 0) {
            if (f.ndigit_tokens == 0) f.day = digits_value(tok);
            else if (f.ndigit_tokens == 1) f.year = digits_value(tok);
            else if (std::strlen(tok) == 4 && f.zone[0] == '\0') copy_zone(f.zone, tok);
            ++f.ndigit_tokens;
        }
        if (std::strchr(tok, ':') != nullptr) {
            f.time_mode = true;
            time_token(f, tok);
        } else if (f.time_mode && !(f.hour_set && f.minute_set && f.second_set)) {
            time_token(f, tok);
        }
        return;
    }
    if (tok[0] == '+' || tok[0] == '-') {
        copy_zone(f.zone, tok);
        return;
    }
    bool matched = false;
    if (f.month < 0) {
        for (int i = 0; i < 12; ++i)
            if (std::strncmp(tok, kMonths[i], 3) == 0) {
                f.month = i + 1;
                matched = true;
                break;
            }
    }
    if (f.weekday < 0) {
        for (int i = 0; i < 7; ++i)
            if (std::strncmp(tok, kDays[i], 3) == 0) {
                f.weekday = i;
                matched = true;
                if (depth < 4) {
                    char* rest = tok + 3;
                    const char* r = txt_skip_blanks(rest);
                    if (*r == ',') {
                        char* save = nullptr;
                        char* piece = smtp_strtok_r(const_cast<char*>(r) + 1, " ", &save);
                        date_token(f, piece, depth + 1);
                    } else {
                        date_token(f, rest, depth + 1);
                    }
                }
                break;
            }
    }
    if (!matched && f.zone[0] == '\0') copy_zone(f.zone, tok);
}

// A field's value, or 0 when it does not fit its digits.
long fit(long v, long max) { return (v >= 0 && v <= max) ? v : 0; }

// Writes v (0 <= v < 10^width) as exactly width digits; returns the end.
char* put_digits(char* out, long v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return out + width;
}

} // namespace

void rfc822_date_parse(const char* text, char* date_out, char* time_out, char* zone_out) {
    DateFields f;
    if (text) {
        char copy[128];
        std::strncpy(copy, text, sizeof copy - 1);
        copy[sizeof copy - 1] = '\0';
        char* save = nullptr;
        for (char* tok = smtp_strtok_r(copy, " ", &save); tok; tok = smtp_strtok_r(nullptr, " ", &save))
            date_token(f, tok, 0);
    }
    // Two-digit years; a value that names no year counts as 0 and so as 2000.
    long year = f.year;
    if (text && year < 100) year += (year < 50) ? 2000 : 1900;
    const long month = f.month < 0 ? 0 : f.month;
    char* d = put_digits(date_out, fit(year, 9999), 4);
    d = put_digits(d, month, 2);
    d = put_digits(d, fit(f.day, 99), 2);
    *d = '\0';
    char* t = put_digits(time_out, fit(f.hour, 99), 2);
    t = put_digits(t, fit(f.minute, 99), 2);
    t = put_digits(t, fit(f.second, 99), 2);
    *t = '\0';
    copy_zone(zone_out, f.zone);
}

// ---------------------------------------------------------------------------
// Address lists

namespace {

// The lexical reading of an address list that every parser of this file
// shares (RFC 5322 3.2 and the mail's ISO-2022-JP): quoted strings with
// their quoted pairs, nested comments, angle brackets, domain literals and
// escape-sequence runs.  Each call of next() gives one unit; the parsers
// decide what the units mean to them.
//
// - Inside a two-byte or kana run every byte is a character (a unit of
//   one byte, or of a pair in a two-byte run): never syntax.  Runs are read
//   outside angle brackets and domain literals (an address is ASCII).
// - A backslash and the byte after it are a quoted pair in quotes,
//   comments, domain literals and plain text; inside angle brackets only in
//   quotes or comments (a local part keeps it as it stands).
// - Inside a comment a double quote is a character; inside quotes a
//   parenthesis is.
// - "[" opens a domain literal only right after "@" (so that a "[" in a
//   display name stays a character); inside it "," ":" ";" ">" are
//   characters.
class AddrLexer {
public:
    enum class Tok {
        End, Jis, Run, StrayEsc, Pair, QuoteOpen, QuoteClose, CommentOpen, CommentClose,
        AngleOpen, AngleClose, LiteralOpen, LiteralClose, Char
    };
    struct Unit {
        Tok tok;
        const char* p;
        int n;
        Esc esc;
    };

    // brackets false: "<" and ">" are characters (the comment pass reads
    // them itself).
    explicit AddrLexer(const char* p, bool brackets = true) : p_(p), brackets_(brackets) {}

    const char* pos() const { return p_; }
    bool in_run() const { return run_ != Run::None; }
    bool in_quote() const { return quote_; }
    int comment() const { return comment_; }
    bool in_angle() const { return angle_; }
    bool in_literal() const { return literal_; }
    // Outside every run, quote, comment, bracket and literal.
    bool at_top() const { return run_ == Run::None && !quote_ && comment_ == 0 && !angle_ && !literal_; }

    // Takes the next byte as a character whatever it would start.
    void skip_one() {
        if (*p_) ++p_;
    }

    Unit next() {
        const char* p = p_;
        const char c = *p;
        if (c == '\0') return {Tok::End, p, 0, Esc::None};
        if (!angle_ && !literal_) {
            if (c == ESC) {
                const Esc e = classify_escape(p);
                if (e != Esc::None) {
                    run_ = e == Esc::ToAscii ? Run::None : e == Esc::OpenKana ? Run::Kana : Run::Pairs;
                    p_ += 3;
                    return {Tok::Jis, p, 3, e};
                }
                if (run_ != Run::None) {
                    run_ = Run::None;  // an ESC that starts no sequence ends a run
                    return take(Tok::StrayEsc, 1);
                }
            }
            if (run_ != Run::None) return take(Tok::Run, run_unit(p));
        }
        if (c == '\\' && (!angle_ || quote_ || comment_ > 0)) return take(Tok::Pair, p[1] ? 2 : 1);
        if (quote_) {
            if (c != '"') return take(Tok::Char, 1);
            quote_ = false;
            return take(Tok::QuoteClose, 1);
        }
        if (comment_ > 0) {
            if (c == '(') {
                ++comment_;
                return take(Tok::CommentOpen, 1);
            }
            if (c == ')') {
                --comment_;
                return take(Tok::CommentClose, 1);
            }
            return take(Tok::Char, 1);
        }
        if (literal_) {
            if (c != ']') return take(Tok::Char, 1);
            literal_ = false;
            sig_ = c;
            return take(Tok::LiteralClose, 1);
        }
        switch (c) {
        case '"':
            quote_ = true;
            sig_ = c;
            return take(Tok::QuoteOpen, 1);
        case '(':
            comment_ = 1;
            return take(Tok::CommentOpen, 1);
        case '[':
            if (sig_ != '@') break;
            literal_ = true;
            sig_ = c;
            return take(Tok::LiteralOpen, 1);
        case '<':
            if (angle_ || !brackets_) break;
            angle_ = true;
            sig_ = c;
            return take(Tok::AngleOpen, 1);
        case '>':
            if (!angle_) break;
            angle_ = false;
            sig_ = c;
            return take(Tok::AngleClose, 1);
        default: break;
        }
        if (!is_blank(c) && c != '\r' && c != '\n') sig_ = c;
        return take(Tok::Char, 1);
    }

private:
    enum class Run { None, Pairs, Kana };

    Unit take(Tok t, int n) {
        const char* p = p_;
        p_ += n;
        return {t, p, n, Esc::None};
    }
    // Bytes of one character inside a run: a pair in a two-byte run, else
    // one byte (a byte that starts no pair is one unit of its own).
    int run_unit(const char* p) const {
        if (run_ == Run::Kana || !is_pair_lead(static_cast<unsigned char>(p[0]))) return 1;
        const auto c2 = static_cast<unsigned char>(p[1]);
        return c2 >= 0x21 && c2 <= 0x7E ? 2 : 1;
    }

    const char* p_;
    bool brackets_;
    Run run_ = Run::None;
    bool quote_ = false;
    int comment_ = 0;
    bool angle_ = false;
    bool literal_ = false;
    char sig_ = '\0';  // the last byte outside comments that is not blank
};

using Tok = AddrLexer::Tok;

// The ISO-2022-JP units of the lexer into a display name; false for any
// other unit.
bool name_jis(NameWriter& name, const AddrLexer::Unit& u) {
    switch (u.tok) {
    case Tok::Jis: name.escape(u.p, u.esc); return true;
    case Tok::Run: name.run_bytes(u.p); return true;
    case Tok::StrayEsc: name.unknown_escape(); return true;
    default: return false;
    }
}

// Ends an entry: closes the name, terminates and trims both parts, and takes
// a name without an address as the address.  True when it did so.
bool finish_entry(NameWriter& name, SMTP_ADDR* rec, int alen) {
    name.finish();
    rec->addr[alen] = '\0';
    txt_trim_crlfsp(rec->addr);
    txt_trim_crlfsp(rec->name);
    if (rec->addr[0] != '\0' || rec->name[0] == '\0') return false;
    // The name field is the larger: a bare address is cut as one in angle
    // brackets is (the caller refuses an address of that length).
    const size_t n = std::min(std::strlen(rec->name), static_cast<size_t>(ADDRLIST_ADDR_KEEP));
    std::memcpy(rec->addr, rec->name, n);
    rec->addr[n] = '\0';
    rec->name[0] = '\0';
    return true;
}

// Copies [from, to) as the address, cut to ADDRLIST_ADDR_KEEP bytes.
void set_addr(SMTP_ADDR* rec, const char* from, const char* to) {
    const size_t n = std::min(static_cast<size_t>(to - from), static_cast<size_t>(ADDRLIST_ADDR_KEEP));
    std::memcpy(rec->addr, from, n);
    rec->addr[n] = '\0';
    txt_trim_crlfsp(rec->addr);
}

// An entry that is an address with a quoted local part ("john doe"@example.jp),
// perhaps followed by a comment that names it: the address goes into the
// record as it stands, quotes and escapes included.  Returns the rest of the
// list after the entry's comma ("" at the end), or null when the entry is
// not of this form.
const char* quoted_local_entry(const char* entry, SMTP_ADDR* rec) {
    AddrLexer lx(entry);
    AddrLexer::Unit u = lx.next();
    if (u.tok != Tok::QuoteOpen) return nullptr;
    for (u = lx.next(); u.tok != Tok::QuoteClose; u = lx.next())
        if (u.tok == Tok::End) return nullptr;
    const char* at = lx.pos();
    if (*at != '@') return nullptr;
    for (const char* p = entry; p < at; ++p)
        if (*p == ESC || static_cast<unsigned char>(*p) >= 0x80) return nullptr;  // a name with runs
    // The domain: up to a comma, a comment or a blank outside a literal.
    const char* end = lx.pos();
    for (;;) {
        const AddrLexer before = lx;
        u = lx.next();
        const bool stop = u.tok == Tok::End || u.tok == Tok::CommentOpen ||
                          (before.at_top() && u.tok == Tok::Char && (*u.p == ',' || is_blank(*u.p)));
        if (stop) {
            lx = before;
            break;
        }
        end = lx.pos();
    }
    set_addr(rec, entry, end);
    // What follows: a comment gives the name; the entry ends at a comma
    // outside comments.
    NameWriter name(rec->name, 2, NameWriter::kOrdLimit);
    bool garbage = false;
    const char* stop = lx.pos();
    for (;;) {
        const bool top = lx.at_top();
        stop = lx.pos();
        u = lx.next();
        if (u.tok == Tok::End || (top && u.tok == Tok::Char && *u.p == ',')) break;
        const bool inside = lx.comment() > 0 || u.tok == Tok::CommentClose;  // in a comment, after this unit
        if (u.tok == Tok::CommentOpen) {
            if (lx.comment() > 1) name.ordinary('(');
        } else if (u.tok == Tok::CommentClose) {
            if (lx.comment() > 0) name.ordinary(')');
        } else if (inside) {
            if (name_jis(name, u)) continue;
            if (u.tok == Tok::Pair) {
                if (u.n == 2) name.escaped(u.p[1], false);
            } else {
                name.ordinary(*u.p);
            }
        } else if (!(u.tok == Tok::Char && (is_blank(*u.p) || *u.p == '\r' || *u.p == '\n'))) {
            garbage = true;  // no address: the whole entry stands as one
        }
    }
    if (garbage) set_addr(rec, entry, stop);
    name.finish();
    txt_trim_crlfsp(rec->name);
    return *stop == ',' ? stop + 1 : stop;
}

}  // namespace

std::string rfc822_quoted_name(const char* name) {
    std::string out = "\"";
    bool run = false;   // inside a two-byte or kana run
    for (const char* p = name ? name : ""; *p;) {
        const Esc e = classify_escape(p);
        if (e != Esc::None) {
            out.append(p, 3);
            p += 3;
            run = e != Esc::ToAscii;
            continue;
        }
        // The reader ends a run at an ESC that starts no known sequence,
        // so a quote after it must be escaped again.
        if (run && *p == ESC) run = false;
        if (!run && (*p == '\\' || *p == '"')) out += '\\';
        out += *p++;
    }
    // A run left open would take the closing quote and everything after it.
    if (run) out += "\x1b(B";
    return out + "\"";
}

char* addrlist_parse_entry(const char* text, SMTP_ADDR* rec, int backslash_flag) {
    rec->addr[0] = '\0';
    rec->name[0] = '\0';
    rec->kind = SMTP_ADDR_MAILBOX;
    if (!text) return nullptr;
    const char* const entry = txt_skip_blanks(text);
    if (const char* rest = quoted_local_entry(entry, rec)) return *rest ? const_cast<char*>(rest) : nullptr;
    AddrLexer lx(entry);
    NameWriter name(rec->name, 2, NameWriter::kOrdLimit);
    int alen = 0;
    const char* rest = nullptr;

    for (;;) {
        const bool top = lx.at_top();
        const bool angle = lx.in_angle();
        const AddrLexer::Unit u = lx.next();
        if (u.tok == Tok::End) break;
        if (angle) {
            // The address as it stands (a quoted local part keeps its quotes
            // and escapes; a comma or ">" inside it is part of it), without
            // the comments around its parts.
            if (u.tok == Tok::AngleClose || u.tok == Tok::CommentOpen || u.tok == Tok::CommentClose ||
                lx.comment() > 0)
                continue;
            if (u.tok == Tok::Char && *u.p == ',' && !lx.in_quote() && !lx.in_literal()) {
                rest = u.p + 1;
                break;
            }
            if (alen + u.n > ADDRLIST_ADDR_KEEP) break;
            std::memcpy(rec->addr + alen, u.p, static_cast<size_t>(u.n));
            alen += u.n;
            continue;
        }
        if (name_jis(name, u)) continue;
        switch (u.tok) {
        case Tok::Pair: name.escaped(u.n == 2 ? u.p[1] : '\0', backslash_flag != 0); break;
        case Tok::QuoteOpen:
        case Tok::QuoteClose:
        case Tok::AngleOpen: break;
        case Tok::Char:
            // A comment is text of the entry: a comma inside ends nothing.
            if (top && *u.p == ',') {
                rest = u.p + 1;
                break;
            }
            if (*u.p == '>' && !lx.in_quote()) break;
            name.ordinary(*u.p);
            break;
        default: name.ordinary(*u.p); break;  // parentheses and brackets
        }
        if (rest) break;
    }
    if (finish_entry(name, rec, alen)) {
        // A bare address of plain characters is taken as it stands, so that
        // it keeps all the bytes a path allows, not only a name's.
        const char* const stop = rest ? rest - 1 : entry + std::strlen(entry);
        if (std::find_if(entry, stop, [](char c) { return std::strchr("\"\\\x1b(>", c) != nullptr; }) == stop)
            set_addr(rec, entry, stop);
        if (jis_search_nocase(rec->addr, "(")) {
            // Only the entry itself is looked at for its comment.
            const size_t n = rest ? static_cast<size_t>(rest - 1 - entry) : std::strlen(entry);
            char* span = static_cast<char*>(std::malloc(n + 1));
            if (span) {
                std::memcpy(span, entry, n);
                span[n] = '\0';
                if (txt_has_comment(span)) addrlist_parse_comment(span, rec);
                std::free(span);
            }
        }
    }
    return (rest && *rest) ? const_cast<char*>(rest) : nullptr;
}

// An address followed by a comment ("taro@example.jp (Taro Yamada)"): the
// comment's text is the display name.  A comment inside the address
// ("taro(c)@example.jp", "taro@(c)example.jp") is no part of it: the address
// goes on after it.  The older forms stay as they were read: a name in
// name mode after ">" or after the comment, "<" back to the address,
// single quotes as quotes.
void addrlist_parse_comment(const char* text, SMTP_ADDR* rec) {
    rec->addr[0] = '\0';
    rec->name[0] = '\0';
    if (!text) return;
    NameWriter name(rec->name, 3, NameWriter::kCommentLimit);
    AddrLexer lx(text, false);
    int alen = 0;
    bool name_mode = false, single = false;
    bool from_addr = false;  // the comment was opened in address mode
    const char* const end = text + std::strlen(text);
    // The next byte after p that is not blank.
    auto next_sig = [](const char* p) {
        while (is_blank(*p)) ++p;
        return *p;
    };
    auto addr_ends_with = [&](char c) {
        int k = alen;
        while (k > 0 && is_blank(rec->addr[k - 1])) --k;
        return k > 0 && rec->addr[k - 1] == c;
    };
    while (lx.pos() < end) {
        const AddrLexer before = lx;
        AddrLexer::Unit u = lx.next();
        if (single && (u.tok == Tok::CommentOpen || u.tok == Tok::CommentClose)) {
            // inside single quotes a parenthesis is a character
            lx = before;
            lx.skip_one();
            u = {Tok::Char, u.p, 1, Esc::None};
        }
        if (u.tok == Tok::Jis || u.tok == Tok::Run || u.tok == Tok::StrayEsc) {
            if (u.tok == Tok::Jis) name_mode = true;
            name_jis(name, u);
            continue;
        }
        const char c = *u.p;
        // Quotes are dropped; in name mode they protect commas and brackets
        // inside them, in address mode only brackets.
        if (u.tok == Tok::QuoteOpen || u.tok == Tok::QuoteClose) continue;
        if ((c == '"' || c == '\'') && u.tok == Tok::Char && lx.comment() > 0) continue;  // a comment's quotes
        if (c == '\'' && u.tok == Tok::Char && !lx.in_quote() && lx.comment() == 0) {
            single = !single;
            continue;
        }
        const bool quoted = lx.in_quote() || single;
        if (!name_mode) {
            if (c == ',' && !lx.in_literal() && u.tok == Tok::Char) break;
            if (u.tok == Tok::CommentOpen || (c == '>' && !quoted && !lx.in_literal())) {
                name_mode = true;
                from_addr = u.tok == Tok::CommentOpen;
                while (alen > 0 && is_blank(rec->addr[alen - 1])) --alen;
                if (from_addr && name.len() > 0) name.ordinary(' ');
                continue;
            }
            if (alen + u.n > ADDRLIST_ADDR_KEEP) break;
            std::memcpy(rec->addr + alen, u.p, static_cast<size_t>(u.n));
            alen += u.n;
            continue;
        }
        // Name mode.
        if (c == '\r' || c == '\n') break;
        if (u.tok == Tok::Pair) {
            // A quoted pair stands for the byte it escapes.
            if (u.n == 2) name.escaped(u.p[1], false);
            continue;
        }
        if (!quoted) {
            if (c == ',' && lx.comment() == 0 && u.tok == Tok::Char) break;
            if (c == '<' && lx.comment() == 0) {
                name_mode = false;
                continue;
            }
            // The comment's own end.  A comment inside the address: the
            // address goes on after it.
            if (u.tok == Tok::CommentClose && lx.comment() == 0 && from_addr &&
                (addr_ends_with('@') || addr_ends_with('.') || next_sig(lx.pos()) == '@' ||
                 next_sig(lx.pos()) == '.')) {
                name_mode = false;
                from_addr = false;
                while (is_blank(*lx.pos())) lx.skip_one();
                continue;
            }
            if (c == ')' && lx.comment() == 0 && !name.met_run()) continue;
        }
        name.ordinary(c);
    }
    finish_entry(name, rec, alen);
}

namespace {

// One item of an address list: an entry (a mailbox), the display name of a
// group, or a group's end; [begin, end) is its text.
struct ListItem {
    int kind;
    size_t begin, end;
};

// Reads the structure of an address list (RFC 5322 address-list with
// groups) into items: commas outside quoted strings, comments, angle
// brackets, domain literals and ISO-2022-JP runs end entries, a ":" after a
// display name starts a group and a ";" ends it.  The lexer is the one the
// entry parser reads with, so that both see the same entries.  false when
// the text cannot be read so (*why says why and *where where the entry
// that fails begins); items may then hold part of the list.
bool read_list(const char* text, std::vector<ListItem>& items, const char** why, size_t* where) {
    AddrLexer lx(text);
    bool group = false;
    bool seen_at = false, seen_angle = false;  // in this entry, outside quotes
    size_t begin = 0;
    auto flush = [&](size_t end) {
        size_t b = begin;
        while (b < end && (is_blank(text[b]) || text[b] == '\r' || text[b] == '\n')) ++b;
        if (b < end) items.push_back({SMTP_ADDR_MAILBOX, b, end});
        seen_at = seen_angle = false;
    };
    auto fail = [&](const char* reason) {
        *why = reason;
        *where = begin;
        return false;
    };
    for (;;) {
        const bool top = lx.at_top();
        const AddrLexer::Unit u = lx.next();
        if (u.tok == Tok::End) break;
        if (!top) continue;
        const size_t i = static_cast<size_t>(u.p - text);
        if (u.tok == Tok::AngleOpen) seen_angle = true;
        if (u.tok != Tok::Char) continue;
        switch (*u.p) {
        case '>': return fail("\">\" without \"<\"");
        case '@': seen_at = true; break;
        case ',':
            flush(i);
            begin = i + 1;
            break;
        case ':':
            // A group's display name: no address before it, no group around it.
            if (group) return fail("a group inside a group");
            if (seen_at || seen_angle) return fail("\":\" after an address");
            items.push_back({SMTP_ADDR_GROUP, begin, i});
            group = true;
            begin = i + 1;
            break;
        case ';':
            if (!group) return fail("\";\" outside a group");
            flush(i);
            items.push_back({SMTP_ADDR_GROUP_END, i, i});
            group = false;
            begin = i + 1;
            break;
        default: break;
        }
    }
    if (lx.in_quote()) return fail("a quote left open");
    if (lx.comment() > 0) return fail("a comment left open");
    if (lx.in_angle()) return fail("\"<\" without \">\"");
    if (lx.in_literal()) return fail("\"[\" without \"]\"");
    if (group) {
        // The group's name is the entry to show.
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->kind == SMTP_ADDR_GROUP) {
                begin = it->begin;
                break;
            }
        return fail("a group without its \";\"");
    }
    flush(std::strlen(text));
    return true;
}

// The display name of a group (the phrase before its ":") into rec->name:
// quotes dropped, escapes resolved, runs kept whole.
void read_phrase(const char* text, SMTP_ADDR* rec) {
    NameWriter name(rec->name, 2, NameWriter::kOrdLimit);
    AddrLexer lx(text);
    for (AddrLexer::Unit u = lx.next(); u.tok != Tok::End; u = lx.next()) {
        if (name_jis(name, u)) continue;
        if (u.tok == Tok::Pair) {
            name.escaped(u.n == 2 ? u.p[1] : '\0', false);
        } else if (*u.p != '"' && *u.p != '\r' && *u.p != '\n') {
            name.ordinary(*u.p);
        }
    }
    name.finish();
    txt_trim_crlfsp(rec->name);
}

inline bool is_alnum_ascii(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool is_atext(unsigned char c) {
    return is_alnum_ascii(c) || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// text[begin, end) without the blanks and line ends around it.
std::string typed_text(const char* text, size_t begin, size_t end) {
    auto space = [](char c) { return is_blank(c) || c == '\r' || c == '\n'; };
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return std::string(text + begin, end - begin);
}

}  // namespace

int addrlist_parse(const char* text, SMTP_ADDR** array, int* count) {
    return addrlist_parse(text, array, count, nullptr);
}

int addrlist_parse(const char* text, SMTP_ADDR** array, int* count, AddrListNotes* notes) {
    if (!text) return 0;
    std::vector<ListItem> items;
    std::string span;
    try {
        const char* why = nullptr;
        size_t where = 0;
        if (!read_list(text, items, &why, &where)) {
            if (notes) {
                notes->entry = typed_text(text, where, std::strlen(text));
                notes->why = why;
            }
            return ADDRLIST_UNREADABLE;
        }
        for (const ListItem& item : items) {
            if (*count >= SMTP_ADDR_MAX) {
                if (notes) {
                    notes->entry = typed_text(text, item.begin, item.end);
                    notes->why = "more than 256 entries in one list";
                }
                return -2;
            }
            auto* rec = static_cast<SMTP_ADDR*>(std::calloc(1, sizeof(SMTP_ADDR)));
            array[*count] = rec;
            if (!rec) return -1;
            rec->kind = item.kind;
            span.assign(text + item.begin, item.end - item.begin);
            if (item.kind == SMTP_ADDR_MAILBOX) addrlist_parse_entry(span.c_str(), rec, 0);
            else if (item.kind == SMTP_ADDR_GROUP) read_phrase(span.c_str(), rec);
            ++*count;
            if (notes) notes->typed.push_back(item.kind == SMTP_ADDR_GROUP_END ? std::string(";")
                                                                               : typed_text(text, item.begin, item.end));
            // A group needs a display name.
            if (item.kind == SMTP_ADDR_GROUP && rec->name[0] == '\0') {
                if (notes) {
                    notes->entry = typed_text(text, item.begin, std::strlen(text));
                    notes->why = "a group without a name";
                }
                return ADDRLIST_UNREADABLE;
            }
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

std::string rfc822_addr_spec(const char* local, const char* domain) {
    if (!local) local = "";
    bool plain = *local != '\0';
    for (const char* p = local; *p && plain; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        plain = c == '.' || c >= 0x80 || is_atext(c);
    }
    std::string out;
    if (plain) {
        out = local;
    } else {
        out = "\"";
        for (const char* p = local; *p; ++p) {
            if (*p == '\\' || *p == '"') out += '\\';
            out += *p;
        }
        out += '"';
    }
    return out + "@" + (domain ? domain : "");
}

const char* rfc822_domain(const char* addr) {
    const char* at = addr ? std::strrchr(addr, '@') : nullptr;
    return at ? at + 1 : nullptr;
}


const char* rfc822_mailbox_fault(const char* addr) {
    if (!addr || !*addr) return "no address";
    const char* p = addr;
    bool eight_bit = false;
    if (*p == '"') {
        for (++p; *p != '"'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '\0') return "a quote left open";
            if (c == '\\') {
                const auto n = static_cast<unsigned char>(p[1]);
                if (n < 0x20 || n > 0x7E) return n >= 0x80 ? "non-ASCII characters before \"@\"" : "a control character";
                ++p;
                continue;
            }
            if (c >= 0x80) return "non-ASCII characters before \"@\"";
            if (c < 0x20 || c > 0x7E) return "a control character";
        }
        ++p;
    } else {
        for (; *p == '.' || is_atext(static_cast<unsigned char>(*p)) || static_cast<unsigned char>(*p) >= 0x80; ++p)
            eight_bit = eight_bit || static_cast<unsigned char>(*p) >= 0x80;
        if (*p == '\0' && p != addr && !eight_bit && strcasecmp(addr, "Postmaster") == 0) return nullptr;
        if (*p == '\0') return "no \"@\" and domain";
        if (*p != '@' || p == addr) {
            if (std::strchr(p, '@') == nullptr) return "no \"@\" and domain";
            return p == addr && *p == '@' ? "nothing before \"@\"" : "characters not allowed before \"@\"";
        }
        if (eight_bit) return "non-ASCII characters before \"@\"";
    }
    if (*p != '@') return "characters not allowed after the quoted local part";
    if (p - addr > SMTP_PATH_LOCAL_MAX) return "more than 64 characters before \"@\"";
    ++p;
    if (*p == '\0') return "no domain after \"@\"";
    const char* fault = nullptr;
    if (*p == '[') {
        const char* q = p + 1;
        for (; *q && *q != ']'; ++q)
            if (*q < 0x21 || *q > 0x7E || *q == '[' || *q == '\\') return "characters not allowed in the address literal";
        if (*q != ']' || q == p + 1) return "an address literal not closed or empty";
        if (q[1] != '\0') return "characters after the address literal";
    } else {
        size_t label = 0;
        for (const char* q = p; *q; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (*q == '.') {
                if (label == 0) return "an empty label in the domain";
                label = 0;
            } else if (is_alnum_ascii(c) || *q == '-' || *q == '_') {
                ++label;
            } else if (c >= 0x80) {
                fault = "a domain that is no valid internationalized name";
                ++label;
            } else if (*q == '@') {
                return "more than one \"@\"";
            } else {
                return "characters not allowed in the domain";
            }
        }
        if (label == 0) return "an empty label in the domain";
    }
    if (fault) return fault;
    if (std::strlen(addr) > static_cast<size_t>(SMTP_PATH_ADDR_MAX)) return "more than 254 characters";
    return nullptr;
}

int rfc822_is_mailbox(const char* addr) { return addr && !rfc822_mailbox_fault(addr) ? 1 : 0; }
