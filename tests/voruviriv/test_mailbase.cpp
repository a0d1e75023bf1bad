// The mail object's settings, login and address rules, and its core
// helpers, against real SQLite files and a private Dovecot.
#include <gtest/gtest.h>

#include <string>

#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using mailtest::kUser;

class MailBase : public mailtest::MailEnv {
protected:
    static void SetUpTestSuite() {
        srv = new mailtest::SuiteServer();
        ASSERT_TRUE(srv->Start()) << srv->server.why();
    }
    static void TearDownTestSuite() { delete srv; }
    void SetUp() override { Prepare(&srv->server); }

    static mailtest::SuiteServer* srv;
};
mailtest::SuiteServer* MailBase::srv = nullptr;

// A server settings table without one column fails with that column's code,
// and a failed load keeps nothing: once the column is back the next call
// reads.
TEST_F(MailBase, MissingSettingsColumnsAndReloadAfterFailure) {
    struct Case {
        const char* table;
        const char* column;
        int code;
    };
    const Case cases[] = {
        {"12", "COL000000003", -10401}, {"12", "COL000000013", -10401},
        {"12", "COL000000011", -10401}, {"12", "COL000000012", -10020},
        {"12", "COL000000014", -10020}, {"12", "COL000000015", -10020},
        {"12", "COL000000001", -10020}, {"12", "COL000000002", -10020},
        {"13", "COL000000001", -10401}, {"13", "COL000000004", -10401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.column);
        std::string table = std::string("VOVER_TBL0000000000") + c.table;
        ASSERT_EQ("", Sql("create table saved as select * from " + table + "; alter table " +
                          table + " drop column " + c.column));
        CMSioObjMail mail;
        EXPECT_EQ(c.code, mail.PrepareImap(conn, 0));
        EXPECT_EQ(nullptr, std::string(c.table) == "12" ? mail.ImapServer() : mail.SentName());
        ASSERT_EQ("", Sql("drop table " + table + "; alter table saved rename to " + table));
        EXPECT_EQ(0, mail.PrepareImap(conn, 0));
        EXPECT_STREQ("127.0.0.1", mail.ImapServer());
        EXPECT_STREQ("Sent", mail.SentName());
        EXPECT_EQ(0, mail.PrepareImap(conn, 0));  // present now: nothing read
    }
    // No settings row at all.
    ASSERT_EQ("", Sql("delete from VOVER_TBL000000000012"));
    CMSioObjMail mail;
    EXPECT_EQ(-10401, mail.PrepareImap(conn, 0));
}

TEST_F(MailBase, LoginArgumentsAndServerAnswers) {
    const std::string u63(63, 'u'), u64(64, 'u');
    struct Case {
        const char* what;
        std::string user;
        const char* password;
        int code;
    };
    // A refused login takes the server's (and c-client's) time: one case
    // covers the accepted lengths and the empty password.
    const Case cases[] = {
        {"no user", "", "x", -10402},
        {"64 characters", u64, "x", -10403},
        {"64-character password", kUser.name, u64.c_str(), -10403},
        {"63 characters, empty password", u63, "", -10400},
    };
    {
        CMSioObjMail mail;
        CMSString msg;
        EXPECT_EQ(-10012, mail.OpenImap("INBOX", kUser.name.c_str(), "x", &msg));  // no settings
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMSioObjMail mail;
        ASSERT_EQ(0, mail.PrepareImap(conn, 0));
        CMSString msg;
        EXPECT_EQ(c.code, mail.OpenImap(nullptr, c.user.c_str(), c.password, &msg));
    }
    // A mailbox the server does not have: -10404 with the server's text; the
    // session stays and opens the next mailbox.
    CMSioObjMail mail;
    ASSERT_EQ(0, mail.PrepareImap(conn, 1));
    CMSString msg;
    EXPECT_EQ(-10404, mail.OpenImap("NoSuchBox", kUser.name.c_str(), kUser.password.c_str(), &msg));
    EXPECT_NE(std::string(msg.CStr()), "");
    msg.Assign("");
    EXPECT_EQ(0, mail.OpenImap("INBOX", kUser.name.c_str(), kUser.password.c_str(), &msg));
    EXPECT_STREQ("", msg.CStr());
}

