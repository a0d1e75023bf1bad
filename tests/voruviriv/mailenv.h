// The environment of the mail-object tests: a batch home with the common
// and private database files made from the schema scripts, the settings
// object loaded for user u1 (login "user1", mail password stored as the
// product stores it), the account settings rows (tables 000000000012 and
// 000000000013) pointing at a private Dovecot on loopback, and a database
// connection routed as a run routes it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsutil/CMSScramble.h"
#include "cmsutil/logutil.h"
#include "tests/support/batchhome.h"
#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/smtpserver.h"
#include "tests/support/testsupport.h"

namespace mailtest {

using kvtest::Dovecot;
inline const Dovecot::User kUser{"user1", "pw-user1-secret"};

// One Dovecot per test suite, seeded with every fixture in INBOX.
struct SuiteServer {
    Dovecot server;
    std::map<std::string, long> uids;
    bool Start(Dovecot::Layout layout = Dovecot::Layout::NoPrefix) {
        // Refused logins answer at once.
        if (!server.Start({kUser}, layout, "auth_failure_delay = 0\n")) return false;
        uids = kvtest::SeedFixtures(server, kUser);
        return !uids.empty();
    }
};

class MailEnv : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;
    CMSdbSQLite* conn = nullptr;

    // Settings object, user u1, connection; the account rows for server.
    void Prepare(const Dovecot* server) {
        ASSERT_TRUE(kvtest::make_batch_home(dir.path(), home));
        Load(server);
    }

    // The settings object and connection of the home (again).
    void Load(const Dovecot* server) {
        delete conn;
        conn = nullptr;
        app_free();
        ASSERT_EQ(0, app_load_settings(home.home.c_str()));
        conn = new CMSdbSQLite(app_get_retry_count(), app_get_retry_wait());
        ASSERT_EQ(0, conn->Open(app_get_db_dir(), app_get_file_dir(), app_get_common_db_list(),
                                nullptr, app_get_db_timeout()));
        {
            CMSdbUser users;
            ASSERT_EQ(0, users.SelectUser(conn, "u1"));
            ASSERT_EQ(0, app_set_user(users.NewUserRow()));
        }
        int made = CreatePrivateDb(conn, nullptr);
        ASSERT_TRUE(made == 0 || made == -10005) << made;  // -10005: kept from before
        ASSERT_EQ(0, conn->OpenDbs(app_get_private_db_list(nullptr), false));
        CMSScramble s;
        s.SetPlain(kUser.password.c_str());
        s.Encode();
        ASSERT_EQ(0, app_set_mail_password(s.m_scrambled));
        if (server) SeedAccount(*server);
    }

    void TearDown() override {
        delete conn;
        conn = nullptr;
        app_free();
        log_set_file(nullptr);
    }

    std::string Sql(const std::string& sql, bool common = true) {
        return kvtest::sqlite(common ? home.common_db() : home.private_db("u1"), sql);
    }

    // The account rows a site keeps: IMAP on the harness's port, SMTP by
    // host name, folder names and the namespace prefix ("INBOX" when the
    // server puts the folders below it).
    void SeedAccount(const Dovecot& server, const std::string& smtpServer = "mail.example.test") {
        ASSERT_EQ("", Sql("delete from VOVER_TBL000000000012; delete from VOVER_TBL000000000013;"));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000012 (ID, COL000000001, COL000000002, "
                          "COL000000003, COL000000011, COL000000012, COL000000013, COL000000014, "
                          "COL000000015) values ('000000000001', '127.0.0.1', '" +
                          std::to_string(server.port()) + "', '30', '" + smtpServer +
                          "', '25', '30', '0', '0')"));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000013 (ID, COL000000001, COL000000002, "
                          "COL000000003, COL000000004) values ('000000000001', '" +
                          std::string(server.prefix().empty() ? "" : "INBOX") +
                          "', 'Trash', 'Drafts', 'Sent')"));
    }

    // Sending through an SMTP server on loopback: the server columns
    // (AUTH on, the given mechanism), the personal SMTP account (login and
    // scrambled password) and charset rows (ID, name, header, text and HTML
    // encodings, language).
    struct CharsetRow {
        std::string id, name, header, text, html, lang;
    };
    void UseSmtp(const std::string& port, const std::string& login, const std::string& password,
                 const std::vector<CharsetRow>& charsets) {
        ASSERT_EQ("", Sql("update VOVER_TBL000000000012 set COL000000011='127.0.0.1', COL000000012='" + port +
                          "', COL000000013='10', COL000000014='2', COL000000015='1'"));
        CMSScramble s;
        s.SetPlain(password.c_str());
        s.Encode();
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000032 (ID, PRIVATE_ID, COL000000020, COL000000021) values "
                          "('s1', 'u1', '" + login + "', '" + s.m_scrambled + "')",
                          false));
        for (const auto& c : charsets)
            ASSERT_EQ("", Sql("insert into VOVER_TBL000000000017 (ID, SEQNO, COL000000001, COL000000002, "
                              "COL000000003, COL000000004, COL000000005) values ('" + c.id + "', '1', '" + c.name +
                              "', '" + c.header + "', '" + c.text + "', '" + c.html + "', '" + c.lang + "')"));
    }

    // Sets one column of the system mail settings row (made when missing).
    void SysSetting(const std::string& column, const std::string& value) {
        Sql("insert or ignore into VOVER_TBL000000000015 (ID) values ('000000000001')");
        ASSERT_EQ("", Sql("update VOVER_TBL000000000015 set " + column + "='" + value + "'"));
    }
};

