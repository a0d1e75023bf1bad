#include "cmsbase/CMSValueDate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kOld = "20000101";
constexpr const char* kOldTime = "20000101000000";

} // namespace

TEST(ValueDate, SetTable) {
    struct Case {
        const char* text;
        int rc;
        const char* value;  // what the date holds afterwards (it held kOld)
    } cases[] = {
        {"20240229", 0, "20240229"},
        {"2024/2/29", 0, "20240229"},
        {"2024-02-29", 0, "20240229"},
        {"1999/12/31", 0, "19991231"},
        {"", 0, ""},
        {nullptr, 0, ""},
        {"20230229", -33, ""},     // not a leap year
        {"2024/13/1", -33, ""},    // month 13
        {"2024/2", -33, ""},       // the missing day counts as 0
        {"20240230", -33, ""},
        {"2024022", -33, ""},      // seven digits
        {"-2024/1/1", -33, ""},    // negative year
        {"abcdefgh", -32, ""},
        {"2024022x", -32, ""},
        {"2024022 ", -32, ""},     // no blank in a stored date
        {"20240229 ", -32, kOld},  // too long for the buffer: old value kept
        {"202402291", -32, kOld},
        {"2024/02/29/12:00", -32, ""},  // 12 bytes and more are not converted
        {"9999999999/", -33, ""},       // a year beyond int is held at its end
        {"2147483648/99999999999/-5", -32, ""},
    };
    for (const auto& c : cases) {
        CMSValueDate d;
        ASSERT_EQ(d.Set(kOld), 0);
        EXPECT_EQ(d.Set(c.text), c.rc) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(d.CStr(), c.value) << (c.text ? c.text : "(null)");
        EXPECT_EQ(d.IsEmpty(), *c.value == '\0');
    }
}

TEST(ValueDate, AssignValidatesAndFieldsReadTheValue) {
    CMSValueDate d;
    EXPECT_EQ(d.Year(), -1);
    EXPECT_EQ(d.Month(), -1);
    EXPECT_EQ(d.Day(), -1);
    EXPECT_EQ(d.Assign("2024/2/29"), 0);
    EXPECT_EQ(d.Year(), 2024);
    EXPECT_EQ(d.Month(), 2);
    EXPECT_EQ(d.Day(), 29);
    CMSString& s = d;
    EXPECT_EQ(s.Assign("hello"), -32);  // through the base: still validated
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.Capacity(), 9);
}

TEST(ValueDate, SetYMDTable) {
    struct Case {
        const char* y;
        const char* m;
        const char* d;
        int rc;
        const char* value;
    } cases[] = {
        {"2024", "2", "29", 0, "20240229"},
        {"2024 ", "02", "29", -30, kOld},  // five bytes before trimming
        {"2024", "2 ", "1 ", 0, "20240201"},
        {"", "", "", 0, kOld},
        {nullptr, nullptr, nullptr, 0, kOld},
        {"2024", "", "29", -33, kOld},
        {"2024", nullptr, "29", -33, kOld},
        {"20245", "1", "1", -30, kOld},
        {"2024", "123", "1", -30, kOld},
        {"2024", "1", "1a", -33, kOld},
        {"2023", "2", "29", -33, ""},
        {"-1", "1", "1", -33, ""},
    };
    for (const auto& c : cases) {
        CMSValueDate d;
        ASSERT_EQ(d.Set(kOld), 0);
        std::string y = c.y ? c.y : "", m = c.m ? c.m : "", dd = c.d ? c.d : "";
        EXPECT_EQ(d.SetYMD(c.y ? y.data() : nullptr, c.m ? m.data() : nullptr,
                           c.d ? dd.data() : nullptr),
                  c.rc)
            << y << "/" << m << "/" << dd;
        EXPECT_STREQ(d.CStr(), c.value) << y << "/" << m << "/" << dd;
    }
}

TEST(ValueDateTime, SetTable) {
    struct Case {
        const char* text;
        int rc;
        const char* value;  // it held kOldTime
    } cases[] = {
        {"20240229235959", 0, "20240229235959"},
        {"20240229240000", 0, "20240229240000"},  // hour 24 is allowed
        {"", 0, ""},
        {nullptr, 0, ""},
        {"20240229236000", -31, ""},  // minute 60
        {"20240229235960", -31, ""},  // second 60
        {"20240229250000", -31, ""},
        {"20230229120000", -31, ""},
        {"2024/02/29", -31, ""},
        {"202402291200", -31, ""},    // twelve digits
        {"2024022912000x", -31, ""},
        {"-2024022912000", -31, ""},
        {"202402291200000", -30, kOldTime},  // fifteen digits: old value kept
    };
    for (const auto& c : cases) {
        CMSValueDateTime t;
        ASSERT_EQ(t.Set(kOldTime), 0);
        EXPECT_EQ(t.Set(c.text), c.rc) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(t.CStr(), c.value) << (c.text ? c.text : "(null)");
    }
}

TEST(ValueDateTime, FieldsAndCopies) {
    CMSValueDateTime t;
    EXPECT_EQ(t.Minute(), -1);
    ASSERT_EQ(t.Assign("20241231235859"), 0);
    EXPECT_EQ(t.Year(), 2024);
    EXPECT_EQ(t.Day(), 31);
    EXPECT_EQ(t.Minute(), 58);
    CMSValueDateTime copy(t);
    EXPECT_STREQ(copy.CStr(), "20241231235859");
    EXPECT_EQ(copy.Capacity(), 15);
    CMSValueDateTime other;
    other = t;
    EXPECT_STREQ(other.CStr(), "20241231235859");
}
