// Message lists, search, flags, move and expunge through the IMAP session
// against Dovecot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "tests/wmlcom/imaplogin.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;
const Dovecot::User kUser{"saburo", "pw-saburo"};

class ImapMsgList : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new Dovecot();
        ASSERT_TRUE(server->Start({kUser})) << server->why();
        // Ten plain messages in "List", arrival times increasing.
        for (int i = 1; i <= 10; ++i) {
            char subj[16], date[40];
            snprintf(subj, sizeof subj, "m%02d", i);
            snprintf(date, sizeof date, "%02d-Jan-2015 10:00:00 +0900", i);
            long uid = server->Append(
                kUser, "List",
                std::string("From: a@example.com\nSubject: ") + subj + "\n\nbody " + subj + "\n",
                "", date);
            ASSERT_GT(uid, 0);
            listUids.push_back(uid);
        }
        fixtures = new std::map<std::string, long>(kvtest::SeedFixtures(*server, kUser));
        ASSERT_FALSE(fixtures->empty());
        // One hit in a subfolder for the folder searches.
        ASSERT_GT(server->Append(kUser, "Work/Sub", "Subject: needle below\n\nx\n"), 0);
        ASSERT_GT(server->Append(kUser, "Work", "Subject: needle top\n\nx\n"), 0);
    }
    static void TearDownTestSuite() {
        delete fixtures;
        delete server;
        listUids.clear();
    }
    int Open(const char* mailbox) { return kvtest::ImapOpen(s, *server, kUser, mailbox); }
    std::string Fx(const std::string& key) { return std::to_string(fixtures->at(key)); }
    // Subjects of the records of the message list, in order ("-" for a key
    // without record).
    std::vector<std::string> Subjects() {
        std::vector<std::string> v;
        for (int i = 0; i < s.msg_list()->Count(); ++i) {
            IMAP_MSGINFO* m = s.msg_list()->InfoAt(i);
            v.push_back(m ? (m->subject ? m->subject : "") : "-");
        }
        return v;
    }

    static Dovecot* server;
    static std::vector<long> listUids;
    static std::map<std::string, long>* fixtures;
    WMLImapSession s;
};
Dovecot* ImapMsgList::server = nullptr;
std::vector<long> ImapMsgList::listUids;
std::map<std::string, long>* ImapMsgList::fixtures = nullptr;

TEST_F(ImapMsgList, PagedSortedListing) {
    ASSERT_EQ(Open("List"), 0) << s.error_message().CStr();
    ASSERT_EQ(s.imap_get_msglist(IMAP_SORTARRIVAL, 0, 3, 4, nullptr, nullptr, nullptr, 1, false),
              0);
    EXPECT_EQ(s.msg_count(), 10);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"-", "-", "-", "m04", "m05", "m06", "m07"}));
    const char* key = nullptr;
    s.msg_list()->KeyAt(0, &key);
    EXPECT_EQ(std::string(key), std::to_string(listUids[0]));
    // Reversed, all of it.
    ASSERT_EQ(s.imap_get_msglist(IMAP_SORTARRIVAL, 1, 0, 0, nullptr, nullptr, nullptr, 1, false),
              0);
    auto all = Subjects();
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.front(), "m10");
    EXPECT_EQ(all.back(), "m01");
    // By subject.
    ASSERT_EQ(s.imap_get_msglist(IMAP_SORTSUBJECT, 0, 0, 2, nullptr, nullptr, nullptr, 1, false),
              0);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"m01", "m02"}));
    WMLImapSession none;
    EXPECT_EQ(none.imap_get_msglist(0, 0, 0, 0, nullptr, nullptr, nullptr, 1, false), -99);
}

struct Seen {
    std::vector<std::string> uids;
    int stopAt = 0;
};

int on_message(const char* uid, IMAP_MSGINFO* info, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->uids.push_back(uid);
    EXPECT_NE(info, nullptr);
    if (seen->stopAt && static_cast<int>(seen->uids.size()) == seen->stopAt) return -22;
    return 0;
}

