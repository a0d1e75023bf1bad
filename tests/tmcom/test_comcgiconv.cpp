#include "tmcom/comCgiConv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string add_months(const char* date, int n) {
    char out[9] = "xxxxxxx";
    cgiconv_add_months(date, n, out);
    return out;
}

std::string add_days(const char* date, int n) {
    char out[9] = "xxxxxxx";
    cgiconv_add_days(date, n, out);
    return out;
}

std::string escape(const char* text, int lb, int named) {
    std::string buf(std::strlen(text) * 6 + 1, '\x7f');
    cgiconv_html_escape(buf.data(), text, lb, named);
    return buf.c_str();
}

std::string escape_link(const char* text, int lb, int across) {
    std::string buf(std::strlen(text) * 12 + 1, '\x7f');
    cgiconv_html_escape_link(buf.data(), text, lb, across);
    return buf.c_str();
}

std::string unescape(const char* text) {
    std::string buf(text ? std::strlen(text) + 1 : 8, '\x7f');
    cgiconv_html_unescape(buf.data(), text);
    return buf.c_str();
}

// Keeps the time zone fixed for the calendar tests and restores it.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) oldTz_ = tz;
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
private:
    bool hadTz_ = false;
    std::string oldTz_;
};

using CgiConvDates = LocalZone;

} // namespace

// ---- clock and calendar ------------------------------------------------------