// A mail-object suite run once per namespace layout (Suite: the suite's own
// class, so that each suite keeps its servers).  A layout's server starts on
// its first use and stays for the suite; Started() may prepare it once.
template <class Suite>
class LayoutMailEnv : public MailEnv, public ::testing::WithParamInterface<Dovecot::Layout> {
protected:
    inline static Dovecot* servers[2] = {};
    static void TearDownTestSuite() {
        for (auto*& s : servers) {
            delete s;
            s = nullptr;
        }
    }
    virtual void Started(Dovecot& /*server*/) {}
    Dovecot& server() {
        Dovecot*& s = servers[GetParam() == Dovecot::Layout::InboxPrefix ? 1 : 0];
        if (!s) {
            s = new Dovecot();
            EXPECT_TRUE(s->Start({kUser}, GetParam(), "auth_failure_delay = 0\n")) << s->why();
            Started(*s);
        }
        return *s;
    }
    void SetUp() override { Prepare(&server()); }
};

// A sending suite (Suite: the suite's own class, so that each suite keeps
// its servers): one Dovecot with Sent and Drafts and one SMTP server for the
// whole suite; each test sends through them as user u1 with the SMTP
// account of the given user and the given charset rows.
template <class Suite>
class SendMailEnv : public MailEnv {
protected:
    inline static Dovecot* imap = nullptr;
    inline static kvtest::SmtpServer* smtp = nullptr;

    static void StartServers(const kvtest::SmtpServer::User& user, const kvtest::SmtpServer::Options& options) {
        imap = new Dovecot();
        if (imap->Start({kUser}, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n"))
            imap->Session(kUser, {"CREATE Sent", "CREATE Drafts"});
        smtp = new kvtest::SmtpServer();
        smtp->Start({user}, options);
    }
    static void TearDownTestSuite() {
        delete imap;
        imap = nullptr;
        delete smtp;
        smtp = nullptr;
    }
    void StartSending(const kvtest::SmtpServer::User& user, const std::vector<CharsetRow>& charsets) {
        ASSERT_TRUE(imap->running()) << imap->why();
        ASSERT_TRUE(smtp->running()) << smtp->why();
        Prepare(imap);
        // the SMTP account: its own login and password, stored scrambled
        UseSmtp(smtp->portText(), user.name, user.password, charsets);
    }

    // The stored copy uid of folder, written to a file for the checker.
    std::string FetchCopy(const std::string& folder, const std::string& uid, std::string* flags = nullptr) {
        const std::string t = imap->Session(kUser, {"SELECT " + folder, "UID FETCH " + uid + " (FLAGS BODY.PEEK[])"});
        const size_t open = t.find('{', t.find(" FETCH ("));
        EXPECT_NE(open, std::string::npos) << t;
        if (open == std::string::npos) return "";
        if (flags) {
            const size_t f = t.find("FLAGS (");
            *flags = f == std::string::npos ? "" : t.substr(f, t.find(')', f) - f);
        }
        const size_t n = std::stoul(t.substr(open + 1));
        const size_t start = t.find("\r\n", open) + 2;
        const std::string path = dir.file("copy" + uid + ".eml");
        kvtest::write_file(path, t.substr(start, n));
        return path;
    }
};

}  // namespace mailtest
