// Headers, folders, message files, the folder status row and the message
// list as a result set, through the mail object against Dovecot (both
// namespace layouts where folders matter).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "smtp/rfc822.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;
using mailtest::kUser;

std::string ReceiptMessage(const std::string& notify, const std::string& returnPath) {
    return "Return-Path: " + returnPath + "\n"
           "From: Sender <s@example.com>\n"
           "To: b@example.com\n"
           "Subject: receipt\n"
           "Disposition-Notification-To: " + notify + "\n"
           "X-Folded: first\n second\n\n"
           "please confirm\n";
}

struct Server : mailtest::SuiteServer {
    long receipt = -1, twoNotify = -1, otherPath = -1;
    bool StartAll(Dovecot::Layout layout) {
        if (!Start(layout)) return false;
        receipt = server.Append(kUser, "INBOX",
                                ReceiptMessage("=?UTF-8?B?5aSq6YOO?= <s@Example.com>", "<s@example.com>"));
        twoNotify = server.Append(kUser, "INBOX", ReceiptMessage("a@example.com, s@example.com", "<s@example.com>"));
        otherPath = server.Append(kUser, "INBOX", ReceiptMessage("s@example.com", "<bounce@example.com>"));
        return receipt > 0 && twoNotify > 0 && otherPath > 0;
    }
};

class MailHead : public mailtest::MailEnv {
protected:
    static void SetUpTestSuite() {
        srv = new Server();
        ASSERT_TRUE(srv->StartAll(Dovecot::Layout::NoPrefix)) << srv->server.why();
    }
    static void TearDownTestSuite() { delete srv; }
    void SetUp() override { Prepare(&srv->server); }
    static std::string Uid(const std::string& key) { return std::to_string(srv->uids.at(key)); }

    void Header(CMSioObjMail& mail, const std::string& uid) {
        CMSString msg;
        ASSERT_EQ(0, mail.OpenHeader(conn, "INBOX", uid.c_str(), &msg)) << msg.CStr();
    }
    static std::string Field(CMSioObjMail& mail, const char* name) {
        const char* out = nullptr;
        int r = mail.GetHeaderField(name, &out, nullptr);
        if (r != 1) return "result " + std::to_string(r);
        return out ? out : "(null)";
    }

    static Server* srv;
};
Server* MailHead::srv = nullptr;