TEST_F(ImapMsgList, CallbackRunsForNewerMessagesAndThePage) {
    ASSERT_EQ(Open("List"), 0);
    unsigned long last = static_cast<unsigned long>(listUids[6]);  // m07
    Seen seen;
    ASSERT_EQ(s.imap_get_msglist(IMAP_SORTARRIVAL, 0, 0, 2, on_message, &last, &seen, 1, false), 0);
    // Inside the page: m01, m02; outside it only the newer m08..m10.
    std::vector<std::string> want = {std::to_string(listUids[0]), std::to_string(listUids[1]),
                                     std::to_string(listUids[7]), std::to_string(listUids[8]),
                                     std::to_string(listUids[9])};
    EXPECT_EQ(seen.uids, want);
    EXPECT_EQ(last, static_cast<unsigned long>(listUids[9]));
    // A callback's own code stops the listing; the last UID stays.
    Seen stop;
    stop.stopAt = 1;
    unsigned long last2 = 1;
    EXPECT_EQ(s.imap_get_msglist(IMAP_SORTARRIVAL, 0, 0, 0, on_message, &last2, &stop, 1, false),
              -22);
    EXPECT_EQ(last2, 1u);
}

TEST_F(ImapMsgList, RecordFields) {
    ASSERT_EQ(Open("INBOX"), 0);
    IMAP_MSGINFO m{};
    ASSERT_EQ(s.imap_get_msginfo(Fx("jpsubject").c_str(), &m, 0, 0, -1, -1, nullptr), 0);
    EXPECT_EQ(std::string(m.subject), kvtest::Fixture("jpsubject").subject);
    EXPECT_STREQ(m.subjectcharset, "ISO-2022-JP");
    ASSERT_NE(m.from, nullptr);
    EXPECT_EQ(std::string(m.from->name), kvtest::to_iso2022jp("山田太郎"));
    EXPECT_STREQ(m.from->namecharset, "ISO-2022-JP");
    EXPECT_STREQ(m.from->address, "taro@example.jp");
    EXPECT_EQ(m.from->next, nullptr);
    ASSERT_NE(m.to, nullptr);
    ASSERT_NE(m.to->next, nullptr);
    EXPECT_STREQ(m.to->next->address, "jiro@example.jp");
    EXPECT_STREQ(m.to->next->name, "Jiro");
    EXPECT_EQ(m.cc, nullptr);  // an empty group only
    EXPECT_STREQ(m.priority, "3");
    // Dovecot keeps the internal date as a time and gives it in its own
    // zone (UTC here).
    EXPECT_STREQ(m.date, "20080305050209");
    EXPECT_STREQ(m.zone, "+0000");
    EXPECT_STREQ(m.unseen, "1");
    EXPECT_STREQ(m.attach, "0");
    EXPECT_STREQ(m.uid, Fx("jpsubject").c_str());
    imap_free_msginfo(&m);

    struct Case {
        const char* key;
        const char* attach;
        const char* unseen;
        const char* flagged;
        const char* priority;
    } cases[] = {
        {"mixed", "1", "1", "0", "1"},
        {"related", "0", "0", "0", ""},
        {"uuencode", "0", "1", "1", ""},
        {"rfc822", "1", "1", "0", ""},
    };
    for (const auto& c : cases) {
        IMAP_MSGINFO r{};
        ASSERT_EQ(s.imap_get_msginfo(Fx(c.key).c_str(), &r, 1, -1, -1, -1, nullptr), 0) << c.key;
        EXPECT_STREQ(r.attach, c.attach) << c.key;
        EXPECT_STREQ(r.unseen, c.unseen) << c.key;
        EXPECT_STREQ(r.flagged, c.flagged) << c.key;
        EXPECT_STREQ(r.priority, c.priority) << c.key;
        imap_free_msginfo(&r);
    }
    IMAP_MSGINFO r{};
    EXPECT_EQ(s.imap_get_msginfo("4000000", &r, 1, -1, -1, -1, nullptr), -301);
    EXPECT_EQ(s.imap_get_msginfo("1", nullptr, 1, -1, -1, -1, nullptr), -9);
}

