// Reply, reply to all and forward through the mail object against Dovecot:
// the quoted body after its header block with one line per attachment, the
// recipients of a reply to all in both settings with the user's own address
// removed, the subject prefixes, quoting off, a message of the Drafts folder
// opened unchanged, HTML messages, and line breaks of received addresses
// kept out of the reply's recipients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/voruviriv/mailenv.h"
#include "cmsbase/CMSioObjAttach.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using mailtest::kUser;

// "=?UTF-8?B?...?=" of a text.
std::string Word(const std::string& text) {
    std::string b = kvtest::base64_lines(text);
    while (!b.empty() && b.back() == '\n') b.pop_back();
    return "=?UTF-8?B?" + b + "?=";
}

// To the user (its domain in another case) and Bob, Cc Carol and the user,
// a Bcc; a text part and two attachments.
const std::string kPlain =
    "From: Alice <a@example.com>\n"
    "To: User One <u1@EXAMPLE.TEST>, Bob <b@example.com>\n"
    "Cc: Carol <c@example.com>, u1@example.test\n"
    "Bcc: hidden@example.com\n"
    "Subject: Plans\n"
    "Date: Tue, 01 Dec 2026 10:00:00 +0900\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
    "--m\n"
    "Content-Type: text/plain; charset=us-ascii\n\n"
    "line one\n"
    "line two\n"
    "\n"
    "--m\n"
    "Content-Type: text/plain; name=\"notes.txt\"\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\n\n"
    "notes\n"
    "--m\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\n"
    "Content-Transfer-Encoding: base64\n\n" +
    kvtest::base64_lines("binary") + "--m--\n";

// A Reply-To, and a body whose last line has no line feed.
const std::string kReplyTo =
    "From: Alice <a@example.com>\n"
    "Reply-To: Rita <r@example.com>\n"
    "To: u1@example.test, Bob <b@example.com>\n"
    "Cc: Carol <c@example.com>\n"
    "Subject: Lists\n\n"
    "first\n"
    "last without line feed";

const std::string kHtmlOnly =
    "From: Alice <a@example.com>\n"
    "To: u1@example.test\n"
    "Subject: html only\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/html; charset=utf-8\n\n"
    "<html><body><p>Hello <b>world</b></p><p>second</p></body></html>\n";

// Line breaks inside encoded display names and a folded quoted local part.
const std::string kBreaks =
    "From: " + Word("Eve\r\nBcc: victim@example.com") + " <eve@example.com>\n"
    "Reply-To: " + Word("Rep\nX-Injected: 1") + " <rep@example.com>\n"
    "To: u1@example.test, " + Word("Bob\r\n\r\nbody") + " <b@example.com>\n"
    "Cc: \"fold\n ed\"@example.com, " + Word("Carol\rX: y") + " <c@example.com>\n"
    "Subject: breaks\n\n"
    "text\n";

// Attachment names that reach out of a directory, or name none.
const std::string kBadNames =
    "From: Alice <a@example.com>\n"
    "To: u1@example.test\n"
    "Subject: names\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
    "--m\n"
    "Content-Type: text/plain; charset=us-ascii\n\n"
    "see files\n"
    "--m\n"
    "Content-Type: application/octet-stream; name=\"x.y/../../../../escape.txt\"\n\n"
    "first\n"
    "--m\n"
    "Content-Type: application/octet-stream; name=\"..\"\n\n"
    "second\n"
    "--m--\n";

struct Server : mailtest::SuiteServer {
    std::map<std::string, long> own;
    bool StartAll() {
        if (!Start()) return false;
        own["plain"] = server.Append(kUser, "INBOX", kPlain);
        own["replyto"] = server.Append(kUser, "INBOX", kReplyTo);
        own["htmlonly"] = server.Append(kUser, "INBOX", kHtmlOnly);
        own["breaks"] = server.Append(kUser, "INBOX", kBreaks);
        own["badnames"] = server.Append(kUser, "INBOX", kBadNames);
        own["draft"] = server.Append(kUser, "Drafts", kPlain, "\\Draft");
        for (const auto& [key, uid] : own)
            if (uid <= 0) return false;
        return true;
    }
};

struct Reply {
    int result = 0;
    std::string body;   // "(null)" when none
    int isHtml = -1;
    std::string to, cc, bcc, subject;
};

