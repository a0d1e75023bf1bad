// The environment of the forward tests: a real SMTP server (aiosmtpd, no
// AUTH) for the suite, a Dovecot per test with the Trash, Filtered, Sent and
// Drafts folders, the charset rows of "ja" (ISO-2022-JP) and "utf-8",
// quoting on with the prefix ">", the "ja" resources, and the INBOX listing
// that runs the filters.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace mailtest {

class ForwardEnv : public MailEnv {
protected:
    // One suite at a time uses it: started by the suite's SetUpTestSuite.
    inline static kvtest::SmtpServer* smtp = nullptr;
    // strict: the server refuses lines over 998 bytes, bare CR or LF and
    // 8-bit data under a 7bit label.
    static void StartSmtp(bool strict) {
        smtp = new kvtest::SmtpServer();
        kvtest::SmtpServer::Options open;
        open.authRequired = false;
        open.strict = strict;
        smtp->Start({}, open);
    }
    static void TearDownTestSuite() {
        delete smtp;
        smtp = nullptr;
    }

    kvtest::Dovecot server;
    void SetUp() override {
        ASSERT_TRUE(smtp->running()) << smtp->why();
        ASSERT_TRUE(server.Start({kUser}, kvtest::Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n"))
            << server.why();
        server.Session(kUser, {"CREATE Trash", "CREATE Filtered", "CREATE Sent", "CREATE Drafts"});
        Prepare(&server);
        SmtpPort(smtp->portText());
        // the language's default row cannot carry every character; the
        // "utf-8" row can
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000017 (ID, SEQNO, COL000000001, COL000000002, COL000000003, "
                          "COL000000004, COL000000005) values ('utf-8', '1', 'UTF-8', 'B', 'B', 'B', 'xx'), "
                          "('cs2', '1', 'ISO-2022-JP', 'B', 'B', 'B', 'ja')"));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000005, COL000000004, "
                          "COL000000017) values ('p1', 'u1', '1', '>', '0')",
                          false));
        ASSERT_EQ(0, app_set_lang("ja"));
        ASSERT_EQ(0, app_load_resource("com"));
        ASSERT_EQ(0, app_load_resource("wmleml"));
    }

    void SmtpPort(const std::string& port) {
        ASSERT_EQ("", Sql("update VOVER_TBL000000000012 set COL000000011='127.0.0.1', COL000000012='" + port +
                          "', COL000000013='10', COL000000014='0'"));
    }
    void PersonalSetting(const std::string& column, const std::string& value) {
        ASSERT_EQ("", Sql("update VOVER_TBL000000000031 set " + column + "='" + value + "'", false));
    }
    // One INBOX listing with its filters; the outcome.
    int List() {
        CMSioObjMail mail;
        CMSString msg;
        int start = 0;
        EXPECT_EQ(0, mail.ListFolder(conn, "INBOX", "", "", &start, 20, 0, &msg)) << msg.CStr();
        EXPECT_EQ(0, conn->Commit());
        return mail.FilterResult();
    }
    // The subjects of a folder's messages, each followed by ";".
    std::string Folder(const std::string& folder) {
        const std::string t =
            server.Session(kUser, {"SELECT \"" + folder + "\"", "FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])"});
        std::string out;
        for (size_t p = 0; (p = t.find("Subject: ", p)) != std::string::npos; p += 9)
            out += t.substr(p + 9, t.find('\r', p) - p - 9) + ";";
        return out;
    }
};

}  // namespace mailtest
