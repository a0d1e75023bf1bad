// Read receipts: smtp_send to a real server (aiosmtpd), read back as a
// multipart/report by Python's email package.
#include "tests/smtp/scriptpeer.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"

#include <gtest/gtest.h>

using kvtest::ScriptPeer;
using kvtest::SmtpServer;
using smtptest::Init;
using smtptest::norm;

namespace {

class SmtpMdnTest : public ::testing::Test {
protected:
    static SmtpServer* server;
    static void SetUpTestSuite() {
        server = new SmtpServer;
        if (!server->Start({{"taro", "secret-pw"}})) FAIL() << server->why();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    kvtest::TempDir dir;
    Init init;
    void SetUp() override {
        init.dir = dir.path();
        init.port = server->portText();
    }

    struct Receipt {
        std::string recipients = "Hanako <hanako@example.jp>";
        std::string subject = "開封確認";
        std::string text = "メッセージは表示されました。\r\n.dot line";
        std::string finalRecipient = "taro@example.jp";
        std::string msgid = "orig.123@example.jp";
        const char* charset = "ISO-2022-JP";
        int mdn = 1;
        int textEncoding = 1;
        bool jis = true;  // texts in ISO-2022-JP
    };
    // Sends r; result of smtp_send, the received message in *got.
    int Send(const Receipt& r, SmtpServer::Message* got) {
        const size_t before = server->Messages().size();
        EXPECT_EQ(init.Open(), 0);
        std::string text = r.jis ? smtptest::jis(r.text) : r.text;
        std::vector<char> buf(text.begin(), text.end());
        buf.resize(buf.size() + 3, '\0');  // room for the line end smtp_send adds
        const std::string subject = r.jis ? smtptest::jis(r.subject) : r.subject;
        const int res = smtp_send(r.recipients.c_str(), nullptr, subject.c_str(), nullptr, buf.data(),
                                  r.finalRecipient.c_str(), r.msgid.c_str(), r.charset, r.mdn, 0, 2, r.textEncoding);
        EXPECT_EQ(smtp_shut(res), 0);
        auto all = server->WaitMessages(before + (res == 0 ? 1 : 0));
        if (got && all.size() > before) *got = all.back();
        return res;
    }
};
SmtpServer* SmtpMdnTest::server = nullptr;

TEST_F(SmtpMdnTest, ReceiptIsAMultipartReportWithTheNotificationFields) {
    struct Case {
        const char* charset;
        bool jis;
        int mdn, textEncoding;
        const char* structure;
        const char* textPart;
    } const cases[] = {
        {"ISO-2022-JP", true, 1, 1, "multipart/report(text/plain,message/disposition-notification)",
         "text/plain|7bit|||||iso-2022-jp"},
        {nullptr, true, 1, 1, "multipart/report(text/plain,message/disposition-notification)",
         "text/plain|7bit|||||iso-2022-jp"},
        {"ISO-2022-JP", true, 0, 1, "multipart/report(text/plain)", "text/plain|7bit|||||iso-2022-jp"},
        {"UTF-8", false, 1, 1, "multipart/report(text/plain,message/disposition-notification)",
         "text/plain|quoted-printable|||||utf-8"},
        {"UTF-8", false, 1, 2, "multipart/report(text/plain,message/disposition-notification)",
         "text/plain|base64|||||utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset ? c.charset : "none") + " " + c.structure + " " + std::to_string(c.textEncoding));
        Receipt r;
        r.charset = c.charset;
        r.jis = c.jis;
        r.mdn = c.mdn;
        r.textEncoding = c.textEncoding;
        // A long text: its encoded form still fits the lines servers accept.
        r.text += "\r\n";
        r.text.append(20, 'x');
        for (int i = 0; i < 40; ++i) r.text += "長い行";
        SmtpServer::Message got;
        ASSERT_EQ(Send(r, &got), 0) << smtp_last_reply();
        EXPECT_EQ(got.rcptTos, std::vector<std::string>{"hanako@example.jp"});
        auto f = smtptest::check_mail(got.path);
        EXPECT_EQ(f["structure"], c.structure);
        EXPECT_EQ(f["report-type"], "disposition-notification");
        EXPECT_EQ(f["defects"], "0");
        EXPECT_EQ(f["header:Subject"], r.subject);
        EXPECT_EQ(f["header:From"], "\"Taro\" <taro@example.jp>");
        EXPECT_EQ(f["header:To"], "\"Hanako\" <hanako@example.jp>");
        EXPECT_EQ(f["header:References"], "<orig.123@example.jp>");
        EXPECT_EQ(f["header:X-Mailer"], "kvtest mailer");
        EXPECT_EQ(f.count("header:Message-ID"), 0u);
        EXPECT_EQ(f["part1"], c.textPart);
        EXPECT_EQ(norm(f["text1"]), norm(r.text));
        if (c.mdn) {
            EXPECT_EQ(f["mdn:Final-Recipient"], "rfc822;taro@example.jp");
            EXPECT_EQ(f["mdn:Original-Message-ID"], "<orig.123@example.jp>");
            EXPECT_EQ(f["mdn:Disposition"], "manual-action/MDN-sent-manually; displayed");
        } else {
            EXPECT_EQ(f.count("mdn:Disposition"), 0u);
        }
    }
}

TEST_F(SmtpMdnTest, AnAddressFromTheReceivedMessageCannotInjectAHeaderOrACommand) {
    Receipt r;
    r.recipients = "hanako@example.jp\r\nBcc: victim@example.jp";
    r.finalRecipient = "taro@example.jp\r\nDisposition: automatic-action/MDN-sent-automatically; deleted";
    r.msgid = "orig@x>\r\nBcc: <victim@example.jp";
    SmtpServer::Message got;
    const int res = Send(r, &got);
    if (res == 0) {
        for (const auto& rc : got.rcptTos) EXPECT_EQ(rc.find("victim"), std::string::npos) << rc;
        auto f = smtptest::check_mail(got.path);
        EXPECT_EQ(f.count("header:Bcc"), 0u);
        EXPECT_EQ(f["mdn:Disposition"], "manual-action/MDN-sent-manually; displayed");
        EXPECT_EQ(got.data.find("\nBcc:"), std::string::npos);
    } else {
        EXPECT_EQ(res, SMTP_ERR_ADDRESS);
    }
    // An envelope address with a line end is no mail address: refused outright.
    ScriptPeer peer(ScriptPeer::Opening());
    init.port = peer.port();
    ASSERT_EQ(init.Open(), 0);
    char text[16] = "seen";
    EXPECT_EQ(smtp_send("<a@example.jp\r\nRCPT To:evil@example.jp>", nullptr, "s", nullptr, text, "t@x", "m@x",
                        nullptr, 1, 0, 2, 1),
              SMTP_ERR_ADDRESS);
    EXPECT_EQ(smtp_shut(1), 0);
    EXPECT_EQ(peer.received().find("RCPT"), std::string::npos);
}

TEST_F(SmtpMdnTest, MoreThan256RecipientsAreRefusedBeforeAnyRcpt) {
    ScriptPeer peer(ScriptPeer::Opening());
    init.port = peer.port();
    ASSERT_EQ(init.Open(), 0);
    std::string list;
    for (int i = 0; i < 257; ++i) {
        if (i) list += ',';
        list += 'u';
        list += std::to_string(i);
        list += "@example.jp";
    }
    char text[16] = "seen";
    EXPECT_EQ(smtp_send(list.c_str(), nullptr, "s", nullptr, text, "t@x", "m@x", nullptr, 1, 0, 2, 1),
              SMTP_ERR_ADDRLIMIT);
    EXPECT_EQ(smtp_shut(1), 0);
    EXPECT_EQ(peer.received().find("RCPT"), std::string::npos);
}

} // namespace
