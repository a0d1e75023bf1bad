// Header writers of the composer: address headers, the subject, file-name
// parameters, the Date value and the Message-ID.
#include "smtp/smtpint.h"
#include "smtp/mimecodec.h"
#include "cmsutil/jisconv.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const char ESC = '\x1b';

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

int escape_kind(const char* p) {
    if (p[0] != ESC || !p[1] || !p[2]) return -1;
    if (p[1] == '$' && p[2] == 'B') return 1;
    if (p[1] == '(' && p[2] == 'I') return 2;
    if (p[1] == '(' && (p[2] == 'B' || p[2] == 'J' || p[2] == 'H')) return 0;
    return -1;
}

bool special_charset(const char* charset) {
    return charset && (smtp_charset_is(charset, "HZ-GB-2312") || smtp_charset_is(charset, "UTF-7"));
}

// A header line write: -14 on a time-out, -6 on any other failure.
int header_write(const char* who, const std::string& line) {
    int r = smtp_data_send(line.c_str(), 0, nullptr);
    if (r == SMTP_ERR_TIMEOUT) {
        smtp_log("%s: smtp_data_send timeout error iret=[%d],buf=%s", who, r, line.c_str());
        return SMTP_ERR_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("%s: smtp_data_send error iret=[%d],buf=%s", who, r, line.c_str());
        return SMTP_ERR_DATA;
    }
    return 0;
}

// RFC 2047: an encoded word is at most 75 characters, and a header line
// that holds encoded words at most 76.
constexpr size_t kWordMax = 75;
constexpr size_t kWordLineMax = 76;
// RFC 5322: no line of a message is longer than 998 characters.
constexpr size_t kLineMax = 998;

// How the bytes of a charset make characters, so that a text is cut only
// between characters.  Jis and Hz are the stateful forms whose runs are
// closed at the end of a piece and opened again at the start of the next.
// Whole: a charset whose shift sequences the writers do not follow (UTF-7,
// the other ISO-2022 forms): its text is never cut, a readable word before a
// short one.
enum class Cut { Byte, Utf8, Sjis, EucJp, Double, Gb18030, Jis, Hz, Whole };

bool charset_in(const char* charset, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (strcasecmp(charset, n) == 0) return true;
    return false;
}

Cut cut_of(const char* charset, const std::string& text) {
    if ((!charset || smtp_charset_is(charset, "ISO-2022-JP")) && jis_has_escape(text.c_str())) return Cut::Jis;
    if (!charset) return Cut::Byte;
    if (charset_in(charset, {"UTF-8", "UTF8"})) return Cut::Utf8;
    if (charset_in(charset, {"Shift_JIS", "SJIS", "x-sjis", "SJIS-JP", "MS_Kanji", "CP932", "Windows-31J"}))
        return Cut::Sjis;
    if (charset_in(charset, {"EUC-JP", "x-euc-jp"})) return Cut::EucJp;
    if (charset_in(charset, {"GB18030"})) return Cut::Gb18030;
    if (charset_in(charset, {"EUC-KR", "KS_C_5601-1987", "CP949", "UHC", "GB2312", "EUC-CN", "GBK", "x-gbk",
                             "CP936", "Big5", "Big5-HKSCS", "CP950"}))
        return Cut::Double;
    if (smtp_charset_is(charset, "HZ-GB-2312")) return Cut::Hz;
    if (smtp_charset_is(charset, "ISO-2022-JP")) return Cut::Byte;  // no escape sequence in the text
    if (smtp_charset_is(charset, "UTF-7") || strncasecmp(charset, "ISO-2022-", 9) == 0) return Cut::Whole;
    return Cut::Byte;
}

// The next character (or escape sequence) of a text, and the run it leaves
// open: 0 none, 1 two-byte, 2 kana (ISO-2022-JP), 1 GB (HZ).
struct Unit {
    size_t len;
    int run;
    bool shift;  // an escape or shift sequence, no character
};

