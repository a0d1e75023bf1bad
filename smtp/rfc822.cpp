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

    // The ISO-2022-JP part of the text at p: a known escape sequence, an ESC
    // that ends a run, or the bytes of a run.  Returns the bytes consumed, 0
    // where p starts none of these; a known sequence sets *met_escape.
    int jis_step(const char* p, bool* met_escape) {
        if (p[0] == ESC) {
            const Esc e = classify_escape(p);
            if (e != Esc::None) {
                if (met_escape) *met_escape = true;
                return escape(p, e);
            }
            if (in_run()) {
                unknown_escape();
                return 1;
            }
        }
        if (in_run()) return run_bytes(p);
        return 0;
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

// The end of the quoted string that starts at p (the byte after its closing
// quote), or null when it is not closed.
const char* quoted_end(const char* p) {
    for (++p; *p && *p != '"'; p += p[0] == '\\' && p[1] ? 2 : 1) {}
    return *p == '"' ? p + 1 : nullptr;
}

// An entry that is an address with a quoted local part ("john doe"@example.jp),
// perhaps followed by a comment that names it: the address goes into the
// record as it stands, quotes and escapes included.  Returns the rest of the
// list after the entry's comma ("" at the end), or null when the entry is
// not of this form.
const char* quoted_local_entry(const char* entry, SMTP_ADDR* rec) {
    if (*entry != '"') return nullptr;
    const char* at = quoted_end(entry);
    if (!at || *at != '@') return nullptr;
    for (const char* p = entry; p < at; ++p)
        if (*p == ESC || static_cast<unsigned char>(*p) >= 0x80) return nullptr;  // a name with runs
    const char* end = at;
    while (*end && *end != ',' && *end != '(' && !is_blank(*end)) ++end;
    const size_t n = std::min(static_cast<size_t>(end - entry), static_cast<size_t>(ADDRLIST_ADDR_KEEP));
    std::memcpy(rec->addr, entry, n);
    rec->addr[n] = '\0';
    txt_trim_crlfsp(rec->addr);
    // What follows: a comment gives the name; the entry ends at a comma
    // outside comments.
    NameWriter name(rec->name, 2, NameWriter::kOrdLimit);
    int depth = 0;
    bool garbage = false;
    const char* p = end;
    for (; *p && (depth > 0 || *p != ','); ++p) {
        if (depth > 0) {
            if (const int k = name.jis_step(p, nullptr)) {
                p += k - 1;
                continue;
            }
        }
        if (*p == '\\' && p[1]) {
            if (depth > 0) name.escaped(p[1], false);
            ++p;
        } else if (*p == '(') {
            if (depth++ > 0) name.ordinary(*p);
        } else if (*p == ')' && depth > 0) {
            if (--depth > 0) name.ordinary(*p);
        } else if (depth > 0) {
            name.ordinary(*p);
        } else if (!is_blank(*p) && *p != '\r' && *p != '\n') {
            garbage = true;  // no address: the whole entry stands as one
        }
    }
    if (garbage) {
        const size_t m = std::min(static_cast<size_t>(p - entry), static_cast<size_t>(ADDRLIST_ADDR_KEEP));
        std::memcpy(rec->addr, entry, m);
        rec->addr[m] = '\0';
        txt_trim_crlfsp(rec->addr);
    }
    name.finish();
    txt_trim_crlfsp(rec->name);
    return *p == ',' ? p + 1 : p;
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
    const char* p = entry;
    NameWriter name(rec->name, 2, NameWriter::kOrdLimit);
    int alen = 0, comment = 0;
    bool angle = false, quote = false, angle_quote = false;
    const char* rest = nullptr;

    while (*p) {
        const char c = *p;
        if (angle) {
            // A quoted local part keeps its quotes and escapes; a comma or
            // ">" inside it is part of it.
            const int n = angle_quote && c == '\\' && p[1] ? 2 : 1;
            if (c == '"') angle_quote = !angle_quote;
            if (!angle_quote && c == '>') {
                angle = false;
                ++p;
                continue;
            }
            if (!angle_quote && c == ',') {
                rest = p + 1;
                break;
            }
            if (alen + n > ADDRLIST_ADDR_KEEP) break;
            for (int i = 0; i < n; ++i) rec->addr[alen++] = p[i];
            p += n;
            continue;
        }
        if (const int n = name.jis_step(p, nullptr)) {
            p += n;
            continue;
        }
        if (c == '\\') {
            const char next = p[1];
            name.escaped(next, backslash_flag != 0);
            p += next ? 2 : 1;
            continue;
        }
        if (quote) {
            if (c == '"') quote = false;
            else name.ordinary(c);
            ++p;
            continue;
        }
        // A comment is text of the entry: a comma inside ends nothing.
        if (c == '(') ++comment;
        else if (c == ')' && comment > 0) --comment;
        if (c == '"') quote = true;
        else if (c == '<') angle = true;
        else if (c == ',' && comment == 0) {
            rest = p + 1;
            break;
        } else if (c != '>') name.ordinary(c);
        ++p;
    }
    if (finish_entry(name, rec, alen)) {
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

void addrlist_parse_comment(const char* text, SMTP_ADDR* rec) {
    rec->addr[0] = '\0';
    rec->name[0] = '\0';
    if (!text) return;
    NameWriter name(rec->name, 3, NameWriter::kCommentLimit);
    int alen = 0, depth = 0;  // depth: of the comment, in name mode
    bool name_mode = false, quote = false;
    const char* p = text;
    while (*p) {
        const char c = *p;
        if (const int n = name.jis_step(p, &name_mode)) {
            p += n;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = !quote;
            ++p;
            continue;
        }
        if (!name_mode) {
            if (c == ',') break;
            if (!quote && (c == '(' || c == '>')) {
                name_mode = true;
                depth = c == '(' ? 1 : 0;
                ++p;
                continue;
            }
            if (alen >= ADDRLIST_ADDR_KEEP) break;
            rec->addr[alen++] = c;
            ++p;
            continue;
        }
        // Name mode.
        if (c == '\r' || c == '\n') break;
        if (!quote) {
            // A comma inside the comment is part of the name.
            if (c == '(') ++depth;
            else if (c == ')' && depth > 0) --depth;
            if (c == ',' && depth == 0) break;
            if (c == '<') {
                name_mode = false;
                ++p;
                continue;
            }
            if (c == ')' && depth == 0 && !name.met_run()) {  // the comment's own end
                ++p;
                continue;
            }
        }
        name.ordinary(c);
        ++p;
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
// brackets and ISO-2022-JP runs end entries, a ":" after a display name
// starts a group and a ";" ends it.  Runs, quotes and backslash escapes are
// followed as the entry parser follows them, so that both see the same
// entries.  false when the text cannot be read so; items may then hold
// part of the list.
bool read_list(const char* text, std::vector<ListItem>& items) {
    enum class Run { None, Pairs };
    Run run = Run::None;
    bool quote = false, angle = false, angle_quote = false, group = false;
    bool bad = false;
    bool seen_at = false, seen_angle = false;  // in this entry, outside quotes
    int comment = 0;
    size_t begin = 0;
    auto flush = [&](size_t end) {
        size_t b = begin;
        while (b < end && (is_blank(text[b]) || text[b] == '\r' || text[b] == '\n')) ++b;
        if (b < end) items.push_back({SMTP_ADDR_MAILBOX, b, end});
        seen_at = seen_angle = false;
    };
    size_t i = 0;
    while (text[i] && !bad) {
        const char* p = text + i;
        const char c = *p;
        if (angle) {
            if (angle_quote && c == '\\' && p[1]) {
                i += 2;
                continue;
            }
            if (c == '"') angle_quote = !angle_quote;
            else if (!angle_quote && c == '>') angle = false;
            ++i;
            continue;
        }
        // ISO-2022-JP runs, in quotes and comments as well: their bytes are
        // characters, never syntax.
        if (c == ESC) {
            const Esc e = classify_escape(p);
            if (e != Esc::None) {
                run = e == Esc::ToAscii ? Run::None : Run::Pairs;
                i += 3;
                continue;
            }
            run = Run::None;  // an ESC that starts no sequence ends a run
            ++i;
            continue;
        }
        if (run != Run::None) {
            ++i;
            continue;
        }
        if (c == '\\') {
            i += p[1] ? 2 : 1;
            continue;
        }
        if (quote) {
            if (c == '"') quote = false;
            ++i;
            continue;
        }
        if (comment > 0) {
            if (c == '(') ++comment;
            else if (c == ')') --comment;
            ++i;
            continue;
        }
        switch (c) {
        case '"': quote = true; break;
        case '(': comment = 1; break;
        case '<':
            angle = true;
            seen_angle = true;
            break;
        case '>': bad = true; break;
        case '@': seen_at = true; break;
        case ',': flush(i); begin = i + 1; break;
        case ':':
            // A group's display name: no address before it, no group around it.
            if (group || seen_at || seen_angle) {
                bad = true;
                break;
            }
            items.push_back({SMTP_ADDR_GROUP, begin, i});
            group = true;
            begin = i + 1;
            break;
        case ';':
            if (!group) {
                bad = true;
                break;
            }
            flush(i);
            items.push_back({SMTP_ADDR_GROUP_END, i, i});
            group = false;
            begin = i + 1;
            break;
        default: break;
        }
        ++i;
    }
    if (bad || quote || angle || comment > 0 || group) return false;
    flush(i);
    return true;
}

// The display name of a group (the phrase before its ":") into rec->name:
// quotes dropped, escapes resolved, runs kept whole.
void read_phrase(const char* text, SMTP_ADDR* rec) {
    NameWriter name(rec->name, 2, NameWriter::kOrdLimit);
    for (const char* p = text; *p;) {
        if (const int n = name.jis_step(p, nullptr)) {
            p += n;
        } else if (*p == '\\') {
            name.escaped(p[1], false);
            p += p[1] ? 2 : 1;
        } else {
            if (*p != '"' && *p != '\r' && *p != '\n') name.ordinary(*p);
            ++p;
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

}  // namespace

int addrlist_parse(const char* text, SMTP_ADDR** array, int* count) {
    if (!text) return 0;
    std::vector<ListItem> items;
    try {
        if (!read_list(text, items)) return ADDRLIST_UNREADABLE;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::string span;
    for (const ListItem& item : items) {
        if (*count >= SMTP_ADDR_MAX) return -2;
        auto* rec = static_cast<SMTP_ADDR*>(std::calloc(1, sizeof(SMTP_ADDR)));
        array[*count] = rec;
        if (!rec) return -1;
        rec->kind = item.kind;
        try {
            span.assign(text + item.begin, item.end - item.begin);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        if (item.kind == SMTP_ADDR_MAILBOX) addrlist_parse_entry(span.c_str(), rec, 0);
        else if (item.kind == SMTP_ADDR_GROUP) read_phrase(span.c_str(), rec);
        ++*count;
        // A group needs a display name.
        if (item.kind == SMTP_ADDR_GROUP && rec->name[0] == '\0') return ADDRLIST_UNREADABLE;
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

int rfc822_is_mailbox(const char* addr) {
    if (!addr) return 0;
    const char* p = addr;
    if (*p == '"') {
        for (++p; *p != '"'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '\\') {
                const auto n = static_cast<unsigned char>(p[1]);
                if (n < 0x20 || n > 0x7E) return 0;
                ++p;
                continue;
            }
            if (c < 0x20 || c > 0x7E) return 0;
        }
        ++p;
    } else {
        while (*p == '.' || is_atext(static_cast<unsigned char>(*p))) ++p;
        if (p == addr) return 0;
        if (*p == '\0') return strcasecmp(addr, "Postmaster") == 0 ? 1 : 0;
    }
    if (*p++ != '@' || *p == '\0') return 0;
    if (*p == '[') {
        for (++p; *p && *p != ']'; ++p)
            if (*p < 0x21 || *p > 0x7E || *p == '[' || *p == '\\') return 0;
        return *p == ']' && p[1] == '\0' && p[-1] != '[' ? 1 : 0;
    }
    size_t label = 0;
    for (; *p; ++p) {
        if (*p == '.') {
            if (label == 0) return 0;
            label = 0;
        } else if (is_alnum_ascii(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_') {
            ++label;
        } else {
            return 0;
        }
    }
    return label > 0 ? 1 : 0;
}
