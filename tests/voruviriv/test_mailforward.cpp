// The filters' forward action during an INBOX listing, against Dovecot and
// a real SMTP server (aiosmtpd): a new message is forwarded once with the
// forward subject, header block and its attachments (read back with Python's
// email package), later rules still apply to it, forwarding switched off in
// the system settings does nothing, a send that fails is reported, and a
// forwarded or replied HTML message carries back only its own images.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjAttach.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/forwardenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using kvtest::SmtpServer;
using mailtest::kUser;

std::string Message(const std::string& subject, const std::string& text = "line one\nline two\n") {
    return "From: Alice <a@example.com>\n"
           "To: u1@example.test\n"
           "Subject: " + subject + "\n"
           "Date: Tue, 01 Dec 2026 10:00:00 +0900\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\n"
           "Content-Type: text/plain; charset=utf-8\n"
           "Content-Transfer-Encoding: 8bit\n\n" +
           text +
           "--m\n"
           "Content-Type: application/octet-stream; name=\"notes.txt\"\n"
           "Content-Disposition: attachment; filename=\"notes.txt\"\n\n"
           "notes\n"
           "--m\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("binary") + "--m--\n";
}

std::string HtmlMessage(const std::string& subject) {
    return "From: Alice <a@example.com>\n"
           "To: u1@example.test\n"
           "Subject: " + subject + "\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\n"
           "Content-Type: text/html; charset=us-ascii\n\n"
           "<html><body><p>Hi <b>there</b></p><img src=\"cid:logo1@example.com\"></body></html>\n"
           "--r\n"
           "Content-Type: image/png; name=\"logo.png\"\n"
           "Content-ID: <logo1@example.com>\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("PNG-bytes") + "--r--\n";
}

using kvtest::ClosedPort;

class MailForward : public mailtest::ForwardEnv {
protected:
    static void SetUpTestSuite() { StartSmtp(false); }

    // A rule on the subject: action "2" forwards to forwardTo, "1" moves to
    // Filtered.
    void Rule(const std::string& id, const std::string& order, const std::string& keyword, const std::string& action,
              const std::string& forwardTo = "") {
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                          "COL000000004, COL000000007, COL000000009, COL000000010, COL000000011) values ('" +
                              id + "','u1','1','" + order + "','" + keyword + "','0','" + action + "','Filtered','" +
                              forwardTo + "')",
                          false));
    }
    // Nothing of a work store left in the user's temporary directory.
    std::string WorkLeft() {
        return kvtest::shell_output("find " + kvtest::shell_quote(home.tmp_dir("u1")) + " -name 'mailfwatt' -o -name "
                                    "mailatt");
    }
};

