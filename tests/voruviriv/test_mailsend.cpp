// Sending through the mail object against a real SMTP server (aiosmtpd) and
// a real Dovecot: every message is read back with Python's email package as
// the server received it and as the copy in the Sent or Drafts folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjAttach.h"
#include "smtp/mimecodec.h"
#include "smtp/smtp.h"
#include "tests/smtp/scriptpeer.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/support/textbytes.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using kvtest::SmtpServer;
using mailtest::kUser;

const SmtpServer::User kSmtpUser{"smtp-u1", "Smtp-pw-9xq"};

// The trace's hex form of a text.
std::string Hex(const std::string& s) { return kvtest::hex(s, true); }

// The trace buffer decoded (each line is hex, ended by CR LF).
std::string TraceText() {
    const char* t = app_get_trace();
    std::string raw = t ? t : "", out;
    for (size_t i = 0; i + 1 < raw.size();) {
        if (raw[i] == '\r' || raw[i] == '\n') {
            out += raw[i] == '\n' ? "\n" : "";
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(raw.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string NoCr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What SendMail is given; the defaults send one plain message.
struct Args {
    const char* folder = "Sent";
    int mode = 0;
    const char* to = "\"Hanako\" <hanako@example.jp>";
    const char* cc = nullptr;
    const char* bcc = nullptr;
    const char* inReplyTo = nullptr;
    const char* refs = nullptr;
    const char* subject = "plain";
    const char* text = "hello\n";
    const char* html = nullptr;
    const char* signature = "";
    CMSioObjAttach* store = nullptr;
    int priority = 0;
    int notify = 0;
    const char* charset = nullptr;
    const char* force = "0";
};

class MailSend : public mailtest::SendMailEnv<MailSend> {
protected:
    static void SetUpTestSuite() { StartServers(kSmtpUser, {}); }

    void SetUp() override {
        StartSending(kSmtpUser, {{"cs1", "UTF-8", "B", "B", "B", "en"}, {"cs2", "ISO-2022-JP", "B", "B", "B", "ja"}});
        CMSString user;
        ASSERT_EQ(0, app_get_user_dir(&user, 1));
        mailDir = std::string(user.CStr()) + "mail";
        app_clear_trace();
    }

    // The SMTP columns of the server settings.
    void Smtp(const std::string& host, const std::string& port, const std::string& auth, const std::string& mech) {
        ASSERT_EQ("", Sql("update VOVER_TBL000000000012 set COL000000011='" + host + "', COL000000012='" + port +
                          "', COL000000013='10', COL000000014='" + auth + "', COL000000015='" + mech + "'"));
    }

    int Send(const Args& a, CMSString* uid = nullptr, CMSString* size = nullptr) {
        CMSioObjMail mail;
        return SendWith(mail, a, uid, size);
    }
    int SendWith(CMSioObjMail& mail, const Args& a, CMSString* uid = nullptr, CMSString* size = nullptr) {
        msg.Clear();
        return mail.SendMail(conn, a.folder, a.mode, a.to, a.cc, a.bcc, a.inReplyTo, a.refs, a.subject, a.text,
                             a.html, a.signature, a.store, a.priority, a.notify, a.charset, a.force, uid, size, &msg);
    }

    // The message the server received last, after n messages in all.
    SmtpServer::Message Received(size_t n) {
        auto all = smtp->WaitMessages(n);
        EXPECT_EQ(all.size(), n);
        return all.empty() ? SmtpServer::Message() : all.back();
    }

    // The MESSAGES line of a folder's STATUS.
    std::string Status(const std::string& folder) {
        const std::string t = imap->Session(kUser, {"STATUS " + folder + " (MESSAGES)"});
        return t.substr(0, t.find('\r'));
    }

    CMSString msg;
    std::string mailDir;
};

// ---- the session ------------------------------------------------------------------

using kvtest::ClosedPort;

// Each smtp_init failure comes back with its own code, the server's text in
// the message, and a trace that names the SMTP user but never the password.
TEST_F(MailSend, OpenSmtpCodes) {
    ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    SmtpServer::Options noCram;
    noCram.excludeMechanisms = {"CRAM-MD5"};
    SmtpServer other;
    ASSERT_TRUE(other.Start({kSmtpUser}, noCram)) << other.why();
    // A server that closes the connection right after its EHLO reply.
    using K = kvtest::ScriptPeer::Kind;
    kvtest::ScriptPeer closes({{K::Send, "220 x\r\n"}, {K::Line, "250 x\r\n"}, {K::Close, ""}});
    const struct {
        std::string host, port, auth, mech, password;
        int code;
    } cases[] = {
        {"127.0.0.1", std::to_string(closed.port), "0", "0", "", -22200},
        {"127.0.0.1", smtp->portText(), "2", "1", "Wrong-pw-17", -22239},
        {"127.0.0.1", other.portText(), "2", "3", "", -22238},
        {"127.0.0.1", smtp->portText(), "0", "0", "", -22202},  // no AUTH: MAIL refused
        {"127.0.0.1", closes.port(), "0", "0", "", -22202},
        {"", smtp->portText(), "2", "1", "", -22209},
        {"127.0.0.1", "", "2", "1", "", -22209},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + ":" + c.port + " auth " + c.auth + "/" + c.mech);
        Smtp(c.host, c.port, c.auth, c.mech);
        std::string password = kSmtpUser.password;
        if (!c.password.empty()) {
            password = c.password;
            CMSScramble s;
            s.SetPlain(password.c_str());
            s.Encode();
            ASSERT_EQ("", Sql(std::string("update VOVER_TBL000000000032 set COL000000021='") + s.m_scrambled + "'",
                              false));
        }
        app_clear_trace();
        {
            CMSioObjMail mail;
            int mech = -1;
            ASSERT_EQ(0, mail.GetSmtpAuthMode(conn, &mech));
            EXPECT_EQ(mech, c.auth == "2" ? std::stoi(c.mech) : 0);
            char outbox[1024] = "", dirBuf[1024] = "";
            CMSString m;
            EXPECT_EQ(c.code, mail.OpenSmtp(1, outbox, dirBuf, &m, mech));
            EXPECT_EQ(std::string(dirBuf), mailDir);
            if (c.code != -22209 && c.code != -22200) {
                EXPECT_FALSE(m.IsEmpty());
            }
            if (c.port == closes.port()) {
                EXPECT_STREQ(m.CStr(), "connection closed by the server");
            }
        }
        const std::string trace = TraceText();
        if (c.code != -22209) {
            const std::string user = c.auth == "2" ? kSmtpUser.name : "";
            EXPECT_NE(trace.find("user=[" + user + "]"), std::string::npos) << trace;
        }
        EXPECT_EQ(trace.find(password), std::string::npos) << trace;
        EXPECT_EQ(std::string(app_get_trace()).find(Hex(password)), std::string::npos);
        if (!c.password.empty()) {
            // the right password again for the cases after this one
            CMSScramble s;
            s.SetPlain(kSmtpUser.password.c_str());
            s.Encode();
            ASSERT_EQ("", Sql(std::string("update VOVER_TBL000000000032 set COL000000021='") + s.m_scrambled + "'",
                              false));
        }
    }
}

// An open session is ended by CloseSmtp and by the destructor; a failed
// message (result < 0) leaves no outbox copy behind.
TEST_F(MailSend, CloseSmtpEndsTheSession) {
    for (int result : {0, -1}) {
        SCOPED_TRACE(result);
        char outbox[1024] = "", dirBuf[1024] = "";
        CMSString m;
        {
            CMSioObjMail mail;
            int mech = 0;
            ASSERT_EQ(0, mail.GetSmtpAuthMode(conn, &mech));
            ASSERT_EQ(0, mail.OpenSmtp(0, outbox, dirBuf, &m, mech)) << m.CStr();
            ASSERT_NE(outbox[0], 0);
            if (result < 0) mail.CloseSmtp(result);
        }  // result 0: the destructor closes
        const auto files = Files(mailDir);
        EXPECT_EQ(std::count(files.begin(), files.end(), std::string(outbox)), result < 0 ? 0 : 1);
        // a second session opens: the first one was shut
        CMSioObjMail again;
        int mech = 0;
        ASSERT_EQ(0, again.GetSmtpAuthMode(conn, &mech));
        char name2[1024] = "";
        EXPECT_EQ(0, again.OpenSmtp(1, name2, dirBuf, &m, mech)) << m.CStr();
        again.CloseSmtp(0);
        for (const auto& f : Files(mailDir)) unlink((mailDir + "/" + f).c_str());
    }
}

// ---- sending ----------------------------------------------------------------------

// A plain message with Japanese texts: the envelope and the message at the
// server, and the copy in Sent (with the Bcc header only there); the outbox
// copy and UIDL.log are gone afterwards.
TEST_F(MailSend, PlainTextAtServerAndInSent) {
    const size_t before = smtp->Messages().size();
    const std::string subject = "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe3\x81\x8a\xe7\x9f\xa5\xe3\x82\x89\xe3\x81\x9b"
                                " meeting notice";  // Japanese + ASCII
    const std::string text = "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\nsecond line\n";
    Args a;
    a.to = "\"\xe8\x8a\xb1\xe5\xad\x90\" <hanako@example.jp>, b@example.jp";
    a.cc = "c@example.jp";
    a.bcc = "hidden@example.jp";
    a.subject = subject.c_str();
    a.text = text.c_str();
    a.priority = 1;
    CMSString uid, size;
    ASSERT_EQ(0, Send(a, &uid, &size)) << msg.CStr() << TraceText();
    const auto got = Received(before + 1);
    EXPECT_EQ(got.mailFrom, "u1@example.test");
    EXPECT_EQ(got.rcptTos, (std::vector<std::string>{"hanako@example.jp", "b@example.jp", "c@example.jp",
                                                     "hidden@example.jp"}));
    EXPECT_EQ(got.authLogin, kSmtpUser.name);
    EXPECT_EQ(got.data.find("hidden@"), std::string::npos) << "no Bcc header on the wire";

    ASSERT_FALSE(uid.IsEmpty());
    std::string flags;
    const std::string copy = FetchCopy("Sent", uid.CStr(), &flags);
    EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
    EXPECT_EQ(std::to_string(kvtest::read_file(copy).size()), size.CStr());
    auto server = smtptest::check_mail(got.path);
    auto stored = smtptest::check_mail(copy);
    for (auto* f : {&server, &stored}) {
        EXPECT_EQ((*f)["header:From"], "\"User One\" <u1@example.test>");
        EXPECT_EQ((*f)["header:Subject"], subject);
        EXPECT_EQ((*f)["header:To"], "\xe8\x8a\xb1\xe5\xad\x90 <hanako@example.jp>,<b@example.jp>");
        EXPECT_EQ((*f)["header:Cc"], "<c@example.jp>");
        EXPECT_EQ((*f)["header:X-Priority"], "1");
        EXPECT_EQ((*f)["structure"], "text/plain");
        EXPECT_EQ(NoCr((*f)["text1"]), text);
        EXPECT_EQ((*f)["defects"], "0");
    }
    EXPECT_EQ(server["header:Message-ID"], stored["header:Message-ID"]);
    EXPECT_NE(server["header:Message-ID"].find("@example.test>"), std::string::npos) << "the sender's domain";
    EXPECT_EQ(stored["header:Bcc"], "<hidden@example.jp>");
    EXPECT_EQ(Files(mailDir), std::vector<std::string>{}) << "outbox copy and UIDL.log removed";
}


// An HTML body with a displayed image of a received message, a signature
// and two attachments: scripts gone, a text part made from the HTML, the
// image back as an inline part, the files as attachments.
TEST_F(MailSend, HtmlWithInlineImageSignatureAndAttachments) {
    SysSetting("COL000000011", "1");  // parts with a Content-ID are listed
    SysSetting("COL000000003", "1");  // the system default: keep a sent copy
    const long source = imap->Append(
        kUser, "INBOX",
        "From: a@example.com\nTo: user1@example.test\nSubject: pic\nMIME-Version: 1.0\n"
        "Content-Type: multipart/related; boundary=\"r\"\n\n--r\nContent-Type: text/html; charset=us-ascii\n\n"
        "<img src=\"cid:logo1@example.com\">\n--r\nContent-Type: image/png; name=\"logo.png\"\n"
        "Content-ID: <logo1@example.com>\nContent-Transfer-Encoding: base64\n\n" +
            kvtest::base64_lines("PNG-bytes") + "--r--\n");
    ASSERT_GT(source, 0);
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000033 (ID, PRIVATE_ID, COL000000003) values "
                      "('sig1', 'u1', 'Taro <taro@example.jp>\nhttp://example.jp/')",
                      false));
    const std::string pdf = dir.file("a.pdf"), txt = dir.file("b.txt");
    kvtest::write_file(pdf, std::string("%PDF-1.4\0\x01\x02 binary", 18));
    kvtest::write_file(txt, "notes\r\n");
    CMSioObjAttach store;
    ASSERT_EQ(0, store.SetId("send1"));
    ASSERT_EQ(0, store.AddEntry(pdf.c_str(), "report.pdf", "application/pdf", "18", nullptr, 0));
    ASSERT_EQ(0, store.AddEntry(txt.c_str(), "\xe8\xb3\x87\xe6\x96\x99.txt", "text/plain", "7", nullptr, 0));

    const std::string html = "<p>Hi <b>there</b></p><img src=\"/cgi-bin/app/vover.exe?pg=mailimgrefer&msgid=" +
                             std::to_string(source) + "&fid=INBOX&file=2\" alt=\"logo\"><script>alert(1)</script>";
    CMSioObjMail mail;
    CMSString m;
    ASSERT_EQ(0, mail.PrepareImap(conn, 0));
    ASSERT_EQ(0, mail.OpenImap("INBOX", kUser.name.c_str(), kUser.password.c_str(), &m)) << m.CStr();
    // the message replied to: its image goes out again as an inline part
    mail.SetImageSource("INBOX", std::to_string(source).c_str());
    const size_t before = smtp->Messages().size();
    Args a;
    a.subject = "html";
    a.text = "ignored text";
    a.html = html.c_str();
    a.signature = "sig1";
    a.store = &store;
    CMSString uid;
    ASSERT_EQ(0, SendWith(mail, a, &uid)) << msg.CStr() << TraceText();
    const auto got = Received(before + 1);
    ASSERT_FALSE(uid.IsEmpty()) << TraceText();
    auto server = smtptest::check_mail(got.path);
    auto stored = smtptest::check_mail(FetchCopy("Sent", uid.CStr()));
    for (auto* f : {&server, &stored}) {
        auto& facts = *f;
        EXPECT_EQ(facts["structure"], "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,"
                                      "image/png)),application/pdf,text/plain)");
        const std::string text = facts["text1"], doc = facts["text2"];
        EXPECT_NE(text.find("Hi there"), std::string::npos) << text;
        EXPECT_EQ(text.find("ignored"), std::string::npos) << text;
        EXPECT_NE(text.find("taro@example.jp"), std::string::npos) << "signature in the text part: " << text;
        EXPECT_EQ(doc.find("<script"), std::string::npos) << doc;
        EXPECT_EQ(doc.find("alert"), std::string::npos) << doc;
        EXPECT_NE(doc.find("Taro &#60;taro@example.jp&#62;<br>"), std::string::npos) << "signature escaped: " << doc;
        EXPECT_NE(doc.find("<a target=\"new\" rel=\"noopener noreferrer\" href=\"http://example.jp/\""), std::string::npos)
            << "signature link: " << doc;
        const size_t cid = doc.find("src=\"cid:");
        ASSERT_NE(cid, std::string::npos) << doc;
        const std::string id = doc.substr(cid + 9, doc.find('"', cid + 9) - cid - 9);
        EXPECT_NE(facts["part3"].find("|<" + id + ">|"), std::string::npos) << facts["part3"];
        EXPECT_EQ(facts["md5-3"], smtptest::md5hex("PNG-bytes"));
        EXPECT_NE(facts["part4"].find("|report.pdf|"), std::string::npos) << facts["part4"];
        EXPECT_EQ(facts["md5-4"], smtptest::md5hex(kvtest::read_file(pdf)));
        EXPECT_NE(facts["part5"].find("|\xe8\xb3\x87\xe6\x96\x99.txt|"), std::string::npos) << facts["part5"];
        EXPECT_EQ(facts["md5-5"], smtptest::md5hex("notes\r\n"));
        EXPECT_EQ(facts["defects"], "0");
    }
}

// Send mode 2 keeps a draft only: no recipient needed, address groups left
// out, nothing goes to the server, the copy is flagged \Draft.
TEST_F(MailSend, DraftNeedsNoRecipient) {
    const size_t before = smtp->Messages().size();
    Args a;
    a.folder = "Drafts";
    a.mode = 2;
    a.to = "@\"Team:1:g1\"";
    a.subject = "draft";
    a.text = "";
    CMSString uid;
    ASSERT_EQ(0, Send(a, &uid)) << msg.CStr() << TraceText();
    ASSERT_FALSE(uid.IsEmpty());
    std::string flags;
    auto facts = smtptest::check_mail(FetchCopy("Drafts", uid.CStr(), &flags));
    EXPECT_NE(flags.find("\\Draft"), std::string::npos) << flags;
    EXPECT_EQ(facts["header:Subject"], "draft");
    EXPECT_EQ(facts.count("header:To"), 0u) << facts["header:To"];
    EXPECT_EQ(NoCr(facts["text1"]), "\n") << "an empty message is one line break";
    EXPECT_EQ(smtp->Messages().size(), before);
    EXPECT_EQ(Files(mailDir), std::vector<std::string>{});
}

// Address groups in To, Cc and Bcc become their members in the envelope.
TEST_F(MailSend, AddressGroupsExpandInTheEnvelope) {
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000042 (ID, PRIVATE_ID, COL000000001) values ('g1','u1','Team');"
                      "insert into VOVER_TBL000000000041 (ID, PRIVATE_ID, COL000000001, COL000000004) values "
                      "('a1','u1','Taro Yamada','taro@example.test'),('a2','u1','','hana@example.test');"
                      "insert into VOVER_TBL000000000043 (ID, PRIVATE_ID, COL000000001, COL000000002, COL000000003) "
                      "values ('m1','u1','g1','a1','2'),('m2','u1','g1','a2','1')",
                      false));
    const size_t before = smtp->Messages().size();
    Args a;
    a.to = "x@example.jp, @\"Team:1:g1\"";
    a.bcc = "@\"Team:1:g1\"";
    ASSERT_EQ(0, Send(a)) << msg.CStr() << TraceText();
    const auto got = Received(before + 1);
    EXPECT_EQ(got.rcptTos, (std::vector<std::string>{"x@example.jp", "hana@example.test", "taro@example.test",
                                                     "hana@example.test", "taro@example.test"}));
    auto facts = smtptest::check_mail(got.path);
    EXPECT_EQ(facts["header:To"], "<x@example.jp>,<hana@example.test>,\"Taro Yamada\" <taro@example.test>");
}

