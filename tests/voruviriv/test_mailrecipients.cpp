// Recipients as typed and 8-bit content only where negotiated: messages
// sent through the mail object to aiosmtpd in strict mode (a RCPT must be a
// valid RFC 5321 path; 8-bit data needs BODY=8BITMIME), read back with
// Python's email package by tests/voruviriv/mailwire.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmsbase/CMSioObjAttach.h"
#include "tests/smtp/scriptpeer.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::SmtpServer;
using Facts = std::map<std::string, std::string>;
using Rcpts = std::vector<std::string>;

const SmtpServer::User kSmtpUser{"rcpt-u1", "Rcpt-pw-7q"};

// The sending suites: Suite names the server's kind (offer8: the EHLO
// reply offers 8BITMIME).
template <class Suite, bool offer8>
class RecipientsEnv : public mailtest::SendMailEnv<Suite> {
protected:
    using Base = mailtest::SendMailEnv<Suite>;
    static void SetUpTestSuite() {
        SmtpServer::Options strict;
        strict.strict = true;
        strict.offer8BitMime = offer8;
        strict.authRequired = false;  // sessions without AUTH (HELO before) as well
        Base::StartServers(kSmtpUser, strict);
    }
    void SetUp() override {
        Base::StartSending(kSmtpUser, {{"utf8", "UTF-8", "B", "B", "B", "en"},
                                       {"jis", "ISO-2022-JP", "B", "B", "B", "ja"}});
    }

    struct Mail {
        std::string to, cc, bcc;
        const char* charset = "utf8";
        CMSioObjAttach* store = nullptr;
        int mode = 1;
    };

    // Sends m: the code; *got the message the server accepted (none when
    // it accepted nothing).
    int Send(const Mail& m, SmtpServer::Message* got, CMSString* uid = nullptr) {
        CMSioObjMail mail;
        CMSString ownUid;
        msg.Clear();
        const size_t before = Base::smtp->Messages().size();
        const int code = mail.SendMail(Base::conn, m.mode == 2 ? "Drafts" : "Sent", m.mode, m.to.c_str(),
                                       m.cc.c_str(), m.bcc.c_str(), nullptr, nullptr, "recipients", "hello\n",
                                       nullptr, "", m.store, 0, 0, m.charset, "0", uid ? uid : &ownUid, nullptr,
                                       &msg);
        const auto all = code == 0 && m.mode != 2 ? Base::smtp->WaitMessages(before + 1) : Base::smtp->Messages();
        EXPECT_EQ(all.size(), before + (code == 0 && m.mode != 2 ? 1 : 0)) << "code " << code << " " << msg.CStr();
        if (got) *got = all.size() > before ? all.back() : SmtpServer::Message{};
        return code;
    }

    // Sends a message to hanako with bytes attached as the message/rfc822
    // file "inner.eml", the server row's AUTH column set to auth; the
    // message the server accepted.
    SmtpServer::Message SendAttached(const std::string& bytes, const char* auth) {
        EXPECT_EQ("", Base::Sql(std::string("update VOVER_TBL000000000012 set COL000000014='") + auth + "'"));
        const std::string id = "fw" + std::to_string(++attached);
        const std::string file = Base::dir.file(id + ".eml");
        kvtest::write_file(file, bytes);
        CMSioObjAttach store;
        EXPECT_EQ(0, store.SetId(id.c_str()));
        EXPECT_EQ(0, store.AddEntry(file.c_str(), "inner.eml", "message/rfc822", "1", nullptr, 0));
        Mail m;
        m.to = "hanako@example.jp";
        m.store = &store;
        SmtpServer::Message got;
        EXPECT_EQ(Send(m, &got), 0) << Base::smtp->LastRefusal();
        return got;
    }
    int attached = 0;
    CMSString msg;  // the message of the last Send

    // The message read back and judged by the wire checker (headers: the
    // header check, which an attached message's own 8-bit header fails).
    Facts Read(const std::string& path, const char* headers = "ok") {
        Facts f = smtptest::script_facts(KV_SOURCE_DIR "/tests/voruviriv/mailwire.py", path);
        EXPECT_EQ(f["lines"], "ok");
        EXPECT_EQ(f["headers"], headers);
        EXPECT_EQ(f["defects"], "0");
        return f;
    }
};

class MailRecipients : public RecipientsEnv<MailRecipients, true> {};
class MailNo8BitMime : public RecipientsEnv<MailNo8BitMime, false> {};

// An address as long as RFC 5321 allows before the "@" (64), 137 in all.
const std::string kLong137 = std::string(64, 'l') + "@" + std::string(63, 'd') + ".example.jp";

