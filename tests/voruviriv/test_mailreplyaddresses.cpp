// Replies to senders and recipients whose addresses need RFC 5322 quoting:
// messages read from Dovecot, their reply and reply-to-all recipients
// prepared by the mail object, and the reply sent through aiosmtpd in strict
// mode (a RCPT must be a valid RFC 5321 path, no header holds 8-bit bytes),
// then read back with Python's email package by
// tests/voruviriv/mailwire.py; replies to message ids with 8-bit bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::SmtpServer;
using mailtest::kUser;
using Rcpts = std::vector<std::string>;

const SmtpServer::User kSmtpUser{"reply-u1", "Reply-pw-3v"};

// From a quoted local part; To a group holding the user, a quoted local
// part and a named mailbox; Cc an empty group and a quoted local part with
// a comma and a name.
const std::string kQuoted =
    "From: \"john doe\"@example.jp\r\n"
    "To: Team: u1@example.test, \"a b\"@example.jp, Bob <b@example.jp>;\r\n"
    "Cc: undisclosed-recipients:;, Carol <\"c,d\"@example.jp>\r\n"
    "Subject: quoted\r\n"
    "\r\n"
    "text\r\n";

// A Reply-To with a quote and a backslash in its local part, beside
// ordinary addresses that must stay as they are (a carrier's dots
// included).
const std::string kEscaped =
    "From: Alice <alice@example.jp>\r\n"
    "Reply-To: Rita <\"r\\\"i\\\\ta\"@example.jp>\r\n"
    "To: u1@example.test, taro..@docomo.ne.jp, x.y-z+tag@example.jp\r\n"
    "Subject: escaped\r\n"
    "\r\n"
    "text\r\n";

// Entries that are no addresses, which the server's envelope fills with
// placeholders (MISSING_MAILBOX, MISSING_DOMAIN, SYNTAX_ERROR).
const std::string kBroken =
    "From: Alice <alice@example.jp>\r\n"
    "To: undisclosed-recipients, taro, <>, Bob <b@example.jp>\r\n"
    "Cc: Bad <a b c>\r\n"
    "Subject: broken\r\n"
    "\r\n"
    "text\r\n";

// A sender whose display name is 60 characters long (180 bytes in UTF-8),
// in encoded words over folded lines.
const std::string kLongName = "山田太郎営業部東京本山田太郎営業部東京本山田太郎営業部東京本山田太郎営業部東京本山田太郎営業部東京本山田太郎営業部東京本";
const std::string kLong =
    "From: =?UTF-8?B?5bGx55Sw5aSq6YOO5Za25qWt6YOo5p2x5Lqs5pys5bGx55Sw5aSq6YOO5Za2?=\r\n =?UTF-8?B?5qWt6YOo5p2x5Lqs5pys5bGx55Sw5aSq6YOO5Za25qWt6YOo5p2x5Lqs5pys?=\r\n =?UTF-8?B?5bGx55Sw5aSq6YOO5Za25qWt6YOo5p2x5Lqs5pys5bGx55Sw5aSq6YOO5Za2?=\r\n =?UTF-8?B?5qWt6YOo5p2x5Lqs5pys5bGx55Sw5aSq6YOO5Za25qWt6YOo5p2x5Lqs5pys?= <long@example.jp>\r\n"
    "To: u1@example.test\r\n"
    "Subject: long name\r\n"
    "\r\n"
    "text\r\n";

class MailReplyAddresses : public mailtest::SendMailEnv<MailReplyAddresses> {
protected:
    using Base = mailtest::SendMailEnv<MailReplyAddresses>;
    inline static std::map<std::string, long> uids;