// References keep at most five ids when the reply id is added, the reply id
// last; In-Reply-To is the first id of its text.
TEST_F(MailSend, ReferencesAndInReplyTo) {
    const struct {
        const char* refs;
        const char* reply;
        const char* want;
    } cases[] = {
        {"<1@x> <2@x> <3@x> <4@x> <5@x>", "<r@x> <other@x>", "<2@x> <3@x> <4@x> <5@x> <r@x>"},
        {"<1@x>\r\n <2@x>", "<r@x>", "<1@x> <2@x> <r@x>"},
        {"<1@x> <2@x> <3@x> <4@x> <5@x> <6@x>", nullptr, "<1@x> <2@x> <3@x> <4@x> <5@x> <6@x>"},
        {nullptr, "<r@x>", "<r@x>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refs ? c.refs : "(none)");
        const size_t before = smtp->Messages().size();
        Args a;
        a.refs = c.refs;
        a.inReplyTo = c.reply;
        a.mode = 1;
        ASSERT_EQ(0, Send(a)) << msg.CStr();
        auto facts = smtptest::check_mail(Received(before + 1).path);
        std::string refs = facts["header:References"];
        std::replace(refs.begin(), refs.end(), '\t', ' ');
        EXPECT_EQ(refs, c.want);
        EXPECT_EQ(facts["header:In-Reply-To"], c.reply ? "<r@x>" : "");
    }
}

// An empty message goes out with a text part of one line break; with the
// personal setting "no sent copy" a send-and-keep sends only.
TEST_F(MailSend, EmptyMessageAndNoSentCopySetting) {
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000003) values ('p1','u1','0')",
                      false));
    const std::string sentBefore = Status("Sent");
    const size_t before = smtp->Messages().size();
    Args a;
    a.subject = nullptr;
    a.text = "";
    CMSString uid;
    ASSERT_EQ(0, Send(a, &uid)) << msg.CStr() << TraceText();
    const auto got = Received(before + 1);
    auto facts = smtptest::check_mail(got.path);
    EXPECT_EQ(facts["structure"], "text/plain");
    // (the wire form may add the final line end of the DATA terminator)
    EXPECT_FALSE(facts["text1"].empty());
    EXPECT_EQ(facts["text1"].find_first_not_of("\r\n"), std::string::npos) << got.data;
    EXPECT_TRUE(uid.IsEmpty());
    EXPECT_EQ(Status("Sent"), sentBefore);
}