// Recipients typed in RFC 5322 syntax reach the envelope as they were
// typed, and the header keeps them: quoted local parts with their quotes,
// a group's members as the recipients and the group in the header, an
// empty group with no recipient of its own.
TEST_F(MailRecipients, RecipientsAsTypedReachTheEnvelopeAndTheHeader) {
    const struct {
        const char* what;
        std::string to, bcc;
        Rcpts rcpts;
        std::string names;   // "to" of the checker: "name|address;..."
        std::string groups;  // "groups:to" of the checker, "" when no group
    } cases[] = {
        {"a quoted local part", "\"john doe\"@example.jp", "", {"\"john doe\"@example.jp"},
         "|\"john doe\"@example.jp", ""},
        {"a quoted local part with a name", "Taro <\"john doe\"@example.jp>", "", {"\"john doe\"@example.jp"},
         "Taro|\"john doe\"@example.jp", ""},
        {"a comma and a bracket inside the quotes", "\"a,b>c\"@example.jp, d@example.jp", "",
         {"\"a,b>c\"@example.jp", "d@example.jp"}, "|\"a,b>c\"@example.jp;|d@example.jp", ""},
        {"an empty group", "undisclosed-recipients:;", "hidden@example.jp", {"hidden@example.jp"}, "",
         "undisclosed-recipients:"},
        {"a group of two", "Team: a@example.jp, \"B, b\" <b@example.jp>;", "", {"a@example.jp", "b@example.jp"},
         "|a@example.jp;B, b|b@example.jp", "Team:a@example.jp,b@example.jp"},
        {"groups among mailboxes", "x@example.jp, Team: a@example.jp;, Empty:;, \"Y\" <y@example.jp>", "",
         {"x@example.jp", "a@example.jp", "y@example.jp"}, "|x@example.jp;|a@example.jp;Y|y@example.jp",
         ":x@example.jp;Team:a@example.jp;Empty:;:y@example.jp"},
        {"a group name that needs quotes", "\"Sales: Osaka\": a@example.jp;", "", {"a@example.jp"},
         "|a@example.jp", "Sales: Osaka:a@example.jp"},
        {"a group in Bcc", "a@example.jp", "Hidden: h1@example.jp, \"H, 2\" <h2@example.jp>;",
         {"a@example.jp", "h1@example.jp", "h2@example.jp"}, "|a@example.jp", ""},
        {"IDN domains go as A-labels", "Taro <taro@例え.jp>, jiro@Bücher.example", "",
         {"taro@xn--r8jz45g.jp", "jiro@xn--bcher-kva.example"},
         "Taro|taro@xn--r8jz45g.jp;|jiro@xn--bcher-kva.example", ""},
        {"a comment with a comma", "a@example.jp (Yamada, Taro), Taro (sales, Osaka) <b@example.jp>", "",
         {"a@example.jp", "b@example.jp"}, "Yamada, Taro|a@example.jp;Taro (sales, Osaka)|b@example.jp", ""},
        {"a Japanese group name", "営業部: a@example.jp, 山田 <b@example.jp>;", "",
         {"a@example.jp", "b@example.jp"}, "|a@example.jp;山田|b@example.jp", "営業部:a@example.jp,b@example.jp"},
        {"an IPv6 address literal", "u@[IPv6:::1]", "", {"u@[IPv6:::1]"}, "|u@[IPv6:::1]", ""},
        {"a comment inside the brackets", "Taro <taro(c)@example.jp>", "", {"taro@example.jp"},
         "Taro|taro@example.jp", ""},
        {"a local part of 64 characters, 137 in all", kLong137, "", {kLong137}, "|" + kLong137, ""},
    };
    for (const char* charset : {"utf8", "jis"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(charset) + ": " + c.what);
            Mail m;
            m.charset = charset;
            m.to = c.to;
            m.bcc = c.bcc;
            SmtpServer::Message got;
            ASSERT_EQ(Send(m, &got), 0) << smtp->LastRefusal();
            EXPECT_EQ(got.rcptTos, c.rcpts);
            // Bcc recipients and their groups stay out of the message.
            if (!c.bcc.empty()) {
                EXPECT_EQ(got.data.find("Bcc"), std::string::npos);
                EXPECT_EQ(got.data.find("idden"), std::string::npos);
                for (const std::string& rcpt : c.rcpts) {
                    if (c.to.find(rcpt) == std::string::npos) {
                        EXPECT_EQ(got.data.find(rcpt), std::string::npos) << rcpt;
                    }
                }
            }
            const Facts f = Read(got.path);
            EXPECT_EQ(f.count("to") ? f.at("to") : "", c.names);
            EXPECT_EQ(f.count("groups:to") ? f.at("groups:to") : "", c.groups);
        }
    }
}