TEST(CgiConvClock, TodayAndNowAreTheLocalClock) {
    char today[9], now[15];
    const time_t before = std::time(nullptr);
    cgiconv_today(today);
    cgiconv_now(now);
    struct tm tm {};
    localtime_r(&before, &tm);
    char expect[64];
    std::snprintf(expect, sizeof expect, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    EXPECT_STREQ(today, expect);  // (fails only if run across midnight)
    EXPECT_EQ(std::strlen(now), 14u);
    EXPECT_EQ(std::string(now, 8), today);
    EXPECT_EQ(cgiconv_check_date(now), 0);
    EXPECT_EQ(cgiconv_check_hhmm(std::string(now + 8, 4).c_str()), 0);
}

TEST(CgiConvCalendar, LeapYearsMonthLengthsAndWeekdays) {
    EXPECT_TRUE(cgiconv_is_leap_year(2000));
    EXPECT_TRUE(cgiconv_is_leap_year(2024));
    EXPECT_FALSE(cgiconv_is_leap_year(1900));
    EXPECT_FALSE(cgiconv_is_leap_year(2023));

    EXPECT_EQ(cgiconv_days_in_month(2024, 2), 29);
    EXPECT_EQ(cgiconv_days_in_month(2023, 2), 28);
    EXPECT_EQ(cgiconv_days_in_month(2023, 4), 30);
    EXPECT_EQ(cgiconv_days_in_month(2023, 11), 30);
    EXPECT_EQ(cgiconv_days_in_month(2023, 12), 31);
    EXPECT_EQ(cgiconv_days_in_month(2023, 13), 31);  // every other value

    EXPECT_EQ(cgiconv_weekday(2024, 1, 31), 3);
    EXPECT_EQ(cgiconv_weekday(2000, 2, 29), 2);
    // Against the C library over several years.
    for (int d = 0; d < 3000; d += 7) {
        struct tm tm {};
        tm.tm_year = 2020 - 1900;
        tm.tm_mday = 1 + d;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        mktime(&tm);
        ASSERT_EQ(cgiconv_weekday(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), tm.tm_wday)
            << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-" << tm.tm_mday;
    }
}

TEST_F(CgiConvDates, DaylightSavingFlagOfTheLocalTime) {
    EXPECT_EQ(cgiconv_dst_flag(2024, 7, 1, 12, 0, 0), 0);  // Tokyo keeps no summer time
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(cgiconv_dst_flag(2024, 7, 1, 12, 0, 0), 1);
    EXPECT_EQ(cgiconv_dst_flag(2024, 1, 15, 12, 0, 0), 0);
    // On the day of the change (31 March 2024, 02:00 -> 03:00) the hour decides.
    EXPECT_EQ(cgiconv_dst_flag(2024, 3, 31, 1, 0, 0), 0);
    EXPECT_EQ(cgiconv_dst_flag(2024, 3, 31, 4, 0, 0), 1);
}

TEST(CgiConvFields, ReadTheirCharacters) {
    EXPECT_EQ(cgiconv_year("20240131"), 2024);
    EXPECT_EQ(cgiconv_month("20240131"), 1);
    EXPECT_EQ(cgiconv_day("20240131"), 31);
    EXPECT_EQ(cgiconv_hour("235907"), 23);
    EXPECT_EQ(cgiconv_minute("235907"), 59);
    EXPECT_EQ(cgiconv_second("235907"), 7);
    EXPECT_EQ(cgiconv_year(nullptr), 0);
    EXPECT_EQ(cgiconv_month("2024"), 0);
    EXPECT_EQ(cgiconv_month("20241"), 1);
    EXPECT_EQ(cgiconv_day("202401"), 0);
}

// The time readers never look past the end of a short text.  The texts sit
// at the very end of a heap block so that AddressSanitizer sees any read
// behind their terminator.
TEST(CgiConvFields, TimeReadersCheckTheLength) {
    struct Case { const char* text; int hour, minute, second; };
    const Case cases[] = {
        {"", 0, 0, 0},    {"1", 1, 0, 0},     {"12", 12, 0, 0},     {"123", 12, 3, 0},
        {"1234", 12, 34, 0}, {"12345", 12, 34, 5}, {"123456", 12, 34, 56},
    };
    for (const Case& c : cases) {
        const size_t n = std::strlen(c.text) + 1;
        char* block = static_cast<char*>(std::malloc(n));
        std::memcpy(block, c.text, n);
        EXPECT_EQ(cgiconv_hour(block), c.hour) << c.text;
        EXPECT_EQ(cgiconv_minute(block), c.minute) << c.text;
        EXPECT_EQ(cgiconv_second(block), c.second) << c.text;
        std::free(block);
    }
    EXPECT_EQ(cgiconv_hour(nullptr), 0);
    EXPECT_EQ(cgiconv_minute(nullptr), 0);
    EXPECT_EQ(cgiconv_second(nullptr), 0);
    // A date-time text: the time fields follow the eighth character.
    const char* stamp = "20240131235907";
    EXPECT_EQ(cgiconv_hour(stamp + 8), 23);
    EXPECT_EQ(cgiconv_second(stamp + 8), 7);
}

// ---- date arithmetic ---------------------------------------------------------

TEST_F(CgiConvDates, AddMonths) {
    struct Case { const char* date; int n; const char* expect; };
    const Case cases[] = {
        {"20240131", 1, "20240229"},   {"20240131", 13, "20250228"},
        {"20240131", -1, "20231231"},  {"20240131", -12, "20230131"},
        {"20240131", 11, "20241231"},  {"20241215", 12, "20251215"},
        {"20240115", -13, "20221215"}, {"20240331", -1, "20240229"},
        {"20240531", 0, "20240531"},   {"20241231", 24, "20261231"},
        {"20240215", -2, "20231215"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(add_months(c.date, c.n), c.expect) << c.date << " " << c.n;
    // A result beyond eight digits is not written past the buffer.
    EXPECT_EQ(add_months("99991231", 1), "");
}

TEST_F(CgiConvDates, AddDays) {
    EXPECT_EQ(add_days("20241231", 1), "20250101");
    EXPECT_EQ(add_days("20241231", -366), "20231231");
    EXPECT_EQ(add_days("20240228", 1), "20240229");
    EXPECT_EQ(add_days("20230228", 1), "20230301");
    EXPECT_EQ(add_days("20240101", 0), "20240101");
    EXPECT_EQ(add_days("20240101", 365 * 9000), "");  // beyond eight digits
}

TEST(CgiConvChecks, Dates) {
    struct Case { const char* date; int expect; };
    const Case cases[] = {
        {"20230229", -1}, {"20240229", 0},  {"2024022", -1},  {"20241301", -1},
        {"20240001", -1}, {"20240100", -1}, {"20240431", -1}, {"20240430", 0},
        {"20241231", 0},  {"19000229", -1}, {"20000229", 0},  {"20240131235959", 0},
        {"-1230101", -1}, {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(cgiconv_check_date(c.date), c.expect) << c.date;
    EXPECT_EQ(cgiconv_check_date(nullptr), -1);

    EXPECT_EQ(cgiconv_check_month_day("2", "29"), 0);
    EXPECT_EQ(cgiconv_check_month_day("2", "30"), -1);
    EXPECT_EQ(cgiconv_check_month_day("9", "31"), -1);
    EXPECT_EQ(cgiconv_check_month_day("13", "1"), -1);
    EXPECT_EQ(cgiconv_check_ymd("2023", "2", "29"), -1);
    EXPECT_EQ(cgiconv_check_ymd("2024", "2", "29"), 0);
}

TEST(CgiConvChecks, HoursAndMinutes) {
    struct Case { const char* text; int expect; };
    const Case cases[] = {
        {"2400", 0}, {"2460", -1}, {"12a0", -1}, {"0000", 0}, {"2359", 0},
        {"2500", -1}, {"1230  ", 0}, {"", -1},   {"-100", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(cgiconv_check_hhmm(c.text), c.expect) << c.text;
    EXPECT_EQ(cgiconv_check_hhmm(nullptr), -1);
    // Short texts are read only up to their end.
    char* block = static_cast<char*>(std::malloc(2));
    std::memcpy(block, "7", 2);
    EXPECT_EQ(cgiconv_check_hhmm(block), 0);
    std::free(block);
}

TEST_F(CgiConvDates, AddDaysChecked) {
    char out[12] = "";
    int wd = -1;
    EXPECT_EQ(cgiconv_add_days_checked("20240228", 2, out, &wd), 0);
    EXPECT_STREQ(out, "20240301");
    EXPECT_EQ(wd, 5);
    EXPECT_EQ(cgiconv_add_days_checked("20240101", -1, out, nullptr), 0);
    EXPECT_STREQ(out, "20231231");
    EXPECT_EQ(cgiconv_add_days_checked("20240101", 6, nullptr, &wd), 0);
    EXPECT_EQ(wd, 0);  // 7 January 2024 is a Sunday

    struct Case { const char* date; int expect; };
    const Case cases[] = {
        {"2024022", -1}, {"2024a228", -2}, {"20240230", -3}, {"20231301", -3}, {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgiconv_add_days_checked(c.date, 1, out, &wd), c.expect) << c.date;
    EXPECT_EQ(cgiconv_add_days_checked(nullptr, 1, out, &wd), -99);
}

// ---- HTML escaping -----------------------------------------------------------

TEST(CgiConvEscape, Entities) {
    EXPECT_EQ(escape("a<b & \"c\"", 0, 1), "a&lt;b &amp; &quot;c&quot;");
    EXPECT_EQ(escape("a<b & \"c\"", 0, 0), "a&#60;b &#38; &#34;c&#34;");
    EXPECT_EQ(escape("x>y", 0, 1), "x&gt;y");
    EXPECT_EQ(escape("x>y", 0, 0), "x&#62;y");
    EXPECT_EQ(escape("it's", 0, 1), "it&apos;s");
    EXPECT_EQ(escape("it's", 0, 0), "it's");
    // Blanks stay as they are in a buffer.
    EXPECT_EQ(escape("a  b", 1, 0), "a  b");

    char out[8] = "xxxxxxx";
    cgiconv_html_escape(out, nullptr, 1, 1);
    EXPECT_STREQ(out, "");
}

TEST(CgiConvEscape, LineBreaksInBothEscapers) {
    EXPECT_EQ(escape("a\r\nb", 1, 0), "a<br>\nb");
    EXPECT_EQ(escape("a\r\nb", 0, 0), "a\nb");
    EXPECT_EQ(escape_link("a\r\nb", 1, 0), "a<br>\nb");
    EXPECT_EQ(escape_link("a\r\nb", 0, 0), "a\nb");
    // A lone CR: dropped by the plain escaper, kept by the link escaper.
    EXPECT_EQ(escape("a\rb", 0, 0), "ab");
    EXPECT_EQ(escape_link("a\rb", 0, 0), "a\rb");
}

TEST(CgiConvEscape, PrintingGoesToStandardOutput) {
    testing::internal::CaptureStdout();
    cgiconv_html_escape(nullptr, "a  b<\nc", 1, 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a&#160; b&lt;<br>\nc");

    testing::internal::CaptureStdout();
    EXPECT_EQ(cgiconv_to_html("x&y", 0, 0, 1, 0, 0), nullptr);
    cgiconv_html_unescape(nullptr, "&lt;p&gt;");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x&#38;y<p>");
}

TEST(CgiConvEscape, Links) {
    // A web link with '&' in its query and a final '.', then a blank.
    EXPECT_EQ(escape_link("see http://ex.com/a?b=1&c=2. ok", 0, 0),
              "see <a href=\"http://ex.com/a?b=1&#38;c=2.\" target=\"new\" rel=\"noopener noreferrer\">"
              "http://ex.com/a?b=1&#38;c=2.</a> ok");
    // A mailto link in parentheses: no target, the parentheses stay outside.
    EXPECT_EQ(escape_link("(mailto:a@b.jp)", 0, 0),
              "(<a href=\"mailto:a@b.jp\">mailto:a@b.jp</a>)");
    EXPECT_EQ(escape_link("ftp://h/f<x>", 0, 0),
              "<a href=\"ftp://h/f\" target=\"new\" rel=\"noopener noreferrer\">ftp://h/f</a>&#60;x&#62;");
    // Bytes of 0x80 and above end a link.
    EXPECT_EQ(escape_link("https://h/\xe3\x81\x82", 0, 0),
              "<a href=\"https://h/\" target=\"new\" rel=\"noopener noreferrer\">https://h/</a>\xe3\x81\x82");
    // Blanks: "&#160;" in a buffer too, with the line-break flag.
    EXPECT_EQ(escape_link("a  \"b\"", 1, 0), "a&#160; &#34;b&#34;");
    EXPECT_EQ(escape_link("a  b", 0, 0), "a  b");
    // Upper-case prefixes are no links.
    EXPECT_EQ(escape_link("HTTP://x", 0, 0), "HTTP://x");
}

TEST(CgiConvEscape, LinksAcrossLines) {
    const char* text = "http://ex.com/a\r\nbc d";
    EXPECT_EQ(escape_link(text, 0, 0),
              "<a href=\"http://ex.com/a\" target=\"new\" rel=\"noopener noreferrer\">http://ex.com/a</a>\nbc d");
    EXPECT_EQ(escape_link(text, 0, 1),
              "<a href=\"http://ex.com/a\r\nbc\" target=\"new\" rel=\"noopener noreferrer\">http://ex.com/a\r\nbc</a> d");
    // Not when the next line starts a link of its own, or a blank.
    EXPECT_EQ(escape_link("http://a/\nhttp://b/", 0, 1),
              "<a href=\"http://a/\" target=\"new\" rel=\"noopener noreferrer\">http://a/</a>\n"
              "<a href=\"http://b/\" target=\"new\" rel=\"noopener noreferrer\">http://b/</a>");
    EXPECT_EQ(escape_link("http://a/\n x", 0, 1),
              "<a href=\"http://a/\" target=\"new\" rel=\"noopener noreferrer\">http://a/</a>\n x");
    // Nor at the end of the text.
    EXPECT_EQ(escape_link("http://a/\n", 1, 1),
              "<a href=\"http://a/\" target=\"new\" rel=\"noopener noreferrer\">http://a/</a><br>\n");
}

TEST(CgiConvEscape, LongLinksAreCut) {
    std::string text = "http://h/" + std::string(6000, 'a') + " end";
    const std::string out = escape_link(text.c_str(), 0, 0);
    const std::string open = "<a href=\"";
    ASSERT_EQ(out.compare(0, open.size(), open), 0);
    const size_t hrefEnd = out.find('"', open.size());
    EXPECT_EQ(hrefEnd - open.size(), 5109u);  // cut once longer than 5,108
    // The rest of the text follows the link as plain text.
    EXPECT_NE(out.find("</a>" + std::string(6000 + 9 - 5109, 'a') + " end"), std::string::npos);

    // With '&' the escaped text grows by five per byte.
    std::string amps = "http://h/?" + std::string(3000, '&');
    char* html = cgiconv_to_html(amps.c_str(), 1, 0, 0, 0, 0);
    ASSERT_NE(html, nullptr);
    const std::string s = html;
    std::free(html);
    const size_t end = s.find('"', open.size());
    EXPECT_GT(end - open.size(), 5108u);
    EXPECT_LE(end - open.size(), 5113u);
}

TEST(CgiConvEscape, ToHtmlSizesItsBuffer) {
    EXPECT_EQ(cgiconv_to_html(nullptr, 0, 0, 0, 0, 0), nullptr);
    // Worst cases for each escaper: every byte expanding the most.
    const std::string quotes(500, '"');
    char* a = cgiconv_to_html(quotes.c_str(), 0, 1, 0, 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::strlen(a), 500u * 6);
    std::free(a);
    std::string links;
    for (int i = 0; i < 100; ++i) links += "ftp://\n";
    char* b = cgiconv_to_html(links.c_str(), 1, 1, 0, 0, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_LE(std::strlen(b), links.size() * 12);
    std::free(b);
    char* c = cgiconv_to_html("a<b http://x/", 1, 0, 0, 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "a&#60;b <a href=\"http://x/\" target=\"new\" rel=\"noopener noreferrer\">http://x/</a>");
    std::free(c);
}

TEST(CgiConvUnescape, OnePass) {
    EXPECT_EQ(unescape("&lt;b&gt;&amp;nbsp;"), "<b>&nbsp;");
    EXPECT_EQ(unescape("&#60;&#62;&#38;&#34;&quot;&#160;&nbsp;|"), "<>&\"\"  |");
    EXPECT_EQ(unescape("&apos; & &x; &"), "&apos; & &x; &");
    EXPECT_EQ(unescape(nullptr), "");

    EXPECT_EQ(cgiconv_html_unescape_dup(nullptr), nullptr);
    EXPECT_EQ(cgiconv_html_unescape_dup(""), nullptr);
    char* d = cgiconv_html_unescape_dup("a&amp;b");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "a&b");
    std::free(d);

    // Escaping then unescaping gives the text back.
    const char* text = "<a href=\"x\">&amp; 'q'</a>";
    EXPECT_EQ(unescape(escape(text, 0, 0).c_str()), text);
}