TEST_F(MailForward, ForwardsANewMessageOnceAndLaterRulesStillApply) {
    Rule("f1", "1", "Plans", "2", "\"Boss\" <boss@example.com>");
    Rule("m2", "2", "Plans", "1");
    server.Append(kUser, "INBOX", Message("Plans"));
    server.Append(kUser, "INBOX", Message("other"));
    const size_t before = smtp->Messages().size();

    EXPECT_EQ(List(), 0);
    const auto all = smtp->WaitMessages(before + 1);
    ASSERT_EQ(all.size(), before + 1);
    const SmtpServer::Message& got = all.back();
    EXPECT_EQ(got.rcptTos, std::vector<std::string>{"boss@example.com"});
    auto facts = smtptest::check_mail(got.path);
    EXPECT_EQ(facts["header:Subject"], "Fw:Plans");
    EXPECT_EQ(facts["header:To"], "\"Boss\" <boss@example.com>");
    EXPECT_EQ(facts["structure"], "multipart/mixed(text/plain,application/octet-stream,application/octet-stream)");
    std::string text = facts["text1"];
    std::erase(text, '\r');
    EXPECT_NE(text.find("-----Original Message-----\n差出人：\"Alice\"<a@example.com>\n宛先：<u1@example.test>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("件名：Plans\n"), std::string::npos) << text;
    EXPECT_NE(text.find(")\nline one\nline two"), std::string::npos) << text;
    EXPECT_NE(facts["part2"].find("|notes.txt|"), std::string::npos) << facts["part2"];
    EXPECT_EQ(facts["md5-2"], smtptest::md5hex("notes"));
    EXPECT_NE(facts["part3"].find("|data.bin|"), std::string::npos) << facts["part3"];
    EXPECT_EQ(facts["md5-3"], smtptest::md5hex("binary"));
    EXPECT_EQ(facts["defects"], "0");
    // forwarded, and then moved by the next rule
    EXPECT_EQ(Folder("Filtered"), "Plans;");
    EXPECT_EQ(Folder("INBOX"), "other;");
    EXPECT_EQ(WorkLeft(), "");
    EXPECT_EQ(Sql("select COL000000001 from VOVER_TBL000000000021 where PRIVATE_ID='u1'", false), "2");

    // once: a second listing forwards nothing again
    server.Append(kUser, "INBOX", Message("third"));
    EXPECT_EQ(List(), 0);
    EXPECT_EQ(smtp->Messages().size(), before + 1);
}

TEST_F(MailForward, AsAttachmentAndOnceMoreInUtf8) {
    Rule("f1", "1", "Plans", "2", "boss@example.com");
    struct Case {
        const char* subject;
        const char* text;
        const char* asAttachment;   // COL000000017
        const char* structure;
        const char* charset;        // of the forward's text
    };
    const Case cases[] = {
        {"Plans A", "line one\n", "1",
         "multipart/mixed(text/plain,message/rfc822(multipart/mixed(text/plain,application/octet-stream,"
         "application/octet-stream)))",
         "iso-2022-jp"},
        // not in the language's charset: sent once more in UTF-8
        {"Plans \xF0\x9F\x98\x80", "smile \xF0\x9F\x98\x80\n", "0",
         "multipart/mixed(text/plain,application/octet-stream,application/octet-stream)", "utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        PersonalSetting("COL000000017", c.asAttachment);
        const size_t before = smtp->Messages().size();
        server.Append(kUser, "INBOX", Message(c.subject, c.text));
        EXPECT_EQ(List(), 0);
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        auto facts = smtptest::check_mail(all.back().path);
        EXPECT_EQ(facts["header:Subject"], std::string("Fw:") + c.subject);
        EXPECT_EQ(facts["structure"], c.structure);
        EXPECT_EQ(facts["part1"].substr(facts["part1"].rfind('|') + 1), c.charset) << facts["part1"];
        EXPECT_EQ(facts["defects"], "0");
        if (std::string(c.asAttachment) == "1") {
            EXPECT_NE(all.back().data.find(std::string("name=\"") + c.subject + ".eml\""), std::string::npos)
                << all.back().data;
        } else {
            EXPECT_NE(facts["text1"].find("smile \xF0\x9F\x98\x80"), std::string::npos) << facts["text1"];
        }
        EXPECT_EQ(WorkLeft(), "");
    }
}

// An HTML message is forwarded as HTML: the header block before the
// sanitised body, and the image it shows sent along as an inline part.
TEST_F(MailForward, HtmlMessageForwardedAsHtml) {
    Rule("f1", "1", "Plans", "2", "boss@example.com");
    const size_t before = smtp->Messages().size();
    server.Append(kUser, "INBOX", HtmlMessage("Plans html"));
    EXPECT_EQ(List(), 0);
    const auto all = smtp->WaitMessages(before + 1);
    ASSERT_EQ(all.size(), before + 1);
    auto facts = smtptest::check_mail(all.back().path);
    EXPECT_EQ(facts["header:Subject"], "Fw:Plans html");
    std::string structure = facts["structure"];
    EXPECT_NE(structure.find("multipart/related(text/html,image/png)"), std::string::npos) << structure;
    std::string html, image;
    for (int i = 1; i <= 3; ++i) {
        const std::string part = facts["part" + std::to_string(i)];
        if (part.rfind("text/html|", 0) == 0) html = facts["text" + std::to_string(i)];
        if (part.rfind("image/png|", 0) == 0) image = facts["md5-" + std::to_string(i)];
    }
    EXPECT_EQ(image, smtptest::md5hex("PNG-bytes"));
    EXPECT_NE(html.find("-----Original Message-----"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>Hi <b>there</b></p><img src=\"cid:"), std::string::npos) << html;
    EXPECT_EQ(facts["defects"], "0");
    EXPECT_EQ(WorkLeft(), "");
}

TEST_F(MailForward, SwitchedOffOrFailing) {
    Rule("f1", "1", "Plans", "2", "boss@example.com");
    const size_t before = smtp->Messages().size();

    SysSetting("COL000000005", "1");
    SysSetting("COL000000007", "0");   // forwarding switched off: no error
    server.Append(kUser, "INBOX", Message("Plans 1"));
    EXPECT_EQ(List(), 0);

    SysSetting("COL000000007", "1");
    ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    SmtpPort(std::to_string(closed.port));
    server.Append(kUser, "INBOX", Message("Plans 2"));
    EXPECT_EQ(List(), -22261);
    EXPECT_EQ(WorkLeft(), "");
    EXPECT_EQ(Folder("INBOX"), "Plans 1;Plans 2;");
    EXPECT_EQ(smtp->Messages().size(), before);
}

// A received HTML message forwarded by a filter rule or replied to: only
// the images of that message itself (same folder, same UID, parts it has)
// go out as inline parts.  Front-end image URLs that the sender wrote to
// name another message, another folder or a part the message lacks fetch
// nothing and stay as written.
TEST_F(MailForward, OnlyTheMessagesOwnImagesGoOut) {
    const std::string contract = "CONTRACT-PDF-BYTES", otherImage = "OTHER-MESSAGE-IMAGE", logo = "PNG-bytes";
    auto withPart = [](const std::string& subject, const std::string& name, const std::string& bytes) {
        return "From: Alice <a@example.com>\nTo: u1@example.test\nSubject: " + subject +
               "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\n"
               "--m\nContent-Type: text/plain; charset=us-ascii\n\nsee attached\n"
               "--m\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\nContent-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(bytes) + "--m--\n";
    };
    const long sentUid = server.Append(kUser, "Sent", withPart("contract", "contract.pdf", contract));
    const long otherUid = server.Append(kUser, "INBOX", withPart("other", "other.png", otherImage));
    ASSERT_GT(sentUid, 0);
    ASSERT_GT(otherUid, 0);
    const long ownUid = otherUid + 1;   // the next message of INBOX
    const std::string s = std::to_string(sentUid), o = std::to_string(otherUid), h = std::to_string(ownUid);
    const std::string app = "/cgi-bin/app/vover.exe?pg=mailimgrefer";
    const std::vector<std::string> foreign = {
        // another folder
        "<img src=\"" + app + "&msgid=" + s + "&fid=Sent&file=2\" width=1 height=1>",
        // another message of the same folder, also as folder + "_" + UID
        "<img src=\"" + app + "&msgid=" + o + "&fid=INBOX&file=2\">",
        "<img src=\"vover.exe?pg=mailimgrefer&msgid=INBOX_" + o + "&fid=INBOX&file=2\">",
        // a part the message does not have
        "<img src=\"" + app + "&msgid=" + h + "&fid=INBOX&file=9\">",
        // another folder, written with character references
        "<img src=\"" + app + "&amp;msgid=" + s + "&amp;fid=Sent&amp;file=2\">",
        // the folder named twice
        "<img src=\"" + app + "&msgid=" + h + "&fid=INBOX&fid=Sent&file=2\">",
    };
    std::string html = "<p>Hi</p><img src=\"cid:logo1@example.com\" alt=\"logo\">";
    for (const auto& tag : foreign) html += tag;
    // its own image, written with character references, is its own
    html += "<img src=\"" + app + "&amp;msgid=" + h + "&amp;fid=INBOX&amp;file=2\" alt=\"again\">";
    // and the letter goes out whole, past a "</body>" in a title
    html += "<a title=\"see </body> below\" href=\"#x\">see</a><p>after the title</p>";
    ASSERT_EQ(ownUid,
              server.Append(kUser, "INBOX",
                            "From: Mallory <m@example.com>\nTo: u1@example.test\nSubject: Invoice\nMIME-Version: 1.0\n"
                            "Content-Type: multipart/related; boundary=\"r\"\n\n--r\nContent-Type: text/html; "
                            "charset=us-ascii\n\n<html><body>" + html + "</body></html>\n"
                            "--r\nContent-Type: image/png; name=\"logo.png\"\nContent-ID: <logo1@example.com>\n"
                            "Content-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(logo) + "--r--\n"));
    SysSetting("COL000000011", "1");   // parts with a Content-ID are listed
    SysSetting("COL000000007", "1");   // filters may forward
    SysSetting("COL000000012", "1");   // HTML mail is replied to as HTML

    struct Path {
        const char* name;
        std::function<int()> send;
    };
    const Path paths[] = {
        {"filter forward",
         [&] {
             Rule("f1", "1", "Invoice", "2", "accounting@example.com");
             return List();
         }},
        {"reply",
         [&] {
             // the prepared HTML body sent with the user's text above it
             CMSioObjMail mail;
             CMSString msg;
             char* body = nullptr;
             int isHtml = 0;
             const int r = mail.PrepareReply(conn, "INBOX", h.c_str(), "re", "S1", "/cgi-bin/app/vover.exe", &body,
                                             &isHtml, &msg, 0);
             EXPECT_EQ(isHtml, 1);
             if (r != 0 || !body) return r != 0 ? r : -1;
             const std::string reply = std::string("<p>Thanks</p>") + body;
             std::free(body);
             CMSioObjAttach store;
             EXPECT_EQ(0, store.SetId("reply1"));
             return mail.SendMail(conn, "Sent", 1, "m@example.com", nullptr, nullptr, nullptr, nullptr, "Re: Invoice",
                                  nullptr, reply.c_str(), "", &store, 0, 0, "utf-8", "0", nullptr, nullptr, &msg);
         }},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        const size_t before = smtp->Messages().size();
        EXPECT_EQ(0, p.send());
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        auto facts = smtptest::check_mail(all.back().path);
        EXPECT_EQ(facts["defects"], "0");
        std::string doc;
        std::vector<std::string> digests;   // of the parts that are not text
        for (int i = 1; facts.count("part" + std::to_string(i)); ++i) {
            const std::string part = facts["part" + std::to_string(i)], n = std::to_string(i);
            if (part.rfind("text/html|", 0) == 0) doc = facts["text" + n];
            if (part.rfind("text/", 0) != 0 && facts.count("md5-" + n)) digests.push_back(facts["md5-" + n]);
        }
        // the message's own image, shown through cid: and written once more
        // with &amp;: two inline parts, nothing of another message
        EXPECT_EQ(digests, (std::vector<std::string>{smtptest::md5hex(logo), smtptest::md5hex(logo)}))
            << facts["structure"];
        for (const auto& tag : foreign) EXPECT_NE(doc.find(tag), std::string::npos) << tag << "\n" << doc;
        size_t cids = 0;
        for (size_t at = 0; (at = doc.find("<img src=\"cid:", at)) != std::string::npos; ++at) ++cids;
        EXPECT_EQ(cids, 2u) << doc;
        EXPECT_NE(doc.find("<p>after the title</p>"), std::string::npos) << doc;
        EXPECT_EQ(WorkLeft(), "");
    }
}

} // namespace