class MailReply : public mailtest::MailEnv {
protected:
    static void SetUpTestSuite() {
        srv = new Server();
        ASSERT_TRUE(srv->StartAll()) << srv->server.why();
    }
    static void TearDownTestSuite() { delete srv; }
    void SetUp() override {
        Prepare(&srv->server);
        Language("en");
    }
    static void Language(const char* lang) {
        ASSERT_EQ(0, app_set_lang(lang));
        ASSERT_EQ(0, app_load_resource("com"));
        ASSERT_EQ(0, app_load_resource("wmleml"));
    }
    static std::string Uid(const std::string& key) {
        auto own = srv->own.find(key);
        return std::to_string(own != srv->own.end() ? own->second : srv->uids.at(key));
    }
    void PersonalSetting(const std::string& column, const std::string& value) {
        // a new row quotes (the system row would be its default otherwise)
        Sql("insert or ignore into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000005) values ('p1','u1','1')",
            false);
        ASSERT_EQ("", Sql("update VOVER_TBL000000000031 set " + column + "='" + value + "'", false));
    }
    static std::string Text(const char* t) { return t ? t : "(null)"; }
    static std::string Field(CMSioObjMail& mail, const char* field) {
        const char* out = nullptr;
        if (mail.GetAddressField(field, &out, 0) != 0) return "(error)";
        return Text(out);
    }

    Reply Make(const std::string& key, const char* mode, int textOnly = 0,
                  const std::string& folder = "INBOX") {
        CMSioObjMail mail;
        return Make(mail, key, mode, textOnly, folder);
    }
    Reply Make(CMSioObjMail& mail, const std::string& key, const char* mode, int textOnly = 0,
                  const std::string& folder = "INBOX") {
        Reply out;
        char* body = nullptr;
        CMSString msg;
        out.result = mail.PrepareReply(conn, folder.c_str(), Uid(key).c_str(), mode, nullptr, nullptr,
                                       &body, &out.isHtml, &msg, textOnly);
        out.body = Text(body);
        std::free(body);
        if (out.result != 0 || !mail.CurrentHeader()) return out;
        out.to = Field(mail, "to");
        out.cc = Field(mail, "cc");
        out.bcc = Field(mail, "bcc");
        const char* subject = nullptr;
        mail.GetHeaderField("subject", &subject, nullptr);
        out.subject = Text(subject);
        return out;
    }
    // The header block of a message as the body operations make it.
    std::string Block(const std::string& key, const char* mode, const std::string& folder = "INBOX") {
        CMSioObjMail mail;
        CMSString msg;
        EXPECT_EQ(0, mail.OpenHeader(conn, folder.c_str(), Uid(key).c_str(), &msg)) << msg.CStr();
        char* block = mail.MakeHeaderBlock(mode);
        std::string out = Text(block);
        std::free(block);
        return out;
    }

    static Server* srv;
};
Server* MailReply::srv = nullptr;

TEST_F(MailReply, HeaderBlockThenQuotedLinesThenOneLinePerAttachment) {
    const std::string block = Block("plain", "re");
    ASSERT_EQ(block.rfind("\n\n\n-----Original Message-----\nFrom:\"Alice\"<a@example.com>\n"
                          "To:\"User One\"<u1@EXAMPLE.TEST>,\"Bob\"<b@example.com>\n"
                          "Cc:\"Carol\"<c@example.com>,<u1@example.test>\nSubject:Plans\nSent:",
                          0),
              0u)
        << block;
    const std::string body = "line one\r\nline two\r\n";
    const std::string attachments = "\n> << notes.txt >>\n> << data.bin >>";
    struct Case {
        const char* key;
        const char* mode;
        std::string quoted;   // after the header block and its line feed
    };
    const Case cases[] = {
        {"plain", "re", ">line one\r\n>line two\r\n" + attachments},
        {"plain", "allre", ">line one\r\n>line two\r\n" + attachments},
        // a forward carries the body as it is, without attachment lines
        {"plain", "fw", body},
        {"replyto", "re", ">first\r\n>last without line feed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.mode);
        const Reply r = Make(c.key, c.mode);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.isHtml, 0);
        EXPECT_EQ(r.body, Block(c.key, c.mode) + "\n" + c.quoted);
    }
    // no mode: the body as it is
    EXPECT_EQ(Make("plain", nullptr).body, body);
    EXPECT_EQ(Make("plain", "RE").body, body);
}