TEST_F(MailHead, FieldsAddressesAndDates) {
    struct Case {
        const char* key;
        const char* subject;
        const char* priority;
        const char* attcount;
        const char* date;
        const char* zone;
    };
    const Case cases[] = {
        {"jpsubject", "日本語の件名", "3", "0", "20080305140209", "+0900"},
        {"mixed", "Report", "1", "1", "20090110090000", "+0000"},
        // No Date header: the internal date (the server keeps UTC); no
        // X-Priority: 3.
        {"rfc2231", "names", "3", "1", "20100615030000", "+0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CMSioObjMail mail;
        Header(mail, Uid(c.key));
        EXPECT_EQ(c.subject, Field(mail, "subject"));
        EXPECT_EQ(c.priority, Field(mail, "priority"));
        EXPECT_EQ(c.attcount, Field(mail, "attcount"));
        EXPECT_EQ("1", Field(mail, "open"));
        EXPECT_EQ("0", Field(mail, "sflg"));
        EXPECT_EQ("result 0", Field(mail, "Subject"));  // field names are lower case
        char date[256], zone[256];
        EXPECT_EQ(0, mail.GetHeaderDate(date, zone));
        EXPECT_STREQ(c.date, date);
        EXPECT_STREQ(c.zone, zone);
    }
    CMSioObjMail mail;
    Header(mail, Uid("jpsubject"));
    CMSString charset;
    const char* subject = nullptr;
    ASSERT_EQ(1, mail.GetHeaderField("subject", &subject, &charset));
    const char* text = nullptr;
    ASSERT_EQ(0, mail.GetAddressField("TO", &text, 0));
    EXPECT_STREQ("<hanako@example.jp>,\"Jiro\"<jiro@example.jp>", text);
    ASSERT_EQ(0, mail.GetAddressField("cc", &text, 0));
    EXPECT_EQ(nullptr, text);  // a group without members
    EXPECT_EQ(-20001, mail.GetAddressField("reply-to", &text, 0));
    CMSioObjMail none;
    EXPECT_EQ(-20010, none.GetAddressField("to", &text, 0));
    EXPECT_EQ(-20010, none.GetHeaderField("subject", &text, nullptr));
}

TEST_F(MailHead, HeaderLinesFoldedAndFound) {
    CMSioObjMail mail;
    Header(mail, std::to_string(srv->receipt));
    const char* value = nullptr;
    int at = mail.FindHeader("x-folded", &value, 0);
    ASSERT_GE(at, 0);
    EXPECT_STREQ("first\nsecond", value);
    EXPECT_EQ(-1, mail.FindHeader("x-folded", &value, at + 1));
    EXPECT_EQ(-1, mail.FindHeader("Subject", &value, 1000));
    EXPECT_EQ(0, mail.FindHeader("return-path", &value, 0));
    const char* name = nullptr;
    ASSERT_EQ(0, mail.GetHeaderAt(1, &name, &value));
    EXPECT_STREQ("From", name);
    EXPECT_STREQ("Sender <s@example.com>", value);
    EXPECT_EQ(-1, mail.GetHeaderAt(1000, &name, &value));
    EXPECT_EQ(-20001, mail.GetHeaderAt(0, nullptr, &value));
}

TEST_F(MailHead, ReceiptRequests) {
    struct Case {
        long uid;
        int result;
    };
    const Case cases[] = {{srv->receipt, 1}, {srv->twoNotify, 0}, {srv->otherPath, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        CMSioObjMail mail;
        Header(mail, std::to_string(c.uid));
        SMTP_ADDR addr{};
        EXPECT_EQ(c.result, mail.GetReceiptRequest(&addr));
        if (c.result == 1) {
            EXPECT_STREQ("s@Example.com", addr.addr);
            EXPECT_STREQ("太郎", addr.name);
        }
    }
    // Due only with the automatic mode and an unread message.
    CMSioObjMail mail;
    Header(mail, std::to_string(srv->receipt));
    EXPECT_EQ(0, mail.IsReceiptDue(conn));
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000037 (ID, PRIVATE_ID, COL000000002) "
                      "values ('000000000001', 'u1', '3')", false));
    CMSioObjMail other;
    Header(other, std::to_string(srv->receipt));
    EXPECT_EQ(1, other.IsReceiptDue(conn));
}

TEST_F(MailHead, MessageFileKeepsTheMessageUnread) {
    CMSioObjMail mail;
    ASSERT_EQ(0, mail.PrepareImap(conn, 1));
    CMSString msg;
    ASSERT_EQ(0, mail.OpenImap("INBOX", kUser.name.c_str(), kUser.password.c_str(), &msg));
    std::string path = dir.file("msg/one.eml");
    const char *subject = nullptr, *charset = nullptr;
    ASSERT_EQ(0, mail.SaveMessageFile(Uid("jpsubject").c_str(), path.c_str(), &subject, &charset, &msg));
    EXPECT_EQ(kvtest::crlf(kvtest::Fixture("jpsubject").message), kvtest::read_file(path));
    EXPECT_EQ(kvtest::Fixture("jpsubject").subject, subject);
    EXPECT_STREQ("ISO-2022-JP", charset);
    EXPECT_EQ(-20001, mail.SaveMessageFile("", path.c_str(), &subject, &charset, &msg));
    EXPECT_EQ(-22220, mail.SaveMessageFile("999999", path.c_str(), &subject, &charset, &msg));
    std::string t = srv->server.Session(kUser, {"SELECT INBOX", "UID FETCH " + Uid("jpsubject") + " FLAGS"});
    auto p = t.find(" FETCH ");
    ASSERT_NE(std::string::npos, p);
    EXPECT_EQ(std::string::npos, t.find("\\Seen", p));
}