TEST_F(ImapMsgList, SearchByKeywordDateAndMessageId) {
    ASSERT_EQ(Open("INBOX"), 0);
    // The ISO-2022-JP subject, searched with a UTF-8 keyword.
    ASSERT_EQ(s.imap_get_msearch("件名", false, false, true, false, nullptr, nullptr, "INBOX",
                                 false, nullptr, "UTF-8"),
              0)
        << s.error_message().CStr();
    ASSERT_EQ(s.msg_list()->Count(), 1);
    IMAP_MSGINFO* hit = s.msg_list()->InfoAt(0);
    EXPECT_STREQ(hit->uid, Fx("jpsubject").c_str());
    EXPECT_STREQ(hit->folder, "INBOX");
    EXPECT_EQ(s.msg_count(), 1);

    // Two keywords over From and Subject: OR of all four.
    ASSERT_EQ(s.imap_get_msearch("uu@example.com,names", true, false, true, false, nullptr, nullptr,
                                 "INBOX", false, nullptr, "UTF-8"),
              0);
    EXPECT_EQ(s.msg_list()->Count(), 2);

    // Dates only (internal dates of the fixtures: 2008 ... 2014).
    ASSERT_EQ(s.imap_get_msearch(nullptr, false, false, false, false, "20100101", "20111231",
                                 "INBOX", false, nullptr, nullptr),
              0)
        << s.error_message().CStr();
    std::vector<std::string> uids;
    for (int i = 0; i < s.msg_list()->Count(); ++i) uids.push_back(s.msg_list()->InfoAt(i)->uid);
    EXPECT_EQ(uids, (std::vector<std::string>{Fx("rfc2231"), Fx("uuencode")}));
    // The before date is inclusive: the day itself counts.
    ASSERT_EQ(s.imap_get_msearch(nullptr, false, false, false, false, nullptr, "20080305", "INBOX",
                                 false, nullptr, nullptr),
              0);
    EXPECT_EQ(s.msg_list()->Count(), 1);

    // Days before 1970 search from 1 January 1970: since them every message,
    // before them none.
    ASSERT_EQ(s.imap_get_msearch(nullptr, false, false, false, false, "19700101", nullptr, "INBOX",
                                 false, nullptr, nullptr),
              0);
    const int all = s.msg_list()->Count();
    EXPECT_GT(all, 5);
    const struct {
        const char *since, *before;
        int hits;
    } early[] = {{"19691231", nullptr, all},
                 {"00010101", nullptr, all},
                 {nullptr, "19691230", 0},
                 {nullptr, "18991231", 0},
                 {"19500101", "19600101", 0}};
    for (const auto& e : early) {
        EXPECT_EQ(s.imap_get_msearch(nullptr, false, false, false, false, e.since, e.before,
                                     "INBOX", false, nullptr, nullptr),
                  0)
            << (e.since ? e.since : "") << " " << (e.before ? e.before : "") << " "
            << s.error_message().CStr();
        EXPECT_EQ(s.msg_list()->Count(), e.hits)
            << (e.since ? e.since : "") << " " << (e.before ? e.before : "");
    }

    // Message-ID.
    ASSERT_EQ(s.imap_search_msgid("<uu-1@kvtest.example>", "INBOX"), 0) << s.error_message().CStr();
    ASSERT_EQ(s.msg_list()->Count(), 1);
    EXPECT_STREQ(s.msg_list()->InfoAt(0)->uid, Fx("uuencode").c_str());

    // Dates that name no day fail instead of matching everything.
    for (const char* bad : {"2010", "20101345", "2010-01-01", "abcdefgh"})
        EXPECT_EQ(s.imap_get_msearch(nullptr, false, false, false, false, bad, nullptr, "INBOX",
                                     false, nullptr, nullptr),
                  -9)
            << bad;
    EXPECT_EQ(s.imap_get_msearch("x", false, false, false, false, nullptr, nullptr, "INBOX", false,
                                 nullptr, nullptr),
              -400);
    EXPECT_EQ(s.imap_get_msearch("x", false, false, true, false, nullptr, nullptr, "INBOX", false,
                                 nullptr, "no-such-charset"),
              -401);
}

