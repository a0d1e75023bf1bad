// Saving sent and draft copies through the mail object, against Dovecot in
// both namespace layouts: Sent with \Seen, everything else into Drafts with
// \Draft, the copy found again by its Message-ID, and the file and quota
// failures.
#include <gtest/gtest.h>

#include <string>

#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using mailtest::kUser;

class MailSave : public mailtest::LayoutMailEnv<class MailSaveTag> {
protected:
    // the system folders exist, as on a live account
    void Started(Dovecot& s) override {
        s.Session(kUser, {"CREATE \"" + s.prefix() + "Sent\"", "CREATE \"" + s.prefix() + "Drafts\""});
    }

    std::string File(const std::string& msgid, const std::string& subject) {
        const std::string path = dir.file(subject + ".eml");
        kvtest::write_file(path, "From: user1@example.test\r\nTo: b@example.test\r\nSubject: " + subject +
                                     "\r\nMessage-ID: " + msgid + "\r\n\r\nbody\r\n");
        return path;
    }
    // FLAGS and RFC822.SIZE of uid in folder as the server reports them.
    std::string Fetch(const std::string& folder, const std::string& uid) {
        const std::string t =
            server().Session(kUser, {"SELECT \"" + folder + "\"", "UID FETCH " + uid + " (FLAGS RFC822.SIZE)"});
        const auto p = t.find(" FETCH (");
        return p == std::string::npos ? "none" : t.substr(p + 7, t.find('\n', p) - p - 8);
    }
};

TEST_P(MailSave, SentAndDraftCopiesAreStoredAndFound) {
    const std::string pfx = server().prefix();
    const struct {
        std::string folder, stored, flag;
    } cases[] = {
        {pfx + "Sent", pfx + "Sent", "\\Seen"},
        {pfx + "Drafts", pfx + "Drafts", "\\Draft"},
        {"INBOX", pfx + "Drafts", "\\Draft"},
    };
    int n = 0;
    for (const auto& c : cases) {
        CMSioObjMail mail;
        CMSString uid, size, msg;
        const std::string id = "<save" + std::to_string(++n) + "." + std::to_string(static_cast<int>(GetParam())) + "@example.test>";
        const int r = mail.SaveToFolder(conn, c.folder.c_str(), File(id, "s" + std::to_string(n)).c_str(),
                                        id.c_str(), c.stored == c.folder ? &uid : nullptr, &size, &msg);
        ASSERT_EQ(0, r) << c.folder << ": " << msg.CStr();
        if (c.stored != c.folder) {
            EXPECT_TRUE(uid.IsEmpty()) << "no UID asked for, none searched";
            const std::string t = server().Session(kUser, {"SELECT \"" + c.stored + "\"", "UID SEARCH HEADER Message-ID " + id});
            EXPECT_NE(t.find("* SEARCH "), std::string::npos) << t;
            continue;
        }
        ASSERT_FALSE(uid.IsEmpty());
        const std::string f = Fetch(c.stored, uid.CStr());
        EXPECT_NE(f.find(c.flag), std::string::npos) << f;
        EXPECT_NE(f.find("RFC822.SIZE " + std::string(size.CStr())), std::string::npos) << f;
    }
}

TEST_P(MailSave, CopyNotFoundAndFileFailures) {
    const std::string sent = server().prefix() + "Sent";
    CMSioObjMail mail;
    CMSString uid, msg;
    // stored, but under another Message-ID than the one asked for
    EXPECT_EQ(-22342, mail.SaveToFolder(conn, sent.c_str(), File("<x@example.test>", "other").c_str(),
                                        "<not-there@example.test>", &uid, nullptr, &msg));
    EXPECT_TRUE(uid.IsEmpty());

    const std::string empty = dir.file("empty.eml");
    kvtest::write_file(empty, "");
    const struct {
        std::string path;
        int code;
    } files[] = {{dir.file("missing.eml"), -22600}, {empty, -22600}, {dir.path(), -22600}};
    for (const auto& f : files) {
        msg.Clear();
        EXPECT_EQ(f.code, mail.SaveToFolder(conn, sent.c_str(), f.path.c_str(), "<a@b>", &uid, nullptr, &msg))
            << f.path;
        EXPECT_FALSE(msg.IsEmpty()) << f.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MailSave,
                         ::testing::Values(Dovecot::Layout::NoPrefix, Dovecot::Layout::InboxPrefix),
                         [](const auto& info) {
                             return info.param == Dovecot::Layout::InboxPrefix ? std::string("InboxPrefix")
                                                                                : std::string("NoPrefix");
                         });

// A mailbox over its quota refuses the copy with its own code.
class MailSaveQuota : public mailtest::MailEnv {};

TEST_F(MailSaveQuota, OverQuotaGivesItsOwnCode) {
    Dovecot server;
    ASSERT_TRUE(server.Start({kUser}, Dovecot::Layout::NoPrefix,
                             "auth_failure_delay = 0\n" + Dovecot::QuotaConf("1K")))
        << server.why();
    server.Session(kUser, {"CREATE Sent"});
    Prepare(&server);
    const std::string path = dir.file("big.eml");
    kvtest::write_file(path, "Subject: big\r\nMessage-ID: <big@example.test>\r\n\r\n" + std::string(8000, 'x') + "\r\n");
    CMSioObjMail mail;
    CMSString uid, msg;
    EXPECT_EQ(-22361, mail.SaveToFolder(conn, "Sent", path.c_str(), "<big@example.test>", &uid, nullptr, &msg));
    EXPECT_FALSE(msg.IsEmpty());
}

} // namespace