// The listed messages read like table rows, paged and sorted.
TEST_F(MailHead, MessageListAsRows) {
    CMSioObjMail mail;
    ASSERT_EQ(0, mail.PrepareImap(conn, 1));
    CMSString msg;
    ASSERT_EQ(0, mail.OpenImap("INBOX", kUser.name.c_str(), kUser.password.c_str(), &msg));
    EXPECT_EQ(0, mail.RowCount());
    char* v = nullptr;
    EXPECT_EQ(-20010, mail.GetValue(1, 0, &v));
    // By size, largest first, page of two after skipping one.
    ASSERT_EQ(0, mail.Session()->imap_get_msglist(IMAP_SORTSIZE, 1, 1, 2, nullptr, nullptr, nullptr, 0, false));
    int total = int(srv->uids.size()) + 3;
    EXPECT_EQ(total, mail.RowCount());
    EXPECT_EQ(-22220, mail.GetValue(1, 0, &v));   // skipped: not fetched
    EXPECT_EQ(-22220, mail.GetValue(4, 0, &v));   // after the page
    EXPECT_EQ(-22220, mail.GetValue(0, 0, &v));
    ASSERT_EQ(0, mail.GetValue(2, 0, &v));
    std::string second = v;
    ASSERT_EQ(0, mail.GetValue(3, 5, &v));
    long thirdSize = atol(v);
    ASSERT_EQ(0, mail.GetValue(2, 5, &v));
    EXPECT_GT(atol(v), thirdSize);
    EXPECT_NE(second, Uid("big"));  // the biggest was skipped
    EXPECT_EQ(-20001, mail.GetValue(2, 6, &v));
    EXPECT_EQ(-20001, mail.GetValue(2, 8, &v));

    // Arrival order, all rows: the jpsubject fixture comes first.
    ASSERT_EQ(0, mail.Session()->imap_get_msglist(IMAP_SORTARRIVAL, 0, 0, 0, nullptr, nullptr, nullptr, 0, false));
    struct Case {
        int column;
        const char* want;
    };
    const Case cases[] = {
        {2, "日本語の件名"}, {3, "20080305050209"}, {4, "+0000"}, {7, "taro@example.jp"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, mail.GetValue(1, c.column, &v)) << c.column;
        EXPECT_STREQ(c.want, v) << c.column;
    }
    ASSERT_EQ(0, mail.GetValue(1, 0, &v));
    EXPECT_EQ(Uid("jpsubject"), v);
    ASSERT_EQ(0, mail.GetValue(2, 1, &v));
    EXPECT_STREQ("Sender", v);              // the display name
    int row = 0;
    for (int r = 1; r <= mail.RowCount(); ++r) {
        ASSERT_EQ(0, mail.GetValue(r, 0, &v));
        if (Uid("uuencode") == v) row = r;
    }
    ASSERT_GT(row, 0);
    ASSERT_EQ(0, mail.GetValue(row, 1, &v));
    EXPECT_STREQ("uu@example.com", v);      // no display name: the address
    ASSERT_EQ(1, mail.GetValueByName(1, "subject", &v));
    EXPECT_STREQ("日本語の件名", v);
    EXPECT_EQ(0, mail.GetValueByName(1, "from", &v));
    ASSERT_EQ(1, mail.GetValueByName(row, "flag", &v));
    EXPECT_STREQ("1", v);
    char name[32];
    ASSERT_EQ(0, mail.GetColumnName(2, name));
    EXPECT_STREQ("subject", name);
    EXPECT_EQ(-20001, mail.GetColumnName(0, name));
    EXPECT_EQ(-20001, mail.GetColumnName(6, name));
}