// With "mailsendlog" in the mail directory the outbox copy, UIDL.log and the
// SMTP trace stay; neither the trace nor MAIL.log holds the SMTP password.
TEST_F(MailSend, MailSendLogKeepsFilesAndNoPasswordAnywhere) {
    ASSERT_EQ(0, system(("mkdir -p '" + mailDir + "' && touch '" + mailDir + "/mailsendlog'").c_str()));
    const size_t before = smtp->Messages().size();
    ASSERT_EQ(0, Send(Args())) << msg.CStr();
    Received(before + 1);
    const auto files = Files(mailDir);
    ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[files.size() - 3], "MAIL.log");
    EXPECT_EQ(files[files.size() - 2], "UIDL.log");
    EXPECT_EQ(files.back(), "mailsendlog");
    const std::string log = kvtest::read_file(mailDir + "/MAIL.log");
    EXPECT_NE(log.find("RCPT"), std::string::npos) << log;
    // AUTH PLAIN carries "\0login\0password" in base64
    const std::string plain = std::string("\0", 1) + kSmtpUser.name + std::string("\0", 1) + kSmtpUser.password;
    std::vector<char> b64(plain.size() * 2 + 8);
    base64_encode(plain.size(), plain.data(), b64.data());
    for (const std::string& hidden : {kSmtpUser.password, Hex(kSmtpUser.password), std::string(b64.data())}) {
        EXPECT_EQ(log.find(hidden), std::string::npos) << hidden;
        EXPECT_EQ(std::string(app_get_trace() ? app_get_trace() : "").find(hidden), std::string::npos) << hidden;
    }
}

