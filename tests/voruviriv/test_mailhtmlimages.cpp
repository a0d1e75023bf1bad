// Images an outgoing HTML body carries back, against Dovecot and a real SMTP
// server (aiosmtpd): when a received HTML message is forwarded by a filter
// rule or replied to, only the images of that message itself (same folder,
// same UID, parts it has) go out as inline parts.  Front-end image URLs
// that a sender wrote into the message to name another message, another
// folder or a part the message lacks fetch nothing and stay as written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjAttach.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using kvtest::SmtpServer;
using mailtest::kUser;

const char kContract[] = "CONTRACT-PDF-BYTES";
const char kOther[] = "OTHER-MESSAGE-IMAGE";
const char kLogo[] = "PNG-bytes";

std::string WithPart(const std::string& subject, const std::string& name, const std::string& type,
                     const std::string& bytes) {
    return "From: Alice <a@example.com>\nTo: u1@example.test\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\nContent-Type: text/plain; charset=us-ascii\n\nsee attached\n"
           "--m\nContent-Type: " + type + "; name=\"" + name + "\"\nContent-Disposition: attachment; filename=\"" +
           name + "\"\nContent-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(bytes) + "--m--\n";
}

// The received HTML message: its own image shown through "cid:", and img
// tags a hostile sender wrote to pull other parts out of the mailbox.
std::string Hostile(const std::string& subject, const std::string& html) {
    return "From: Mallory <m@example.com>\nTo: u1@example.test\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\nContent-Type: text/html; charset=us-ascii\n\n<html><body>" + html + "</body></html>\n"
           "--r\nContent-Type: image/png; name=\"logo.png\"\nContent-ID: <logo1@example.com>\n"
           "Content-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(kLogo) + "--r--\n";
}

class MailHtmlImages : public mailtest::MailEnv {
protected:
    static SmtpServer* smtp;
    static void SetUpTestSuite() {
        smtp = new SmtpServer();
        SmtpServer::Options open;
        open.authRequired = false;
        smtp->Start({}, open);
    }
    static void TearDownTestSuite() {
        delete smtp;
        smtp = nullptr;
    }

    Dovecot server;
    long sentUid = 0, otherUid = 0, ownUid = 0;
    std::string html;   // the hostile message's body
    std::vector<std::string> foreign;   // its img tags that must stay as written

    void SetUp() override {
        ASSERT_TRUE(smtp->running()) << smtp->why();
        ASSERT_TRUE(server.Start({kUser}, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n")) << server.why();
        server.Session(kUser, {"CREATE Trash", "CREATE Filtered", "CREATE Sent"});
        Prepare(&server);
        ASSERT_EQ("", Sql("update VOVER_TBL000000000012 set COL000000011='127.0.0.1', COL000000012='" +
                          smtp->portText() + "', COL000000013='10', COL000000014='0'"));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000017 (ID, SEQNO, COL000000001, COL000000002, COL000000003, "
                          "COL000000004, COL000000005) values ('utf-8', '1', 'UTF-8', 'B', 'B', 'B', 'xx'), "
                          "('cs2', '1', 'ISO-2022-JP', 'B', 'B', 'B', 'ja')"));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000005, COL000000004, "
                          "COL000000017) values ('p1', 'u1', '1', '>', '0')",
                          false));
        SysSetting("COL000000011", "1");   // parts with a Content-ID are listed
        SysSetting("COL000000007", "1");   // filters may forward
        SysSetting("COL000000012", "1");   // HTML mail is replied to as HTML
        ASSERT_EQ(0, app_set_lang("ja"));
        ASSERT_EQ(0, app_load_resource("com"));
        ASSERT_EQ(0, app_load_resource("wmleml"));