TEST_F(MailReply, QuotePrefixFromPersonalSettings) {
    PersonalSetting("COL000000004", "|");
    EXPECT_EQ(Make("replyto", "re").body, Block("replyto", "re") + "\n|first\r\n|last without line feed");
    PersonalSetting("COL000000004", "");
    EXPECT_EQ(Make("plain", "re").body,
              Block("plain", "re") + "\nline one\r\nline two\r\n\n << notes.txt >>\n << data.bin >>");
}

// Quoting off: no body for any mode, and forwarding as attachment is off
// too; the recipients and the subject are still made.
TEST_F(MailReply, QuotingOffGivesNoBody) {
    PersonalSetting("COL000000005", "0");
    PersonalSetting("COL000000017", "1");
    for (const char* mode : {"re", "allre", "fw"}) {
        SCOPED_TRACE(mode);
        const Reply r = Make("plain", mode);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.body, "(null)");
        EXPECT_EQ(r.isHtml, 0);
        EXPECT_NE(r.subject, "Plans");
    }
    CMSioObjMail mail;
    EXPECT_FALSE(mail.IsForwardAsAttach(conn, "fw"));
}

TEST_F(MailReply, ForwardAsAttachmentHasNoBodyHere) {
    PersonalSetting("COL000000017", "1");
    const Reply r = Make("plain", "fw");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.body, "(null)");
    EXPECT_EQ(r.subject, "Fw:Plans");
}

TEST_F(MailReply, RecipientsOfReplyReplyToAllAndForward) {
    struct Case {
        const char* key;
        const char* mode;
        const char* toInCc;   // COL000000016, null: no row
        const char* to;
        const char* cc;
    };
    const Case cases[] = {
        {"plain", "re", nullptr, "\"Alice\"<a@example.com>", "(null)"},
        // the user's own address goes from To (domain in another case) and Cc
        {"plain", "allre", nullptr, "\"Alice\"<a@example.com>,\"Bob\"<b@example.com>", "\"Carol\"<c@example.com>"},
        {"plain", "allre", "0", "\"Alice\"<a@example.com>,\"Bob\"<b@example.com>", "\"Carol\"<c@example.com>"},
        {"plain", "allre", "1", "\"Alice\"<a@example.com>", "\"Bob\"<b@example.com>,\"Carol\"<c@example.com>"},
        {"plain", "fw", nullptr, "(null)", "(null)"},
        {"replyto", "re", nullptr, "\"Rita\"<r@example.com>", "(null)"},
        {"replyto", "allre", "0", "\"Rita\"<r@example.com>,\"Bob\"<b@example.com>", "\"Carol\"<c@example.com>"},
        {"replyto", "allre", "1", "\"Rita\"<r@example.com>", "\"Bob\"<b@example.com>,\"Carol\"<c@example.com>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.mode + " " + (c.toInCc ? c.toInCc : "-"));
        Sql("delete from VOVER_TBL000000000031", false);
        if (c.toInCc) PersonalSetting("COL000000016", c.toInCc);
        const Reply r = Make(c.key, c.mode);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.to, c.to);
        EXPECT_EQ(r.cc, c.cc);
        EXPECT_EQ(r.bcc, "(null)");
    }
}

TEST_F(MailReply, ReplyToAllWithoutUserRow) {
    ASSERT_EQ("", Sql("delete from VOVER_TBL000000000011 where ID='u1'"));
    CMSioObjMail mail;
    EXPECT_EQ(Make(mail, "plain", "allre").result, -10011);
    EXPECT_EQ(Make("plain", "re").result, 0);
}

TEST_F(MailReply, SubjectPrefixes) {
    struct Case {
        const char* lang;
        const char* key;
        const char* mode;
        const char* subject;
    };
    const Case cases[] = {
        {"ja", "jpsubject", "re", "Re:日本語の件名"},
        {"ja", "jpsubject", "allre", "Re:日本語の件名"},
        {"ja", "jpsubject", "fw", "Fw:日本語の件名"},
        {"en", "plain", "re", "Re:Plans"},
        {"en", "plain", "fw", "Fw:Plans"},
        {"en", "plain", "", "Plans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.key + " " + c.mode);
        Language(c.lang);
        const Reply r = Make(c.key, c.mode);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.subject, c.subject);
    }
    // the forward's header block in Japanese
    Language("ja");
    const Reply fw = Make("jpsubject", "fw");
    EXPECT_NE(fw.body.find("\n件名：日本語の件名\n"), std::string::npos) << fw.body;
    EXPECT_EQ(fw.body.rfind(Block("jpsubject", "fw") + "\n本文です。\r\nsecond line\r\n", 0), 0u) << fw.body;
}

