// Message catalogues, resource texts, weekday names and card data.
#include "cmsbase/CMSioObjMessage.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "tmcom/comCgiConv.h"
#include "zevutil/ZUFileIO.h"

namespace {

constexpr int kFormatMax = 8192;     // text + argument of FormatText
constexpr size_t kRestMax = 4096;    // text behind a localised weekday name

const char* const kEnglishShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kEnglishFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kKeyFull[7] = {"comweeksunday",   "comweekmonday", "comweektuesday",
                                 "comweekwednesday", "comweekthursday", "comweekfriday",
                                 "comweeksaturday"};
const char* const kKeyShort[7] = {"comweeksun", "comweekmon", "comweektue", "comweekwed",
                                  "comweekthu", "comweekfri", "comweeksat"};

// Process-wide weekday caches: copies of the texts, so they never point
// into a resource object that has been freed.
std::string g_weekFull[7];
std::string g_weekShort[7];

void copy_cut(char* buf, int size, const char* text) {
    if (!buf || size < 1) return;
    std::snprintf(buf, (size_t)size, "%s", text ? text : "");
}

CMSioValueFile* g_carddb = nullptr;

}  // namespace

// ---- CMSioObjMessage -----------------------------------------------------------------

CMSioObjMessage::CMSioObjMessage() : CMSioObjMessage(app_get_lang()) {}

CMSioObjMessage::CMSioObjMessage(const char* lang) : CMSioObj(nullptr) {
    const char* home = app_get_home_dir();
    int n = std::snprintf(m_langDir, sizeof m_langDir, "%skvwmllocal/%s", home ? home : "",
                          lang ? lang : "");
    if (n < 0 || (size_t)n >= sizeof m_langDir) m_langDir[0] = '\0';
}

CMSioObjMessage::~CMSioObjMessage() = default;

int CMSioObjMessage::GetName(char* buf) {
    if (!buf) return -2;
    std::memcpy(buf, "message", 8);
    return 0;
}

const char* CMSioObjMessage::GetDir() { return m_langDir; }

void CMSioObjMessage::FormatText(const char* key, const char* arg, char* buf, int size) {
    if (!buf || size < 1) return;
    const char* text = key ? Value(key) : nullptr;
    if (text && arg && std::strlen(text) + std::strlen(arg) < (size_t)kFormatMax) {
        // The text comes from a data file: its first "%s" is replaced here,
        // it is never used as a printf format.
        std::string out(text);
        size_t pos = out.find("%s");
        if (pos != std::string::npos) out.replace(pos, 2, arg);
        copy_cut(buf, size, out.c_str());
        return;
    }
    copy_cut(buf, size, arg);
}

const char* CMSioObjMessage::WeekdayName(int index) {
    if (index < 0 || index > 6) return nullptr;
    return Value(kKeyFull[index]);
}

const char* CMSioObjMessage::WeekdayAbbr(int index) {
    if (index < 0 || index > 6) return nullptr;
    return Value(kKeyShort[index]);
}

void CMSioObjMessage::ResetWeekdayCache() {
    for (int i = 0; i < 7; i++) {
        g_weekFull[i].clear();
        g_weekShort[i].clear();
    }
}

void CMSioObjMessage::FormatDate(const char* format, const char* dateTime, char* buf,
                                 int size) {
    if (!buf || size <= 0) return;
    if (!dateTime) {
        buf[0] = '\0';
        return;
    }
    if (!format) {
        copy_cut(buf, size, dateTime);
        return;
    }
    const char* timePart = std::strlen(dateTime) > 8 ? dateTime + 8 : "";
    struct tm tm {};
    tm.tm_year = cgiconv_year(dateTime) - 1900;
    tm.tm_mon = cgiconv_month(dateTime) - 1;
    tm.tm_mday = cgiconv_day(dateTime);
    tm.tm_hour = cgiconv_hour(timePart);
    tm.tm_min = cgiconv_minute(timePart);
    tm.tm_sec = cgiconv_second(timePart);
    tm.tm_wday = cgiconv_weekday(cgiconv_year(dateTime), cgiconv_month(dateTime),
                                 cgiconv_day(dateTime));
    tm.tm_isdst = cgiconv_dst_flag(cgiconv_year(dateTime), cgiconv_month(dateTime),
                                   cgiconv_day(dateTime), tm.tm_hour, tm.tm_min, tm.tm_sec);
    size_t n = std::strftime(buf, (size_t)size, format, &tm);
    if (n == 0) buf[0] = '\0';
    buf[size - 1] = '\0';
    LocalizeWeekday(buf, size);
}

