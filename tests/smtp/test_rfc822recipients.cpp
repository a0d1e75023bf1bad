// Recipient lists in RFC 5322 syntax (quoted local parts, groups, lists the
// parser cannot read), the mailbox rule of the SMTP path, local parts quoted
// where they need it, and the greeting that learns 8BITMIME (EHLO, HELO
// after a refused EHLO) from a scripted peer.
#include "smtp/rfc822.h"
#include "smtp/smtpint.h"
#include "tests/smtp/scriptpeer.h"
#include "tests/smtp/smtptest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kvtest::ScriptPeer;
using K = ScriptPeer::Kind;

// The records of a list as "kind:name|addr" items (kind m, g or e), or the
// parser's code when it refuses the list.
std::string records(const std::string& list) {
    SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
    int count = 0;
    const int r = addrlist_parse(list.c_str(), arr, &count);
    std::string out = r == 0 ? "" : "code " + std::to_string(r);
    for (int i = 0; r == 0 && i < count; ++i) {
        if (!out.empty()) out += " ";
        out += std::string(arr[i]->kind == SMTP_ADDR_GROUP ? "g" : arr[i]->kind == SMTP_ADDR_GROUP_END ? "e" : "m") +
               ":" + arr[i]->name + "|" + arr[i]->addr;
    }
    for (int i = 0; i < count; ++i) std::free(arr[i]);
    return out;
}

TEST(AddrListRfc5322, GroupsQuotedLocalPartsAndUnreadableLists) {
    const std::string esc = "\x1b";
    const struct {
        std::string list, want;
    } cases[] = {
        // quoted local parts keep their quotes and escapes, also in brackets
        {"\"john doe\"@example.jp", "m:|\"john doe\"@example.jp"},
        {"\"john doe\"@example.jp (John)", "m:John|\"john doe\"@example.jp"},
        {"Taro <\"a,b>c\"@example.jp>, d@example.jp", "m:Taro|\"a,b>c\"@example.jp m:|d@example.jp"},
        {"\"a\\\"b\"@example.jp", "m:|\"a\\\"b\"@example.jp"},
        // a quoted display name stays a name
        {"\"Yamada, Hanako\" <h@example.jp>", "m:Yamada, Hanako|h@example.jp"},
        // groups: name, members, end; an empty group has no member
        {"undisclosed-recipients:;", "g:undisclosed-recipients| e:|"},
        {"Team: a@example.jp, \"B, b\" <b@example.jp>;", "g:Team| m:|a@example.jp m:B, b|b@example.jp e:|"},
        {"x@example.jp, \"A: B\" : a@example.jp ; , y@example.jp",
         "m:|x@example.jp g:A: B| m:|a@example.jp e:| m:|y@example.jp"},
        // ":" and ";" inside quotes, comments, brackets and JIS runs are no syntax
        {"a@example.jp (Team: x;), <b@example.jp>", "m:Team: x;|a@example.jp m:|b@example.jp"},
        // a comma inside a comment ends no entry
        {"a@example.jp (Yamada, Taro), b@example.jp", "m:Yamada, Taro|a@example.jp m:|b@example.jp"},
        {"Taro (sales, Osaka) <a@example.jp>", "m:Taro (sales, Osaka)|a@example.jp"},
        {"a@example.jp (x (y, z) w)", "m:x (y, z) w|a@example.jp"},
        {esc + "$B$3;:" + esc + "(B <j@example.jp>", "m:" + esc + "$B$3;:" + esc + "(B|j@example.jp"},
        // empty entries give nothing
        {"a@example.jp,, ,b@example.jp,", "m:|a@example.jp m:|b@example.jp"},
        // address literals: ":" inside them is no group
        {"u@[IPv6:::1], Taro <v@[IPv6:2001:db8::1]>", "m:|u@[IPv6:::1] m:Taro|v@[IPv6:2001:db8::1]"},
        {"w@[tag:a,b;c]", "m:|w@[tag:a,b;c]"},
        // comments inside an address are no part of it
        {"Taro <taro(c)@example.jp>", "m:Taro|taro@example.jp"},
        {"Taro <taro@(c)example.jp (d)>, b@example.jp", "m:Taro|taro@example.jp m:|b@example.jp"},
        {"taro(c)@example.jp", "m:c|taro@example.jp"},
        {"taro (c)@example.jp", "m:c|taro@example.jp"},
        // a name from a comment: quoted pairs stand for what they escape
        {"a@example.jp (Taro (Sales \\(Osaka\\)) Yamada)", "m:Taro (Sales (Osaka)) Yamada|a@example.jp"},
        {"a@example.jp (Taro \\\"T\\\")", "m:Taro \"T\"|a@example.jp"},
        // addresses as long as a path allows stay whole, bare and in brackets
        {std::string(64, 'l') + "@" + std::string(63, 'd') + "." + std::string(8, 'e'),
         "m:|" + std::string(64, 'l') + "@" + std::string(63, 'd') + "." + std::string(8, 'e')},
        {"N <" + std::string(64, 'l') + "@" + std::string(120, 'd') + "." + std::string(60, 'e') + ">",
         "m:N|" + std::string(64, 'l') + "@" + std::string(120, 'd') + "." + std::string(60, 'e')},
        // what cannot be read as addresses
        {"Team: a@example.jp", "code -3"},
        {"a@example.jp; b@example.jp", "code -3"},
        {"A: B: a@example.jp;;", "code -3"},
        {": a@example.jp;", "code -3"},
        {"a@example.jp: b@example.jp;", "code -3"},
        {"\"open <a@example.jp>", "code -3"},
        {"Taro <a@example.jp", "code -3"},
        {"a@example.jp (open", "code -3"},
        {"a@example.jp>", "code -3"},
        {"u@[IPv6:::1", "code -3"},
    };
    for (const auto& c : cases) EXPECT_EQ(records(c.list), c.want) << c.list;
}