        sentUid = server.Append(kUser, "Sent", WithPart("contract", "contract.pdf", "application/pdf", kContract));
        otherUid = server.Append(kUser, "INBOX", WithPart("other", "other.png", "image/png", kOther));
        ASSERT_GT(sentUid, 0);
        ASSERT_GT(otherUid, 0);
        ownUid = otherUid + 1;   // the next message of INBOX
        const std::string s = std::to_string(sentUid), o = std::to_string(otherUid), h = std::to_string(ownUid);
        const std::string app = "/cgi-bin/app/vover.exe?pg=mailimgrefer";
        foreign = {
            // another folder
            "<img src=\"" + app + "&msgid=" + s + "&fid=Sent&file=2\" width=1 height=1>",
            // another message of the same folder, also as folder + "_" + UID
            "<img src=\"" + app + "&msgid=" + o + "&fid=INBOX&file=2\">",
            "<img src=\"vover.exe?pg=mailimgrefer&msgid=INBOX_" + o + "&fid=INBOX&file=2\">",
            // a part the message does not have
            "<img src=\"" + app + "&msgid=" + h + "&fid=INBOX&file=9\">",
            // another folder, written with character references
            "<img src=\"" + app + "&amp;msgid=" + s + "&amp;fid=Sent&amp;file=2\">",
            // a folder name that differs only once decoded
            "<img src=\"" + app + "&msgid=" + h + "&fid=Sent%2FINBOX&file=2\">",
        };
        html = "<p>Hi</p><img src=\"cid:logo1@example.com\" alt=\"logo\">";
        for (const auto& tag : foreign) html += tag;
        // its own image, written with character references, is its own
        html += "<img src=\"" + app + "&amp;msgid=" + h + "&amp;fid=INBOX&amp;file=2\" alt=\"again\">";
    }

    // The part digests and the HTML document of a received message.
    struct Sent {
        std::vector<std::string> digests;
        std::string doc;
        std::string structure;
    };
    static Sent Read(const SmtpServer::Message& m) {
        auto facts = smtptest::check_mail(m.path);
        Sent out;
        out.structure = facts["structure"];
        for (int i = 1; facts.count("part" + std::to_string(i)); ++i) {
            const std::string part = facts["part" + std::to_string(i)];
            if (part.rfind("text/html|", 0) == 0) out.doc = facts["text" + std::to_string(i)];
            if (part.rfind("text/", 0) != 0 && facts.count("md5-" + std::to_string(i)))
                out.digests.push_back(facts["md5-" + std::to_string(i)]);
        }
        EXPECT_EQ(facts["defects"], "0");
        return out;
    }

public:
    // The hostile message (already in INBOX) sent on by a filter rule that
    // forwards it; the filter outcome.
    int Forward() {
        EXPECT_EQ("", Sql("insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                          "COL000000004, COL000000007, COL000000009, COL000000010, COL000000011) values "
                          "('f1','u1','1','1','Invoice','0','2','Filtered','accounting@example.com')",
                          false));
        CMSioObjMail mail;
        CMSString msg;
        int start = 0;
        EXPECT_EQ(0, mail.ListFolder(conn, "INBOX", "", "", &start, 20, 0, &msg)) << msg.CStr();
        EXPECT_EQ(0, conn->Commit());
        return mail.FilterResult();
    }
    // Replied to: the prepared HTML body sent with the user's text above it.
    int Reply() {
        CMSioObjMail mail;
        CMSString msg;
        char* body = nullptr;
        int isHtml = 0;
        const int r = mail.PrepareReply(conn, "INBOX", std::to_string(ownUid).c_str(), "re", "S1",
                                        "/cgi-bin/app/vover.exe", &body, &isHtml, &msg, 0);
        EXPECT_EQ(isHtml, 1);
        if (r != 0 || !body) return r != 0 ? r : -1;
        const std::string reply = std::string("<p>Thanks</p>") + body;
        std::free(body);
        CMSioObjAttach store;
        EXPECT_EQ(0, store.SetId("reply1"));
        return mail.SendMail(conn, "Sent", 1, "m@example.com", nullptr, nullptr, nullptr, nullptr, "Re: Invoice",
                             nullptr, reply.c_str(), "", &store, 0, 0, "utf-8", "0", nullptr, nullptr, &msg);
    }
};
SmtpServer* MailHtmlImages::smtp = nullptr;

TEST_F(MailHtmlImages, OnlyTheMessagesOwnImagesGoOut) {
    struct Path {
        const char* name;
        int (MailHtmlImages::*send)();
    };
    const Path paths[] = {{"filter forward", &MailHtmlImages::Forward}, {"reply", &MailHtmlImages::Reply}};
    ASSERT_EQ(ownUid, server.Append(kUser, "INBOX", Hostile("Invoice", html)));
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        const size_t before = smtp->Messages().size();
        EXPECT_EQ(0, (this->*p.send)());
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        const Sent got = Read(all.back());
        // the message's own image, shown through cid: and written once more
        // with &amp;: two inline parts, nothing of another message
        EXPECT_EQ(got.digests, (std::vector<std::string>{smtptest::md5hex(kLogo), smtptest::md5hex(kLogo)}))
            << got.structure;
        for (const auto& tag : foreign) EXPECT_NE(got.doc.find(tag), std::string::npos) << tag << "\n" << got.doc;
        size_t cids = 0;
        for (size_t at = 0; (at = got.doc.find("<img src=\"cid:", at)) != std::string::npos; ++at) ++cids;
        EXPECT_EQ(cids, 2u) << got.doc;
        EXPECT_EQ(got.doc.find("&msgid=" + std::to_string(ownUid) + "&fid=INBOX&file=2&"), std::string::npos)
            << "the shown image went out as a part: " << got.doc;
    }
}

} // namespace
