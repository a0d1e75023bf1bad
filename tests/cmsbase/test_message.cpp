// Message catalogues, resource texts, weekday names, dates and card data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "tests/cmsbase/settings_fixture.h"
#include "zevutil/ZUFileIO.h"

#include <filesystem>

using kvset::AppTest;
using kvset::str;

namespace {

// Output of the system's date command in the C locale.
std::string c_date(const std::string& when, const std::string& format) {
    std::string cmd = "LC_ALL=C date -d '" + when + "' '+" + format + "'";
    FILE* p = popen(cmd.c_str(), "re");
    if (!p) return "popen failed";
    char buf[512] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    buf[n] = '\0';
    std::string out(buf);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string format_date(CMSioObjMessage& m, const char* fmt, const char* dt, int size = 256) {
    std::string buf(size, '\x7f');
    m.FormatDate(fmt, dt, buf.data(), size);
    return buf.c_str();
}

std::string localize(CMSioObjMessage& m, const std::string& text, int size = 256) {
    std::string buf(text);
    buf.resize(size > (int)text.size() ? size : text.size() + 1, '\0');
    m.LocalizeWeekday(buf.data(), size);
    return buf.c_str();
}

// A resource object of the fixture's "ja" texts.
std::unique_ptr<CMSioObjResource> load_ja(const char* file = "com") {
    auto r = std::make_unique<CMSioObjResource>("ja");
    EXPECT_EQ(r->SetName(file), 0);
    ZUFileIO io;
    io.SetNoLock(true);
    EXPECT_EQ(io.FileInValue(r.get()), 0);
    return r;
}

const char* const kJaFull[7] = {"日曜日", "月曜日", "火曜日", "水曜日",
                                "木曜日", "金曜日", "土曜日"};
const char* const kJaShort[7] = {"日", "月", "火", "水", "木", "金", "土"};
const char* const kEnFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
const char* const kEnShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

class MessageTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        CMSioObjMessage::ResetWeekdayCache();
        home = kvset::make_home(tmp);
        ASSERT_EQ(app_set_home(home.c_str()), 0);
    }
    void TearDown() override {
        CMSioObjMessage::ResetWeekdayCache();
        AppTest::TearDown();
    }
    std::string home;
};

}  // namespace

// ---- FormatText ----------------------------------------------------------------------

TEST_F(MessageTest, FormatTextTable) {
    CMSioObjResource r("ja");
    std::string t8190(8190, 't');
    std::string t8189 = std::string(8187, 't') + "%s";
    ASSERT_EQ(r.SetValue("greet", "こんにちは、%sさん"), 0);
    ASSERT_EQ(r.SetValue("printf", "%d%% %n%x for %s and %s"), 0);
    ASSERT_EQ(r.SetValue("plain", "no placeholder"), 0);
    ASSERT_EQ(r.SetValue("t8190", t8190.c_str()), 0);
    ASSERT_EQ(r.SetValue("t8189", t8189.c_str()), 0);
    struct {
        const char* key;
        const char* arg;
        int size;
        std::string want;
    } cases[] = {
        {"greet", "太郎", 256, "こんにちは、太郎さん"},
        // A data-file text is never a printf format: only the first %s moves.
        {"printf", "X", 256, "%d%% %n%x for X and %s"},
        {"plain", "arg", 256, "no placeholder"},
        {"missing", "arg", 256, "arg"},
        {"greet", nullptr, 256, ""},
        {"missing", nullptr, 256, ""},
        {"greet", "ab", 7, "こん"},       // cut at size - 1 bytes (6)
        {"greet", "ab", 5, "こ\xe3"},     // bytes, not characters
        {"missing", "abcdef", 4, "abc"},
        {"t8190", "ab", 256, "ab"},         // 8190 + 2 reaches 8192
        {"t8189", "ab", 9000, std::string(8187, 't') + "ab"},
    };
    for (const auto& c : cases) {
        std::string buf(c.size, '\x7f');
        r.FormatText(c.key, c.arg, buf.data(), c.size);
        EXPECT_EQ(std::string(buf.c_str()), c.want) << c.key << " / " << str(c.arg);
    }
    char untouched[4] = "zz";
    r.FormatText("greet", "x", untouched, 0);
    EXPECT_STREQ(untouched, "zz");
}

