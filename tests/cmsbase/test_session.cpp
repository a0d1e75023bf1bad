// Session files: lookup by the cookie value, hostile cookie values, creation
// and purge.
#include "cmsbase/CMSioObjSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "tests/cmsbase/settings_fixture.h"
#include "tests/support/sessionfiles.h"

namespace fs = std::filesystem;

namespace {

class SessionTest : public kvset::AppTest {
protected:
    std::string share;
    void SetUp() override {
        kvset::AppTest::SetUp();
        ASSERT_EQ(app_load_settings(kvset::make_home(tmp).c_str()), 0);
        share = app_get_share_dir();
        if (share.back() != '/') share += '/';
    }
};

TEST_F(SessionTest, CookieNamesItsFile) {
    auto s = kvtest::write_session(share, "20261217", 7, "0000000042", "u1", "secret-pw");
    CMSioObjSession session;
    ASSERT_EQ(session.Load(s.cookie.c_str()), 0);
    EXPECT_STREQ(session.FileId(), "0000000042");
    EXPECT_STREQ(session.DateTime().CStr(), "20261217000700");
    EXPECT_STREQ(session.Value("userid"), "u1");
    EXPECT_STREQ(session.Value("pwd"), kvtest::scramble("secret-pw").c_str());
    char path[CMSIO_PATH_MAX];
    ASSERT_EQ(session.GetPath(path), 0);
    EXPECT_EQ(fs::path(path), fs::path(s.path));
    // Neither the cookie nor the stored password reaches the trace.
    app_clear_trace();
    app_trace("[x] cookie=[%s] pwd=[%s] id=[%s]", s.cookie.c_str(), session.Value("pwd"),
              session.FileId());
    std::string trace = app_get_trace();
    for (const std::string& secret : {s.cookie, kvtest::scramble("secret-pw"), std::string("0000000042")}) {
        std::string hex;
        for (unsigned char c : secret) {
            static const char* d = "0123456789abcdef";
            hex += d[c >> 4];
            hex += d[c & 15];
        }
        EXPECT_EQ(trace.find(hex), std::string::npos) << secret;
    }
}

TEST_F(SessionTest, MissingSessionIsTheReadersCode) {
    kvtest::write_session(share, "20261217", 7, "0000000042", "u1", "pw");
    CMSioObjSession session;
    EXPECT_EQ(session.Load(kvtest::session_cookie("20261217070000000043").c_str()), -16);
    EXPECT_EQ(session.Load(kvtest::session_cookie("20261217080000000042").c_str()), -16);
    EXPECT_EQ(session.Load(nullptr), SESSION_ERR_ARG);
    EXPECT_EQ(session.Load(""), SESSION_ERR_EMPTY_ID);
}

TEST_F(SessionTest, HostileCookiesNameNoFile) {
    // Files a hostile value might try to reach: one outside the session
    // tree (an upload of the request) and one with a non-number name.
    fs::create_directories(share + "tmp");
    kvtest::write_file(share + "tmp/tmp1.123", "userid=u1\r\npwd=x\r\n");
    kvtest::write_session(share, "20261217", 7, "0000000042", "u1", "pw");
    kvtest::write_file(share + "session/20261217/07/x", "userid=u1\r\npwd=x\r\n");
    std::string longPlain = "2026121707" + std::string(2000, '1');
    const std::string cases[] = {
        "../tmp/tmp1.123",
        kvtest::session_cookie("2026121707../../../tmp/tmp1.123"),
        kvtest::session_cookie("2026121707x"),
        kvtest::session_cookie("20261217070000000042/../x"),
        kvtest::session_cookie("2026121707000000004"),    // nine digits
        kvtest::session_cookie("202612170700000000421"),  // eleven
        kvtest::session_cookie("2026121707"),             // no number at all
        kvtest::session_cookie("20261317070000000042"),   // month 13
        kvtest::session_cookie("20261217600000000042"),   // minute 60
        kvtest::session_cookie("2026-2-1070000000042"),
        kvtest::session_cookie(std::string("20261217070000000042\0", 21)) + "%00",
        kvtest::session_cookie(longPlain),
        std::string(5000, 'A'),
        "%2F%2E%2E%2F",
        "%00",
        kvtest::session_cookie("20261217070000000042").substr(0, 20),
    };
    for (const auto& cookie : cases) {
        CMSioObjSession session;
        int r = session.Load(cookie.c_str());
        EXPECT_EQ(r, SESSION_ERR_ARG) << cookie.substr(0, 80);
        EXPECT_EQ(session.Value("userid"), nullptr);
    }
}

TEST_F(SessionTest, CreateClaimsANumberThatLoadFinds) {
    CMSioObjSession a;
    ASSERT_EQ(a.Create(3), 0);
    EXPECT_EQ(std::string(a.FileId()).size(), 10u);
    char path[CMSIO_PATH_MAX];
    ASSERT_EQ(a.GetPath(path), 0);
    EXPECT_TRUE(kvtest::exists(std::string(path) + ".lk"));
    kvtest::write_file(path, "userid=u2\r\npwd=zz\r\n");

    CMSioObjSession b;
    ASSERT_EQ(b.Create(3), 0);
    EXPECT_STRNE(a.FileId(), b.FileId());
    EXPECT_STRNE(a.PublicId(), b.PublicId());

    CMSioObjSession loaded;
    ASSERT_EQ(loaded.Load(a.PublicId()), 0);
    EXPECT_STREQ(loaded.Value("userid"), "u2");
}

TEST_F(SessionTest, PurgeKeepsLaterDates) {
    for (const char* d : {"20261215", "20261216", "20261217"})
        kvtest::write_session(share, d, 1, "0000000001", "u1", "pw");
    kvtest::write_file(share + "session/stray", "x");
    CMSioObjSession s;
    EXPECT_EQ(s.Purge("20261216"), 0);
    EXPECT_FALSE(fs::exists(share + "session/20261215"));
    EXPECT_FALSE(fs::exists(share + "session/20261216"));
    EXPECT_FALSE(fs::exists(share + "session/stray"));
    EXPECT_TRUE(fs::exists(share + "session/20261217/01/0000000001"));
    EXPECT_EQ(s.Purge("20261399"), SESSION_ERR_ARG);
    EXPECT_EQ(s.Purge(nullptr), SESSION_ERR_ARG);
}

}  // namespace