TEST_F(ImapMsgList, SearchWithSubfoldersStaysBelowTheFolder) {
    ASSERT_EQ(Open("INBOX"), 0);
    ASSERT_EQ(s.imap_get_msearch("needle", false, false, true, false, nullptr, nullptr, "Work",
                                 true, nullptr, "UTF-8"),
              0)
        << s.error_message().CStr();
    std::vector<std::string> folders;
    for (int i = 0; i < s.msg_list()->Count(); ++i)
        folders.push_back(s.msg_list()->InfoAt(i)->folder);
    EXPECT_EQ(folders, (std::vector<std::string>{"Work/Sub", "Work"}));
    // A wildcard in the name does not reach other folders' subfolders.
    int rc = s.imap_get_msearch("needle", false, false, true, false, nullptr, nullptr, "Wor%", true,
                                nullptr, "UTF-8");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(s.msg_list()->Count(), 0);
    // All folders.
    ASSERT_EQ(Open("INBOX"), 0);
    ASSERT_EQ(s.imap_get_msearch("needle", false, false, true, false, nullptr, nullptr, nullptr,
                                 true, nullptr, "UTF-8"),
              0);
    EXPECT_EQ(s.msg_list()->Count(), 2);
}

WMLImapSession* g_searching = nullptr;
// Stops a search as soon as it has a hit.
bool stop_after_a_hit() { return g_searching->msg_list() && g_searching->msg_list()->Count() > 0; }

TEST_F(ImapMsgList, CancelledSearchKeepsItsHitsAndCount) {
    ASSERT_EQ(Open("INBOX"), 0);
    g_searching = &s;
    ASSERT_EQ(s.imap_get_msearch("needle", false, false, true, false, nullptr, nullptr, nullptr,
                                 true, stop_after_a_hit, "UTF-8"),
              0)
        << s.error_message().CStr();
    g_searching = nullptr;
    EXPECT_EQ(s.msg_list()->Count(), 1);
    EXPECT_EQ(s.msg_count(), 1);
}

TEST_F(ImapMsgList, FlagsExpungeAndUidChecks) {
    long a = server->Append(kUser, "Flags", "Subject: a\n\nx\n");
    long b = server->Append(kUser, "Flags", "Subject: b\n\nx\n");
    ASSERT_GT(b, 0);
    ASSERT_EQ(Open("Flags"), 0);
    std::string ua = std::to_string(a), ub = std::to_string(b);
    const char* one[] = {ua.c_str()};
    ASSERT_EQ(s.imap_seen_message(one, 1), 0);
    std::string t = server->Session(kUser, {"SELECT Flags", "UID FETCH " + ua + " FLAGS"});
    EXPECT_NE(t.find("FETCH (UID " + ua + " FLAGS (\\Seen))"), std::string::npos) << t;
    // Nothing but plain UIDs reaches the server.
    struct Bad {
        const char* uid;
        int code;
    } bads[] = {{"1:*", -302}, {"*", -302},  {"1 FLAGS", -302},
                {"1,2", -302}, {"-1", -302}, {"", -300}};
    for (const auto& bad : bads) {
        const char* list[] = {ua.c_str(), bad.uid};
        EXPECT_EQ(s.imap_delete_message(list, 2), bad.code) << bad.uid;
        EXPECT_EQ(s.imap_move_message("Trash", list, 2), bad.code) << bad.uid;
    }
    t = server->Session(kUser, {"SELECT Flags", "FETCH 1:* FLAGS"});
    EXPECT_EQ(t.find("\\Deleted", t.find(" FETCH ")), std::string::npos) << t;
    EXPECT_EQ(s.imap_delete_message(one, 0), -300);
    EXPECT_EQ(s.imap_seen_message(one, 1), 0);

    // Null entries are passed over, also the first: the set stays valid.
    const char* both[] = {nullptr, ua.c_str(), nullptr, ub.c_str()};
    char* set = s._imap_get_msgnumbers(both, 4);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::string(set), ua + "," + ub);
    free(set);
    ASSERT_EQ(s.imap_delete_message(both, 4), 0) << s.error_message().CStr();
    ASSERT_EQ(s.imap_expunge(), 0);
    t = server->Session(kUser, {"STATUS Flags (MESSAGES)"});
    EXPECT_NE(t.find("MESSAGES 0"), std::string::npos) << t;
}