// A list the parser refuses says which entry (from its start, as typed) and
// why; a list it reads gives each record's entry as typed.
TEST(AddrListRfc5322, RefusalsNameTheEntryAndWhy) {
    std::string tooMany;
    for (int i = 0; i <= SMTP_ADDR_MAX; ++i) tooMany += "r" + std::to_string(i) + "@example.jp, ";
    const struct {
        std::string list;
        int code;
        std::string entry, why;
    } cases[] = {
        {"a@example.jp, Team: b@example.jp", ADDRLIST_UNREADABLE, "Team: b@example.jp", "a group without its \";\""},
        {"a@example.jp; b@example.jp", ADDRLIST_UNREADABLE, "a@example.jp; b@example.jp", "\";\" outside a group"},
        {"a@example.jp, \"Taro <b@example.jp>", ADDRLIST_UNREADABLE, "\"Taro <b@example.jp>", "a quote left open"},
        {"x@example.jp, Taro <b@example.jp", ADDRLIST_UNREADABLE, "Taro <b@example.jp", "\"<\" without \">\""},
        {"b@example.jp (open", ADDRLIST_UNREADABLE, "b@example.jp (open", "a comment left open"},
        {"b@[1.2.3.4", ADDRLIST_UNREADABLE, "b@[1.2.3.4", "\"[\" without \"]\""},
        {"x@example.jp, b@example.jp> c", ADDRLIST_UNREADABLE, "b@example.jp> c", "\">\" without \"<\""},
        {tooMany, -2, "r256@example.jp", "more than 256 entries in one list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 60));
        SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
        int count = 0;
        AddrListNotes notes;
        EXPECT_EQ(addrlist_parse(c.list.c_str(), arr, &count, &notes), c.code);
        EXPECT_EQ(notes.entry, c.entry);
        EXPECT_EQ(notes.why, c.why);
        for (int i = 0; i < count; ++i) std::free(arr[i]);
    }
    SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
    int count = 0;
    AddrListNotes notes;
    ASSERT_EQ(addrlist_parse(" Taro <a@example.jp> ,Team: b(c)@example.jp;", arr, &count, &notes), 0);
    EXPECT_EQ(notes.typed, (std::vector<std::string>{"Taro <a@example.jp>", "Team", "b(c)@example.jp", ";"}));
    for (int i = 0; i < count; ++i) std::free(arr[i]);
}

TEST(AddrListRfc5322, MailboxesAnSmtpPathCanCarry) {
    const struct {
        const char* addr;
        int ok;
    } cases[] = {
        {"a@example.jp", 1},
        {"first.last+tag@mail.example.jp", 1},
        {"\"john doe\"@example.jp", 1},
        {"\"a\\\"b\"@example.jp", 1},
        {"a@[192.0.2.1]", 1},
        {"u@[IPv6:::1]", 1},
        {"u@[IPv6:2001:db8::1]", 1},
        {"a@host_name.example", 1},
        {"taro..yamada.@docomo.ne.jp", 1},  // as some carriers hand them out
        {"Postmaster", 1},
        {"john doe@example.jp", 0},
        {"Team: a@example.jp", 0},
        {"undisclosed-recipients:;", 0},
        {"taro", 0},
        {"@example.jp", 0},
        {"a@", 0},
        {"a@example..jp", 0},
        {"a@example.jp.", 0},
        {"a@b@example.jp", 0},
        {"\"open@example.jp", 0},
        {"\"a\"b@example.jp", 0},
        {"\xe5\xb1\xb1@example.jp", 0},
        {"a@\xe4\xbe\x8b.jp", 0},
        {"a@example.jp\r\nDATA", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc822_is_mailbox(c.addr), c.ok) << c.addr;
    // RFC 5321's limits: 64 bytes before the "@", 254 in all; each refusal
    // says why.
    const std::string l64(64, 'l'), d63(63, 'd');
    const struct {
        std::string addr;
        const char* why;  // null: a mailbox
    } limits[] = {
        {l64 + "@" + d63 + "." + std::string(8, 'e'), nullptr},
        {l64 + "@" + d63 + "." + d63 + "." + std::string(61, 'e'), nullptr},  // 254
        {l64 + "@" + d63 + "." + d63 + "." + std::string(62, 'e'), "more than 254 characters"},
        {"l" + l64 + "@example.jp", "more than 64 characters before \"@\""},
        {"\"" + std::string(63, 'q') + "\"@example.jp", "more than 64 characters before \"@\""},
        {"b@", "no domain after \"@\""},
        {"taro", "no \"@\" and domain"},
        {"john doe@example.jp", "characters not allowed before \"@\""},
        {"\xe5\xb1\xb1@example.jp", "non-ASCII characters before \"@\""},
        {"a@example..jp", "an empty label in the domain"},
    };
    for (const auto& c : limits) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(rfc822_is_mailbox(c.addr.c_str()), c.why ? 0 : 1);
        const char* why = rfc822_mailbox_fault(c.addr.c_str());
        EXPECT_EQ(std::string(why ? why : "(none)"), c.why ? c.why : "(none)");
    }
}

// An address made from an unquoted local part (as IMAP hands it over) is
// quoted where RFC 5322 needs it and stays byte for byte otherwise; what is
// made reads back as one mailbox of the same address.
TEST(AddrListRfc5322, LocalPartsQuotedWhereTheyNeedIt) {
    const struct {
        const char* local;
        std::string want;
        int mailbox;  // rfc822_is_mailbox of the result
    } cases[] = {
        {"taro", "taro@example.jp", 1},
        {"first.last+tag", "first.last+tag@example.jp", 1},
        {"taro..yamada.", "taro..yamada.@example.jp", 1},  // a carrier's, as it stands
        {"!#$%&'*+-/=?^_`{|}~", "!#$%&'*+-/=?^_`{|}~@example.jp", 1},
        {"john doe", "\"john doe\"@example.jp", 1},
        {"a,b>c", "\"a,b>c\"@example.jp", 1},
        {"a@b", "\"a@b\"@example.jp", 1},
        {"(c):d;", "\"(c):d;\"@example.jp", 1},
        {"a\"b\\c", "\"a\\\"b\\\\c\"@example.jp", 1},
        {"\xe5\xb1\xb1", "\xe5\xb1\xb1@example.jp", 0},  // 8-bit: no SMTPUTF8
        {"", "\"\"@example.jp", 1},
    };
    for (const auto& c : cases) {
        const std::string made = rfc822_addr_spec(c.local, "example.jp");
        EXPECT_EQ(made, c.want) << c.local;
        EXPECT_EQ(rfc822_is_mailbox(made.c_str()), c.mailbox) << made;
        if (c.mailbox) {
            EXPECT_EQ(records(made), "m:|" + made);
            EXPECT_EQ(records("Taro <" + made + ">, z@example.jp"), "m:Taro|" + made + " m:|z@example.jp");
        }
    }
}

// The greeting: EHLO, whose reply tells whether MAIL FROM may announce an
// 8-bit body; a server that refuses EHLO gets HELO and no announcement.
TEST(SmtpGreeting, EhloLearns8BitMimeAndHeloFollowsARefusal) {
    const struct {
        const char* what;
        std::vector<ScriptPeer::Step> script;
        int mech;
        const char* sent;  // the commands, in order, up to MAIL FROM
    } cases[] = {
        {"EHLO offering 8BITMIME",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250-8bitmime\r\n250 SIZE 1000\r\n"}, {K::Line, "250 ok\r\n"}},
         SMTP_AUTH_NONE, "EHLO example.jp\r\nMAIL From:<taro@example.jp> BODY=8BITMIME\r\n"},
        {"EHLO without it",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250 8BITMIMEX\r\n"}, {K::Line, "250 ok\r\n"}},
         SMTP_AUTH_NONE, "EHLO example.jp\r\nMAIL From:<taro@example.jp>\r\n"},
        {"EHLO refused, HELO",
         {{K::Send, "220 x\r\n"}, {K::Line, "502-no\r\n502 8BITMIME\r\n"}, {K::Line, "250 hi\r\n"},
          {K::Line, "250 ok\r\n"}},
         SMTP_AUTH_NONE, "EHLO example.jp\r\nHELO example.jp\r\nMAIL From:<taro@example.jp>\r\n"},
        {"EHLO with AUTH offering 8BITMIME",
         {{K::Send, "220 x\r\n"}, {K::Line, "250-x\r\n250-8BITMIME\r\n250 AUTH PLAIN\r\n"}, {K::Line, "235 ok\r\n"},
          {K::Line, "250 ok\r\n"}},
         SMTP_AUTH_PLAIN, "EHLO example.jp\r\nAUTH PLAIN AHRhcm8Ac2VjcmV0LXB3\r\nMAIL From:<taro@example.jp> BODY=8BITMIME\r\n"},
    };
    kvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptPeer peer(c.script);
        smtptest::Init init;
        init.dir = dir.path();
        init.port = peer.port();
        init.mech = c.mech;
        init.mode = SMTP_SENDMODE_SENDONLY;
        init.timeout = 2;
        ASSERT_EQ(init.Open(), 0) << smtp_last_reply();
        EXPECT_EQ(smtp_last_reply(), nullptr);
        EXPECT_EQ(smtp_shut(1), 0);
        EXPECT_EQ(peer.received(), c.sent);
    }
}

}  // namespace