    static void SetUpTestSuite() {
        SmtpServer::Options strict;
        strict.strict = true;
        Base::StartServers(kSmtpUser, strict);
        uids["quoted"] = imap->Append(kUser, "INBOX", kQuoted);
        uids["escaped"] = imap->Append(kUser, "INBOX", kEscaped);
        uids["broken"] = imap->Append(kUser, "INBOX", kBroken);
        uids["long"] = imap->Append(kUser, "INBOX", kLong);
    }
    void SetUp() override {
        StartSending(kSmtpUser, {{"utf8", "UTF-8", "B", "B", "B", "en"}});
        ASSERT_GT(uids["quoted"], 0);
        ASSERT_GT(uids["escaped"], 0);
        ASSERT_GT(uids["broken"], 0);
        ASSERT_GT(uids["long"], 0);
        ASSERT_EQ(0, app_set_lang("en"));
        ASSERT_EQ(0, app_load_resource("com"));
        ASSERT_EQ(0, app_load_resource("wmleml"));
        // reply to all: the original's To and Cc go into Cc
        Sql("insert or ignore into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000005) values ('p1','u1','1')",
            false);
        ASSERT_EQ("", Sql("update VOVER_TBL000000000031 set COL000000016='1'", false));
    }

    struct Prepared {
        std::string to, cc;  // the lists as the compose form gets them
    };
    Prepared Prepare(const std::string& key, const char* mode) {
        CMSioObjMail mail;
        CMSString msg;
        char* body = nullptr;
        int html = 0;
        Prepared out;
        EXPECT_EQ(0, mail.PrepareReply(conn, "INBOX", std::to_string(uids[key]).c_str(), mode, nullptr, nullptr,
                                       &body, &html, &msg, 1))
            << msg.CStr();
        std::free(body);
        for (auto [field, text] : {std::pair{"to", &out.to}, std::pair{"cc", &out.cc}}) {
            const char* value = nullptr;
            EXPECT_EQ(0, mail.GetAddressField(field, &value, 1));
            *text = value ? value : "";
        }
        return out;
    }
};

// The reply reaches the sender and every other recipient as they are
// written: a quoted local part keeps its quotes and escapes in the RCPT and
// in the header, a group's members are recipients, and ordinary addresses
// go byte for byte as received; the placeholders a server's envelope gives
// for entries that are no addresses are left out.
TEST_F(MailReplyAddresses, RepliesReachQuotedLocalPartsAsTheyAre) {
    const struct {
        const char* key;
        const char* mode;
        Prepared lists;
        Rcpts rcpts;
        std::string to, cc;  // read back: "name|address;..."
    } cases[] = {
        {"quoted", "re", {"<\"john doe\"@example.jp>", ""}, {"\"john doe\"@example.jp"}, "|\"john doe\"@example.jp",
         ""},
        {"quoted",
         "allre",
         {"<\"john doe\"@example.jp>", "<\"a b\"@example.jp>,\"Bob\"<b@example.jp>,\"Carol\"<\"c,d\"@example.jp>"},
         {"\"john doe\"@example.jp", "\"a b\"@example.jp", "b@example.jp", "\"c,d\"@example.jp"},
         "|\"john doe\"@example.jp",
         "|\"a b\"@example.jp;Bob|b@example.jp;Carol|\"c,d\"@example.jp"},
        {"escaped", "re", {"\"Rita\"<\"r\\\"i\\\\ta\"@example.jp>", ""}, {"\"r\\\"i\\\\ta\"@example.jp"},
         "Rita|\"r\\\"i\\\\ta\"@example.jp", ""},
        // placeholders are no recipients
        {"broken", "allre", {"\"Alice\"<alice@example.jp>", "\"Bob\"<b@example.jp>"},
         {"alice@example.jp", "b@example.jp"}, "Alice|alice@example.jp", "Bob|b@example.jp"},
        // the whole name, as prepared, reaches the reply
        {"long", "re", {"\"" + kLongName + "\"<long@example.jp>", ""}, {"long@example.jp"},
         kLongName + "|long@example.jp", ""},
        {"escaped",
         "allre",
         {"\"Rita\"<\"r\\\"i\\\\ta\"@example.jp>", "<taro..@docomo.ne.jp>,<x.y-z+tag@example.jp>"},
         {"\"r\\\"i\\\\ta\"@example.jp", "taro..@docomo.ne.jp", "x.y-z+tag@example.jp"},
         "Rita|\"r\\\"i\\\\ta\"@example.jp",
         "|taro..@docomo.ne.jp;|x.y-z+tag@example.jp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.mode);
        const Prepared p = Prepare(c.key, c.mode);
        EXPECT_EQ(p.to, c.lists.to);
        EXPECT_EQ(p.cc, c.lists.cc);
        // The strict server refuses the carrier's dotted address as a
        // strict MTA would: that list is only checked as prepared.
        if (p.cc.find("taro..") != std::string::npos) continue;

        CMSioObjMail mail;
        CMSString msg, uid;
        const size_t before = smtp->Messages().size();
        const int code = mail.SendMail(conn, "Sent", 1, p.to.c_str(), p.cc.c_str(), nullptr, nullptr, nullptr,
                                       "Re", "reply\n", nullptr, "", nullptr, 0, 0, "utf8", "0", &uid, nullptr, &msg);
        EXPECT_EQ(code, 0) << msg.CStr() << " server: " << smtp->LastRefusal();
        if (code != 0) continue;
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().rcptTos, c.rcpts);
        auto f = smtptest::script_facts(KV_SOURCE_DIR "/tests/voruviriv/mailwire.py", all.back().path);
        EXPECT_EQ(f["headers"], "ok");
        EXPECT_EQ(f["defects"], "0");
        // A long name goes as several encoded words, which Python's default
        // policy reads with blanks between them: the RFC 2047 reader judges.
        EXPECT_EQ(f[std::string(c.key) == "long" ? "2047:to" : "to"], c.to);
        EXPECT_EQ(f.count("cc") ? f["cc"] : "", c.cc);
    }
}

