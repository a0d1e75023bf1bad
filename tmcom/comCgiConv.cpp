#include "tmcom/comCgiConv.h"

#include "cmsutil/logutil.h"
#include "cmsutil/strutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Reads count characters from position pos of text as a number (atoi).
// Never reads past the end of the text; 0 for a null text or a field that
// starts at or behind its end.
int read_field(const char* text, size_t pos, size_t count) {
    if (!text) return 0;
    const size_t len = strnlen(text, pos + count);
    if (len <= pos) return 0;
    char buf[8] = {};
    std::memcpy(buf, text + pos, len - pos);
    return std::atoi(buf);
}

// Formats year, month, day as "%04d%02d%02d" into out (9 bytes); "" when the
// date does not fit eight digits.
void put_ymd(char* out, int year, int month, int day) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
    if (n == 8) std::memcpy(out, buf, 9);
    else out[0] = '\0';
}

void local_now(struct tm* tm) {
    const time_t t = std::time(nullptr);
    localtime_r(&t, tm);
}

// A year count below 10 since 1900 is read as 2000-2009.
int clock_year(const struct tm& tm) {
    return tm.tm_year < 10 ? tm.tm_year + 2000 : tm.tm_year + 1900;
}

// Normalises year, month, day (day may be out of range) with mktime at
// local midnight, not daylight-saving time.  False when mktime fails.
bool normalise(int year, int month, int day, struct tm* out) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = 0;
    if (std::mktime(&tm) == static_cast<time_t>(-1)) return false;
    *out = tm;
    return true;
}

