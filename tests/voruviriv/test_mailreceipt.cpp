// Read receipts through the mail object: a message that asks for one is
// opened with the receipt check under the automatic mode, marked seen and
// answered with a multipart/report that arrives at a real SMTP server (read
// back with Python's email package); the texts follow the message's charset;
// the failures; and names and addresses from the received message that try
// to smuggle header lines or recipients in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::SmtpServer;
using mailtest::kUser;

// "=?UTF-8?B?...?=" of a text.
std::string Utf8Word(const std::string& text) {
    std::string b = kvtest::base64_lines(text);
    while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
    return "=?UTF-8?B?" + b + "?=";
}

// "=?ISO-2022-JP?B?...?=" of a UTF-8 text.
std::string JisWord(const std::string& text) {
    std::string b = kvtest::base64_lines(kvtest::to_iso2022jp(text));
    while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
    return "=?ISO-2022-JP?B?" + b + "?=";
}

class MailReceipt : public mailtest::MailEnv {
protected:
    static kvtest::Dovecot* imap;
    static SmtpServer* smtp;
    static int counter;

    static void SetUpTestSuite() {
        imap = new kvtest::Dovecot();
        ASSERT_TRUE(imap->Start({kUser}, kvtest::Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n"))
            << imap->why();
        smtp = new SmtpServer();
        ASSERT_TRUE(smtp->Start({{kUser.name, kUser.password}})) << smtp->why();
    }
    static void TearDownTestSuite() {
        delete smtp;
        smtp = nullptr;
        delete imap;
        imap = nullptr;
    }

    void SetUp() override {
        Prepare(imap);
        // SMTP with AUTH PLAIN as user1 (the mail password serves), the
        // default charset of "ja" ISO-2022-JP, automatic receipts.
        SmtpAt(smtp->portText());
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000017 (ID, SEQNO, COL000000001, COL000000002, "
                          "COL000000003, COL000000004, COL000000005) values "
                          "('c1', '1', 'ISO-2022-JP', 'b', 'b', 'b', 'ja'), "
                          "('c2', '1', 'UTF-8', 'b', 'q', 'b', 'en')"));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000037 (ID, PRIVATE_ID, COL000000002) "
                          "values ('000000000001', 'u1', '3')", false));
        ASSERT_EQ(0, app_load_resource("wmleml"));
        ASSERT_EQ(0, app_load_resource("com"));
    }

    void SmtpAt(const std::string& port) {
        ASSERT_EQ("", Sql("update VOVER_TBL000000000012 set COL000000011='127.0.0.1', COL000000012='" + port +
                          "', COL000000013='10', COL000000014='2', COL000000015='1'"));
    }

    // Appends a message asking for a receipt; its UID.
    std::string Append(const std::string& notify, const std::string& subject = "receipt",
                       const std::string& returnPath = "<s@example.com>") {
        const std::string id = "<rcpt" + std::to_string(++counter) + ".x@example.com>";
        lastId = id.substr(1, id.size() - 2);
        long uid = imap->Append(kUser, "INBOX", kvtest::receipt_request_message(notify, returnPath, subject, id));
        EXPECT_GT(uid, 0);
        return std::to_string(uid);
    }

    // Opens the message as the web mail does with the receipt check.
    int Open(const std::string& uid, CMSString* msg) {
        CMSioObjMail mail;
        return mail.OpenBodyEx(conn, "INBOX", uid.c_str(), 1, 0, msg, 1, 0);
    }

    bool Seen(const std::string& uid) {
        const std::string t = imap->Session(kUser, {"SELECT INBOX", "UID FETCH " + uid + " (FLAGS)"});
        const auto p = t.find(" FETCH (");
        EXPECT_NE(p, std::string::npos) << t;
        return t.find("\\Seen", p) != std::string::npos && t.find("\\Seen", p) < t.find('\n', p);
    }

    // The receipt the server received since `before` (fails when none).
    std::map<std::string, std::string> Received(size_t before, SmtpServer::Message* raw = nullptr) {
        auto all = smtp->WaitMessages(before + 1);
        if (all.size() <= before) {
            ADD_FAILURE() << "no receipt arrived";
            return {};
        }
        if (raw) *raw = all[before];
        return smtptest::check_mail(all[before].path);
    }

    std::string lastId;
};
kvtest::Dovecot* MailReceipt::imap = nullptr;
SmtpServer* MailReceipt::smtp = nullptr;
int MailReceipt::counter = 0;