// A reply to a message whose id holds 8-bit bytes (no msg-id of RFC 5322:
// strict MTAs refuse a header with them) goes out without that id; the
// other ids of its thread stay.
TEST_F(MailReplyAddresses, RepliesToIdsWithEightBitBytesGoOutWithoutThem) {
    const std::string odd = "\xe6\x97\xa5\xe6\x9c\xac.1@example.jp";
    const struct {
        std::string inReplyTo, references;
        const char* inReplyToHeader;  // "" when none
        const char* referencesHeader;
    } cases[] = {
        {"<" + odd + ">", "<first@example.jp> <" + odd + ">", "", "References: <first@example.jp>\r\n"},
        {"<ok@example.jp>", "<" + odd + "> <ok@example.jp>", "In-Reply-To: <ok@example.jp>\r\n",
         "References: <ok@example.jp>\r\n"},
        {"<a b@example.jp>", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inReplyTo + " " + c.references);
        CMSioObjMail mail;
        CMSString msg, uid;
        const size_t before = smtp->Messages().size();
        const int code = mail.SendMail(conn, "Sent", 1, "hanako@example.jp", nullptr, nullptr, c.inReplyTo.c_str(),
                                       c.references.c_str(), "Re", "reply\n", nullptr, "", nullptr, 0, 0, "utf8",
                                       "0", &uid, nullptr, &msg);
        EXPECT_EQ(code, 0) << msg.CStr() << " server: " << smtp->LastRefusal();
        if (code != 0) continue;
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        const std::string& data = all.back().data;
        const std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
        const size_t irt = head.find("In-Reply-To:");
        EXPECT_EQ(irt == std::string::npos ? "" : head.substr(irt, head.find("\r\n", irt) + 2 - irt),
                  c.inReplyToHeader);
        const size_t refs = head.find("References:");
        EXPECT_EQ(refs == std::string::npos ? "" : head.substr(refs, head.find("\r\n", refs) + 2 - refs),
                  c.referencesHeader);
        auto f = smtptest::script_facts(KV_SOURCE_DIR "/tests/voruviriv/mailwire.py", all.back().path);
        EXPECT_EQ(f["headers"], "ok");
        EXPECT_EQ(f["defects"], "0");
    }
}

}  // namespace
