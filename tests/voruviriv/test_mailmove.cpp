// Moving messages between folders through the mail object, against Dovecot
// in both namespace layouts: moves with and without a source folder, every
// source folder expunged, Trash to Trash deleting for good, and the failure
// codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using mailtest::kUser;

std::string Msg(const std::string& subject) {
    return "From: a@example.com\nTo: user1@example.test\nSubject: " + subject + "\n\nbody of " + subject + "\n";
}

class MailMove : public mailtest::LayoutMailEnv<class MailMoveTag> {
protected:

    // A folder name of this test in the server's layout.
    std::string F(const std::string& name) {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        test.erase(std::remove_if(test.begin(), test.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }),
                   test.end());
        return server().prefix() + test + name;
    }
    std::string Trash() { return server().prefix() + "Trash"; }
    long Put(const std::string& folder, const std::string& subject) {
        const long uid = server().Append(kUser, folder, Msg(subject));
        EXPECT_GT(uid, 0);
        return uid;
    }
    // The subjects in folder matching an IMAP search criterion, sorted.
    std::vector<std::string> Subjects(const std::string& folder, const std::string& criterion = "ALL") {
        const std::string t = server().Session(
            kUser, {"SELECT \"" + folder + "\"", "UID FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])",
                    "UID SEARCH " + criterion});
        std::vector<std::string> uids, out;
        const auto s = t.find("* SEARCH");
        if (s == std::string::npos) return {"(no folder)"};
        std::istringstream in(t.substr(s + 8, t.find('\n', s) - s - 8));
        for (std::string u; in >> u;) uids.push_back(u);
        for (const auto& u : uids) {
            const auto p = t.find("UID " + u + " ");
            const auto q = p == std::string::npos ? p : t.find("Subject: ", p);
            if (q != std::string::npos) out.push_back(t.substr(q + 9, t.find('\r', q) - q - 9));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    using V = std::vector<std::string>;
};

TEST_P(MailMove, WithSourceFolderMovesAndExpunges) {
    const long a = Put(F("src"), "a"), b = Put(F("src"), "b");
    Put(F("src"), "c");
    Put(F("dst"), "old");   // the target exists
    CMSioObjMail mail;
    CMSString msg;
    const std::string ua = std::to_string(a), ub = std::to_string(b);
    const char* ids[] = {ub.c_str(), ua.c_str()};
    ASSERT_EQ(0, mail.MoveMessages(conn, F("src").c_str(), F("dst").c_str(), ids, 2, &msg)) << msg.CStr();
    EXPECT_EQ(Subjects(F("src")), V{"c"});
    EXPECT_EQ(Subjects(F("dst")), (V{"a", "b", "old"}));
}

// Ids of two folders: each folder's group moves with one command, and each
// source folder is expunged, not only the one open at the end.
TEST_P(MailMove, IdsOfSeveralFoldersLeaveNothingBehind) {
    const long a = Put(F("one"), "a1"), b = Put(F("two"), "b1"), c = Put(F("one"), "a2");
    Put(F("two"), "b2");
    Put(F("dst"), "old");
    std::vector<std::string> ids = {F("two") + "_" + std::to_string(b), F("one") + "_" + std::to_string(c),
                                    "no-underscore", F("one") + "_" + std::to_string(a)};
    std::vector<const char*> p;
    for (auto& s : ids) p.push_back(s.c_str());
    CMSioObjMail mail;
    CMSString msg;
    ASSERT_EQ(0, mail.MoveMessages(conn, nullptr, F("dst").c_str(), p.data(), 4, &msg)) << msg.CStr();
    EXPECT_EQ(Subjects(F("one")), V{});
    EXPECT_EQ(Subjects(F("two")), V{"b2"});
    EXPECT_EQ(Subjects(F("two"), "DELETED"), V{});
    EXPECT_EQ(Subjects(F("dst")), (V{"a1", "a2", "b1", "old"}));
}

TEST_P(MailMove, TrashToTrashDeletesForGood) {
    const long t = Put(Trash(), "gone" + F("")), keep = Put(Trash(), "kept" + F(""));
    (void)keep;
    CMSioObjMail mail;
    CMSString msg;
    const std::string ut = std::to_string(t);
    const char* ids[] = {ut.c_str()};
    ASSERT_EQ(0, mail.MoveMessages(conn, Trash().c_str(), Trash().c_str(), ids, 1, &msg)) << msg.CStr();
    const auto left = Subjects(Trash());
    EXPECT_EQ(std::count(left.begin(), left.end(), "gone" + F("")), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "kept" + F("")), 1);
}