TEST_F(MailBase, PrepareWithLoginUsesTheStoredPasswordAndHidesIt) {
    app_clear_trace();
    {
        CMSioObjMail mail;
        EXPECT_EQ(0, mail.PrepareImap(conn, 1));
        ASSERT_NE(nullptr, mail.Session());
        WMLImapSession* first = mail.Session();
        EXPECT_EQ(0, mail.PrepareImap(conn, 1));  // settings and session kept
        EXPECT_EQ(first, mail.Session());
        // A failing login traces its arguments, never the password.
        CMSString msg;
        EXPECT_EQ(-10404,
                  mail.OpenImap("NoSuchBox", kUser.name.c_str(), kUser.password.c_str(), &msg));
    }
    std::string trace = app_get_trace() ? app_get_trace() : "";
    EXPECT_NE(trace, "");
    EXPECT_EQ(std::string::npos, trace.find(kUser.password));
    // Hex-encoded lines: look for the hex form too.
    std::string hex;
    for (unsigned char c : kUser.password) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    std::string lower = trace;
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string::npos, lower.find(hex));
}

TEST_F(MailBase, TimeoutTextsOfTheSettings) {
    struct Case {
        const char* text;
        int timeout;
    };
    // 5 is passed on and ignored by the session (below 10): it keeps 30.
    const Case cases[] = {{"0", 60}, {"", 60}, {"abc", 60}, {"45", 45}, {"5", 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(
            "", Sql(std::string("update VOVER_TBL000000000012 set COL000000003='") + c.text + "'"));
        CMSioObjMail mail;
        ASSERT_EQ(0, mail.PrepareImap(conn, 1));
        EXPECT_EQ(c.timeout, mail.Session()->timeout());
    }
}

TEST_F(MailBase, UserAddressRules) {
    struct Case {
        const char* login;
        const char* stored;
        const char* smtp;
        const char* address;
    };
    const Case cases[] = {
        {"user1", "", "mail.example.test", "user1@mail.example.test"},
        {"user1", "", "192.0.2.7", "user1"},
        {"user1@corp.example", "", "mail.example.test", "user1@corp.example"},
        {"user1", "kept@example.test", "mail.example.test", "kept@example.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login + std::string(" ") + c.smtp);
        ASSERT_EQ("", Sql(std::string("update VOVER_TBL000000000011 set COL000000002='") + c.login +
                          "', COL000000004='" + c.stored + "' where ID='u1'"));
        ASSERT_EQ(
            "", Sql(std::string("update VOVER_TBL000000000012 set COL000000011='") + c.smtp + "'"));
        CMSioObjMail mail;
        const char* name = nullptr;
        const char* address = nullptr;
        ASSERT_EQ(0, mail.GetUserAddress(&name, &address, conn));
        EXPECT_STREQ("User One", name);
        EXPECT_STREQ(c.address, address);
        // The user row is read again after FreeTables.
        mail.FreeTables();
        ASSERT_EQ(0, mail.GetUserAddress(nullptr, &address, conn));
        EXPECT_STREQ(c.address, address);
    }
    // A user id without a row has no address.
    ASSERT_EQ("", Sql("delete from VOVER_TBL000000000011 where ID='u1'"));
    CMSioObjMail mail;
    EXPECT_EQ(-10011, mail.GetUserAddress(nullptr, nullptr, conn));
}

TEST_F(MailBase, ImapLogPathFromTheSettings) {
    std::string logDir = dir.file("imaplog");
    // The settings object reads imaplogdir from the app file: rewrite it.
    std::string app = home.home + "/kvwmldata/app";
    std::string text = kvtest::read_file(app);
    auto p = text.find("imaplogdir=");
    ASSERT_NE(std::string::npos, p);
    text.insert(p + 11, logDir);
    kvtest::write_file(app, text);
    Load(&srv->server);
    ASSERT_STREQ(logDir.c_str(), app_get_imap_log_dir());
    CMSioObjMail mail;
    ASSERT_EQ(0, mail.PrepareImap(conn, 1));
    mail.CloseImap();
    EXPECT_TRUE(kvtest::exists(logDir + "/u1.log"));
}

// The system settings row: the line width only with its switch exactly "1";
// a second load changes nothing.
TEST_F(MailBase, SystemMailSettings) {
    struct Case {
        const char* lineSwitch;
        const char* width;
    };
    const Case cases[] = {{"1", "72"}, {" 1", nullptr}, {"01", nullptr}, {"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.lineSwitch + "]");
        ASSERT_EQ(
            "",
            Sql(std::string(
                    "delete from VOVER_TBL000000000015; insert into VOVER_TBL000000000015 "
                    "(ID, COL000000010, COL000000013, COL000000015) values ('1', '10', '72', '") +
                c.lineSwitch + "')"));
        CMSioObjMail mail;
        ASSERT_EQ(1, mail.LoadSysMailSet(conn));
        EXPECT_STREQ("10", mail.SysSetting(CMSioObjMail::SYS_BODYLIMIT));
        EXPECT_STREQ(c.width, mail.SysSetting(CMSioObjMail::SYS_LINEWIDTH));
        ASSERT_EQ("", Sql("update VOVER_TBL000000000015 set COL000000010='99'"));
        EXPECT_EQ(0, mail.LoadSysMailSet(conn));
        EXPECT_STREQ("10", mail.SysSetting(CMSioObjMail::SYS_BODYLIMIT));
    }
}

// Charset rows, the default charset of the language through the stored
// view, and the lookup by name; the texts stay valid after a reload.
TEST_F(MailBase, CharsetSettings) {
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000017 (ID, SEQNO, COL000000001, COL000000002, "
                      "COL000000003, COL000000004, COL000000005) values "
                      "('c1', '1', 'ISO-2022-JP', 'b', 'q', 'B', 'ja'), "
                      "('c2', '2', 'UTF-8', 'Q', 'b', '', 'en'), "
                      "('c3', '1', 'Shift_JIS', 'b', 'b', 'b', 'ja2')"));
    CMSioObjMail mail;
    ASSERT_STREQ("ja", app_get_lang());
    ASSERT_EQ(1, mail.LoadDefaultCharset(conn));
    const char* name = mail.Charset().name.Data();
    EXPECT_STREQ("ISO-2022-JP", name);
    EXPECT_EQ(2, mail.Charset().header);
    EXPECT_EQ(1, mail.Charset().text);
    EXPECT_EQ(2, mail.Charset().html);
    ASSERT_EQ(1, mail.LoadCharset(conn, "c3"));
    EXPECT_STREQ("Shift_JIS", mail.Charset().name.Data());
    EXPECT_EQ(1, mail.LoadCharset(conn, nullptr));  // the "UTF-8" row
    EXPECT_STREQ("UTF-8", mail.Charset().name.Data());
    EXPECT_EQ(1, mail.Charset().header);
    EXPECT_EQ(2, mail.Charset().text);
    EXPECT_EQ(2, mail.Charset().html);
    EXPECT_EQ(0, mail.LoadCharset(conn, ""));  // back to the default
    EXPECT_STREQ("ISO-2022-JP", mail.Charset().name.Data());
    EXPECT_STREQ("ISO-2022-JP", mail.DefaultCharset().name.Data());
    EXPECT_EQ(-22500, mail.LoadCharset(conn, "nosuch"));
    CMSString wanted;
    wanted.Assign("shift_jis");
    CMSString id;
    int header = 0, body = 0;
    ASSERT_EQ(0, mail.FindCharset(conn, &wanted, &id, &header, &body));
    EXPECT_STREQ("SHIFT_JIS", wanted.CStr());
    EXPECT_STREQ("c3", id.CStr());
    EXPECT_EQ(2, header);
    EXPECT_EQ(2, body);
    // Without a "UTF-8" row the built-in values are used.
    ASSERT_EQ("", Sql("delete from VOVER_TBL000000000017 where ID='c2'"));
    CMSioObjMail other;
    EXPECT_EQ(0, other.LoadCharset(conn, nullptr));
    EXPECT_EQ(nullptr, other.Charset().name.Data());
    EXPECT_EQ(1, other.Charset().text);
}

// ---- core helpers ---------------------------------------------------------------

TEST(MailCore, SplitAndMakeMessageIds) {
    struct Case {
        const char* id;
        int code;
        const char* folder;
        const char* uid;
    };
    const Case cases[] = {
        {"INBOX_123", 0, "INBOX", "123"},
        {"my_folder_x_77", 0, "my_folder_x", "77"},
        {"_5", 0, "", "5"},
        {"INBOX_", 0, "INBOX", ""},
        {"INBOX", -1, nullptr, nullptr},
        {"", -1, nullptr, nullptr},
        {nullptr, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "(null)");
        const char* uid = nullptr;
        CMSString folder;
        EXPECT_EQ(c.code, CMSioObjMail::SplitMsgId(c.id, &uid, &folder));
        if (c.code == 0) {
            EXPECT_STREQ(c.folder, folder.CStr());
            EXPECT_STREQ(c.uid, uid);
        }
    }
    char text[] = "a_b_42";
    char* folder = nullptr;
    unsigned long uid = 0;
    ASSERT_EQ(0, CMSioObjMail::SplitMsgIdInPlace(text, &folder, &uid));
    EXPECT_STREQ("a_b", folder);
    EXPECT_EQ(42ul, uid);
    CMSString id;
    CMSioObjMail::MakeMsgId("INBOX", 123, &id);
    EXPECT_STREQ("INBOX_123", id.CStr());
    CMSioObjMail::MakeMsgId("Sent", 0, &id);
    EXPECT_STREQ("Sent", id.CStr());
}

TEST(MailCore, ImapCodesMapToMailCodes) {
    const int cases[][2] = {{-401, -22701}, {-400, -22700}, {-301, -22220}, {-209, -22363},
                            {-207, -22318}, {-201, -22318}, {-206, -22321}, {-205, -22320},
                            {-204, -22319}, {-313, -22333}, {-1, -22333}};
    for (const auto& c : cases) EXPECT_EQ(c[1], CMSioObjMail::MapImapError(-22333, c[0])) << c[0];
}

TEST(MailCore, CharacterPositions) {
    struct Case {
        const char* text;
        int limit;
        int start;
        int result;
        int cut;
        int count;
    };
    const Case cases[] = {
        {"a\xc3\xa9", 1, 0, 0, 1, 1},
        {"a\xc3\xa9", 2, 0, 0, 0, 2},
        {"a\x80"
         "b",
         0, 1, 2, 0, 2},  // a stray continuation byte is not counted
        {"ab\xe3\x81\x82"
         "c",
         0, 3, 5, 0, 4},
        {"ab", 0, 5, 0, 0, 2},
    };
    for (const Case& c : cases) {
        int cut = -1, count = -1;
        EXPECT_EQ(c.result, utf8_cut_position(c.text, c.limit, &cut, &count, c.start)) << c.text;
        EXPECT_EQ(c.cut, cut) << c.text;
        EXPECT_EQ(c.count, count) << c.text;
    }
}

TEST(MailCore, AddressFormsAndComparison) {
    CMSString out;
    eml_format_address("Ta\"ro", "t@example.jp", &out, 1);
    EXPECT_STREQ("\"Ta\\\"ro\"<t@example.jp>", out.CStr());
    eml_format_address("Taro", "t@example.jp", &out, 0);
    EXPECT_STREQ("\"Taro\"<t@example.jp>", out.CStr());
    eml_format_address("", "t@example.jp", &out, 1);
    EXPECT_STREQ("<t@example.jp>", out.CStr());
    EXPECT_TRUE(eml_addr_equal("taro@Example.JP", "taro@example.jp"));
    EXPECT_FALSE(eml_addr_equal("Taro@example.jp", "taro@example.jp"));
    EXPECT_FALSE(eml_addr_equal("taro@example.jp", "taro@example.jpx"));
}

}  // namespace