// Refused before anything is sent: outside input with line ends, a display
// name too long for the header record, no recipient at all, and a sender
// address the record cannot hold.
TEST_F(MailSend, RefusedSends) {
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "a\xe6\xbc\xa2";  // 600 bytes, each kanji its own JIS run
    const std::string longTo = "\"" + longName + "\" <l@example.jp>";  // 1,350 bytes in ISO-2022-JP
    // longer than the parser is sure to keep whole
    const std::string hugeTo = "Ann <a@example.jp>, \"" + std::string(SMTP_ADDR_NAME_FIELD, 'n') + "\" <h@example.jp>";
    const std::string longAddr = std::string(60, 'x') + "@" + std::string(200, 'y') + ".test";  // 266 bytes
    // an address longer than the parser keeps: cut, it would go elsewhere
    // and the recipients after it would be lost
    const std::string longRcpt = "<" + std::string(130, 'a') + "@example.jp>, bob@example.jp";
    const std::string longBare = "bob@example.jp, " + std::string(130, 'a') + "@example.jp";
    std::string tooMany;  // one entry more than a recipient list holds
    for (int i = 0; i <= SMTP_ADDR_MAX; ++i) tooMany += "r" + std::to_string(i) + "@example.jp,";
    const struct {
        const char* to;
        const char* cc;
        const char* charset;
        std::string sender;
        int code;
        std::string says;  // in the message, when given
    } cases[] = {
        {"a@example.jp\r\nRCPT TO:<evil@example.jp>", nullptr, nullptr, "", -22232, ""},
        {"a@example.jp", "\"x\r\nBcc: evil@example.jp\" <c@example.jp>", nullptr, "", -22232, ""},
        {"a@example.jp", "c@example.jp\n", nullptr, "", -22232, ""},
        {"a@example.jp", tooMany.c_str(), nullptr, "", -22205, "Cc: \"r256@example.jp\": more than 256 entries"},
        {longRcpt.c_str(), nullptr, nullptr, "", -22232, ""},
        {"a@example.jp", longBare.c_str(), nullptr, "", -22232, ""},
        // a name is refused with the entry it belongs to, never cut
        {longTo.c_str(), nullptr, "cs2", "", -22205, " <l@example.jp>\": display name too long (1350 bytes"},
        {hugeTo.c_str(), nullptr, "cs2", "", -22205, "nnn...\" <h@example.jp>\": display name too long"},
        {"", nullptr, nullptr, "", -22032, ""},
        {"a@example.jp", nullptr, nullptr, longAddr, -20001, ""},
    };
    const size_t before = smtp->Messages().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " / " + (c.cc ? c.cc : ""));
        if (!c.sender.empty()) {
            ASSERT_EQ("", Sql("update VOVER_TBL000000000011 set COL000000004='" + c.sender + "' where ID='u1'"));
        }
        Args a;
        a.to = c.to;
        a.cc = c.cc;
        a.charset = c.charset;
        EXPECT_EQ(c.code, Send(a)) << msg.CStr();
        EXPECT_EQ(Files(mailDir), std::vector<std::string>{});
        EXPECT_NE(std::string(msg.CStr()).find(c.says), std::string::npos) << msg.CStr();
    }
    ASSERT_EQ("", Sql("update VOVER_TBL000000000011 set COL000000004='u1@example.test' where ID='u1'"));
    EXPECT_EQ(smtp->Messages().size(), before);
    // the long name goes out without the round-trip check as well: still too long
    Args a;
    a.to = longTo.c_str();
    a.charset = "cs2";
    a.force = "1";
    EXPECT_EQ(-22205, Send(a));
    // a character ISO-2022-JP cannot carry: refused unless forced
    a.to = "a@example.jp";
    a.text = "smile \xf0\x9f\x98\x80\n";
    a.force = "0";
    EXPECT_EQ(-22400, Send(a));
    EXPECT_EQ(smtp->Messages().size(), before);
    a.force = "1";
    EXPECT_EQ(0, Send(a)) << msg.CStr();
    EXPECT_EQ(smtp->WaitMessages(before + 1).size(), before + 1);
}


