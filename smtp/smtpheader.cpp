// Header writers of the composer: address headers, the subject, file-name
// parameters, the Date value and the Message-ID.
#include "smtp/smtpint.h"
#include "smtp/mimecodec.h"
#include "cmsutil/jisconv.h"

#include <cerrno>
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

// An encoded word of text; empty text gives "".  false when no memory.
bool encoded_word(const std::string& text, const char* charset, bool b_word, std::string& out) {
    CText w(b_word ? rfc2047_encode_b(text.c_str(), charset) : rfc2047_encode_q(text.c_str(), charset));
    if (!w) return false;
    out = w.get();
    return true;
}

enum class Mode { Plain, Encode, Jis };

// Cuts text into chunks the way the subject and file-name writers do.
// limit: a chunk ends at this count (plain mode: see fold_at_blank).
std::vector<std::string> chunks(const std::string& text, Mode mode, bool lf_ends, bool fold_at_blank,
                                bool utf8) {
    std::vector<std::string> out;
    const char* p = text.c_str();
    int run = 0;
    while (*p) {
        std::string c;
        int count = 0;
        if (mode == Mode::Jis && run != 0) {
            c = run == 1 ? "\x1b$B" : "\x1b(I";
            count = 3;
        }
        while (*p) {
            if (lf_ends && *p == '\n') {
                ++p;
                break;
            }
            int kind = mode == Mode::Jis ? escape_kind(p) : -1;
            if (kind >= 0) {
                c.append(p, 3);
                p += 3;
                count += 3;
                run = kind;
            } else if (mode == Mode::Jis && run == 1 && p[1] && p[1] != '\n') {
                c.append(p, 2);
                p += 2;
                count += 2;
            } else {
                c += *p++;
                count += 1;
            }
            if (mode == Mode::Jis) {
                if (count >= 28) break;
            } else if (mode == Mode::Encode) {
                // A UTF-8 character is never split between two words.
                if (count >= 37 && !(utf8 && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)) break;
            } else if (fold_at_blank) {
                if (count > 72 && *p == ' ') {
                    ++p;
                    break;
                }
                if (count >= 255) break;
            } else if (count >= 73) {
                break;
            }
        }
        if (mode == Mode::Jis && run != 0) {
            c += "\x1b(B";
            if (escape_kind(p) == 0 && p[2] == 'B') {
                p += 3;
                run = 0;
            }
        }
        if (!c.empty()) out.push_back(c);
    }
    return out;
}

std::string no_cr(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\r') c = ' ';
    return s;
}

} // namespace

int smtp_send_addr_header(const char* name, SMTP_ADDR* const* list, const char* charset, int* state,
                          int header_encoding) {
    if (!list || !list[0]) return 0;
    std::string line;
    bool written = false;
    int last_esc = 0;
    for (int i = 0; i < SMTP_ADDR_MAX && list[i]; ++i) {
        if (line.empty()) line = written ? "\t" : std::string(name) + " ";
        const std::string display = smtp_header_value(list[i]->name);
        const std::string addr = smtp_header_value(list[i]->addr);
        int esc = 0;
        std::string part;
        // The record holds the name itself: an encoded word carries it as it
        // is, a quoted-string escapes it.
        if (!charset) {
            if (jis_has_escape(display.c_str())) {
                esc = 1;
                if (!encoded_word(display, nullptr, true, part)) return SMTP_ERR_MEMORY;
            } else if (!display.empty()) {
                part = rfc822_quoted_name(display.c_str());
            }
        } else if (!display.empty()) {
            if (special_charset(charset) || chk_nonascii(display.c_str())) {
                if (!encoded_word(display, charset, header_encoding == 2, part)) return SMTP_ERR_MEMORY;
            } else {
                part = rfc822_quoted_name(display.c_str());
            }
        }
        line += part;
        if (!part.empty()) line += ' ';
        line += "<" + addr + ">";
        const bool last = i + 1 >= SMTP_ADDR_MAX || !list[i + 1];
        if (!last) line += ",";
        if (line.size() > 70 || i == SMTP_ADDR_MAX - 1 || last || (!charset && esc)) {
            line += "\r\n";
            int r = header_write("smtp_send_addr_header", line);
            if (r < 0) return r;
            line.clear();
            written = true;
        }
        last_esc = esc;
    }
    if (state && *state == 0) *state = charset ? 0 : last_esc;
    return 0;
}

int smtp_send_subject(const char* name, const char* subject, const char* charset, int* state,
                      int header_encoding) {
    if (!subject || !*subject) return 0;
    const std::string text = no_cr(subject);
    Mode mode = Mode::Plain;
    if (jis_has_escape(text.c_str())) {
        mode = Mode::Jis;
        if (state && *state == 0) *state = 1;
    } else if (charset && (chk_nonascii(text.c_str()) || special_charset(charset))) {
        mode = Mode::Encode;
    }
    const bool utf8 = charset && smtp_charset_is(charset, "UTF-8");
    bool first = true;
    for (const std::string& c : chunks(text, mode, true, true, utf8)) {
        std::string word = c;
        if (mode == Mode::Jis) {
            const bool b = header_encoding == 2 || !charset;
            if (!encoded_word(c, b ? nullptr : charset, b, word)) return SMTP_ERR_MEMORY;
        } else if (mode == Mode::Encode) {
            if (!encoded_word(c, charset, header_encoding == 2, word)) return SMTP_ERR_MEMORY;
        }
        std::string line = (first ? std::string(name) + " " : std::string(" ")) + word + "\r\n";
        first = false;
        int r = header_write("smtp_send_subject", line);
        if (r < 0) return r;
    }
    return 0;
}

int smtp_send_filename(const char* prefix, const char* name, const char* charset, int* state,
                       int header_encoding) {
    if (!name || !*name) return 0;
    const std::string text = smtp_header_value(name);
    Mode mode = Mode::Plain;
    if (charset && smtp_charset_is(charset, "ISO-2022-JP") && jis_has_escape(text.c_str())) {
        mode = Mode::Jis;
        if (state && *state == 0) *state = 1;
    } else if (chk_nonascii(text.c_str()) || special_charset(charset)) {
        mode = Mode::Encode;
    }
    const bool utf8 = charset && smtp_charset_is(charset, "UTF-8");
    std::vector<std::string> parts = chunks(text, mode, false, false, utf8);
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string word = parts[i];
        if (mode == Mode::Jis) {
            if (!encoded_word(parts[i], nullptr, true, word)) return SMTP_ERR_MEMORY;
        } else if (mode == Mode::Encode) {
            if (!encoded_word(parts[i], charset, header_encoding == 2, word)) return SMTP_ERR_MEMORY;
        } else {
            // A quote or backslash of the name must not end the parameter.
            word.clear();
            for (char c : parts[i]) {
                if (c == '"' || c == '\\') word += '\\';
                word += c;
            }
        }
        std::string line = (i == 0 ? std::string(prefix) + "\"" : std::string("\t")) + word;
        if (i + 1 == parts.size()) line += "\"";
        line += "\r\n";
        int r = header_write("smtp_send_filename", line);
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
    // The random part comes from the system's random source, always in
    // 0..32767, so it has eight digits and two messages of one second
    // still get different ids.
    static std::random_device rd;
    const long r = static_cast<long>(rd() % 32768u);
    const long n = 1 + r * 100000000L / 32768L;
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
