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
#include "smtp/smtp.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using kvtest::SmtpServer;
using mailtest::kUser;

const SmtpServer::User kSmtpUser{"smtp-u1", "Smtp-pw-9xq"};

std::string Hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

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

class MailSend : public mailtest::MailEnv {
protected:
    static Dovecot* imap;
    static SmtpServer* smtp;

    static void SetUpTestSuite() {
        imap = new Dovecot();
        if (imap->Start({kUser}, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n"))
            imap->Session(kUser, {"CREATE Sent", "CREATE Drafts"});
        smtp = new SmtpServer();
        smtp->Start({kSmtpUser});
    }
    static void TearDownTestSuite() {
        delete imap;
        imap = nullptr;
        delete smtp;
        smtp = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(imap->running()) << imap->why();
        ASSERT_TRUE(smtp->running()) << smtp->why();
        Prepare(imap);
        Smtp("127.0.0.1", smtp->portText(), "2", "1");
        // the SMTP account: its own login and password, stored scrambled
        CMSScramble s;
        s.SetPlain(kSmtpUser.password.c_str());
        s.Encode();
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000032 (ID, PRIVATE_ID, COL000000020, COL000000021) values "
                          "('s1', 'u1', '" + kSmtpUser.name + "', '" + s.m_scrambled + "')",
                          false));
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000017 (ID, SEQNO, COL000000001, COL000000002, COL000000003, "
                          "COL000000004, COL000000005) values ('cs1', '1', 'UTF-8', 'B', 'B', 'B', 'en'), "
                          "('cs2', '1', 'ISO-2022-JP', 'B', 'B', 'B', 'ja')"));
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

    // The stored copy uid of folder, written to a file for the checker.
    std::string FetchCopy(const std::string& folder, const std::string& uid, std::string* flags = nullptr) {
        const std::string t = imap->Session(kUser, {"SELECT " + folder, "UID FETCH " + uid + " (FLAGS BODY.PEEK[])"});
        const size_t open = t.find('{', t.find(" FETCH ("));
        EXPECT_NE(open, std::string::npos) << t;
        if (open == std::string::npos) return "";
        if (flags) {
            const size_t f = t.find("FLAGS (");
            *flags = f == std::string::npos ? "" : t.substr(f, t.find(')', f) - f);
        }
        const size_t n = std::stoul(t.substr(open + 1));
        const size_t start = t.find("\r\n", open) + 2;
        const std::string path = dir.file("copy" + uid + ".eml");
        kvtest::write_file(path, t.substr(start, n));
        return path;
    }

    CMSString msg;
    std::string mailDir;
};
Dovecot* MailSend::imap = nullptr;
SmtpServer* MailSend::smtp = nullptr;

// ---- the session ------------------------------------------------------------------

// A loopback port bound but not listening: connections are refused, and no
// other process can take the port while the object lives.
struct ClosedPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    ClosedPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd); }
};

// Each smtp_init failure comes back with its own code, the server's text in
// the message, and a trace that names the SMTP user but never the password.
TEST_F(MailSend, OpenSmtpCodes) {
    ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    SmtpServer::Options noCram;
    noCram.excludeMechanisms = {"CRAM-MD5"};
    SmtpServer other;
    ASSERT_TRUE(other.Start({kSmtpUser}, noCram)) << other.why();
    const struct {
        std::string host, port, auth, mech, password;
        int code;
    } cases[] = {
        {"127.0.0.1", std::to_string(closed.port), "0", "0", "", -22200},
        {"127.0.0.1", smtp->portText(), "2", "1", "Wrong-pw-17", -22239},
        {"127.0.0.1", other.portText(), "2", "3", "", -22238},
        {"127.0.0.1", smtp->portText(), "0", "0", "", -22202},  // no AUTH: MAIL refused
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

} // namespace