void CMSioObjMessage::FormatDateByKey(const char* key, const char* dateTime, char* buf,
                                      int size) {
    if (!buf || size <= 0) return;
    const char* format = key ? Value(key) : nullptr;
    if (!format) {
        buf[0] = '\0';
        return;
    }
    FormatDate(format, dateTime, buf, size);
}

void CMSioObjMessage::LocalizeWeekday(char* text, int size) {
    if (!text || size <= 0) return;
    int day = -1;
    char* at = nullptr;
    for (int i = 0; i < 7 && !at; i++) {
        at = std::strstr(text, kEnglishShort[i]);
        if (at) day = i;
    }
    if (!at) return;

    if (g_weekFull[0].empty())
        for (int i = 0; i < 7; i++) {
            const char* v = WeekdayName(i);
            g_weekFull[i] = v ? v : "";
        }
    if (g_weekShort[0].empty())
        for (int i = 0; i < 7; i++) {
            const char* v = WeekdayAbbr(i);
            g_weekShort[i] = v ? v : "";
        }

    size_t fullLen = std::strlen(kEnglishFull[day]);
    bool full = std::strncmp(at, kEnglishFull[day], fullLen) == 0;
    const std::string& repl = full ? g_weekFull[day] : g_weekShort[day];
    size_t oldLen = full ? fullLen : 3;
    if (repl.empty()) return;
    const char* rest = at + oldLen;
    size_t restLen = std::strlen(rest);
    if (restLen >= kRestMax) return;
    if (repl.size() + std::strlen(text) >= (size_t)size - 1) return;
    std::string tail(rest, restLen);
    std::memcpy(at, repl.data(), repl.size());
    std::memcpy(at + repl.size(), tail.c_str(), restLen + 1);
}

// ---- CMSioObjResource -----------------------------------------------------------------

CMSioObjResource::CMSioObjResource() : CMSioObjMessage(app_get_lang()) {
    m_fileName[0] = '\0';
}

CMSioObjResource::CMSioObjResource(const char* lang) : CMSioObjMessage(lang) {
    m_fileName[0] = '\0';
}

CMSioObjResource::~CMSioObjResource() = default;

int CMSioObjResource::SetName(const char* name) {
    if (!name || !*name) return APPERR_ARG;
    size_t n = std::strlen(name);
    if (n >= sizeof m_fileName) return APPERR_ARG;
    std::memcpy(m_fileName, name, n + 1);
    return 0;
}

int CMSioObjResource::GetName(char* buf) {
    if (!buf) return -2;
    if (!m_fileName[0]) return APPERR_NO_OBJECT;
    std::memcpy(buf, m_fileName, std::strlen(m_fileName) + 1);
    return 0;
}

// ---- card data -----------------------------------------------------------------------

int carddb_load(const char* directory) {
    carddb_free();
    g_carddb = new (std::nothrow) CMSioValueFile();
    if (!g_carddb) return -1102;
    if (g_carddb->SetPath("carddb", directory) != 0) return -1102;
    ZUFileIO io;
    io.SetNoLock(true);
    return io.FileInValue(g_carddb);
}

void carddb_free() {
    delete g_carddb;
    g_carddb = nullptr;
}

CMSioValueFile* carddb_get() { return g_carddb; }