// Line ends inside the subject, In-Reply-To and References that the caller
// passes never start a header of their own.
TEST_F(MailSend, LineEndsInHeaderTextsStartNoHeader) {
    const size_t before = smtp->Messages().size();
    Args a;
    a.subject = "hi\r\nX-Injected: subject";
    a.inReplyTo = "<r@x\r\nX-Injected: reply>";
    a.refs = "<1@x\nX-Injected: refs>";
    a.mode = 1;
    ASSERT_EQ(0, Send(a)) << msg.CStr();
    const auto got = Received(before + 1);
    EXPECT_EQ(got.data.find("\nX-Injected"), std::string::npos) << got.data;
    auto facts = smtptest::check_mail(got.path);
    EXPECT_NE(facts["header:Subject"].find("X-Injected: subject"), std::string::npos) << facts["header:Subject"];
    EXPECT_EQ(facts["defects"], "0");
}

// A copy over the mailbox's quota fails a send-and-keep with -22362 (a
// draft returns the save step's own code); the message has gone out and its
// outbox copy stays.
TEST_F(MailSend, CopyFailuresKeepTheOutboxCopy) {
    Dovecot full;
    ASSERT_TRUE(full.Start({kUser}, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n" + Dovecot::QuotaConf("1K")))
        << full.why();
    SeedAccount(full, "127.0.0.1");
    Smtp("127.0.0.1", smtp->portText(), "2", "1");
    const struct {
        const char* folder;
        int mode;
        int code;
    } cases[] = {
        {"Sent", 0, -22362},
        {"Drafts", 2, -22361},
    };
    full.Session(kUser, {"CREATE Sent", "CREATE Drafts"});
    size_t sent = smtp->Messages().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.folder);
        Args a;
        a.folder = c.folder;
        a.mode = c.mode;
        const std::string text(6000, 'x');
        a.text = text.c_str();
        CMSString uid;
        EXPECT_EQ(c.code, Send(a, &uid));
        if (c.mode == 0) ++sent;
        EXPECT_EQ(smtp->WaitMessages(sent).size(), sent);
        const auto files = Files(mailDir);
        ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
        EXPECT_EQ(files.back(), "UIDL.log");
        EXPECT_NE(kvtest::read_file(mailDir + "/" + files.front()).find(std::string(500, 'x') + "\r\n"), std::string::npos);
        for (const auto& f : files) unlink((mailDir + "/" + f).c_str());
    }
}