TEST_F(MailHead, FolderStatusRow) {
    CMSioObjMail mail;
    const char* out = "unset";
    EXPECT_EQ(-20010, mail.SaveFolderStatus(conn, 1, 1, "imap.example"));
    EXPECT_EQ(0, mail.GetFolderStatus(conn, &out, 7, "imap.example"));  // no row yet
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(0, mail.SaveFolderStatus(conn, 41, 7, "imap.example"));
    ASSERT_EQ(0, conn->Commit());
    EXPECT_EQ("41|7|imap.example|000000000001|u1|1|1",
              Sql("select COL000000001, COL000000002, COL000000003, ID, PRIVATE_ID, "
                  "REGIST_DATE is not null, UPDATE_DATE is null from VOVER_TBL000000000021",
                  false));
    ASSERT_EQ(0, mail.SaveFolderStatus(conn, 42, 7, "imap.example"));  // now an update
    ASSERT_EQ(0, conn->Commit());
    struct Case {
        unsigned long validity;
        const char* server;
        const char* want;
    };
    const Case cases[] = {
        {7, "imap.example", "42"},
        {8, "imap.example", nullptr},  // the mailbox was rebuilt
        {7, "other.example", nullptr}, // the server setting changed
    };
    for (const Case& c : cases) {
        CMSioObjMail reader;
        ASSERT_EQ(1, reader.GetFolderStatus(conn, &out, c.validity, c.server));
        if (c.want) {
            EXPECT_STREQ(c.want, out);
        } else {
            EXPECT_EQ(nullptr, out);
        }
    }
    EXPECT_EQ("1|1", Sql("select count(*), UPDATE_DATE is not null from VOVER_TBL000000000021", false));
    EXPECT_EQ(-20010, mail.GetFolderStatus(conn, &out, 7, nullptr));
}

// ---- folders in both namespace layouts ----------------------------------------------

class MailFolders : public mailtest::MailEnv,
                    public ::testing::WithParamInterface<Dovecot::Layout> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start({kUser}, GetParam())) << server.why();
        Prepare(&server);
    }
    Dovecot server;
};

TEST_P(MailFolders, SystemFoldersAndCreation) {
    CMSioObjMail mail;
    CMSString name;
    EXPECT_EQ(-20010, mail.GetTrashName(&name));
    EXPECT_FALSE(mail.IsSentFolder("Sent"));
    ASSERT_EQ(0, mail.PrepareImap(conn, 1));
    std::string prefix = server.prefix();
    ASSERT_EQ(0, mail.GetTrashName(&name));
    EXPECT_EQ(prefix + "Trash", name.CStr());
    ASSERT_EQ(0, mail.GetSentName(&name));
    EXPECT_EQ(prefix + "Sent", name.CStr());
    ASSERT_EQ(0, mail.GetInboxName(&name));
    EXPECT_STREQ("INBOX", name.CStr());
    EXPECT_TRUE(mail.IsInboxFolder("INBOX"));
    EXPECT_TRUE(mail.IsSentFolder((prefix + "Sent").c_str()));
    EXPECT_TRUE(mail.IsDraftsFolder((prefix + "Drafts").c_str()));
    EXPECT_FALSE(mail.IsSentFolder((prefix + "Drafts").c_str()));

    CMSString msg;
    EXPECT_EQ(0, mail.CreateFolder("Projects", &msg)) << msg.CStr();
    std::string list = server.Session(kUser, {"LIST \"\" \"*\""});
    EXPECT_NE(std::string::npos, list.find(prefix + "Projects"));
    std::string bad = std::string("a") + server.separator() + "b";
    EXPECT_EQ(-22322, mail.CreateFolder(bad.c_str(), &msg));
    EXPECT_EQ(bad, msg.CStr());
    EXPECT_EQ(-22322, mail.CreateFolder("#news", &msg));
}

INSTANTIATE_TEST_SUITE_P(Layouts, MailFolders,
                         ::testing::Values(Dovecot::Layout::NoPrefix, Dovecot::Layout::InboxPrefix));

}  // namespace
