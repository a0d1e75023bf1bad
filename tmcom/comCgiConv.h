// Calendar functions and HTML escaping.
//
// Dates travel as digit texts: a date is YYYYMMDD, a time hhmmss or hhmm, a
// timestamp YYYYMMDDhhmmss.  All functions use the local time zone of the C
// library.  Numbers in texts are read with atoi on the characters named;
// nothing checks that they are digits unless a check function says so.
#pragma once

#include <cstddef>

// ---- the clock ---------------------------------------------------------------

// Today as "%04d%02d%02d"; out holds 9 bytes.
void cgiconv_today(char* out);
// Now as "%04d%02d%02d%02d%02d%02d"; out holds 15 bytes.
void cgiconv_now(char* out);

// ---- calendar ----------------------------------------------------------------

// 28 or 29 for month 2; 30 for 4, 6, 9, 11; 31 for every other value.
int cgiconv_days_in_month(int year, int month);
// Gregorian rule: divisible by 400, or by 4 and not by 100.
bool cgiconv_is_leap_year(int year);
// 0 (Sunday) to 6.
int cgiconv_weekday(int year, int month, int day);
// Daylight-saving flag of that local date and time: 1 when daylight-saving
// time is in force then, 0 when not or when the calendar conversion fails.
int cgiconv_dst_flag(int year, int month, int day, int hour, int minute, int second);

// ---- fields of digit texts ---------------------------------------------------
// Each reads its characters with atoi and never looks past the end of the
// text; a field that does not start inside the text (or a null text) is 0.

int cgiconv_year(const char* date);    // characters 1-4
int cgiconv_month(const char* date);   // characters 5-6
int cgiconv_day(const char* date);     // characters 7-8
int cgiconv_hour(const char* time);    // characters 1-2
int cgiconv_minute(const char* time);  // characters 3-4
int cgiconv_second(const char* time);  // characters 5-6

// ---- date arithmetic ---------------------------------------------------------

// The date moved by whole months (negative: back), the day cut to the length
// of the new month; "%04d%02d%02d" into out (9 bytes).  A result that does
// not fit eight digits gives "".
void cgiconv_add_months(const char* date, int months, char* out);
// The date moved by days through mktime; "%04d%02d%02d" into out (9 bytes);
// "" when the calendar conversion fails or the result does not fit.
void cgiconv_add_days(const char* date, int days, char* out);

// ---- checks (0 valid, -1 not) ------------------------------------------------

// Month 1-12 and day 1 up to 29 (February), 30 (April, June, September,
// November) or 31.
int cgiconv_check_month_day(const char* month, const char* day);
// cgiconv_check_month_day, and 29 February only in a leap year.
int cgiconv_check_ymd(const char* year, const char* month, const char* day);
// At least 8 characters, a year that is not negative, and a valid
// year, month and day.
int cgiconv_check_date(const char* date);
// An integer text (trailing white space ignored; the text is not changed)
// with hours 0-24 and minutes 0-59.
int cgiconv_check_hhmm(const char* time);

// Checks the date, moves it by days and writes the result as the number
// year * 10000 + month * 100 + day ("%d") into out (when given; 12 bytes),
// and the weekday (0 = Sunday) into weekday (when given).
// 0, -99 null date, -1 shorter than 8, -2 not an integer text, -3 not a
// valid date (or the calendar conversion failed).
int cgiconv_add_days_checked(const char* date, int days, char* out, int* weekday);

// ---- HTML escaping -----------------------------------------------------------
// With a null output the result is printed to standard output (log_print).

// Escapes '<', '>', '&', '"' (named or numeric entities; the apostrophe
// becomes "&apos;" with named entities only), drops CR, and with the
// line-break flag turns LF into "<br>\n".  When printing with the line-break
// flag, a blank followed by another blank is printed as "&#160;".
// out needs 6 * strlen(text) + 1 bytes.
void cgiconv_html_escape(char* out, const char* text, int lineBreak, int named);

// Like cgiconv_html_escape with numeric entities, and turns texts starting
// with "http://", "https://", "mailto:" or "ftp://" into links.  A CR
// directly before an LF is dropped, other CRs kept; with the line-break flag
// a blank followed by another blank becomes "&#160;".  With the
// links-across-lines flag a link broken by a line end goes on on the next
// line.  out needs 12 * strlen(text) + 1 bytes.
void cgiconv_html_escape_link(char* out, const char* text, int lineBreak, int acrossLines);

// New buffer (free with free()) with the escaped text, sized for the worst
// case.  Null for a null text, when printing, or when no memory is left.
char* cgiconv_to_html(const char* text, int links, int lineBreak, int print, int named,
                      int acrossLines);

// Decodes "&#60;" "&lt;" "&#62;" "&gt;" "&#38;" "&amp;" "&#34;" "&quot;"
// "&#160;" "&nbsp;" in one pass; any other '&' stays.  out (strlen(text) + 1
// bytes) starts as "" even for a null text.
void cgiconv_html_unescape(char* out, const char* text);
// New buffer (free with free()) with cgiconv_html_unescape of the text; null
// for a null or empty text or when no memory is left.
char* cgiconv_html_unescape_dup(const char* text);
