// CMSValueDate and CMSValueDateTime: fixed-capacity strings that hold either
// nothing or one valid date (YYYYMMDD) or date and time (YYYYMMDDhhmmss).
// Assign validates like Set; AssignN stores without checking.
#pragma once

#include "cmsutil/CMSString.h"

// Result codes beyond those of CMSString (-30 text too long).
enum {
    VALUEDATE_ERR_FORMAT = -31,    // not the required digits, or not a valid date and time
    VALUEDATE_ERR_NOTSTORED = -32, // a date that could not be stored
    VALUEDATE_ERR_INVALID = -33,   // an invalid or incomplete date
};

class CMSValueDate : public CMSString {
public:
    CMSValueDate();
    CMSValueDate(const CMSValueDate& other) = default;
    CMSValueDate& operator=(const CMSValueDate& other) = default;
    ~CMSValueDate() override = default;

    int Assign(const char* text) override { return Set(text); }

    // A null or empty text clears the value (0).  "y/m/d" and "y-m-d" (texts
    // shorter than 12 bytes) are turned into "%04d%02d%02d"; anything else
    // must already be eight digits of a valid date.  0, -32 (not stored; a
    // text too long keeps the old value), -33 (invalid; value cleared).
    virtual int Set(const char* text);
    // From year, month and day texts (trailing blanks are trimmed in place).
    // All three empty: nothing changes (0); only some empty: -33; year above
    // 4 or month or day above 2 bytes: -30; not integer texts: -33; else Set.
    virtual int SetYMD(char* year, char* month, char* day);

    // -1 when empty.
    int Year() const;
    int Month() const;
    int Day() const;

protected:
    explicit CMSValueDate(int capacity);
    // Stores text through the string's own assignment; a non-empty result
    // must be exactly capacity - 1 digits.  0, -3, -30 (old value kept),
    // -31 (value cleared).
    int Store(const char* text);
};

class CMSValueDateTime : public CMSValueDate {
public:
    CMSValueDateTime();
    CMSValueDateTime(const CMSValueDateTime& other) = default;
    CMSValueDateTime& operator=(const CMSValueDateTime& other) = default;
    ~CMSValueDateTime() override = default;

    // Fourteen digits with a valid date, hours 0-24, minutes and seconds
    // 0-59; an empty text clears.  0, -30 (old value kept), -31 (cleared).
    int Set(const char* text) override;

    // Minutes of the time (characters 11-12); -1 when empty.
    int Minute() const;
};