Unit next_unit(Cut cut, const unsigned char* p, size_t left, int run) {
    auto trail = [&](size_t n) { return left >= n ? n : left; };
    switch (cut) {
    case Cut::Jis: {
        const int kind = left >= 3 ? escape_kind(reinterpret_cast<const char*>(p)) : -1;
        if (kind >= 0) return {3, kind, true};
        if (run == 1 && left >= 2 && p[0] != '\n' && p[1] != '\n' && p[1] != ESC) return {2, run, false};
        return {1, run, false};
    }
    case Cut::Hz:
        if (p[0] == '~' && left >= 2) {
            if (p[1] == '{') return {2, 1, true};
            if (p[1] == '}') return {2, 0, true};
            return {2, run, false};  // "~~" and "~" LF
        }
        if (run == 1 && left >= 2 && p[0] != '\n') return {2, run, false};
        return {1, run, false};
    case Cut::Utf8: {
        size_t n = p[0] < 0xC0 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
        n = trail(n);
        for (size_t i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80) return {i, 0, false};
        return {n, 0, false};
    }
    case Cut::Sjis:
        return {(p[0] >= 0x81 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xFC) ? trail(2) : 1, 0, false};
    case Cut::EucJp:
        return {p[0] == 0x8F ? trail(3) : p[0] >= 0x8E && p[0] != 0xFF ? trail(2) : 1, 0, false};
    case Cut::Gb18030:
        if (p[0] >= 0x81 && p[0] <= 0xFE)
            return {left >= 4 && p[1] >= 0x30 && p[1] <= 0x39 ? 4 : trail(2), 0, false};
        return {1, 0, false};
    case Cut::Double:
        return {p[0] >= 0x81 && p[0] <= 0xFE ? trail(2) : 1, 0, false};
    case Cut::Whole: {
        const void* lf = std::memchr(p, '\n', left);
        const size_t n = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : left;
        return {n > 0 ? n : 1, 0, false};
    }
    case Cut::Byte:
        break;
    }
    return {1, 0, false};
}

std::string open_seq(Cut cut, int run) {
    if (cut == Cut::Jis) return run == 1 ? "\x1b$B" : run == 2 ? "\x1b(I" : "";
    if (cut == Cut::Hz) return run == 1 ? "~{" : "";
    return "";
}

std::string close_seq(Cut cut, int run) {
    if (run == 0) return "";
    return cut == Cut::Jis ? "\x1b(B" : cut == Cut::Hz ? "~}" : "";
}

// Cuts text into pieces between characters: each piece is as long as
// fits() allows (at least one character), and a piece of a stateful charset
// opens the run it continues and closes the run it leaves open, so that each
// piece stands on its own (readers decode each encoded word, and each
// RFC 2231 section too, by itself).  lf_ends: an LF ends a piece and is
// dropped.
std::vector<std::string> cut_text(const std::string& text, Cut cut, const std::function<bool(const std::string&)>& fits,
                                  bool lf_ends) {
    std::vector<std::string> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    int run = 0;
    std::string piece;
    bool content = false;
    // A piece never holds an empty run (a sequence right before
    // another one, or before the end of the piece): decoders refuse those.
    // trailing: where a sequence with no character after it starts;
    // before: the run in force before it.
    size_t trailing = std::string::npos;
    int before = 0;
    auto start_piece = [&](int r) {
        piece = open_seq(cut, r);
        trailing = piece.empty() ? std::string::npos : 0;
        before = 0;
        content = false;
    };
    auto flush = [&](int r) {
        int open = r;
        if (trailing != std::string::npos) {
            piece.resize(trailing);
            open = before;
        }
        if (content) out.push_back(piece + close_seq(cut, open));
        start_piece(r);
    };
    while (left > 0) {
        if (lf_ends && *p == '\n') {
            flush(run);
            ++p;
            --left;
            continue;
        }
        Unit u = next_unit(cut, p, left, run);
        if (lf_ends && u.len > 1) {
            // A line end is never part of a character: a lead byte right
            // before it (or HZ's "~" line continuation) stands alone.
            if (const void* lf = std::memchr(p + 1, '\n', u.len - 1))
                u.len = static_cast<size_t>(static_cast<const unsigned char*>(lf) - p);
        }
        const std::string bytes(reinterpret_cast<const char*>(p), u.len);
        if (content && !fits(piece + bytes + close_seq(cut, u.run))) flush(run);
        if (u.shift) {
            if (trailing != std::string::npos) piece.resize(trailing);  // the earlier one is moot
            else before = run;
            trailing = piece.size();
        } else {
            trailing = std::string::npos;
            content = true;
        }
        piece += bytes;
        run = u.run;
        p += u.len;
        left -= u.len;
    }
    flush(run);
    return out;
}