// A list the parser cannot read as addresses, or an entry that is no mail
// address, is refused as a whole with the list code before the server is
// talked to, and the message names the entry as typed and why; more entries
// than a list holds have the code of too many recipients; a list of empty
// groups only has no recipient.
TEST_F(MailRecipients, UnreadableListsAreRefusedAndNothingIsSent) {
    std::string tooMany;
    for (int i = 0; i < 300; ++i) tooMany += "r" + std::to_string(i) + "@example.jp, ";
    const struct {
        const char* what;
        std::string to, cc;
        int code;
        std::string says;  // the message
    } cases[] = {
        {"a group without its ';'", "Team: a@example.jp, b@example.jp", "", -22232,
         "To: \"Team: a@example.jp, b@example.jp\": a group without its \";\""},
        {"a ';' outside a group", "a@example.jp; b@example.jp", "", -22232,
         "To: \"a@example.jp; b@example.jp\": \";\" outside a group"},
        {"a group inside a group", "A: B: a@example.jp;;", "", -22232,
         "To: \"B: a@example.jp;;\": a group inside a group"},
        {"a quote left open", "\"Taro <a@example.jp>", "", -22232, "To: \"\"Taro <a@example.jp>\": a quote left open"},
        {"an angle bracket left open", "Taro <a@example.jp, b@example.jp", "", -22232,
         "To: \"Taro <a@example.jp, b@example.jp\": \"<\" without \">\""},
        {"a space in the address", "john doe@example.jp", "", -22232,
         "To: \"john doe@example.jp\": characters not allowed before \"@\""},
        {"no domain", "a@example.jp", "x@example.jp, b@", -22232, "Cc: \"b@\": no domain after \"@\""},
        {"no address at all", "Taro Yamada", "", -22232, "To: \"Taro Yamada\": no \"@\" and domain"},
        {"8-bit bytes in the address", "山田@example.jp", "", -22232,
         "To: \"山田@example.jp\": non-ASCII characters before \"@\""},
        {"8-bit bytes in both parts", "山田@例え.jp", "", -22232, "To: \"山田@例え.jp\": non-ASCII characters before \"@\""},
        {"no valid IDN domain", "a@例え..jp", "", -22232,
         "To: \"a@例え..jp\": an empty label in the domain"},
        {"a local part over 64", "Long <" + std::string(65, 'l') + "@example.jp>", "", -22232,
         "To: \"Long <" + std::string(65, 'l') + "@example....\": more than 64 characters before \"@\""},
        {"an address over 254", std::string(60, 'l') + "@" + std::string(63, 'd') + "." + std::string(63, 'd') +
         "." + std::string(70, 'e'), "", -22232, "more than 254 characters"},
        {"too many recipients", "a@example.jp", tooMany, -22205,
         "Cc: \"r256@example.jp\": more than 256 entries in one list"},
        {"empty groups only", "undisclosed-recipients:;", "Nobody:;", -22032, "no recipient"},
    };
    // Refused before a session: a peer that is never spoken to stands in
    // for the server (an old session would have sent it EHLO and MAIL FROM).
    kvtest::ScriptPeer peer(kvtest::ScriptPeer::Opening());
    ASSERT_EQ("", Sql("update VOVER_TBL000000000012 set COL000000012='" + peer.port() + "'"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mail m;
        m.to = c.to;
        m.cc = c.cc;
        EXPECT_EQ(Send(m, nullptr), c.code);
        EXPECT_NE(std::string(msg.CStr()).find(c.says), std::string::npos) << msg.CStr();
    }
    EXPECT_EQ(peer.received(), "");
}

// A draft keeps what was typed, groups included, and needs no recipient.
TEST_F(MailRecipients, DraftsKeepGroupsAndAddressesNotYetWhole) {
    Mail m;
    m.mode = 2;
    m.to = "Team: a@example.jp, \"john doe\"@example.jp;, taro";
    CMSString uid;
    ASSERT_EQ(Send(m, nullptr, &uid), 0);
    const std::string copy = kvtest::read_file(FetchCopy("Drafts", uid.CStr()));
    EXPECT_NE(copy.find("\r\nTo: Team: <a@example.jp>,<\"john doe\"@example.jp>;,<taro>\r\n"), std::string::npos)
        << copy.substr(0, 400);
}

// The attached messages of the 8-bit tests: one with 8-bit bytes in its
// header and body, one of ASCII only.
const std::string kEightBit = "From: a@example.jp\r\nSubject: 日本語の件名\r\nContent-Type: text/plain; "
                              "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n本文です\r\n";
const std::string kSevenBit = "From: a@example.jp\r\nSubject: inner\r\n\r\nplain\r\n";

struct AttachedCase {
    const char* what;
    const std::string& bytes;
    const char* auth;  // the server row's AUTH column ("0": no AUTH)
    std::string part;  // "part2" of the checker
};

// An attached message goes as it is (message/rfc822, labelled 8bit when it
// holds 8-bit bytes, also in its header) where the server offers 8BITMIME:
// MAIL FROM then says BODY=8BITMIME, with AUTH and without.
TEST_F(MailRecipients, EightBitMessagesTravelAsTheyAreWhereNegotiated) {
    const AttachedCase cases[] = {
        // the attached message is read as a message: its text is a part
        {"8-bit, AUTH", kEightBit, "2", "text/plain|8bit||utf-8"},
        {"8-bit, no AUTH", kEightBit, "0", "text/plain|8bit||utf-8"},
        {"7-bit, no AUTH", kSevenBit, "0", "text/plain|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SmtpServer::Message got = SendAttached(c.bytes, c.auth);
        EXPECT_EQ(got.mailOptions, "BODY=8BITMIME");
        Facts f = Read(got.path, &c.bytes == &kEightBit ? "subject: 8-bit byte" : "ok");
        EXPECT_EQ(f["part2"], c.part);
        const char* encoding = &c.bytes == &kEightBit ? "8bit" : "7bit";
        EXPECT_NE(got.data.find("Content-Type: message/rfc822;"), std::string::npos);
        EXPECT_NE(got.data.find(std::string("Content-Transfer-Encoding: ") + encoding + "\r\n\r\n" + c.bytes),
                  std::string::npos);
    }
}

// Where the server does not offer 8BITMIME nothing goes out 8-bit: an
// attached message with 8-bit bytes goes as the base64 ".eml" file that
// decodes to its bytes, and MAIL FROM announces nothing; a 7-bit message
// still goes as it is.
TEST_F(MailNo8BitMime, EightBitMessagesGoEncodedWithout8BitMime) {
    const AttachedCase cases[] = {
        {"8-bit, AUTH", kEightBit, "2", "application/octet-stream|base64|inner.eml|"},
        {"8-bit, no AUTH", kEightBit, "0", "application/octet-stream|base64|inner.eml|"},
        {"7-bit, no AUTH", kSevenBit, "0", "text/plain|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SmtpServer::Message got = SendAttached(c.bytes, c.auth);
        EXPECT_EQ(got.mailOptions, "");
        Facts f = Read(got.path);
        EXPECT_EQ(f["part2"], c.part);
        if (&c.bytes == &kEightBit) {
            EXPECT_EQ(f["md5-2"], smtptest::md5hex(c.bytes));
        }
        for (unsigned char ch : got.data) ASSERT_LT(ch, 0x80) << "an 8-bit byte on the wire";
    }
}

// The strict server itself: a RCPT that is not a valid RFC 5321 path is
// refused, 8-bit data needs BODY=8BITMIME, and BODY=8BITMIME needs the
// offer (raw commands through Python's smtplib).
TEST_F(MailNo8BitMime, StrictServerChecksPathsAndEightBitData) {
    const struct {
        std::string rcpt;
        std::string opts;  // MAIL FROM parameters
        std::string data;
        std::string reply;
    } cases[] = {
        {"<b@example.jp>", "", "Subject: x\r\n\r\nplain\r\n", "250"},
        {"<\"john doe\"@example.jp>", "", "Subject: x\r\n\r\nplain\r\n", "250"},
        {"<john doe@example.jp>", "", "", "501 5.1.3"},
        {"<Team: a@example.jp>", "", "", "501 5.1.3"},
        {"<undisclosed-recipients:;>", "", "", "501 5.1.3"},
        {"b@example.jp", "", "", "501 5.1.3"},
        {"<a..b@example.jp>", "", "", "501 5.1.3"},
        {"<b@example.jp>", "", "Subject: x\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xe6\xbc\xa2\r\n",
         "554 5.6.0 8-bit data without BODY=8BITMIME"},
        {"<b@example.jp>", "BODY=8BITMIME", "", "555 5.5.4"},
    };
    const std::string script = dir.file("raw.py");
    kvtest::write_file(script,
                       "import smtplib, sys\n"
                       "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))\n"
                       "s.ehlo('client.example.jp')\n"
                       "opts = ' ' + sys.argv[3] if sys.argv[3] != '-' else ''\n"
                       "c, m = s.docmd('MAIL', 'FROM:<a@example.jp>' + opts)\n"
                       "if c == 250: c, m = s.docmd('RCPT', 'TO:' + sys.argv[2])\n"
                       "if c == 250: c, m = s.data(open(sys.argv[4], 'rb').read())\n"
                       "print(c, m.decode())\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rcpt + " " + c.opts);
        const std::string raw = dir.file("raw.eml");
        kvtest::write_file(raw, c.data);
        const std::string out = dir.file("reply.txt");
        ASSERT_EQ(0, std::system(("/usr/bin/python3 " + script + " " + smtp->portText() + " '" + c.rcpt + "' " +
                                  (c.opts.empty() ? "-" : c.opts) + " " + raw + " > " + out)
                                     .c_str()));
        const std::string reply = kvtest::read_file(out);
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << reply;
    }
}

}  // namespace