TEST_F(MailReply, DraftOpenedUnchanged) {
    for (const char* mode : {"re", "allre", "fw"}) {
        SCOPED_TRACE(mode);
        const Reply r = Make("draft", mode, 0, "Drafts");
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.body, "line one\r\nline two\r\n");
        EXPECT_EQ(r.subject, "Plans");
        EXPECT_EQ(r.to, "\"User One\"<u1@EXAMPLE.TEST>,\"Bob\"<b@example.com>");
        EXPECT_EQ(r.cc, "\"Carol\"<c@example.com>,<u1@example.test>");
        EXPECT_EQ(r.bcc, "<hidden@example.com>");
    }
}

TEST_F(MailReply, HtmlMessages) {
    // HTML reply on: the display form with the header block before it
    Reply r = Make("related", "re");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.isHtml, 1);
    EXPECT_EQ(r.body.rfind("<font size=\"2\"><br>\n<br>\n<br>\n-----Original Message-----<br>\nFrom:&lt;h@example.com&gt;<br>", 0),
              0u)
        << r.body;
    EXPECT_NE(r.body.find("<img src=\"vover.exe?pg=mailimgrefer&amp;msgid=" + Uid("related") + "&amp;fid=INBOX&amp;file=2"),
              std::string::npos)
        << r.body;

    struct Case {
        const char* key;
        int textOnly;
        const char* htmlReply;   // COL000000012
        std::string quoted;
    };
    const Case cases[] = {
        // the walk keeps the HTML side of the alternative: its text (none
        // here), and the image it shows is no attachment line
        {"related", 1, "1", ""},
        {"htmlonly", 1, "1", ">\n>Hello world\n>second\n"},
        // HTML reply off: the HTML part is listed as an attachment too
        {"related", 0, "0", "\n> << 1.2.html >>\n> << logo.png >>"},
        {"htmlonly", 0, "0", ">\n>Hello world\n>second\n\n> << 1.html >>"},
    };
    // the system row is the default of the personal settings: it quotes
    SysSetting("COL000000005", "1");
    SysSetting("COL000000004", ">");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.textOnly));
        SysSetting("COL000000012", c.htmlReply);
        r = Make(c.key, "re", c.textOnly);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.isHtml, 0);
        EXPECT_EQ(r.body, Block(c.key, "re") + "\n" + c.quoted);
    }
}

// A line break in a received display name or address would start a new
// header line or SMTP command when the reply is sent: none is left in the
// recipients a reply hands on.
TEST_F(MailReply, LineBreaksOfReceivedAddressesNeverSurvive) {
    {   // as read, the names carry them
        CMSioObjMail raw;
        CMSString msg;
        ASSERT_EQ(0, raw.OpenHeader(conn, "INBOX", Uid("breaks").c_str(), &msg));
        ASSERT_STREQ(raw.CurrentHeader()->from->name, "Eve\r\nBcc: victim@example.com");
    }
    PersonalSetting("COL000000016", "1");
    for (const char* mode : {"re", "allre", "fw", ""}) {
        SCOPED_TRACE(mode);
        CMSioObjMail mail;
        const Reply r = Make(mail, "breaks", mode);
        ASSERT_EQ(r.result, 0);
        const IMAP_MSGINFO* h = mail.CurrentHeader();
        ASSERT_NE(h, nullptr);
        int count = 0;
        for (const IMAP_MAILADDR* chain : {h->from, h->to, h->cc, h->bcc, h->replyto})
            for (const IMAP_MAILADDR* a = chain; a; a = a->next) {
                ++count;
                const std::string name = a->name ? a->name : "";
                EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos) << name;
                EXPECT_EQ(std::string(a->address).find_first_of("\r\n"), std::string::npos) << a->address;
            }
        EXPECT_GE(count, 1);
    }
    const Reply all = Make("breaks", "allre");
    EXPECT_EQ(all.to, "\"Rep X-Injected: 1\"<rep@example.com>");
    EXPECT_EQ(all.cc, "\"Bob body\"<b@example.com>,<\"fold ed\"@example.com>,\"Carol X: y\"<c@example.com>");
    const Reply plain = Make("breaks", nullptr);
    EXPECT_EQ(plain.to.find('\n'), std::string::npos);
}