// Bytes a Q word needs for data (the phrase rules of RFC 2047: only
// letters, digits and "!*+-/" stand as they are, a blank is "_").
size_t q_length(const std::string& data) {
    size_t n = 0;
    for (unsigned char c : data) n += c == ' ' || rfc2047_q_plain(c) ? 1 : 3;
    return n;
}

size_t word_length(const std::string& data, const char* charset, bool b_word) {
    const size_t head = std::strlen(charset ? charset : "ISO-2022-JP") + 7;  // =? ?B? ?=
    return head + (b_word ? (data.size() + 2) / 3 * 4 : q_length(data));
}

// The encoded words of text, each at most room characters (and never over
// 75), cut between characters.  false when no memory.
bool encoded_words(const std::string& text, const char* charset, Cut cut, bool b_word, size_t room, bool lf_ends,
                   std::vector<std::string>& out) {
    room = std::min(room, kWordMax);
    out.clear();
    auto fits = [&](const std::string& piece) { return word_length(piece, charset, b_word) <= room; };
    for (const std::string& piece : cut_text(text, cut, fits, lf_ends)) {
        CText w(b_word ? rfc2047_encode_b(piece.c_str(), charset) : rfc2047_encode_q(piece.c_str(), charset));
        if (!w) return false;
        out.emplace_back(w.get());
    }
    return true;
}

// A text that holds "=?" is read as an encoded word by readers (whatever
// RFC 2047 says about where one may stand): such a text goes out encoded
// itself, so that it reads back as written.
bool looks_encoded(const std::string& text) { return text.find("=?") != std::string::npos; }

std::string no_cr(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\r') c = ' ';
    return s;
}

// One header line being built: tokens are added with a separator; a token
// that would take the line past 76 characters goes on a continuation line
// (the fold stands for the separator).  The line is written by the caller.
struct HeaderLine {
    std::string text;
    size_t seg = 0;          // where the last physical line starts
    bool has_token = false;  // the last physical line holds a token
    void start(const std::string& lead) {
        text = lead;
        seg = 0;
        has_token = false;
    }
    void add(const std::string& sep, const std::string& token) {
        if (has_token && text.size() - seg + sep.size() + token.size() > kWordLineMax) {
            text += "\r\n\t";
            seg = text.size() - 1;
            text += token;
        } else {
            text += sep + token;
        }
        has_token = true;
    }
    // A quoted-string too long for the line is folded at its blanks (the
    // fold goes before a blank, so that unfolding gives the name back as
    // it was); one without blanks stays whole on its line.
    void add_quoted(const std::string& sep, const std::string& token) {
        if (last_length() + sep.size() + token.size() <= kWordLineMax || token.find(' ') == std::string::npos) {
            add(sep, token);
            return;
        }
        std::vector<std::string> pieces;
        size_t start = 0;
        for (size_t i = 1; i < token.size(); ++i) {
            if (token[i] != ' ' || token[i - 1] == ' ') continue;
            pieces.push_back(token.substr(start, i - start));
            start = i;
        }
        pieces.push_back(token.substr(start));
        add(sep, pieces.front());
        for (size_t k = 1; k < pieces.size(); ++k) {
            if (last_length() + pieces[k].size() > kWordLineMax) {
                text += "\r\n";
                seg = text.size();
            }
            text += pieces[k];
        }
    }
    size_t last_length() const { return text.size() - seg; }
};

// A quoted-string is folded only at its blanks: each run without one must
// fit a line with room to spare for what stands before it.  A name with a
// longer run goes as encoded words instead, which break anywhere.
bool quoted_fits(const std::string& quoted) {
    size_t run = 0;
    for (char c : quoted) {
        run = c == ' ' ? 0 : run + 1;
        if (run + kWordLineMax > kLineMax) return false;
    }
    return true;
}

// A display name of atoms apart by single blanks (and nothing a reader
// could take for an encoded word), written without quotes.
bool is_plain_phrase(const std::string& text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string::npos ||
        text.find("=?") != std::string::npos)
        return false;
    for (unsigned char c : text)
        if (!(std::isalnum(c) || c == ' ' || std::strchr("!#$%&'*+-/=?^_`{|}~", c)) || c >= 0x80) return false;
    return true;
}

} // namespace