// A sender name too long for the header record once converted goes out
// without a display name; the message is still sent.
TEST_F(MailSend, LongSenderNameIsLeftOut) {
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "a\xe6\xbc\xa2";  // 1,350 bytes in ISO-2022-JP
    ASSERT_EQ("", Sql("update VOVER_TBL000000000011 set COL000000001='" + longName + "' where ID='u1'"));
    const size_t before = smtp->Messages().size();
    Args a;
    a.charset = "cs2";
    a.mode = 1;
    ASSERT_EQ(0, Send(a)) << msg.CStr();
    auto facts = smtptest::check_mail(Received(before + 1).path);
    EXPECT_EQ(facts["header:From"], "<u1@example.test>");
}

// ---- texts in the send charset ------------------------------------------------------

// The longest line of a text, in bytes.
size_t LongestLine(const std::string& text) {
    size_t best = 0, start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        best = std::max(best, end - start);
        if (nl == std::string::npos) return best;
        start = nl + 1;
    }
}

// Which texts are folded and at what width: ASCII text at the fold width
// (500 when the width is out of range); Japanese text in UTF-8 as it is
// (line width 80); in ISO-2022-JP folded and converted; HTML never folded.
// A Japanese subject is broken every 9 characters, except in ISO-2022-JP.
TEST_F(MailSend, BodiesAndSubjectsAreFoldedByCharset) {
    const std::string ascii(1200, 'a');
    std::string jp;
    for (int i = 0; i < 100; ++i) jp += "\xe6\xbc\xa2";
    const struct {
        const char* charset;
        std::string text;
        int width;
        int isHtml;
        int result;
        size_t longest;  // of the prepared text (0: unchanged)
    } cases[] = {
        {"cs1", ascii, 80, 0, 0, 80},
        {"cs1", ascii, 0, 0, 0, 500},
        {"cs1", ascii, -3, 0, 0, 500},
        {"cs1", ascii, 501, 0, 0, 500},
        {"cs1", jp, 20, 0, 80, 0},
        {"cs1", "<p>" + ascii + "</p>", 20, 1, 80, 0},
        {"cs2", ascii, 100, 0, 0, 100},
        {"cs2", "", 100, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " width " + std::to_string(c.width) + " " + c.text.substr(0, 12));
        CMSioObjMail mail;
        ASSERT_GE(mail.LoadCharset(conn, c.charset), 0);
        CMSioObjMail::SendText out;
        EXPECT_EQ(c.result, mail.PrepareBody(c.text.c_str(), &out, c.width, c.isHtml));
        if (c.longest == 0) {
            EXPECT_EQ(out.CStr(), c.text);
        } else {
            EXPECT_EQ(LongestLine(out.CStr()), c.longest);
            std::string joined = out.CStr();
            joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
            EXPECT_EQ(joined, c.text);
        }
    }
    // Japanese text in ISO-2022-JP: folded (in characters) and converted
    {
        CMSioObjMail mail;
        ASSERT_GE(mail.LoadCharset(conn, "cs2"), 0);
        CMSioObjMail::SendText out;
        EXPECT_EQ(0, mail.PrepareBody(jp.c_str(), &out, 30, 0));
        EXPECT_EQ(std::string(out.CStr()).substr(0, 3), "\x1b$B");
        EXPECT_EQ(smtptest::count(out.CStr(), "\n"), 3);
    }
    const std::string subject = "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe3\x81\x8a\xe7\x9f\xa5\xe3\x82\x89\xe3\x81\x9b"
                                "\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\xe6\x98\x8e\xe6\x97\xa5";  // 12 characters
    for (const char* cs : {"cs1", "cs2"}) {
        SCOPED_TRACE(cs);
        CMSioObjMail mail;
        ASSERT_GE(mail.LoadCharset(conn, cs), 0);
        CMSioObjMail::SendText out;
        EXPECT_EQ(0, mail.PrepareSubject(subject.c_str(), &out));
        if (std::string(cs) == "cs1") {
            EXPECT_EQ(out.CStr(), subject.substr(0, 27) + "\n" + subject.substr(27));
        } else {
            EXPECT_EQ(smtptest::count(out.CStr(), "\n"), 0);
        }
        EXPECT_EQ(0, mail.PrepareSubject("plain ascii subject that is long", &out));
        EXPECT_STREQ(out.CStr(), "plain ascii subject that is long");
    }
}

} // namespace
