// What forwarded, replied-to and sent mail carries, against Dovecot and a
// real SMTP server (aiosmtpd), read back with Python's email package: a
// message forwarded as an attachment arrives as it was stored (labelled by
// what it holds, or base64 when it cannot travel as it is); forwarded and
// quoted bodies hold the whole text, also the text after a NUL byte, and so
// does the body a filter rule matches on; display names arrive exactly as
// given, and a name never takes the recipients after it along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "smtp/smtp.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/forwardenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using kvtest::SmtpServer;
using mailtest::kUser;

// The addresses of one header as Python's email package reads them, names
// through its RFC 2047 reader (policy=default keeps the blank between two
// adjacent encoded words of a name, which RFC 2047 drops): "display
// name|address" each.
std::vector<std::string> Addresses(const std::string& path, const std::string& header) {
    const std::string script =
        "import re, sys, email, email.utils\n"
        "from email import policy\n"
        "from email.header import decode_header, make_header\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.compat32)\n"
        "h = m[sys.argv[2]]\n"
        "v = re.sub(r'\\r?\\n(?=[ \\t])', '', h) if h is not None else ''\n"
        "for n, a in (email.utils.getaddresses([v]) if v else ()):\n"
        "    n = str(make_header(decode_header(n))) if n else ''\n"
        "    sys.stdout.buffer.write((n + '|' + a + '\\n').encode('utf-8', 'replace'))\n";
    const std::string all = kvtest::shell_output("/usr/bin/python3 -c " + kvtest::shell_quote(script) + " " +
                                                 kvtest::shell_quote(path) + " " + kvtest::shell_quote(header));
    std::vector<std::string> out;
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The longest line of a message on the wire (without its CR LF).
size_t LongestLine(const std::string& data) {
    size_t longest = 0;
    for (size_t pos = 0; pos < data.size();) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) nl = data.size();
        size_t len = nl - pos;
        if (len && data[nl - 1] == '\r') --len;
        longest = std::max(longest, len);
        pos = nl + 1;
    }
    return longest;
}

// The header and the body of the part whose header holds `marker`, as they
// stand on the wire: the body runs to the CR LF before the next delimiter.
std::pair<std::string, std::string> RawPart(const std::string& data, const std::string& marker) {
    const size_t at = data.find(marker);
    if (at == std::string::npos) return {};
    const size_t start = data.rfind("\r\n--", at);
    const size_t blank = data.find("\r\n\r\n", at);
    if (start == std::string::npos || blank == std::string::npos) return {};
    const size_t end = data.find("\r\n--", blank + 4);
    return {data.substr(start, blank - start), data.substr(blank + 4, end - blank - 4)};
}

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A message of one text or HTML part.
std::string OnePart(const std::string& subject, const std::string& type, const std::string& encoding,
                    const std::string& body) {
    return "From: Alice <a@example.com>\n"
           "To: u1@example.test\n"
           "Subject: " + subject + "\n"
           "Date: Tue, 01 Dec 2026 10:00:00 +0900\n"
           "MIME-Version: 1.0\n"
           "Content-Type: " + type + "\n" +
           (encoding.empty() ? std::string() : "Content-Transfer-Encoding: " + encoding + "\n") + "\n" + body;
}

class MailForwardBody : public mailtest::ForwardEnv {
protected:
    // strict: lines over 998 bytes, bare CR or LF and 8-bit data under a
    // 7bit label are refused
    static void SetUpTestSuite() { StartSmtp(true); }

    void TearDown() override {
        EXPECT_EQ(smtp->Refusals(), std::vector<std::string>{});   // nothing refused by the strict server
        ForwardEnv::TearDown();
    }