// ---- dates and weekday names -------------------------------------------------------

TEST_F(MessageTest, FormatDateMatchesCDateBeforeLocalisation) {
    const char* formats[] = {"%a %d %b %Y %H:%M:%S", "%A, %d %B %Y", "%Y/%m/%d(%a) %H:%M",
                             "%c"};
    struct Case {
        std::string dt, when;
        int weekday;
    };
    std::vector<Case> dates;
    // 2024-01-28 is a Sunday; one date for every weekday.
    const char* days[7] = {"20240128", "20240129", "20240130", "20240131",
                           "20240201", "20240202", "20240203"};
    for (int d = 0; d < 7; d++) {
        char dt[16], when[32];
        std::snprintf(dt, sizeof dt, "%s%02d0507", days[d], 9 + d);
        std::snprintf(when, sizeof when, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", dt, dt + 4, dt + 6,
                      dt + 8, dt + 10, dt + 12);
        dates.push_back({dt, when, d});
    }
    // Without weekday texts (and an empty cache) nothing is localised.
    CMSioObjResource none("xx");
    for (const auto& c : dates)
        for (const char* f : formats)
            EXPECT_EQ(format_date(none, f, c.dt.c_str()), c_date(c.when, f)) << c.when << " " << f;
    // Localised: the first English weekday name becomes the Japanese one.
    auto ja = load_ja();
    for (const auto& c : dates)
        for (const char* f : formats) {
            std::string want = c_date(c.when, f);
            int d = c.weekday;
            size_t pos = want.find(kEnFull[d]);
            if (pos != std::string::npos)
                want.replace(pos, std::strlen(kEnFull[d]), kJaFull[d]);
            else if ((pos = want.find(kEnShort[d])) != std::string::npos)
                want.replace(pos, 3, kJaShort[d]);
            EXPECT_EQ(format_date(*ja, f, c.dt.c_str()), want) << c.when << " " << f;
        }
}

