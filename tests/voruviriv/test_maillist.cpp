// Folder listing through the mail object against Dovecot: a page listed and
// sorted, the start clamped, the purge of old INBOX mail on its dates, and
// the filters over new INBOX messages (address list, move and Trash rules),
// each message filtered once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "smtp/rfc822.h"
#include "tests/voruviriv/mailenv.h"
#include "tmcom/comCgiConv.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;
using mailtest::kUser;

std::string Msg(const std::string& from, const std::string& subject, size_t pad = 0) {
    return "From: " + from + "\nTo: user1@example.test\nSubject: " + subject + "\n\nbody of " + subject +
           std::string(pad, 'x') + "\n";
}

// "YYYYMMDD" -> an IMAP internal date at noon UTC.
std::string ImapDate(const std::string& ymd) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return ymd.substr(6, 2) + "-" + months[std::stoi(ymd.substr(4, 2)) - 1] + "-" + ymd.substr(0, 4) +
           " 12:00:00 +0000";
}

class MailList : public mailtest::MailEnv {
protected:
    Dovecot server;
    void SetUp() override {
        ASSERT_TRUE(server.Start({kUser}, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n")) << server.why();
        server.Session(kUser, {"CREATE Trash", "CREATE Filtered"});
        Prepare(&server);
    }
    // Subjects of the listed page, in list order.
    std::vector<std::string> Page(CMSioObjMail& mail) {
        std::vector<std::string> out;
        for (int row = 1; row <= mail.RowCount(); ++row) {
            char* subject = nullptr;
            if (mail.GetValue(row, 2, &subject) == 0 && subject) out.push_back(subject);
        }
        return out;
    }
    std::vector<std::string> Subjects(const std::string& folder) {
        const std::string t =
            server.Session(kUser, {"SELECT \"" + folder + "\"", "FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])"});
        std::vector<std::string> out;
        for (size_t p = 0; (p = t.find("Subject: ", p)) != std::string::npos; p += 9)
            out.push_back(t.substr(p + 9, t.find('\r', p) - p - 9));
        std::sort(out.begin(), out.end());
        return out;
    }
    int List(CMSioObjMail& mail, const char* folder, const char* sort, const char* order, int* start, int size) {
        CMSString msg;
        const int r = mail.ListFolder(conn, folder, sort, order, start, size, 0, &msg);
        EXPECT_EQ(r, 0) << msg.CStr();
        EXPECT_EQ(0, conn->Commit());   // as a run ends its step
        return r;
    }
    void PersonalSetting(const std::string& column, const std::string& value) {
        Sql("insert or ignore into VOVER_TBL000000000031 (ID, PRIVATE_ID) values ('p1','u1')", false);
        ASSERT_EQ("", Sql("update VOVER_TBL000000000031 set " + column + "='" + value + "'", false));
    }
    void Rule(const std::string& id, const std::string& order, const std::string& keywords,
              const std::string& fromOp, const std::string& subjectOp, const std::string& action,
              const std::string& folder = "") {
        ASSERT_EQ("", Sql("insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                          "COL000000004, COL000000005, COL000000007, COL000000009, COL000000010) values ('" +
                              id + "','u1','1','" + order + "','" + keywords + "','" + fromOp + "','" +
                              subjectOp + "','" + action + "','" + folder + "')",
                          false));
    }
    using V = std::vector<std::string>;
};

TEST_F(MailList, PageSortedAndClamped) {
    server.Append(kUser, "Box", Msg("c@example.com", "b-subject", 300), "", "01-Dec-2026 10:00:00 +0000");
    server.Append(kUser, "Box", Msg("a@example.com", "c-subject", 10), "", "02-Dec-2026 10:00:00 +0000");
    server.Append(kUser, "Box", Msg("b@example.com", "a-subject", 900), "", "03-Dec-2026 10:00:00 +0000");
    CMSioObjMail mail;
    int start = 0;
    const struct {
        const char* sort;
        const char* order;
        V page;
    } cases[] = {
        {"subject", "1", {"a-subject", "b-subject", "c-subject"}},
        {"subject", "-1", {"c-subject", "b-subject", "a-subject"}},
        {"date", "1", {"b-subject", "c-subject", "a-subject"}},
        {"", "", {"a-subject", "c-subject", "b-subject"}},
        {"size", "1", {"c-subject", "b-subject", "a-subject"}},
        {"from", "1", {"c-subject", "a-subject", "b-subject"}},
        {"unknown", "1", {"b-subject", "c-subject", "a-subject"}},
    };
    for (const auto& c : cases) {
        start = 0;
        List(mail, "Box", c.sort, c.order, &start, 10);
        EXPECT_EQ(Page(mail), c.page) << c.sort << " " << c.order << " " << mail.RowCount();
    }
    start = 1;
    List(mail, "Box", "subject", "1", &start, 2);
    EXPECT_EQ(Page(mail), (V{"b-subject", "c-subject"}));
    start = 7;   // beyond the end: clamped to the last page and handed back
    List(mail, "Box", "subject", "1", &start, 2);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(Page(mail), V{"c-subject"});
}

// The purge on its dates: with an age of 3 months, messages before the limit
// day (today less 3 months, the day cut to the month) go, the limit day
// itself stays.
TEST_F(MailList, OldInboxMailPurgedOnItsDates) {
    char today[16] = {}, limit[16] = {}, before[16] = {};
    cgiconv_today(today);
    cgiconv_add_months(today, -3, limit);
    cgiconv_add_days(limit, -1, before);
    server.Append(kUser, "INBOX", Msg("a@example.com", "old"), "\\Seen", ImapDate(before));
    server.Append(kUser, "INBOX", Msg("a@example.com", "limit-day"), "\\Seen", ImapDate(limit));
    server.Append(kUser, "INBOX", Msg("a@example.com", "new"), "\\Seen", ImapDate(today));
    SysSetting("COL000000008", "3");

    CMSioObjMail keep;   // COL000000009 missing: only counted
    int start = 0;
    List(keep, "INBOX", "", "", &start, 10);
    EXPECT_TRUE(keep.KeepOld());
    EXPECT_EQ(Subjects("INBOX"), (V{"limit-day", "new", "old"}));

    PersonalSetting("COL000000009", "0");
    CMSioObjMail sorted;   // a sort key: no purge
    List(sorted, "INBOX", "subject", "", &start, 10);
    EXPECT_EQ(Subjects("INBOX"), (V{"limit-day", "new", "old"}));

    CMSioObjMail purge;
    List(purge, "INBOX", "", "", &start, 10);
    EXPECT_FALSE(purge.KeepOld());
    EXPECT_EQ(Subjects("INBOX"), (V{"limit-day", "new"}));
    EXPECT_EQ(Page(purge), (V{"new", "limit-day"}));
}

TEST_F(MailList, FiltersMoveAndTrashNewMessagesOnce) {
    PersonalSetting("COL000000021", "0");   // the address list is in use
    ASSERT_EQ("", Sql("insert into VOVER_TBL000000000036 (ID, PRIVATE_ID, COL000000001, COL000000002) values "
                      "('b1','u1','@Blocked.Example','1'),('b2','u1','friend@blocked.example','0'),"
                      "('b3','u1','Boss@corp.example','1')",
                      false));
    Rule("r1", "1", "invoice,,report", "", "0", "1", "Filtered");
    Rule("r2", "2", "spam", "0", "", "4");
    Rule("r3", "3", "keep", "", "0", "1", "INBOX");   // to INBOX: stays, later rules run
    Rule("r4", "4", "keep", "", "0", "1", "Filtered");
    server.Append(kUser, "INBOX", Msg("x@blocked.example", "from a blocked domain"));
    server.Append(kUser, "INBOX", Msg("friend@BLOCKED.example", "a friend there"));
    server.Append(kUser, "INBOX", Msg("boss@corp.example", "local part differs in case"));
    server.Append(kUser, "INBOX", Msg("someone@corp.example", "Monthly INVOICE"));
    server.Append(kUser, "INBOX", Msg("spammer@example.com", "hello"));
    server.Append(kUser, "INBOX", Msg("a@example.com", "please keep this"));
    server.Append(kUser, "INBOX", Msg("a@example.com", "seen invoice"), "\\Seen");
    server.Append(kUser, "INBOX", Msg("a@example.com", "plain"));
    // the domain follows the last '@': a quoted local part hides none
    server.Append(kUser, "INBOX", Msg("\"friend@blocked.example\"@Blocked.Example", "quoted local part"));

    CMSioObjMail mail;
    int start = 0;
    List(mail, "INBOX", "", "", &start, 20);
    EXPECT_EQ(mail.FilterResult(), 0);
    EXPECT_TRUE(mail.FiltersMoved());
    EXPECT_EQ(Subjects("INBOX"), (V{"a friend there", "local part differs in case", "plain", "seen invoice"}));
    EXPECT_EQ(Subjects("Trash"), (V{"from a blocked domain", "hello", "quoted local part"}));
    EXPECT_EQ(Subjects("Filtered"), (V{"Monthly INVOICE", "please keep this"}));
    EXPECT_EQ(Page(mail).size(), 4u) << "moved messages are not listed";
    const unsigned long last = mail.LastFilteredUid();
    EXPECT_EQ(last, 9u);
    EXPECT_EQ(Sql("select COL000000001 from VOVER_TBL000000000021 where PRIVATE_ID='u1'", false), "9");

    // Filtered once: a rule that would take "plain" applies only to mail that
    // comes after the stored UID.
    Rule("r5", "5", "plain", "", "0", "4");
    server.Append(kUser, "INBOX", Msg("a@example.com", "plain too"));
    CMSioObjMail again;
    List(again, "INBOX", "", "", &start, 20);
    EXPECT_EQ(Subjects("INBOX"), (V{"a friend there", "local part differs in case", "plain", "seen invoice"}));
    EXPECT_EQ(again.LastFilteredUid(), 10u);
}

TEST_F(MailList, EmptyKeywordTextStopsFiltering) {
    Rule("r0", "1", "", "", "0", "4");
    Rule("r1", "2", "x", "", "", "4");   // no operator anywhere: fires for every message
    server.Append(kUser, "INBOX", Msg("a@example.com", "one"));
    CMSioObjMail mail;
    int start = 0;
    List(mail, "INBOX", "", "", &start, 20);
    EXPECT_EQ(mail.FilterResult(), -22262);
    EXPECT_EQ(Subjects("INBOX"), V{"one"});

    ASSERT_EQ("", Sql("delete from VOVER_TBL000000000034 where ID='r0'", false));
    server.Append(kUser, "INBOX", Msg("a@example.com", "two"));
    CMSioObjMail next;
    List(next, "INBOX", "", "", &start, 20);
    EXPECT_EQ(next.FilterResult(), 0);
    EXPECT_EQ(Subjects("Trash"), V{"two"});
}

// A rules view without one of the operator columns: the rule cannot be
// read, so filtering ends with the outcome -22262 and nothing is moved (not
// a rule that holds for that field and fires).
TEST_F(MailList, MissingOperatorColumnStopsFiltering) {
    const char* const operators[] = {"COL000000005", "COL000000006", "COL000000007", "COL000000008"};
    for (const std::string missing : operators) {
        std::string columns = "ID,PRIVATE_ID,COL000000001,COL000000002";
        for (int c = 4; c <= 11; ++c) {
            const std::string name = (c < 10 ? "COL00000000" : "COL0000000") + std::to_string(c);
            if (name != missing) columns += "," + name;
        }
        ASSERT_EQ("", Sql("update KVWMLTM_VIEW set SQL_REAL='select " + columns +
                          " from VOVER_TBL000000000034 where PRIVATE_ID=? and COL000000001=''%s'' "
                          "order by CAST(COL000000002 AS INTEGER),ID' where VIEW_ID='000000000341'"));
        // The one condition, on the missing column, does not hold for the message.
        ASSERT_EQ("", Sql("delete from VOVER_TBL000000000034; insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, "
                          "COL000000001, COL000000002, COL000000004, " +
                              missing + ", COL000000009) values ('r1','u1','1','1','nomatch','0','4')",
                          false));
        server.Append(kUser, "INBOX", Msg("a@example.com", "without " + missing));
        CMSioObjMail mail;
        int start = 0;
        List(mail, "INBOX", "", "", &start, 20);
        EXPECT_EQ(mail.FilterResult(), -22262) << missing;
        EXPECT_EQ(Subjects("Trash"), V{}) << missing;
    }
}

// An age limit that reaches before 1970 (the first day a search can name)
// lists INBOX and purges nothing younger than the limit.
TEST_F(MailList, AgeLimitBefore1970ListsAndKeepsMail) {
    char today[16] = {};
    cgiconv_today(today);
    // Months back to December 1969 from today, then further.
    const int toDec1969 = (cgiconv_year(today) - 1969) * 12 + cgiconv_month(today) - 12;
    server.Append(kUser, "INBOX", Msg("a@example.com", "epoch"), "\\Seen", "02-Jan-1970 12:00:00 +0000");
    server.Append(kUser, "INBOX", Msg("a@example.com", "recent"), "\\Seen", ImapDate(today));
    PersonalSetting("COL000000009", "0");
    for (const int months : {toDec1969, toDec1969 + 1, 999, 9999}) {
        SysSetting("COL000000008", std::to_string(months));
        CMSioObjMail mail;
        int start = 0;
        EXPECT_EQ(0, List(mail, "INBOX", "", "", &start, 10)) << months;
        EXPECT_EQ(Page(mail), (V{"recent", "epoch"})) << months;
        EXPECT_EQ(Subjects("INBOX"), (V{"epoch", "recent"})) << months;
    }
}

TEST(MailFilterMatch, OperatorsAndAddressPatterns) {
    const struct {
        const char *keyword, *text, *op;
        bool match;
    } ops[] = {
        {"voice", "Invoice 12", "0", true},  {"voice", "Invoice 12", "", true},
        {"voice", "Invoice 12", "x", true},  {"voice", "Invoice 12", "1", false},
        {"inv", "Invoice 12", "2", true},    {"12", "Invoice 12", "3", true},
        {"invoice 12", "Invoice 12", "4", true}, {"invoice", "Invoice 12", "4", false},
        {"x", nullptr, "1", false},
        // Empty, below 0 or above 4: no condition, the text always holds.
        {"zzz", "Invoice 12", "", true},     {"zzz", "Invoice 12", "-1", true},
        {"zzz", "Invoice 12", "5", true},    {"zzz", "Invoice 12", "x", false},
        {"zzz", "", "", true},               {"zzz", nullptr, "", false},
    };
    for (const auto& o : ops) EXPECT_EQ(filter_match(o.keyword, o.text, o.op), o.match) << o.keyword << " " << o.op;
    const struct {
        const char *pattern, *address;
        int result;
    } pats[] = {
        {"@Example.com", "a@example.COM", 0}, {"a@example.com", "a@EXAMPLE.com", 0},
        {"a@example.com", "A@example.com", -1}, {"local", "local", 0},
        {"local", "local@x", -1}, {"", "a@b", -1}, {"@b", "", -1},
    };
    for (const auto& p : pats) {
        EXPECT_EQ(filter_match_address(p.pattern, p.address, rfc822_domain(p.address)), p.result) << p.pattern;
    }
    char text[] = ",a,,b,";
    std::vector<char*> words;
    EXPECT_EQ(filter_split_keywords(text, words), 2);
    char empty[] = "";
    EXPECT_EQ(filter_split_keywords(empty, words), -20001);
}

} // namespace