// Expunging given UIDs: where the server offers UIDPLUS only those go, and
// a message another client marked deleted stays; a server without it gets
// the plain EXPUNGE.
TEST_F(ImapMsgList, ExpungeOfUidsKeepsOtherDeletedMessages) {
    Dovecot plain;  // the same server without UIDPLUS
    ASSERT_TRUE(
        plain.Start({kUser}, Dovecot::Layout::NoPrefix,
                    "imap_capability = IMAP4rev1 LITERAL+ SASL-IR SORT CHILDREN NAMESPACE IDLE\n"))
        << plain.why();
    const struct {
        const char* name;
        const Dovecot* peer;
        const char* left;  // the subjects left, in order
    } cases[] = {{"uidplus", server, "Subject: deleted elsewhere|Subject: kept|"},
                 {"no uidplus", &plain, "Subject: kept|"}};
    for (const auto& c : cases) {
        const long go = c.peer->Append(kUser, "Exp", "Subject: go\n\nx\n", "\\Deleted");
        ASSERT_GT(c.peer->Append(kUser, "Exp", "Subject: deleted elsewhere\n\nx\n", "\\Deleted"),
                  0);
        ASSERT_GT(c.peer->Append(kUser, "Exp", "Subject: kept\n\nx\n"), 0);
        WMLImapSession session;
        ASSERT_EQ(kvtest::ImapOpen(session, *c.peer, kUser, "Exp"), 0)
            << c.name << session.error_message().CStr();
        const std::string ug = std::to_string(go);
        const char* one[] = {ug.c_str()};
        EXPECT_EQ(session.imap_expunge_uids(one, 1), 0) << c.name << session.error_message().CStr();
        const char* bad[] = {"1:*"};
        EXPECT_EQ(session.imap_expunge_uids(bad, 1), -302) << c.name;
        const std::string t = c.peer->Session(
            kUser, {"SELECT Exp", "FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])"});
        std::string left;
        for (size_t p = 0; (p = t.find("Subject: ", p)) != std::string::npos; p = t.find('\r', p))
            left += t.substr(p, t.find('\r', p) - p) + "|";
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST_F(ImapMsgList, MoveToMissingTrashCreatesIt) {
    long a = server->Append(kUser, "Move", "Subject: to trash\n\nx\n");
    ASSERT_GT(a, 0);
    ASSERT_EQ(Open("Move"), 0);
    ASSERT_EQ(s.imap_set_fsys("", "Sent", "Drafts", "Trash"), 0);
    std::string ua = std::to_string(a);
    const char* one[] = {ua.c_str()};
    ASSERT_EQ(s.imap_move_message("Trash", one, 1), 0) << s.error_message().CStr();
    std::string t = server->Session(kUser, {"STATUS Trash (MESSAGES)"});
    EXPECT_NE(t.find("MESSAGES 1"), std::string::npos) << t;
    // Any other missing folder is the server's error.
    long b = server->Append(kUser, "Move", "Subject: nowhere\n\nx\n");
    ASSERT_EQ(Open("INBOX"), 0);
    ASSERT_EQ(Open("Move"), 0);
    std::string ub = std::to_string(b);
    const char* two[] = {ub.c_str()};
    EXPECT_EQ(s.imap_move_message("Nowhere", two, 1), -207) << s.error_message().CStr();
    EXPECT_EQ(server->Session(kUser, {"STATUS Nowhere (MESSAGES)"}).find("MESSAGES"),
              std::string::npos);
    const char* none[] = {nullptr};
    EXPECT_EQ(s.imap_move_message("Trash", none, 1), 0);
    EXPECT_EQ(s.imap_move_message("", one, 1), -9);
}

}  // namespace