TEST_F(MessageTest, FormatDateEdges) {
    auto ja = load_ja();
    EXPECT_EQ(format_date(*ja, "%a", nullptr), "");
    EXPECT_EQ(format_date(*ja, nullptr, "20240128090507"), "20240128090507");
    EXPECT_EQ(format_date(*ja, nullptr, "20240128090507", 5), "2024");
    // Short texts are read as far as they go, never beyond.
    EXPECT_EQ(format_date(*ja, "%Y-%m-%d %H", "20240128"), "2024-01-28 00");
    // A result that does not fit gives "".
    EXPECT_EQ(format_date(*ja, "%Y-%m-%d", "20240128", 5), "");
    // The zone name follows the daylight-saving flag of the date itself.
    {
        const char* old = std::getenv("TZ");
        std::string saved = old ? old : "";
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        EXPECT_EQ(format_date(*ja, "%H %Z", "20240701120000"), c_date("2024-07-01 12:00", "%H %Z"));
        EXPECT_EQ(format_date(*ja, "%H %Z", "20240115120000"), c_date("2024-01-15 12:00", "%H %Z"));
        if (old) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    std::string buf(64, '\0');
    ja->FormatDateByKey("comdatefmt", "20240128090507", buf.data(), 64);
    EXPECT_STREQ(buf.c_str(), "2024/01/28(日) 09:05");
    ja->FormatDateByKey("nosuchkey", "20240128090507", buf.data(), 64);
    EXPECT_STREQ(buf.c_str(), "");
}

TEST_F(MessageTest, LocalizeWeekdayRules) {
    auto ja = load_ja();
    struct {
        std::string in;
        int size;
        std::string want;
    } cases[] = {
        {"Monitor", 64, "月itor"},            // inside another word still replaced
        {"Sun and Mon", 64, "日 and Mon"},    // only the first name found
        {"Mon and Sun", 64, "Mon and 日"},    // "Sun" is searched before "Mon"
        {"Wednesday!", 64, "水曜日!"},        // the full name is replaced whole
        {"Wed nesday", 64, "水 nesday"},
        {"no weekday", 64, "no weekday"},
        {"Sun", 6, "Sun"},                    // 3 + 3 reaches size - 1
        {"Sun", 8, "日"},
        {"Sun" + std::string(4096, 'x'), 8200, "Sun" + std::string(4096, 'x')},
        {"Sun" + std::string(4095, 'x'), 8200, "日" + std::string(4095, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localize(*ja, c.in, c.size), c.want) << c.in.substr(0, 20) << " " << c.size;
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(ja->WeekdayName(i), kJaFull[i]);
        EXPECT_STREQ(ja->WeekdayAbbr(i), kJaShort[i]);
    }
    EXPECT_EQ(ja->WeekdayName(7), nullptr);
    EXPECT_EQ(ja->WeekdayAbbr(-1), nullptr);
}

TEST_F(MessageTest, WeekdayCacheHoldsCopies) {
    {
        auto ja = load_ja();
        EXPECT_EQ(localize(*ja, "Tue"), "火");
    }  // the object that filled the cache is gone
    CMSioObjResource empty("xx");
    // The cache answers with its own copies (a dangling pointer would show
    // under AddressSanitizer).
    EXPECT_EQ(localize(empty, "Tuesday"), "火曜日");
    EXPECT_EQ(localize(empty, "Sat"), "土");
}

// ---- catalogue, resource texts ----------------------------------------------------------

TEST_F(MessageTest, CatalogueOfCurrentLanguage) {
    ASSERT_EQ(app_set_lang("ja"), 0);
    CMSioObjMessage m;
    char path[CMSIO_PATH_MAX];
    ASSERT_EQ(m.GetPath(path), 0);
    EXPECT_EQ(std::string(path), home + "/kvwmllocal/ja/message");
    ZUFileIO io;
    io.SetNoLock(true);
    ASSERT_EQ(io.FileInValue(&m), 0);
    EXPECT_STREQ(m.Value("-10019"), "C,処理は中止されました。");
    EXPECT_STREQ(m.Value("-1"), "E");

    // The directory stays that of the moment the object was built.
    ASSERT_EQ(app_set_lang("xx"), 0);
    CMSioObjMessage xx;
    ASSERT_EQ(app_set_lang("ja"), 0);
    ASSERT_EQ(xx.GetPath(path), 0);
    EXPECT_EQ(std::string(path), home + "/kvwmllocal/xx/message");
}

TEST_F(MessageTest, ResourceFilesMerge) {
    ASSERT_EQ(app_set_lang("ja"), 0);
    EXPECT_EQ(app_get_text("battitleerr"), nullptr);  // nothing loaded yet
    ASSERT_EQ(app_load_resource("com"), 0);
    ASSERT_EQ(app_load_resource("version"), 0);
    ASSERT_EQ(app_load_resource("nosuchfile"), 0);  // missing: no error
    EXPECT_STREQ(app_get_text("battitleerr"), "【エラー】");
    EXPECT_STREQ(app_get_text("verproduct"), "テスト版");
    EXPECT_STREQ(app_get_text("shared"), "from com");  // first file loaded wins
    EXPECT_EQ(app_get_text("nosuchkey"), nullptr);
    EXPECT_EQ(app_load_resource(nullptr), APPERR_ARG);
    EXPECT_EQ(app_load_resource(std::string(64, 'n').c_str()), APPERR_ARG);

    CMSioObjResource r;
    EXPECT_EQ(r.SetName(std::string(63, 'n').c_str()), 0);
    char name[CMSIO_PATH_MAX];
    CMSioObjResource unnamed;
    EXPECT_EQ(unnamed.GetName(name), APPERR_NO_OBJECT);

    char buf[64];
    app_format_date("%a %Y", "20240128000000", buf, sizeof buf);
    EXPECT_STREQ(buf, "日 2024");
}

TEST_F(MessageTest, FormatDateWithoutResourceCopiesText) {
    app_free();
    char buf[32];
    app_format_date("%Y", "20240128090507", buf, sizeof buf);
    EXPECT_STREQ(buf, "20240128090507");
    app_format_date("%Y", "20240128090507", buf, 5);
    EXPECT_STREQ(buf, "2024");
}

// A language whose directory lacks "carddb" is refused (-10028 in the
// skeleton) and the run retries with "ja": every text must then be Japanese.
TEST_F(MessageTest, RetryWithJaLoadsJaTexts) {
    ASSERT_EQ(app_set_lang("en"), 0);
    ASSERT_EQ(app_load_resource("com"), 0);
    EXPECT_STREQ(app_get_text("battitlewrn"), "[Warning]");
    char buf[64];
    app_format_date("%a", "20240128000000", buf, sizeof buf);
    EXPECT_STREQ(buf, "Sun(en)");  // the weekday cache now holds English texts
    EXPECT_EQ(carddb_load((home + "/kvwmllocal/en").c_str()), -16);

    ASSERT_EQ(app_set_lang(nullptr), 0);
    ASSERT_EQ(app_load_resource("com"), 0);
    ASSERT_EQ(app_load_resource("version"), 0);
    ASSERT_EQ(carddb_load((home + "/kvwmllocal/" + app_get_lang()).c_str()), 0);

    EXPECT_STREQ(app_get_text("battitlewrn"), "【警告】");
    EXPECT_STREQ(app_get_text("battitleerr"), "【エラー】");
    EXPECT_STREQ(app_get_text("verproduct"), "テスト版");
    app_format_date("%a %A", "20240128000000", buf, sizeof buf);
    EXPECT_STREQ(buf, "日 Sunday");  // only the first name is localised
    app_format_date("%A", "20240129000000", buf, sizeof buf);
    EXPECT_STREQ(buf, "月曜日");
    char path[CMSIO_PATH_MAX];
    CMSioObjMessage catalogue;
    ASSERT_EQ(catalogue.GetPath(path), 0);
    EXPECT_EQ(std::string(path), home + "/kvwmllocal/ja/message");
    ASSERT_EQ(app_get_resource()->GetPath(path), 0);
    EXPECT_EQ(std::string(path), home + "/kvwmllocal/ja/version");
}

TEST_F(MessageTest, CardData) {
    EXPECT_EQ(carddb_get(), nullptr);
    ASSERT_EQ(carddb_load((home + "/kvwmllocal/ja").c_str()), 0);
    ASSERT_NE(carddb_get(), nullptr);
    EXPECT_STREQ(carddb_get()->Value("card"), "ja");
    EXPECT_EQ(carddb_load(std::string(1030, 'd').c_str()), -1102);
    carddb_free();
    EXPECT_EQ(carddb_get(), nullptr);
}

// ---- the installable default data ---------------------------------------------------

namespace {

std::string data_home() { return std::string(KV_SOURCE_DIR) + "/data"; }

// Every code the framework, the database layer, the batch (with the mail
// layer under it) and the CGI translate command can report.
const int kReportedCodes[] = {
    -1001,  -1003,  -1004,  -1005,  -1006,  -1007,  -1008,  -1009,  -1010,  -1012,
    -1013,  -1016,  -1019,  -1020,  -1023,  -1030,  -1031,  -1033,  -1099,  -1100,
    -1101,  -1102,  -1103,  -1106,  -1107,  -1108,  -1109,  -1110,  -1500,  -1501,
    -10001, -10002, -10003, -10004, -10005, -10010, -10011, -10012, -10013, -10014,
    -10015, -10017, -10019, -10020, -10021, -10022, -10024, -10028, -10029, -10030,
    -10031, -10032, -10053, -10055, -10100, -10101, -10102, -10110, -10111, -10112,
    -10113, -10114, -10115, -10116, -10117, -10301, -10302, -10400, -10401, -10402,
    -10403, -10404, -20002, -20010, -20011, -20013, -20023, -20160, -20161, -22807,
    -22810, -22820, -30001, -30100, -30101, -30102, -1,     -16,    -17,    -20,
    // the mail layer under the batch: settings, attachment list, fetch, write
    -20018, -20022, -20033, -22220, -22318, -22319, -22320, -22321, -22333, -22334,
    -22363, -22500, -22700, -22701};

}  // namespace

TEST_F(AppTest, InstalledCataloguesCoverEveryCode) {
    for (const char* lang : {"ja", "en"}) {
        std::string dir = data_home() + "/kvwmllocal/" + lang;
        CMSioValueFile cat;
        ASSERT_EQ(cat.SetPath("message", dir.c_str()), 0);
        ZUFileIO io;
        io.SetNoLock(true);
        ASSERT_EQ(io.FileInValue(&cat), 0) << lang;
        for (int code : kReportedCodes) {
            const char* v = cat.Value(std::to_string(code).c_str());
            ASSERT_NE(v, nullptr) << lang << " " << code;
            std::string entry = v;
            EXPECT_GT(entry.size(), 2u) << lang << " " << code;
            EXPECT_NE(std::string("CcEP").find(entry[0]), std::string::npos) << entry;
            EXPECT_EQ(entry[1], ',') << entry;
        }
    }
}

TEST_F(AppTest, InstalledDataRunsAFreshInstall) {
    // The data directory is laid out as a home directory.
    ASSERT_EQ(app_load_settings(data_home().c_str()), 0);
    EXPECT_EQ(app_get_db_timeout(), 30);
    EXPECT_STREQ(app_get_doc_root(), "/kvwmlroot/");
    EXPECT_EQ(std::string(str(app_get_share_dir())), data_home() + "/kvwmldata/share/");
    EXPECT_EQ(std::string(str(app_get_file_dir())), data_home() + "/kvwmlfile/");
    EXPECT_EQ(std::string(str(app_get_db_dir())), data_home() + "/kvwmldata/share/db/");
    EXPECT_EQ(app_get_retry_count(), 5);
    EXPECT_EQ(app_get_retry_wait(), 5);
    EXPECT_STREQ(app_get_lang(), "ja");
    for (const char* lang : {"en", "ja"}) {
        app_free_resource();
        ASSERT_EQ(app_set_lang(lang), 0);
        ASSERT_EQ(app_load_resource("com"), 0);
        ASSERT_EQ(app_load_resource("version"), 0);
        ASSERT_EQ(app_load_resource("wmleml"), 0);
        ASSERT_EQ(carddb_load((data_home() + "/kvwmllocal/" + lang).c_str()), 0) << lang;
        const char* keys[] = {"battitlewrn", "battitleerr", "comweeksunday", "comweeksaturday",
                              "comweeksun", "comweeksat", "comselect", "verproduct", "version",
                              "emlnosubject", "mailreplypre", "mailforwardpre", "mailfwmsg",
                              "mailfwfrom", "mailfwto", "mailfwcc", "mailfwsubject",
                              "mailfwsenddate", "mailsenddate", "comtimeymdhm",
                              "mailnotifysubject", "mailnotifybody", "mailnotifydatetime"};
        for (const char* key : keys)
            EXPECT_TRUE(app_get_text(key) && *app_get_text(key)) << lang << " " << key;
        char buf[64];
        app_format_date("%a", "20240128000000", buf, sizeof buf);
        EXPECT_STREQ(buf, std::string(lang) == "ja" ? "日" : "Sun");
    }
    // Every data file has CR LF line ends only.
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_home() + "/kvwmllocal")) {
        if (!e.is_regular_file()) continue;
        std::string text = kvtest::read_file(e.path().string());
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << e.path();
            }
        }
    }
}