// The attachments of a message saved into a work store for a forward: the
// names the message gives are made safe before any file is named after
// them, and a file already in the store's directory is not written over.
TEST_F(MailReply, ForwardedAttachmentsStayInsideTheStore) {
    const std::string work = home.tmp_dir("u1") + "20260101/x3/";
    std::filesystem::create_directories(work + "mailatt");
    kvtest::write_file(work + "mailatt/att0001.txt", "kept!");
    WMLioObjAttach store;
    ASSERT_EQ(0, store.SetId("fw3"));
    ASSERT_EQ(0, store.SetWorkId("20260101x3"));
    CMSioObjMail mail;
    CMSString msg;
    ASSERT_EQ(0, mail.OpenAttachList(conn, "INBOX", Uid("badnames").c_str(), &msg, 1)) << msg.CStr();
    ASSERT_EQ(0, mail.SaveAttachments(Uid("badnames").c_str(), &store, &msg)) << msg.CStr();
    EXPECT_EQ(kvtest::read_file(work + "mailatt/att0001.txt"), "kept!");
    struct Entry {
        int n;
        const char* file;
        const char* name;
        const char* bytes;
    };
    const Entry entries[] = {{2, "att0002.txt", "x.y_.._.._.._.._escape.txt", "first"},
                             {3, "att0003.bin", "2.bin", "second"}};
    for (const Entry& e : entries) {
        const char *path = nullptr, *name = nullptr;
        ASSERT_EQ(0, store.GetEntry(e.n, &path, &name, nullptr, nullptr, nullptr, nullptr)) << e.n;
        EXPECT_STREQ(path, e.file);
        EXPECT_STREQ(name, e.name);
        EXPECT_EQ(kvtest::read_file(work + "mailatt/" + e.file), e.bytes);
    }
    const std::string found = kvtest::shell_output("find " + kvtest::shell_quote(dir.path()) + " -name '*escape*'");
    EXPECT_EQ(found, "");
}

TEST(MailReplyChains, RemoveAndAppend) {
    auto make = [](std::initializer_list<const char*> addresses) {
        IMAP_MAILADDR* head = nullptr;
        IMAP_MAILADDR** link = &head;
        for (const char* a : addresses) {
            auto* rec = static_cast<IMAP_MAILADDR*>(std::calloc(1, sizeof(IMAP_MAILADDR)));
            snprintf(rec->address, sizeof rec->address, "%s", a);
            *link = rec;
            link = &rec->next;
        }
        return head;
    };
    auto text = [](const IMAP_MAILADDR* a) {
        std::string out;
        for (; a; a = a->next) out += std::string(a->address) + ";";
        return out;
    };
    IMAP_MAILADDR* chain = make({"me@Example.com", "a@x.test", "me@example.COM", "Me@example.com", "b@x.test",
                                 "\"me@Example.com\"@x.test"});
    CMSioObjMail::RemoveAddress(&chain, "me@example.com");
    // the domain follows the last '@': a quoted local part differing in case stays
    CMSioObjMail::RemoveAddress(&chain, "\"me@example.com\"@X.test");
    EXPECT_EQ(text(chain), "a@x.test;Me@example.com;b@x.test;\"me@Example.com\"@x.test;");
    CMSioObjMail::RemoveAddress(&chain, "\"me@Example.com\"@X.TEST");
    EXPECT_EQ(text(chain), "a@x.test;Me@example.com;b@x.test;");
    CMSioObjMail::RemoveAddress(&chain, "");
    CMSioObjMail::RemoveAddress(&chain, "a@x.test");
    CMSioObjMail::RemoveAddress(&chain, "b@x.test");
    EXPECT_EQ(text(chain), "Me@example.com;");
    IMAP_MAILADDR* other = make({"c@x.test", "d@x.test"});
    CMSioObjMail::AppendAddressList(&chain, &other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(text(chain), "Me@example.com;c@x.test;d@x.test;");
    IMAP_MAILADDR* empty = nullptr;
    CMSioObjMail::AppendAddressList(&empty, &chain);
    EXPECT_EQ(text(empty), "Me@example.com;c@x.test;d@x.test;");
    EXPECT_EQ(chain, nullptr);
    imap_free_mailaddr(empty);
}

} // namespace