int smtp_send_addr_header(const char* name, SMTP_ADDR* const* list, const char* charset, int* state,
                          int header_encoding) {
    if (!list || !list[0]) return 0;
    HeaderLine line;
    bool open = false;
    bool written = false;
    int last_esc = 0;
    // A word must fit on a line of its own, the first line included.
    const size_t room = kWordLineMax - std::min<size_t>(std::strlen(name) + 1, kWordLineMax - 16);
    for (int i = 0; i < SMTP_ADDR_MAX && list[i]; ++i) {
        if (!open) {
            line.start(written ? "\t" : std::string(name) + " ");
            open = true;
        }
        const std::string display = smtp_header_value(list[i]->name);
        const std::string addr = smtp_header_value(list[i]->addr);
        const int kind = list[i]->kind;
        int esc = 0;
        std::vector<std::string> words;
        // The record holds the name itself: an encoded word carries it as it
        // is, a quoted-string escapes it.
        const std::string quoted = display.empty() ? "" : rfc822_quoted_name(display.c_str());
        if (!charset) {
            if (jis_has_escape(display.c_str())) esc = 1;
            if (esc || looks_encoded(display) || !quoted_fits(quoted)) {
                if (!encoded_words(display, nullptr, cut_of(nullptr, display), true, room, false, words))
                    return SMTP_ERR_MEMORY;
            } else if (!display.empty()) {
                words.push_back(quoted);
            }
        } else if (!display.empty()) {
            if (special_charset(charset) || chk_nonascii(display.c_str()) || looks_encoded(display) ||
                !quoted_fits(quoted)) {
                if (!encoded_words(display, charset, cut_of(charset, display), header_encoding == 2, room, false,
                                   words))
                    return SMTP_ERR_MEMORY;
            } else {
                words.push_back(quoted);
            }
        }
        // A group's name of plain words stands as it is ("undisclosed-recipients:;").
        if (kind == SMTP_ADDR_GROUP && words.size() == 1 && words[0] != display && is_plain_phrase(display))
            words[0] = display;
        // Entries follow each other right after the comma (a group's first
        // member after a blank); the words of a name and the address are
        // apart by a blank, and so is an encoded word from the comma before
        // it (RFC 2047 5).
        const char before = line.text.empty() ? ' ' : line.text.back();
        const bool apart = before != ' ' && before != '\t';
        const std::string lead = before == ':' && kind != SMTP_ADDR_GROUP_END ? " " : "";
        for (size_t w = 0; w < words.size(); ++w) {
            const std::string sep = w > 0 || (apart && words[w].rfind("=?", 0) == 0) ? " " : lead;
            if (words[w].front() == '"') line.add_quoted(sep, words[w]);
            else line.add(sep, words[w]);
        }
        const bool last = i + 1 >= SMTP_ADDR_MAX || !list[i + 1];
        // A group keeps its syntax: "name:" members ";", and no comma before
        // the ";" or after the ":".
        const bool comma = !last && list[i + 1]->kind != SMTP_ADDR_GROUP_END;
        if (kind == SMTP_ADDR_GROUP) {
            // An encoded word stands apart from the ":".
            line.add(esc || (!words.empty() && words.back().rfind("=?", 0) == 0) ? " " : "", ":");
        } else if (kind == SMTP_ADDR_GROUP_END) {
            line.add("", comma ? ";," : ";");
        } else {
            line.add(words.empty() ? lead : " ", "<" + addr + ">" + (comma ? "," : ""));
        }
        if (line.last_length() > 70 || i == SMTP_ADDR_MAX - 1 || last || (!charset && esc)) {
            int r = header_write("smtp_send_addr_header", line.text + "\r\n");
            if (r < 0) return r;
            open = false;
            written = true;
        }
        last_esc = esc;
    }
    if (state && *state == 0) *state = charset ? 0 : last_esc;
    return 0;
}

namespace {

// The lines of a plain subject after the header name: folded only where
// the text has white space (a fold before a blank keeps the blank, RFC 5322
// unfolding gives the text back), so that no line is longer than 78
// characters where the words allow; a word longer than that stays whole on
// its line.  Every line holds more than white space.  lead: the length of
// the header name and its blank.  false when a line would be longer than
// 998 characters (the text then goes as encoded words).
bool plain_lines(const std::string& text, size_t lead, std::vector<std::string>& lines) {
    constexpr size_t kFoldAt = 78;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Fold points: the start of a run of white space between two words.
    std::vector<size_t> points;
    for (size_t i = 1; i < text.size(); ++i) {
        if (!blank(text[i]) || blank(text[i - 1])) continue;
        size_t k = i;
        while (k < text.size() && blank(text[k])) ++k;
        if (k < text.size()) points.push_back(i);
    }
    points.push_back(text.size());
    lines.clear();
    size_t start = 0, width = lead;  // the line's start and what stands before it
    for (size_t i = 0; start < text.size();) {
        // The last point that keeps the line within 78, else the first.
        size_t end = points[i];
        while (i + 1 < points.size() && width + (points[i + 1] - start) <= kFoldAt) end = points[++i];
        if (width + (end - start) > kLineMax) return false;
        lines.push_back(text.substr(start, end - start));
        start = end;
        width = 0;
        ++i;
    }
    return true;
}

} // namespace