TEST_P(MailMove, SameFolderNothingAndFailures) {
    const long a = Put(F("src"), "a");
    Put(F("dst"), "old");
    const std::string ua = std::to_string(a);
    const char* ids[] = {ua.c_str()};
    CMSioObjMail mail;
    CMSString msg;
    EXPECT_EQ(0, mail.MoveMessages(conn, F("src").c_str(), F("src").c_str(), ids, 1, &msg));
    EXPECT_EQ(Subjects(F("src")), V{"a"});
    EXPECT_EQ(0, mail.MoveMessages(conn, F("src").c_str(), F("dst").c_str(), ids, 0, &msg));

    CMSioObjMail fresh;
    EXPECT_EQ(-20010, fresh.MoveUids(F("src").c_str(), F("dst").c_str(), ids, 1, &msg)) << "no session";
    ASSERT_EQ(0, fresh.PrepareImap(conn, 0));
    EXPECT_EQ(-20001, fresh.MoveUids(F("src").c_str(), nullptr, ids, 1, &msg));
    EXPECT_EQ(0, fresh.MoveUids(F("src").c_str(), nullptr, ids, 0, &msg)) << "no UIDs";
    msg.Clear();
    EXPECT_EQ(-22318, fresh.MoveMessages(conn, F("missing").c_str(), F("dst").c_str(), ids, 1, &msg));
    EXPECT_FALSE(msg.IsEmpty());
    EXPECT_EQ(Subjects(F("src")), V{"a"});
}

TEST_P(MailMove, NoMailPasswordRefusesTheMove) {
    const long a = Put(F("src"), "a");
    const std::string ua = std::to_string(a);
    const char* ids[] = {ua.c_str()};
    ASSERT_EQ(0, app_set_mail_password(""));
    CMSioObjMail mail;
    CMSString msg;
    EXPECT_EQ(-20011, mail.MoveMessages(conn, F("src").c_str(), F("dst").c_str(), ids, 1, &msg));
    EXPECT_EQ(Subjects(F("src")), V{"a"});
}

// The expunge after a move, a filter move or the purge of old INBOX mail
// removes only what the run itself moved or deleted: a message another
// client marked \Deleted before the run stays for that client to expunge.
TEST_P(MailMove, MessagesDeletedElsewhereStay) {
    Put(F("dst"), "old");   // the target exists
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                      "COL000000004, COL000000007, COL000000009, COL000000010) values "
                      "('r1','u1','1','1','go-filter','0','1','" + F("dst") + "')",
                      false));
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, COL000000009) values ('p1','u1','0')",
                      false));
    const std::string old = "01-Jan-2000 12:00:00 +0000";
    auto move = [&](const char* source, const std::string& target, const std::string& id) {
        CMSioObjMail mail;
        CMSString msg;
        const char* ids[] = {id.c_str()};
        return mail.MoveMessages(conn, source, target.c_str(), ids, 1, &msg);
    };
    auto listInbox = [&]() {
        CMSioObjMail mail;
        CMSString msg;
        int start = 0;
        return mail.ListFolder(conn, "INBOX", "", "", &start, 50, 0, &msg);
    };
    const struct {
        std::string name, folder, date;
        std::function<int(const std::string& uid)> run;
    } cases[] = {
        {"move", F("src"), "", [&](const std::string& uid) { return move(F("src").c_str(), F("dst"), uid); }},
        {"move-by-id", F("ids"), "",
         [&](const std::string& uid) { return move(nullptr, F("dst"), F("ids") + "_" + uid); }},
        {"trash", Trash(), "", [&](const std::string& uid) { return move(Trash().c_str(), Trash(), uid); }},
        {"filter", "INBOX", "", [&](const std::string&) { return listInbox(); }},
        {"purge", "INBOX", old,
         [&](const std::string&) {
             SysSetting("COL000000008", "3");
             return listInbox();
         }},
    };
    for (const auto& c : cases) {
        const long go = server().Append(kUser, c.folder, Msg("go-" + c.name), "", c.date);
        ASSERT_GT(server().Append(kUser, c.folder, Msg("deleted-" + c.name), "\\Deleted", c.date), 0);
        ASSERT_GT(go, 0);
        EXPECT_EQ(0, c.run(std::to_string(go))) << c.name;
        const auto left = Subjects(c.folder);
        EXPECT_EQ(std::count(left.begin(), left.end(), "go-" + c.name), 0) << c.name;
        const auto deleted = Subjects(c.folder, "DELETED");
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), "deleted-" + c.name), 1) << c.name;
    }
    const auto moved = Subjects(F("dst"));
    EXPECT_EQ(moved, (V{"go-filter", "go-move", "go-move-by-id", "old"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, MailMove,
                         ::testing::Values(Dovecot::Layout::NoPrefix, Dovecot::Layout::InboxPrefix),
                         [](const auto& info) {
                             return info.param == Dovecot::Layout::InboxPrefix ? std::string("InboxPrefix")
                                                                                : std::string("NoPrefix");
                         });

} // namespace