    // A filter rule: keyword on the subject (field "subject") or the body
    // (field "body"); action "2" forwards to forwardTo, "1" moves to Filtered.
    void Rule(const std::string& field, const std::string& keyword, const std::string& action,
              const std::string& forwardTo = "") {
        const std::string column = field == "body" ? "COL000000008" : "COL000000007";
        const std::string n = std::to_string(++rules);
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                          "COL000000004, " + column + ", COL000000009, COL000000010, COL000000011) values ('r" +
                              n + "','u1','1','" + n + "','" + keyword +
                              "','0','" + action + "','Filtered','" + forwardTo + "')",
                          false));
    }
    // The message the filters forwarded in one listing.
    SmtpServer::Message Forwarded() {
        const size_t before = smtp->Messages().size();
        EXPECT_EQ(List(), 0);
        const auto all = smtp->WaitMessages(before + 1);
        EXPECT_EQ(all.size(), before + 1);
        return all.size() > before ? all.back() : SmtpServer::Message{};
    }

    int rules = 0;
};

// Forwarded as an attachment, the message arrives byte for byte as the
// server keeps it: message/rfc822 labelled 7bit or 8bit when its lines can
// travel as they are, otherwise a base64 ".eml" file.
TEST_F(MailForwardBody, ForwardAsAttachmentArrivesAsStored) {
    ASSERT_EQ("", Sql("update VOVER_TBL000000000031 set COL000000017='1'", false));
    const std::string longLine = "<p>" + Repeat("\xE9\x95\xB7\xE3\x81\x84\xE8\xA1\x8C", 490) + "</p>";  // 4,417 bytes
    const struct {
        const char* name;
        std::string message;
        const char* type;        // of the attached part
        const char* encoding;    // its transfer encoding
    } cases[] = {
        {"7-bit text", OnePart("Fw7", "text/plain; charset=us-ascii", "7bit", "plain text\n.dot line\n"),
         "message/rfc822", "7bit"},
        {"8-bit text", OnePart("Fw8", "text/plain; charset=utf-8", "8bit", "\xE6\x97\xA5\xE6\x9C\xAC\n"),
         "message/rfc822", "8bit"},
        {"a bare CR", OnePart("FwCR", "text/plain; charset=us-ascii", "7bit", "one\rtwo\n"),
         "application/octet-stream", "base64"},
        {"8-bit HTML with a line of 4,417 bytes",
         OnePart("FwLong", "text/html; charset=utf-8", "8bit", "<html><body>\n" + longLine + "\n</body></html>\n"),
         "application/octet-stream", "base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at = c.message.find("Subject: ") + 9;
        const std::string subject = c.message.substr(at, c.message.find('\n', at) - at);
        Rule("subject", subject, "2", "boss@example.com");
        ASSERT_GT(server.Append(kUser, "INBOX", c.message), 0);
        const SmtpServer::Message got = Forwarded();
        const std::string stored = kvtest::crlf(c.message);
        auto facts = smtptest::check_mail(got.path);
        EXPECT_EQ(facts["defects"], "0");
        EXPECT_EQ(facts["header:Subject"], "Fw:" + subject);
        EXPECT_LE(LongestLine(got.data), 998u);
        const auto part = RawPart(got.data, "name=\"" + subject + ".eml\"");
        EXPECT_NE(part.first.find(std::string("Content-Type: ") + c.type), std::string::npos) << part.first;
        EXPECT_NE(part.first.find(std::string("Content-Transfer-Encoding: ") + c.encoding), std::string::npos)
            << part.first;
        if (std::string(c.encoding) == "base64") {
            EXPECT_EQ(facts["structure"], "multipart/mixed(text/plain,application/octet-stream)");
            EXPECT_EQ(facts["part2"], "application/octet-stream|base64|attachment|" + subject + ".eml|" + subject +
                                          ".eml||");
            EXPECT_EQ(facts["md5-2"], smtptest::md5hex(stored));
        } else {
            EXPECT_EQ(part.second, stored);
            EXPECT_EQ(facts["structure"], "multipart/mixed(text/plain,message/rfc822(text/plain))");
        }
    }
}

// The transport of a message/rfc822 attachment decided from its bytes:
// lines of at most 998 bytes without NUL or bare CR go as they are, the
// rest as a base64 ".eml" file that decodes to the same bytes.
TEST_F(MailForwardBody, AttachedMessagesTravelIntact) {
    const std::string head = "From: a@example.com\r\nSubject: inner\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        const char* type;
        const char* encoding;
    } cases[] = {
        {"7-bit, a line of 998 bytes", head + std::string(998, 'x') + "\r\nend\r\n", "message/rfc822", "7bit"},
        {"8-bit", "From: a@example.com\r\nSubject: inner\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                  "\xE6\x97\xA5\xE6\x9C\xAC\r\n",
         "message/rfc822", "8bit"},
        {"a line of 999 bytes", head + std::string(999, 'x') + "\r\n", "application/octet-stream", "base64"},
        {"a NUL byte", head + std::string("be\0fore\r\n", 9), "application/octet-stream", "base64"},
        {"a bare CR", head + "one\rtwo\r\n", "application/octet-stream", "base64"},
        // line ends are the transport's: LF goes as CR LF
        {"bare LFs", "From: a@example.com\nSubject: inner\n\none\ntwo\n", "message/rfc822", "7bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("inner.eml");
        kvtest::write_file(path, c.bytes);
        smtptest::Init init;
        init.port = smtp->portText();
        init.dir = dir.path();
        init.mech = SMTP_AUTH_NONE;
        init.mode = SMTP_SENDMODE_SENDONLY;
        smtptest::Msg m;
        m.attachments = {{"inner.eml", path, "message/rfc822", ""}};
        const size_t before = smtp->Messages().size();
        ASSERT_EQ(init.Open(), 0) << smtp_last_reply();
        const int r = m.Send();
        EXPECT_EQ(smtp_shut(r), 0);
        ASSERT_EQ(r, 0) << smtp_last_reply();
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        const std::string& data = all.back().data;
        EXPECT_LE(LongestLine(data), 998u);
        const auto part = RawPart(data, "name=\"inner.eml\"");
        EXPECT_NE(part.first.find(std::string("Content-Type: ") + c.type), std::string::npos) << part.first;
        EXPECT_NE(part.first.find(std::string("Content-Transfer-Encoding: ") + c.encoding), std::string::npos)
            << part.first;
        auto facts = smtptest::check_mail(all.back().path);
        EXPECT_EQ(facts["defects"], "0");
        if (std::string(c.encoding) == "base64")
            EXPECT_EQ(facts["md5-2"], smtptest::md5hex(c.bytes));
        else
            EXPECT_EQ(part.second, kvtest::crlf(c.bytes));
    }
}

// Reply and forward bodies hold the whole text: a NUL byte in the received
// body (here from base64 and quoted-printable) ends nothing, and the
// display's character limit does not cut what is sent.
TEST_F(MailForwardBody, RepliesAndForwardsCarryTheWholeText) {
    std::string big;
    while (big.size() < 217000) big += "line " + std::to_string(big.size()) + " of the long body\n";
    big += "END-OF-BODY\n";
    const std::string bigHtml = "<html><body>" + Repeat("<p>paragraph text</p>\n", 9000) + "<p>END-OF-HTML</p></body></html>\n";
    const struct {
        const char* name;
        const char* mode;
        std::string message;
        std::string wanted;   // in the prepared body
        int html;
    } cases[] = {
        {"fw: NUL in a base64 body", "fw",
         OnePart("nul64", "text/plain; charset=utf-8", "base64", kvtest::base64_lines(std::string("before\0after\n", 13))),
         "beforeafter\n", 0},
        {"re: NUL in a quoted-printable body", "re",
         OnePart("nulqp", "text/plain; charset=us-ascii", "quoted-printable", "first=00second\nthird\n"),
         ">firstsecond\n>third\n", 0},
        {"fw: a body of 217 KB", "fw", OnePart("big", "text/plain; charset=us-ascii", "7bit", big), big, 0},
        {"re: a body of 217 KB", "re", OnePart("bigre", "text/plain; charset=us-ascii", "7bit", big),
         ">END-OF-BODY\n", 0},
        {"fw: an HTML body over the display limit", "fw",
         OnePart("bightml", "text/html; charset=us-ascii", "7bit", bigHtml), "<p>END-OF-HTML</p>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long uid = server.Append(kUser, "INBOX", c.message);
        ASSERT_GT(uid, 0);
        CMSioObjMail mail;
        CMSString msg;
        char* body = nullptr;
        int html = -1;
        ASSERT_EQ(0, mail.PrepareReply(conn, "INBOX", std::to_string(uid).c_str(), c.mode, nullptr, nullptr, &body,
                                       &html, &msg, 0))
            << msg.CStr();
        std::string text = body ? body : "";
        free(body);
        std::erase(text, '\r');
        EXPECT_EQ(html, c.html);
        EXPECT_NE(text.find(c.wanted), std::string::npos) << text.substr(0, 2000);
        if (c.wanted == big) {
            EXPECT_GT(text.size(), big.size());
        }
    }
    // The display still stops at its limit.
    const long uid = server.Append(kUser, "INBOX", OnePart("shown", "text/plain; charset=us-ascii", "7bit", big));
    CMSioObjMail mail;
    CMSString msg;
    ASSERT_EQ(0, mail.OpenBodyEx(conn, "INBOX", std::to_string(uid).c_str(), 1, 0, &msg, 0, 1)) << msg.CStr();
    std::unique_ptr<char, decltype(&std::free)> shown(mail.GetBodyText(1, 1), &std::free);
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::strlen(shown.get()), 100000u);
    EXPECT_TRUE(mail.BodyTruncated());
}

// The same through the filters: the forward that reaches the server holds
// the whole body, and a body rule sees the text after a NUL byte.
TEST_F(MailForwardBody, FiltersForwardAndMatchTheWholeBody) {
    std::string big;
    while (big.size() < 217000) big += "line " + std::to_string(big.size()) + " of the long body\n";
    big += "END-OF-BODY\n";
    Rule("subject", "Plans", "2", "boss@example.com");
    ASSERT_GT(server.Append(kUser, "INBOX", OnePart("Plans", "text/plain; charset=us-ascii", "7bit", big)), 0);
    const SmtpServer::Message got = Forwarded();
    auto facts = smtptest::check_mail(got.path);
    EXPECT_EQ(facts["defects"], "0");
    EXPECT_NE(facts["text1"].find("END-OF-BODY"), std::string::npos) << facts["text1"].size();
    EXPECT_GT(facts["text1"].size(), big.size());

    Rule("body", "hidden-word", "1");
    ASSERT_GT(server.Append(kUser, "INBOX",
                            OnePart("with nul", "text/plain; charset=utf-8", "base64",
                                    kvtest::base64_lines(std::string("text\0then hidden-word\n", 22)))),
              0);
    EXPECT_EQ(List(), 0);
    EXPECT_EQ(Folder("Filtered"), "with nul;");
}

// Display names arrive as they were given, once escaped on the wire; a long
// name is cut on a character border; a name ending in a backslash keeps the
// recipients after it.
TEST_F(MailForwardBody, DisplayNamesReadBackExactly) {
    // group g1: members "Tanaka\" and "Hanako"
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000042 (ID, PRIVATE_ID, COL000000001) values ('g1','u1','Team')",
                      false));
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000041 (ID, PRIVATE_ID, COL000000001, COL000000004) values "
                      "('a1','u1','Tanaka\\','tanaka@example.test'),('a2','u1','Hanako','hanako@example.test')",
                      false));
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000043 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                      "COL000000003) values ('m1','u1','g1','a1','1'),('m2','u1','g1','a2','2')",
                      false));
    // 151 bytes of UTF-8: once cut after 41 characters, now whole.
    const std::string a50 = "x" + Repeat("\xE3\x81\x82", 50);
    const struct {
        const char* name;
        std::string to;
        const char* charset;
        std::vector<std::string> addresses;   // To as read back
    } cases[] = {
        {"escaped quotes", "\"Tanaka \\\"Taro\\\"\" <t@example.jp>", "utf-8", {"Tanaka \"Taro\"|t@example.jp"}},
        {"escaped quotes, ISO-2022-JP", "\"Tanaka \\\"Taro\\\"\" <t@example.jp>", "cs2",
         {"Tanaka \"Taro\"|t@example.jp"}},
        {"an escaped backslash", "\"Ta\\\\ro\" <t@example.jp>, b@example.jp", "utf-8",
         {"Ta\\ro|t@example.jp", "|b@example.jp"}},
        {"a long UTF-8 name", "\"" + a50 + "\" <t@example.jp>", "utf-8", {a50 + "|t@example.jp"}},
        {"a long UTF-8 name, ISO-2022-JP", "\"" + a50 + "\" <t@example.jp>", "cs2", {a50 + "|t@example.jp"}},
        {"a group member ending in a backslash", "@\"Team:1:g1\", boss@example.test", "utf-8",
         {"Tanaka\\|tanaka@example.test", "Hanako|hanako@example.test", "|boss@example.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = smtp->Messages().size();
        CMSioObjMail mail;
        CMSString msg;
        ASSERT_EQ(0, mail.SendMail(conn, "Sent", 1, c.to.c_str(), nullptr, nullptr, nullptr, nullptr, "names",
                                   "hello\n", nullptr, "", nullptr, 0, 0, c.charset, "0", nullptr, nullptr, &msg))
            << msg.CStr();
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        std::vector<std::string> rcpts;
        for (const std::string& a : c.addresses) rcpts.push_back(a.substr(a.find('|') + 1));
        EXPECT_EQ(all.back().rcptTos, rcpts);
        EXPECT_EQ(Addresses(all.back().path, "To"), c.addresses) << all.back().data.substr(0, 1500);
    }
}

// A read receipt goes to the requested address only, whatever the name of
// the request holds, and the name arrives as it was requested.
TEST_F(MailForwardBody, ReceiptRequestNamesStayNames) {
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000037 (ID, PRIVATE_ID, COL000000002) "
                      "values ('000000000001', 'u1', '3')",
                      false));
    const struct {
        const char* name;
        std::string notify;
        std::string readBack;   // the receipt's To
    } cases[] = {
        {"escaped backslashes around a list", "\"\\\\\\\" <victim@example.org>, x\\\\\" <s@example.com>",
         "\\\" <victim@example.org>, x\\|s@example.com"},
        {"escaped quotes", "\"Sender \\\"S\\\"\" <s@example.com>", "Sender \"S\"|s@example.com"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = smtp->Messages().size();
        const long uid = server.Append(
            kUser, "INBOX",
            kvtest::receipt_request_message(c.notify, "<s@example.com>", "receipt",
                                            "<rcpt" + std::to_string(++n) + ".x@example.com>"));
        ASSERT_GT(uid, 0);
        CMSioObjMail mail;
        CMSString msg;
        ASSERT_EQ(0, mail.OpenBodyEx(conn, "INBOX", std::to_string(uid).c_str(), 1, 0, &msg, 1, 0)) << msg.CStr();
        const auto all = smtp->WaitMessages(before + 1);
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().rcptTos, std::vector<std::string>{"s@example.com"});
        EXPECT_EQ(Addresses(all.back().path, "To"), std::vector<std::string>{c.readBack})
            << all.back().data.substr(0, 1500);
    }
}

} // namespace