int smtp_send_subject(const char* name, const char* subject, const char* charset, int* state,
                      int header_encoding) {
    if (!subject || !*subject) return 0;
    const std::string text = no_cr(subject);
    std::vector<std::string> words;
    // Each encoded word goes on a line of its own, the first after the
    // header name.
    const size_t room = kWordLineMax - std::min<size_t>(std::strlen(name) + 1, kWordLineMax - 16);
    if (jis_has_escape(text.c_str())) {
        if (state && *state == 0) *state = 1;
        const bool b = header_encoding == 2 || !charset;
        if (!encoded_words(text, b ? nullptr : charset, Cut::Jis, b, room, true, words)) return SMTP_ERR_MEMORY;
    } else if (charset && (chk_nonascii(text.c_str()) || special_charset(charset))) {
        if (!encoded_words(text, charset, cut_of(charset, text), header_encoding == 2, room, true, words))
            return SMTP_ERR_MEMORY;
    } else {
        // A line end is no character of a plain subject: the CR became a
        // blank, the LF (where the text was cut for encoded words) goes.
        std::string plain = text;
        plain.erase(std::remove(plain.begin(), plain.end(), '\n'), plain.end());
        if (plain.empty()) return 0;
        if (looks_encoded(plain) || !plain_lines(plain, std::strlen(name) + 1, words)) {
            const bool b = header_encoding == 2 || !charset;
            if (!encoded_words(plain, charset, cut_of(charset, plain), b, room, false, words)) return SMTP_ERR_MEMORY;
        } else {
            // The first line after the header name, the others start with
            // their own white space.
            words.front().insert(0, std::string(name) + " ");
            for (const std::string& line : words) {
                int r = header_write("smtp_send_subject", line + "\r\n");
                if (r < 0) return r;
            }
            return 0;
        }
    }
    bool first = true;
    for (const std::string& word : words) {
        std::string line = (first ? std::string(name) + " " : std::string(" ")) + word + "\r\n";
        first = false;
        int r = header_write("smtp_send_subject", line);
        if (r < 0) return r;
    }
    return 0;
}