// Output of the escape functions: a caller's buffer, or standard output.
class Sink {
public:
    explicit Sink(char* out) : out_(out) {}
    ~Sink() { finish(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    bool printing() const { return out_ == nullptr; }
    void put(char c) {
        if (out_) {
            out_[pos_++] = c;
        } else {
            pending_ += c;
            if (pending_.size() >= 4096) flush();
        }
    }
    void put(const char* s) { while (*s) put(*s++); }
    void put(const std::string& s) { for (char c : s) put(c); }
    void finish() {
        if (out_) out_[pos_] = '\0';
        else flush();
    }

private:
    void flush() {
        if (!pending_.empty())
            log_print("%.*s", static_cast<int>(pending_.size()), pending_.data());
        pending_.clear();
    }
    char* out_;
    size_t pos_ = 0;
    std::string pending_;
};

const char* const kLinkPrefixes[] = {"http://", "https://", "mailto:", "ftp://"};

bool starts_link(const char* p) {
    for (const char* prefix : kLinkPrefixes)
        if (std::strncmp(p, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// Bytes a link is made of.
bool is_link_byte(unsigned char c) {
    if (c == 0 || c >= 0x80) return false;
    return std::strchr("\t\n\r \"()<>[\\]^`{|}", c) == nullptr;
}

// Bytes that may start the next line of a link broken across lines.
bool continues_link(unsigned char c) {
    if (c == 0 || c >= 0x80) return false;
    return std::strchr("\t\n\r \"()[\\]^`{|}", c) == nullptr;
}

// Escaped link text is cut once it grows past this (its buffer holds 5,120).
constexpr size_t kLinkTextMax = 5108;

// Takes the link starting at p; returns the position of the first byte not
// taken and leaves the escaped link text in text.
const char* take_link(const char* p, int acrossLines, std::string* text) {
    text->clear();
    while (*p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\r' || c == '\n') {
            if (!acrossLines) break;
            const char* q = p + 1;
            if (c == '\r' && *q == '\n') ++q;
            if (!continues_link(static_cast<unsigned char>(*q)) || starts_link(q)) break;
            text->append(p, q);
            p = q;
        } else if (is_link_byte(c)) {
            if (c == '&') text->append("&#38;");
            else text->push_back(static_cast<char>(c));
            ++p;
        } else {
            break;
        }
        if (text->size() > kLinkTextMax) break;
    }
    return p;
}

} // namespace

// ---- the clock ---------------------------------------------------------------

void cgiconv_today(char* out) {
    struct tm tm {};
    local_now(&tm);
    put_ymd(out, clock_year(tm), tm.tm_mon + 1, tm.tm_mday);
}

void cgiconv_now(char* out) {
    struct tm tm {};
    local_now(&tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", clock_year(tm), tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::memcpy(out, buf, 14);
    out[14] = '\0';
}

// ---- calendar ----------------------------------------------------------------

bool cgiconv_is_leap_year(int year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int cgiconv_days_in_month(int year, int month) {
    switch (month) {
    case 2: return cgiconv_is_leap_year(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
    }
}

int cgiconv_weekday(int year, int month, int day) {
    if (month == 1 || month == 2) {
        month += 12;
        --year;
    }
    return (year + (13 * month + 8) / 5 + year / 400 + year / 4 + day - year / 100) % 7;
}

int cgiconv_dst_flag(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the C library decide
    if (std::mktime(&tm) == static_cast<time_t>(-1)) return 0;
    return tm.tm_isdst > 0 ? 1 : 0;
}

// ---- fields ------------------------------------------------------------------

int cgiconv_year(const char* date) { return read_field(date, 0, 4); }
int cgiconv_month(const char* date) { return read_field(date, 4, 2); }
int cgiconv_day(const char* date) { return read_field(date, 6, 2); }
int cgiconv_hour(const char* time) { return read_field(time, 0, 2); }
int cgiconv_minute(const char* time) { return read_field(time, 2, 2); }
int cgiconv_second(const char* time) { return read_field(time, 4, 2); }

// ---- date arithmetic ---------------------------------------------------------

void cgiconv_add_months(const char* date, int months, char* out) {
    int year = cgiconv_year(date);
    const int month = cgiconv_month(date);
    const int day = cgiconv_day(date);
    const long m = static_cast<long>(month) + months;
    long newMonth;
    long newYear = year;
    if (m >= 13) {
        newMonth = (m - 12) % 12;
        newYear += (m - 12) / 12 + (newMonth != 0 ? 1 : 0);
        if (newMonth == 0) newMonth = 12;
    } else if (m <= 0) {
        newMonth = (m % 12) + 12;
        newYear += m / 12 - 1;
    } else {
        newMonth = m;
    }
    if (newYear < 0 || newYear > 9999) {
        out[0] = '\0';
        return;
    }
    year = static_cast<int>(newYear);
    const int last = cgiconv_days_in_month(year, static_cast<int>(newMonth));
    put_ymd(out, year, static_cast<int>(newMonth), day < last ? day : last);
}

void cgiconv_add_days(const char* date, int days, char* out) {
    const long day = static_cast<long>(cgiconv_day(date)) + days;
    struct tm tm {};
    if (day < -2147483647L || day > 2147483647L ||
        !normalise(cgiconv_year(date), cgiconv_month(date), static_cast<int>(day), &tm)) {
        out[0] = '\0';
        return;
    }
    put_ymd(out, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// ---- checks ------------------------------------------------------------------

int cgiconv_check_month_day(const char* month, const char* day) {
    const int m = month ? std::atoi(month) : 0;
    const int d = day ? std::atoi(day) : 0;
    if (m < 1 || m > 12 || d < 1) return -1;
    int last = 31;
    if (m == 2) last = 29;
    else if (m == 4 || m == 6 || m == 9 || m == 11) last = 30;
    return d <= last ? 0 : -1;
}

int cgiconv_check_ymd(const char* year, const char* month, const char* day) {
    if (cgiconv_check_month_day(month, day) != 0) return -1;
    if (std::atoi(month) == 2 && std::atoi(day) == 29 &&
        !cgiconv_is_leap_year(year ? std::atoi(year) : 0))
        return -1;
    return 0;
}

int cgiconv_check_date(const char* date) {
    if (!date || strnlen(date, 8) < 8) return -1;
    char year[5] = {}, month[3] = {}, day[3] = {};
    std::memcpy(year, date, 4);
    std::memcpy(month, date + 4, 2);
    std::memcpy(day, date + 6, 2);
    if (std::atoi(year) < 0) return -1;
    return cgiconv_check_ymd(year, month, day);
}

int cgiconv_check_hhmm(const char* time) {
    if (!time || !is_integer_text(time)) return -1;
    const int h = cgiconv_hour(time);
    const int m = cgiconv_minute(time);
    if (h < 0 || h > 24 || m < 0 || m > 59) return -1;
    return 0;
}

int cgiconv_add_days_checked(const char* date, int days, char* out, int* weekday) {
    if (!date) return -99;
    if (strnlen(date, 8) < 8) return -1;
    if (!is_integer_text(date)) return -2;
    if (cgiconv_check_date(date) != 0) return -3;
    char digits[9] = {};
    std::memcpy(digits, date, 8);
    const int ymd = std::atoi(digits);
    const long day = static_cast<long>(ymd % 100) + days;
    struct tm tm {};
    if (day < -2147483647L || day > 2147483647L ||
        !normalise(ymd / 10000, ymd / 100 % 100, static_cast<int>(day), &tm))
        return -3;
    if (out) {
        const long long value = (static_cast<long long>(tm.tm_year) + 1900) * 10000 +
                                (tm.tm_mon + 1) * 100 + tm.tm_mday;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", value);
        const size_t n = strnlen(buf, 11);  // out holds 12 bytes
        std::memcpy(out, buf, n);
        out[n] = '\0';
    }
    if (weekday) *weekday = tm.tm_wday;
    return 0;
}

// ---- HTML escaping -----------------------------------------------------------

void cgiconv_html_escape(char* out, const char* text, int lineBreak, int named) {
    Sink sink(out);
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '<': sink.put(named ? "&lt;" : "&#60;"); break;
        case '>': sink.put(named ? "&gt;" : "&#62;"); break;
        case '&': sink.put(named ? "&amp;" : "&#38;"); break;
        case '"': sink.put(named ? "&quot;" : "&#34;"); break;
        case '\'': sink.put(named ? "&apos;" : "'"); break;
        case '\r': break;
        case '\n': sink.put(lineBreak ? "<br>\n" : "\n"); break;
        case ' ':
            if (sink.printing() && lineBreak && p[1] == ' ') sink.put("&#160;");
            else sink.put(' ');
            break;
        default: sink.put(*p); break;
        }
    }
}

void cgiconv_html_escape_link(char* out, const char* text, int lineBreak, int acrossLines) {
    Sink sink(out);
    if (!text) return;
    std::string link;
    const char* p = text;
    while (*p) {
        if (starts_link(p)) {
            const bool mailto = std::strncmp(p, "mailto:", 7) == 0;
            p = take_link(p, acrossLines, &link);
            sink.put("<a href=\"");
            sink.put(link);
            sink.put(mailto ? "\">" : "\" target=\"new\" rel=\"noopener noreferrer\">");
            sink.put(link);
            sink.put("</a>");
            continue;
        }
        switch (*p) {
        case '<': sink.put("&#60;"); break;
        case '>': sink.put("&#62;"); break;
        case '&': sink.put("&#38;"); break;
        case '"': sink.put("&#34;"); break;
        case '\r':
            if (p[1] != '\n') sink.put('\r');
            break;
        case '\n': sink.put(lineBreak ? "<br>\n" : "\n"); break;
        case ' ':
            if (lineBreak && p[1] == ' ') sink.put("&#160;");
            else sink.put(' ');
            break;
        default: sink.put(*p); break;
        }
        ++p;
    }
}

char* cgiconv_to_html(const char* text, int links, int lineBreak, int print, int named,
                      int acrossLines) {
    if (!text) return nullptr;
    if (print) {
        if (links) cgiconv_html_escape_link(nullptr, text, lineBreak, acrossLines);
        else cgiconv_html_escape(nullptr, text, lineBreak, named);
        return nullptr;
    }
    const size_t len = std::strlen(text);
    const size_t factor = links ? 12 : 6;
    if (len > (static_cast<size_t>(-1) - 1) / factor) return nullptr;
    char* out = static_cast<char*>(std::malloc(len * factor + 1));
    if (!out) return nullptr;
    if (links) cgiconv_html_escape_link(out, text, lineBreak, acrossLines);
    else cgiconv_html_escape(out, text, lineBreak, named);
    return out;
}

void cgiconv_html_unescape(char* out, const char* text) {
    struct Entity {
        const char* name;
        char c;
    };
    static const Entity kEntities[] = {
        {"&#60;", '<'}, {"&lt;", '<'},    {"&#62;", '>'},  {"&gt;", '>'},   {"&#38;", '&'},
        {"&amp;", '&'}, {"&#34;", '"'},   {"&quot;", '"'}, {"&#160;", ' '}, {"&nbsp;", ' '},
    };
    Sink sink(out);
    if (!text) return;
    const char* p = text;
    while (*p) {
        if (*p == '&') {
            bool matched = false;
            for (const Entity& e : kEntities) {
                const size_t n = std::strlen(e.name);
                if (std::strncmp(p, e.name, n) == 0) {
                    sink.put(e.c);
                    p += n;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        sink.put(*p++);
    }
}

char* cgiconv_html_unescape_dup(const char* text) {
    if (!text || !*text) return nullptr;
    char* out = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!out) return nullptr;
    cgiconv_html_unescape(out, text);
    return out;
}
