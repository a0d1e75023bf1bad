// Settings object: directories, settings keys, language, user, trace log.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/CMSPairList.h"
#include "cmsutil/CMSScramble.h"
#include "cmsutil/CMSString.h"
#include "cmsutil/logutil.h"
#include "smtp/smtp.h"
#include "tests/cmsbase/settings_fixture.h"
#include "tests/support/textbytes.h"

using kvset::AppTest;
using kvset::crlf;
using kvset::str;

namespace {

std::string today_text(int dayOffset = 0) {
    time_t t = time(nullptr) + dayOffset * 86400;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[16];
    strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// A user row as the user table hands it over: ID, name, mail, login.
CMSPairList* user_row(const char* id, const char* login) {
    auto* row = new CMSPairList();
    row->AddString("ID", id);
    row->AddString("COL000000001", "Test User");
    row->AddString("COL000000004", "user@example.test");
    row->AddString("COL000000002", login);
    return row;
}

std::string user_tmp(int slash) {
    CMSString s;
    EXPECT_EQ(app_get_user_tmp_dir(&s, slash), 0);
    return s.CStr();
}

}  // namespace

// ---- directories -----------------------------------------------------------------

struct DirCase {
    const char* name;
    const char* homeSuffix;   // appended to the temp home path
    const char* sharepath;    // content of "kvwmlsharepath", null = no file
    const char* app;          // content of the settings file, null = none
    // Expected values; "~" stands for the temp home as given (without suffix).
    const char* home;
    const char* data;
    const char* share;
    const char* file;
    const char* page;
    const char* db;
};

class DirTable : public AppTest, public ::testing::WithParamInterface<DirCase> {};

static std::string expand(const char* pattern, const std::string& base) {
    std::string out = pattern;
    for (size_t p; (p = out.find('~')) != std::string::npos;) out.replace(p, 1, base);
    return out;
}

TEST_P(DirTable, DerivesEveryDirectory) {
    const DirCase& c = GetParam();
    std::string base = tmp.path() + "/h";
    std::filesystem::create_directories(base + "/kvwmldata");
    if (c.sharepath) kvtest::write_file(base + "/kvwmlsharepath", c.sharepath);
    if (c.app) kvtest::write_file(base + "/kvwmldata/app", c.app);

    ASSERT_EQ(app_load_settings((base + c.homeSuffix).c_str()), 0);
    EXPECT_EQ(str(app_get_home_dir()), expand(c.home, base));
    EXPECT_EQ(str(app_get_data_dir()), expand(c.data, base));
    EXPECT_EQ(str(app_get_share_dir()), expand(c.share, base));
    EXPECT_EQ(str(app_get_file_dir()), expand(c.file, base));
    EXPECT_EQ(str(app_get_page_dir()), expand(c.page, base));
    EXPECT_EQ(str(app_get_db_dir()), expand(c.db, base));

    // Directories of a user hang below share and data.
    std::string share = str(app_get_share_dir()), data = str(app_get_data_dir());
    CMSString s;
    EXPECT_EQ(app_make_user_dir("u1", &s, 1), 0);
    EXPECT_EQ(std::string(s.CStr()), share + "user/u1/");
    EXPECT_EQ(app_make_user_dir("u1", &s, 0), 0);
    EXPECT_EQ(std::string(s.CStr()), share + "user/u1");
    EXPECT_EQ(app_make_user_tmp_dir("u1", &s, 1), 0);
    EXPECT_EQ(std::string(s.CStr()), share + "user/u1/tmp/");
    EXPECT_EQ(app_make_user_tmp_dir("u1", &s, 0), 0);
    EXPECT_EQ(std::string(s.CStr()), share + "user/u1/tmp");
    EXPECT_EQ(app_make_user_data_dir("u1", &s, 1), 0);
    EXPECT_EQ(std::string(s.CStr()), data + "user/u1/");
    // Without a user the temporary directory is share + "tmp/".
    EXPECT_EQ(user_tmp(1), share + "tmp/");
    EXPECT_EQ(user_tmp(0), share + "tmp");
    EXPECT_EQ(app_make_user_dir(nullptr, &s, 1), 0);
    EXPECT_STREQ(s.CStr(), "");

    char buf[1024];
    EXPECT_EQ(app_get_private_db_name("u1", buf), 0);
    EXPECT_STREQ(buf, "kvwmlpri" "u1" ".db");
    EXPECT_EQ(app_get_private_db_path("u1", buf), 0);
    EXPECT_EQ(std::string(buf), str(app_get_db_dir()) + "kvwmlpriu1.db");
    EXPECT_EQ(app_get_private_db_template(buf), 0);
    EXPECT_EQ(std::string(buf), str(app_get_db_dir()) + "kvwmlpri.db");
    EXPECT_EQ(app_get_private_db_name(nullptr, buf), APPERR_NO_USER);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, DirTable,
    ::testing::Values(
        DirCase{"plain", "", nullptr, nullptr, "~/", "~/kvwmldata/", "~/kvwmldata/share/",
                "~/kvwmlfile/", "~/kvwmlpage/", "~/kvwmldata/share/db/"},
        // A home given with its '/' gets a second one.
        DirCase{"trailing_slash", "/", nullptr, nullptr, "~//", "~//kvwmldata/",
                "~//kvwmldata/share/", "~//kvwmlfile/", "~//kvwmlpage/",
                "~//kvwmldata/share/db/"},
        DirCase{"sharepath_backslash", "", "share=D:\\s\r\n", nullptr, "~/", "~/kvwmldata/",
                "D:\\s/", "D:\\s/kvwmlfile/", "~/kvwmlpage/", "D:\\s/db/"},
        DirCase{"sharepath_slash", "", "share=/srv/share/\r\n", nullptr, "~/", "~/kvwmldata/",
                "/srv/share/", "/srv/share/kvwmlfile/", "~/kvwmlpage/", "/srv/share/db/"},
        DirCase{"sharepath_empty", "", "share=\r\nother=x\r\n", nullptr, "~/", "~/kvwmldata/",
                "~/kvwmldata/share/", "~/kvwmlfile/", "~/kvwmlpage/", "~/kvwmldata/share/db/"},
        DirCase{"dbdir_keys", "", nullptr, "dbdirdata=/data/db\r\ndbdirfile=/data/files\r\n",
                "~/", "~/kvwmldata/", "~/kvwmldata/share/", "/data/files", "~/kvwmlpage/",
                "/data/db/"},
        DirCase{"dbdir_backslash", "", nullptr, "dbdirdata=C:\\db\\\r\n", "~/", "~/kvwmldata/",
                "~/kvwmldata/share/", "~/kvwmlfile/", "~/kvwmlpage/", "C:\\db\\"},
        // An empty value leaves the database directory at share + "db/".
        DirCase{"dbdir_empty", "", nullptr, "dbdirdata=\r\n", "~/", "~/kvwmldata/",
                "~/kvwmldata/share/", "~/kvwmlfile/", "~/kvwmlpage/",
                "~/kvwmldata/share/db/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, UnreadableSharePathFails) {
    std::string home = tmp.path() + "/h";
    // A directory where the file should be: it exists but cannot be read.
    std::filesystem::create_directories(home + "/kvwmlsharepath");
    EXPECT_EQ(app_set_home(home.c_str()), APPERR_SHAREPATH);
}

TEST_F(AppTest, NoneValuesWithoutObject) {
    EXPECT_EQ(app_get_home_dir(), nullptr);
    EXPECT_EQ(app_get_data_dir(), nullptr);
    EXPECT_EQ(app_get_db_dir(), nullptr);
    EXPECT_EQ(app_get_lang(), nullptr);
    EXPECT_EQ(app_get_trace(), nullptr);
    EXPECT_EQ(app_get_common_db_list(), nullptr);
    EXPECT_EQ(app_get_retry_count(), 5);
    EXPECT_EQ(app_get_retry_wait(), 5);
    EXPECT_EQ(app_get_db_timeout(), -1);
    char buf[64];
    EXPECT_EQ(app_get_private_db_name("u", buf), APPERR_NO_OBJECT);
    EXPECT_EQ(app_get_private_db_template(buf), APPERR_NO_OBJECT);
    const char* text = nullptr;
    EXPECT_EQ(app_get_user_id(&text), APPERR_NO_USER);
    EXPECT_EQ(app_get_mail_password(&text), APPERR_NO_USER);
    CMSString s;
    s.Assign("old");
    EXPECT_EQ(app_get_user_tmp_dir(&s, 1), 0);
    EXPECT_STREQ(s.CStr(), "");
    CMSPairList* row = nullptr;
    EXPECT_EQ(app_get_user(nullptr), APPERR_ARG);
    EXPECT_EQ(app_get_user(&row), APPERR_NO_USER);
}

// ---- settings keys -----------------------------------------------------------------

TEST_F(AppTest, DefaultsWithoutSettingsFile) {
    std::string home = tmp.path() + "/h";
    std::filesystem::create_directories(home);
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    EXPECT_EQ(app_get_db_timeout(), 30);
    EXPECT_EQ(app_get_retry_count(), 5);
    EXPECT_EQ(app_get_retry_wait(), 5);
    EXPECT_STREQ(app_get_doc_root(), "/kvwmlroot/");
    EXPECT_STREQ(app_get_lang(), "ja");
    EXPECT_STREQ(app_get_sql_log(), "");
    EXPECT_STREQ(app_get_imap_log_dir(), "");
}

TEST_F(AppTest, FixtureSettingsAreInterpretedAndKept) {
    std::string home = kvset::make_home(tmp);
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    EXPECT_EQ(app_get_db_timeout(), 12);
    EXPECT_EQ(app_get_retry_count(), 0);  // "abc" reads as 0
    EXPECT_EQ(app_get_retry_wait(), 7);
    EXPECT_STREQ(app_get_doc_root(), "/testroot/");
    // Keys without meaning here are kept for their readers.
    EXPECT_STREQ(app_get_setting("translatehost"), "translate.example.test");
    EXPECT_EQ(app_get_setting("nosuchkey"), nullptr);
}

TEST_F(AppTest, NumbersReadLikeAtoi) {
    std::string home = tmp.path() + "/h";
    std::filesystem::create_directories(home + "/kvwmldata");
    kvtest::write_file(home + "/kvwmldata/app",
                       crlf({"dbtimeout= 45s", "retrycnt=-3", "retrytim=99999999999999"}));
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    EXPECT_EQ(app_get_db_timeout(), 45);
    EXPECT_EQ(app_get_retry_count(), -3);
    EXPECT_EQ(app_get_retry_wait(), 2147483647);  // clamped, never undefined
}

TEST_F(AppTest, LogNamesHonouredOnlyWithTodaysDate) {
    std::string home = tmp.path() + "/h";
    std::filesystem::create_directories(home + "/kvwmldata");
    std::string errToday = tmp.path() + "/err" + today_text() + ".log";
    std::string sqlToday = tmp.path() + "/sql" + today_text();
    kvtest::write_file(home + "/kvwmldata/app",
                       crlf({"errlogfname=" + errToday, "logfname=" + sqlToday}));
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    log_printf("hello\n");
    EXPECT_NE(kvtest::read_file(errToday).find("hello\n"), std::string::npos);
    char tail[64];
    std::snprintf(tail, sizeof tail, "%d.txt", (int)getpid());
    std::string sql = str(app_get_sql_log());
    ASSERT_EQ(sql.rfind(sqlToday + ".", 0), 0u) << sql;
    EXPECT_EQ(sql.substr(sql.size() - std::strlen(tail)), tail);
    log_set_file(nullptr);

    // Yesterday's names are ignored and leave the logs off.
    app_free();
    std::string errOld = tmp.path() + "/err" + today_text(-1) + ".log";
    kvtest::write_file(home + "/kvwmldata/app",
                       crlf({"errlogfname=" + errOld, "logfname=" + tmp.path() + "/sql" +
                                                          today_text(-1)}));
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    log_printf("nothing\n");
    EXPECT_FALSE(kvtest::exists(errOld));
    EXPECT_STREQ(app_get_sql_log(), "");
}

// ---- language ------------------------------------------------------------------------

struct LangCase {
    const char* code;
    int ret;
    const char* lang;  // language afterwards (start: "fr")
};

class LangTable : public AppTest, public ::testing::WithParamInterface<LangCase> {};

TEST_P(LangTable, SetLang) {
    const LangCase& c = GetParam();
    ASSERT_EQ(app_set_lang("fr"), 0);
    EXPECT_EQ(app_set_lang(c.code), c.ret) << str(c.code);
    EXPECT_STREQ(app_get_lang(), c.lang) << str(c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LangTable,
    ::testing::Values(LangCase{nullptr, 0, "ja"}, LangCase{"", 0, "ja"},
                      LangCase{"ja", 0, "ja"}, LangCase{"en-US,ja", 0, "en"},
                      LangCase{"en-US", 0, "en"}, LangCase{"zh-TW,en;q=0.5", 0, "zh"},
                      LangCase{"english", APPERR_BAD_LANG, "fr"},
                      LangCase{"abcdef,ja", APPERR_BAD_LANG, "fr"},
                      // A language becomes a directory name: no dots or slashes.
                      LangCase{"..", APPERR_BAD_LANG, "fr"},
                      LangCase{"../x", APPERR_BAD_LANG, "fr"},
                      LangCase{"..\\x", APPERR_BAD_LANG, "fr"},
                      LangCase{"a/b,ja", APPERR_BAD_LANG, "fr"},
                      LangCase{"ja;q=1", APPERR_BAD_LANG, "fr"},
                      LangCase{"j\xe3", APPERR_BAD_LANG, "fr"}));

TEST_F(AppTest, SettingsLanguageMustNameADirectorySafely) {
    std::string home = tmp.path() + "/h";
    std::filesystem::create_directories(home + "/kvwmldata");
    kvtest::write_file(home + "/kvwmldata/app", crlf({"lang=../../etc"}));
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    EXPECT_STREQ(app_get_lang(), "ja");
    app_free();
    kvtest::write_file(home + "/kvwmldata/app", crlf({"lang=en-US"}));
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    EXPECT_STREQ(app_get_lang(), "en-US");  // taken whole
}

TEST_F(AppTest, DefaultLanguageFromShare) {
    std::string home = tmp.path() + "/h";
    std::filesystem::create_directories(home + "/kvwmldata/share");
    ASSERT_EQ(app_set_home(home.c_str()), 0);
    CMSString lang;
    EXPECT_EQ(app_get_default_lang(&lang), -1);
    kvtest::write_file(home + "/kvwmldata/share/deflang", crlf({"anykey=en"}));
    EXPECT_EQ(app_get_default_lang(&lang), 0);
    EXPECT_STREQ(lang.CStr(), "en");
}

// ---- user, routes, mail password ----------------------------------------------------

TEST_F(AppTest, CurrentUserDrivesUserPaths) {
    std::string home = tmp.path() + "/h";
    std::filesystem::create_directories(home + "/kvwmldata");
    std::string lockPrefix = tmp.path() + "/lock_";
    kvtest::write_file(home + "/kvwmldata/app", crlf({"locklog=" + lockPrefix}));
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    ASSERT_EQ(app_set_user(user_row("000000000042", "taro")), 0);

    const char* id = nullptr;
    ASSERT_EQ(app_get_user_id(&id), 0);
    EXPECT_STREQ(id, "000000000042");
    CMSString login;
    ASSERT_EQ(app_get_login_id(&login), 0);
    EXPECT_STREQ(login.CStr(), "taro");
    CMSPairList* row = nullptr;
    ASSERT_EQ(app_get_user(&row), 0);
    EXPECT_EQ(row->Count(), 4);

    std::string share = str(app_get_share_dir());
    EXPECT_EQ(user_tmp(1), share + "user/000000000042/tmp/");
    CMSString dir;
    EXPECT_EQ(app_get_user_dir(&dir, 0), 0);
    EXPECT_EQ(std::string(dir.CStr()), share + "user/000000000042");
    char buf[1024];
    EXPECT_EQ(app_get_private_db_name(nullptr, buf), 0);
    EXPECT_STREQ(buf, "kvwmlpri000000000042.db");

    // The lock log of this user is log number 1.
    log_printf_id(LOG_ID_LOCK, "locked\n");
    EXPECT_NE(kvtest::read_file(lockPrefix + "000000000042.txt").find("locked"),
              std::string::npos);
    log_free_files();
}

TEST_F(AppTest, RouteLists) {
    ASSERT_EQ(app_set_home(tmp.path().c_str()), 0);
    CMSPairList* common = app_get_common_db_list();
    ASSERT_NE(common, nullptr);
    ASSERT_EQ(common->Count(), 2);
    const char *k = nullptr, *v = nullptr;
    common->KeyAt(0, &k);
    common->ValueAt(0, &v);
    EXPECT_STREQ(k, "KVWMLTM_");
    EXPECT_STREQ(v, "kvwmlcom.db");
    common->KeyAt(1, &k);
    EXPECT_STREQ(k, "VOVER_TBL00000000001");
    // Rebuilt, not grown, by each call.
    EXPECT_EQ(app_get_common_db_list()->Count(), 2);

    EXPECT_EQ(app_get_private_db_list(nullptr), nullptr);  // no user yet
    CMSPairList* priv = app_get_private_db_list("7");
    ASSERT_NE(priv, nullptr);
    const char* want[] = {"KVWMLTMPR_", "VOVER_TBL00000000002", "VOVER_TBLATT00000000002",
                          "VOVER_TBL00000000003", "VOVER_TBL00000000004"};
    ASSERT_EQ(priv->Count(), 5);
    for (int i = 0; i < 5; i++) {
        priv->KeyAt(i, &k);
        priv->ValueAt(i, &v);
        EXPECT_STREQ(k, want[i]);
        EXPECT_STREQ(v, "kvwmlpri7.db");
    }
}

TEST_F(AppTest, MailPasswordIsUnscrambled) {
    CMSScramble sc;
    sc.SetPlain("s3cret-pw");
    sc.Encode();
    ASSERT_EQ(app_set_mail_password(sc.m_scrambled), 0);
    const char* pw = nullptr;
    EXPECT_EQ(app_get_mail_password(&pw), APPERR_NO_USER);  // no user yet
    ASSERT_EQ(app_set_user(user_row("1", "a")), 0);
    ASSERT_EQ(app_get_mail_password(&pw), 0);
    EXPECT_STREQ(pw, "s3cret-pw");
    ASSERT_EQ(app_set_mail_password(""), 0);
    ASSERT_EQ(app_get_mail_password(&pw), 0);
    EXPECT_STREQ(pw, "");
}

// ---- trace log -------------------------------------------------------------------------

// The trace's hex form of a text.
static std::string hex(const std::string& s) { return kvtest::hex(s, true); }

TEST_F(AppTest, TraceBytesExactly) {
    ASSERT_EQ(app_trace("[%s:%d] ret=[%d]", "a.c", 7, -1), 0);
    // 16 characters -> 32 hex digits, then CR LF.
    EXPECT_EQ(std::string(app_get_trace()),
              "5b612e633a375d207265743d5b2d315d\r\n");
    // LF becomes CR LF unencoded, CR is dropped, bytes above 0x7f are hex.
    ASSERT_EQ(app_trace("a\r\nb\xe3"), 0);
    EXPECT_EQ(std::string(app_get_trace()),
              "5b612e633a375d207265743d5b2d315d\r\n"
              "61\r\n62e3\r\n");
    app_clear_trace();
    EXPECT_STREQ(app_get_trace(), "");
    // An empty line adds nothing to an empty buffer.
    ASSERT_EQ(app_trace("%s", ""), 0);
    EXPECT_STREQ(app_get_trace(), "");
    // Formatted text is cut at 8191 bytes.
    std::string big(10000, 'x');
    ASSERT_EQ(app_trace("%s", big.c_str()), 0);
    EXPECT_EQ(std::string(app_get_trace()), hex(std::string(8191, 'x')) + "\r\n");
}

TEST_F(AppTest, TraceNeverHoldsPasswords) {
    std::string home = kvset::make_home(tmp);  // its settings carry dbpwd
    ASSERT_EQ(app_load_settings(home.c_str()), 0);
    CMSScramble sc;
    sc.SetPlain("mail-pw-123");
    sc.Encode();
    ASSERT_EQ(app_set_mail_password(sc.m_scrambled), 0);
    ASSERT_EQ(app_add_secret("proxy-pw-9"), 0);
    app_clear_trace();
    ASSERT_EQ(app_trace("[%s:%d] pw=[%s] db=[%s] proxy=[%s] col=[%s]", "x.c", 1, "mail-pw-123",
                        "fixture-db-secret", "proxy-pw-9", sc.m_scrambled),
              0);
    std::string trace = app_get_trace();
    // The scrambled column value decodes to the password: hidden too.
    EXPECT_EQ(trace, hex("[x.c:1] pw=[****] db=[****] proxy=[****] col=[****]") + "\r\n");
    for (const char* secret : {"mail-pw-123", "fixture-db-secret", "proxy-pw-9"})
        EXPECT_EQ(trace.find(hex(secret)), std::string::npos) << secret;

    // A password across the 8191-byte cut leaves no part of itself behind.
    app_clear_trace();
    std::string pad(8185, 'x');
    ASSERT_EQ(app_trace("%s%s", pad.c_str(), "mail-pw-123"), 0);
    EXPECT_EQ(std::string(app_get_trace()), hex(pad + "****") + "\r\n");
}

// A short password hides as the value of a password key but leaves the
// codes, line numbers and ids that happen to contain it alone.
TEST_F(AppTest, ShortPasswordLeavesTheReportReadable) {
    for (const char* pw : {"1", "17"}) {
        SCOPED_TRACE(pw);
        CMSScramble sc;
        sc.SetPlain(pw);
        sc.Encode();
        ASSERT_EQ(app_set_mail_password(sc.m_scrambled), 0);
        ASSERT_EQ(app_add_secret(pw), 0);
        app_clear_trace();
        ASSERT_EQ(app_trace("[%s:%d] ret=[%d] uid=[u%s] pwd=[%s] password=%s, Passwd=[%s]", "x.c",
                            117, -1017, "17", pw, pw, pw),
                  0);
        EXPECT_EQ(std::string(app_get_trace()),
                  hex("[x.c:117] ret=[-1017] uid=[u17] pwd=[****] password=****, Passwd=[****]") +
                      "\r\n");
    }
    // A value holding "]" is hidden up to the "]" that closes it.
    app_clear_trace();
    ASSERT_EQ(app_trace("pwd=[a]b] next=[1]"), 0);
    EXPECT_EQ(std::string(app_get_trace()), hex("pwd=[****] next=[1]") + "\r\n");
}

TEST_F(AppTest, SmtpSessionPasswordIsKeptOutOfTheTrace) {
    ASSERT_EQ(app_set_home(tmp.path().c_str()), 0);
    SMTP_ADDR from{};
    std::snprintf(from.addr, sizeof from.addr, "taro@example.jp");
    char name[1024] = "";
    ASSERT_EQ(smtp_init("127.0.0.1", "1", &from, tmp.path().c_str(), tmp.path().c_str(), 0, SMTP_SENDMODE_FILEONLY,
                        name, 1, "", "x", SMTP_AUTH_PLAIN, "taro", "smtp-pw-4711", nullptr, 1),
              0);
    ASSERT_EQ(smtp_shut(1), 0);
    app_clear_trace();
    ASSERT_EQ(app_trace("[x.c:1] auth=[%s]", "smtp-pw-4711"), 0);
    EXPECT_EQ(std::string(app_get_trace()), hex("[x.c:1] auth=[****]") + "\r\n");
}

TEST_F(AppTest, FreeDeletesEverything) {
    ASSERT_EQ(app_set_home(tmp.path().c_str()), 0);
    ASSERT_EQ(app_set_user(user_row("1", "a")), 0);
    ASSERT_EQ(app_trace("x"), 0);
    app_free();
    EXPECT_EQ(app_get_home_dir(), nullptr);
    EXPECT_EQ(app_get_trace(), nullptr);
    // Functions that need the object create it again.
    ASSERT_EQ(app_trace("y"), 0);
    EXPECT_STREQ(app_get_trace(), "79\r\n");
}