namespace {

// RFC 2231 value bytes: letters, digits and "-._" as they are, every other
// byte as "%" and two hexadecimal digits.
std::string percent(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

} // namespace

int smtp_send_filename(const char* prefix, const char* name, const char* charset, int* state,
                       int header_encoding, bool rfc2231) {
    if (!name || !*name) return 0;
    const std::string text = smtp_header_value(name);
    const bool jis = charset && smtp_charset_is(charset, "ISO-2022-JP") && jis_has_escape(text.c_str());
    if (jis && state && *state == 0) *state = 1;
    const bool encode = !jis && (chk_nonascii(text.c_str()) || special_charset(charset) || looks_encoded(text));
    // The attribute: the prefix without its blanks and "=".
    std::string attr = prefix;
    attr.erase(std::remove_if(attr.begin(), attr.end(), [](char c) { return c == ' ' || c == '='; }), attr.end());
    std::vector<std::string> lines;
    if (!jis && !encode) {
        // A quoted-string on one line: it is never folded inside.
        const std::string one = std::string(prefix) + "\"" + escaped(text) + "\"";
        if (one.size() <= kLineMax) {
            lines.push_back(one);
        } else {
            // RFC 2231 continuations of quoted-strings.
            const size_t head = attr.size() + 16;  // " attr*NNN=\"...\";"
            auto fits = [&](const std::string& piece) { return head + escaped(piece).size() <= kWordLineMax; };
            const auto pieces = cut_text(text, Cut::Byte, fits, false);
            for (size_t i = 0; i < pieces.size(); ++i)
                lines.push_back(" " + attr + "*" + std::to_string(i) + "=\"" + escaped(pieces[i]) + "\"" +
                                (i + 1 < pieces.size() ? ";" : ""));
        }
    } else {
        // One encoded word when the name fits in it (as readers that know
        // only RFC 2047 expect) unless only the RFC 2231 form is asked for,
        // else the RFC 2231 value with the charset: on one line when it
        // fits, else in continuations cut between characters.
        const char* cs = jis ? nullptr : charset;
        const bool b = jis || header_encoding == 2;
        const Cut cut = jis ? Cut::Jis : cut_of(charset, text);
        CText w(b ? rfc2047_encode_b(text.c_str(), cs) : rfc2047_encode_q(text.c_str(), cs));
        if (!w) return SMTP_ERR_MEMORY;
        const std::string one = std::string(prefix) + "\"" + w.get() + "\"";
        const std::string label = cs ? smtp_header_value(cs) : "ISO-2022-JP";
        const std::string extended = " " + attr + "*=" + label + "''" + percent(text);
        if (!rfc2231 && std::strlen(w.get()) <= kWordMax && one.size() <= kWordLineMax) {
            lines.push_back(one);
        } else if (rfc2231 && extended.size() <= kWordLineMax) {
            lines.push_back(extended);
        } else {
            auto fits = [&](const std::string& piece) {
                return attr.size() + 8 + label.size() + 2 + percent(piece).size() <= kWordLineMax;
            };
            const auto pieces = cut_text(text, cut, fits, false);
            for (size_t i = 0; i < pieces.size(); ++i)
                lines.push_back(" " + attr + "*" + std::to_string(i) + "*=" + (i == 0 ? label + "''" : "") +
                                percent(pieces[i]) + (i + 1 < pieces.size() ? ";" : ""));
        }
    }
    for (const std::string& line : lines) {
        int r = header_write("smtp_send_filename", line + "\r\n");
        if (r < 0) return r;
    }
    return 0;
}

void smtp_make_date(char* out) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::time(nullptr);
    std::tm lt{}, ut{};
    ::localtime_r(&t, &lt);
    ::gmtime_r(&t, &ut);
    int diff = (lt.tm_hour * 60 + lt.tm_min) - (ut.tm_hour * 60 + ut.tm_min);
    if (lt.tm_year > ut.tm_year || (lt.tm_year == ut.tm_year && lt.tm_yday > ut.tm_yday)) diff += 1440;
    else if (lt.tm_year < ut.tm_year || (lt.tm_year == ut.tm_year && lt.tm_yday < ut.tm_yday)) diff -= 1440;
    const char sign = diff >= 0 ? '+' : '-';
    int mag = diff < 0 ? -diff : diff;
    if (mag > 1439) mag = 1439;
    const int h = mag / 60, m = mag % 60;
    std::snprintf(out, 40, "%s, %02d %s %04d %02d:%02d:%02d %c%01d%01d%01d%01d", days[lt.tm_wday % 7],
                  lt.tm_mday, months[lt.tm_mon % 12], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec,
                  sign, h / 10, h % 10, m / 10, m % 10);
}

char* smtp_create_msgid() {
    // The random part comes from the system's random source and takes any
    // of its eight digits' values, so that ids made in one second (the
    // content ids of one message, messages sent together) differ.
    static std::random_device rd;
    const long n = static_cast<long>(rd() % 100000000u);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    constexpr size_t size = 48;
    char* out = static_cast<char*>(std::malloc(size));
    if (!out) {
        smtp_log("smtp_create_msgid: msgid malloc error errno=[%d]\n", errno);
        return nullptr;
    }
    std::snprintf(out, size, "%04d%02d%02d%02d%02d%02d.%08ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, n);
    return out;
}

int smtp_msgid_usable(const char* id) {
    if (!id || !*id) return 0;
    for (const char* p = id; *p; ++p)
        if (*p < 0x21 || *p > 0x7E || *p == '<' || *p == '>') return 0;
    return 1;
}

char* smtp_create_unique_id() {
    CText local(smtp_create_msgid());
    if (!local) return nullptr;
    const SmtpSession& s = smtp_session();
    const std::string id =
        std::string(local.get()) + "@" + smtp_header_value(s.helo_domain.empty() ? SMTP_NO_DOMAIN : s.helo_domain.c_str());
    char* out = strdup(id.c_str());
    if (!out) smtp_log("smtp_create_unique_id: malloc error errno=[%d]\n", errno);
    return out;
}