TEST_F(MailReceipt, DueReceiptMarksSeenAndArrivesAsAReport) {
    const struct {
        std::string name, subjectHeader, subject;
        bool english;
        std::string charset;
    } cases[] = {
        // the message's charset is the user's: the user's own texts
        {"ja", JisWord("日本語の件名"), "日本語の件名", false, "iso-2022-jp"},
        // another charset: English texts in the message's charset
        {"utf8", Utf8Word("件名 UTF-8"), "件名 UTF-8", true, "utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uid = Append(JisWord("送信者") + " <s@example.com>", c.subjectHeader);
        ASSERT_FALSE(Seen(uid));
        const size_t before = smtp->Messages().size();
        app_clear_trace();
        // The SMTP trace is on ("mailsendlog" in the mail directory).
        CMSString userDir;
        ASSERT_EQ(0, app_get_user_dir(&userDir, 1));
        const std::string mailDir = std::string(userDir.CStr()) + "mail/";
        ASSERT_EQ(0, system(("mkdir -p '" + mailDir + "' && touch '" + mailDir + "mailsendlog'").c_str()));
        CMSString msg;
        ASSERT_EQ(0, Open(uid, &msg)) << msg.CStr();
        EXPECT_TRUE(Seen(uid));
        SmtpServer::Message raw;
        auto f = Received(before, &raw);
        EXPECT_EQ(raw.mailFrom, "u1@example.test");
        ASSERT_EQ(raw.rcptTos.size(), 1u);
        EXPECT_EQ(raw.rcptTos[0], "s@example.com");
        EXPECT_EQ(raw.authLogin, kUser.name);
        EXPECT_EQ(f["structure"], "multipart/report(text/plain,message/disposition-notification)");
        EXPECT_EQ(f["report-type"], "disposition-notification");
        EXPECT_EQ(f["mdn:Original-Message-ID"], "<" + lastId + ">");
        EXPECT_EQ(f["mdn:Final-Recipient"], "rfc822;u1@example.test");
        EXPECT_EQ(f["header:References"], "<" + lastId + ">");
        EXPECT_EQ(f["header:To"], "送信者 <s@example.com>");
        EXPECT_EQ(f["defects"], "0");
        const std::string part = f["part1"];
        EXPECT_EQ(part.substr(part.rfind('|') + 1), c.charset) << part;
        if (c.english) {
            EXPECT_EQ(f["header:Subject"], "Read: " + c.subject);
            EXPECT_NE(f["text1"].find("This is a receipt for the message that you sent to \"User One\"<u1@example.test>."),
                      std::string::npos) << f["text1"];
            EXPECT_NE(f["text1"].find("The message was displayed on "), std::string::npos) << f["text1"];
        } else {
            EXPECT_EQ(f["header:Subject"], "開封確認: " + c.subject);
            EXPECT_NE(f["text1"].find("\"User One\"<u1@example.test> 宛てに送信されたメッセージが開封されました。"),
                      std::string::npos) << f["text1"];
            EXPECT_NE(f["text1"].find("開封日時: 20"), std::string::npos) << f["text1"];
        }
        // Opened again: seen now, nothing more is sent.
        EXPECT_EQ(0, Open(uid, &msg));
        EXPECT_EQ(smtp->Messages().size(), before + 1);
        // The SMTP password never reaches the trace, plain or hex-encoded.
        std::string trace = app_get_trace() ? app_get_trace() : "";
        std::string hex;
        for (unsigned char ch : kUser.password) {
            char b[3];
            snprintf(b, sizeof b, "%02x", ch);
            hex += b;
        }
        for (char& ch : trace) ch = char(tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(trace.find(kUser.password), std::string::npos);
        EXPECT_EQ(trace.find(hex), std::string::npos);
        // Nor the SMTP trace file, plain or as the AUTH PLAIN answer.
        const std::string log = kvtest::read_file(mailDir + "MAIL.log");
        EXPECT_NE(log.find("RCPT"), std::string::npos) << log;
        EXPECT_EQ(log.find(kUser.password), std::string::npos);
        std::string plain = kvtest::base64_lines(std::string(1, '\0') + kUser.name + '\0' + kUser.password);
        plain = plain.substr(0, plain.find('\n'));
        EXPECT_EQ(log.find(plain), std::string::npos);
    }
}

TEST_F(MailReceipt, NoRequestOrSeenOnlySendsNothing) {
    const size_t before = smtp->Messages().size();
    CMSString msg;
    // no Disposition-Notification-To: stays unread
    const std::string none = Append("");
    EXPECT_EQ(0, Open(none, &msg)) << msg.CStr();
    EXPECT_FALSE(Seen(none));
    // the address is not the Return-Path: not a request
    const std::string foreign = Append("s@example.com", "receipt", "<bounce@example.com>");
    EXPECT_EQ(0, Open(foreign, &msg)) << msg.CStr();
    EXPECT_FALSE(Seen(foreign));
    // seen-only: marked, not answered
    const std::string seenOnly = Append("s@example.com");
    {
        CMSioObjMail mail;
        ASSERT_EQ(0, mail.OpenHeader(conn, "INBOX", seenOnly.c_str(), &msg)) << msg.CStr();
        EXPECT_EQ(0, mail.HandleReadReceipt(conn, seenOnly.c_str(), &msg, 1)) << msg.CStr();
    }
    EXPECT_TRUE(Seen(seenOnly));
    // without the automatic mode nothing happens on opening
    ASSERT_EQ("", Sql("update VOVER_TBL000000000037 set COL000000002='1'", false));
    const std::string manual = Append("s@example.com");
    EXPECT_EQ(0, Open(manual, &msg)) << msg.CStr();
    EXPECT_FALSE(Seen(manual));
    EXPECT_EQ(smtp->Messages().size(), before);
}

TEST_F(MailReceipt, ServerFailuresGiveTheReceiptCodes) {
    // A port bound but not listening: the connection is refused.
    kvtest::ClosedPort closed;
    ASSERT_GT(closed.port, 0);
    // A server that refuses the receipt's recipient.
    SmtpServer refusing;
    SmtpServer::Options options;
    options.refuseRcpt = {"refused"};
    ASSERT_TRUE(refusing.Start({{kUser.name, kUser.password}}, options)) << refusing.why();
    const struct {
        std::string port, address;
        int code;
        bool serverText;  // the server's reply in the message
    } cases[] = {
        {std::to_string(closed.port), "s@example.com", -22200, false},  // no server
        {"", "s@example.com", -22250, false},                                 // no port configured
        {refusing.portText(), "refused@example.com", -22251, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SmtpAt(c.port);
        const std::string uid = Append(c.address, "receipt", "<" + c.address + ">");
        CMSString msg;
        EXPECT_EQ(c.code, Open(uid, &msg));
        EXPECT_TRUE(Seen(uid)) << "marked before the answer was tried";
        if (c.serverText) {
            EXPECT_NE(std::string(msg.CStr()).find("550"), std::string::npos) << msg.CStr();
        }
    }
    EXPECT_TRUE(refusing.Messages().empty());
}

TEST_F(MailReceipt, HostileNamesAndAddressesInjectNothing) {
    const std::string injected = "Evil\r\nBcc: victim@example.org\r\nX-Injected: yes";
    // longer than the parser keeps: cut, the same in both headers
    const std::string longAddr = "<" + std::string(114, 's') + "@example.com.attacker.example>";
    const struct {
        std::string name, notify, returnPath;
        int code;  // 0: a receipt to s@example.com goes out
    } cases[] = {
        {"line breaks in the name", Utf8Word(injected) + " <s@example.com>", "<s@example.com>", 0},
        {"quotes and a list in the name", Utf8Word("x\", victim@example.org, \"y") + " <s@example.com>",
         "<s@example.com>", 0},
        {"line breaks in the address", "<" + Utf8Word("s@example.com\r\nX-Injected: yes") + ">",
         Utf8Word("<s@example.com\r\nX-Injected: yes>"), -22251},
        {"an address that would be cut", longAddr, longAddr, -22251},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = smtp->Messages().size();
        const std::string uid = Append(c.notify, "receipt", c.returnPath);
        CMSString msg;
        const int r = Open(uid, &msg);
        auto all = smtp->Messages();
        if (c.code != 0) {
            // Marked seen, refused before any SMTP exchange.
            EXPECT_EQ(r, c.code);
            EXPECT_TRUE(Seen(uid));
            EXPECT_EQ(all.size(), before);
            continue;
        }
        ASSERT_EQ(0, r) << msg.CStr();
        SmtpServer::Message raw;
        auto f = Received(before, &raw);
        ASSERT_EQ(raw.rcptTos.size(), 1u);
        EXPECT_EQ(raw.rcptTos[0], "s@example.com");
        EXPECT_EQ(f.count("header:Bcc"), 0u);
        // The texts may stand inside the quoted name, never at a line start.
        EXPECT_EQ(raw.data.find("\nX-Injected"), std::string::npos) << raw.data;
        EXPECT_EQ(raw.data.find("\nBcc:"), std::string::npos) << raw.data;
        EXPECT_EQ(raw.data.find("victim@example.org>"), std::string::npos) << raw.data;
        EXPECT_EQ(f["defects"], "0");
    }
}

// The same refusal for a record handed in directly: an address with a
// control character or a blank never reaches the envelope.
TEST_F(MailReceipt, UnusableAddressesAreRefused) {
    const size_t before = smtp->Messages().size();
    for (const char* addr : {"s@example.com\r\nRCPT TO:<v@example.org>", "s@example.com\n", "a b@example.com",
                             "s@example.com>", ""}) {
        SCOPED_TRACE(addr);
        SMTP_ADDR to{};
        snprintf(to.addr, sizeof to.addr, "%s", addr);
        CMSioObjMail mail;
        CMSString msg;
        EXPECT_EQ(-22251, mail.SendReadReceipt(conn, &to, "<id@example.com>", "subject", "ISO-2022-JP", &msg));
        EXPECT_FALSE(msg.IsEmpty());
    }
    EXPECT_EQ(smtp->Messages().size(), before);
}

}  // namespace
