// CMSValueDate and CMSValueDateTime.
#include "cmsbase/CMSValueDate.h"

#include "cmsutil/strutil.h"
#include "tmcom/comCgiConv.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Reads up to three numbers separated by `sep` the way "%d<sep>%d<sep>%d"
// does; parts that are missing stay 0.  Numbers beyond the range of int are
// held at its ends.
void read_three(const char* text, char sep, int out[3]) {
    out[0] = out[1] = out[2] = 0;
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != sep) return;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p) return;
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        out[i] = static_cast<int>(v);
        p = end;
    }
}

bool empty_text(const char* s) { return !s || !*s; }

} // namespace

CMSValueDate::CMSValueDate() : CMSString(9) {}

CMSValueDate::CMSValueDate(int cap) : CMSString(cap) {}

int CMSValueDate::Store(const char* text) {
    const int rc = CMSString::Assign(text);
    if (rc < 0) return rc;
    if (IsEmpty()) return 0;
    if (Length() != capacity - 1 || !all_digits(CStr())) {
        Clear();
        return VALUEDATE_ERR_FORMAT;
    }
    return 0;
}

int CMSValueDate::Set(const char* text) {
    if (empty_text(text)) {
        Clear();
        return 0;
    }
    char converted[48];
    const char* date = text;
    const bool shortText = strnlen(text, 12) < 12;
    const char sep = !shortText ? 0 : std::strchr(text, '/') ? '/' : std::strchr(text, '-') ? '-' : 0;
    if (sep) {
        int n[3];
        read_three(text, sep, n);
        std::snprintf(converted, sizeof converted, "%04d%02d%02d", n[0], n[1], n[2]);
        date = converted;
    }
    if (strnlen(date, 8) < 8 || cgiconv_check_date(date) != 0) {
        Clear();
        return is_integer_text(date) ? VALUEDATE_ERR_INVALID : VALUEDATE_ERR_NOTSTORED;
    }
    if (Store(date) != 0) return VALUEDATE_ERR_NOTSTORED;
    return 0;
}

int CMSValueDate::SetYMD(char* year, char* month, char* day) {
    const int empties = empty_text(year) + empty_text(month) + empty_text(day);
    if (empties == 3) return 0;
    if (empties > 0) return VALUEDATE_ERR_INVALID;
    if (std::strlen(year) > 4 || std::strlen(month) > 2 || std::strlen(day) > 2)
        return CMSSTR_ERR_TOOLONG;
    if (!is_integer_text(year) || !is_integer_text(month) || !is_integer_text(day))
        return VALUEDATE_ERR_INVALID;
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", std::atoi(year), std::atoi(month),
                  std::atoi(day));
    return Set(text);
}

int CMSValueDate::Year() const { return IsEmpty() ? -1 : cgiconv_year(CStr()); }
int CMSValueDate::Month() const { return IsEmpty() ? -1 : cgiconv_month(CStr()); }
int CMSValueDate::Day() const { return IsEmpty() ? -1 : cgiconv_day(CStr()); }

CMSValueDateTime::CMSValueDateTime() : CMSValueDate(15) {}

int CMSValueDateTime::Set(const char* text) {
    const int rc = Store(text);
    if (rc != 0 || IsEmpty()) return rc;
    const char* v = CStr();
    char hhmm[5] = {};
    std::memcpy(hhmm, v + 8, 4);
    const int seconds = (v[12] - '0') * 10 + (v[13] - '0');
    if (cgiconv_check_date(v) != 0 || cgiconv_check_hhmm(hhmm) != 0 || seconds >= 60) {
        Clear();
        return VALUEDATE_ERR_FORMAT;
    }
    return 0;
}

int CMSValueDateTime::Minute() const {
    if (IsEmpty()) return -1;
    const char* v = CStr();
    return (v[10] - '0') * 10 + (v[11] - '0');
}
