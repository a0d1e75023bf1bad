// Folders of the IMAP session against Dovecot in both layouts: prefix
// "INBOX." with '.', and no prefix with '/'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/imaprelay.h"
#include "tests/support/testsupport.h"
#include "tests/wmlcom/imaplogin.h"
#include "tests/wmlcom/imapsessionprobe.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;
using Probe = WMLImapSessionProbe;
const Dovecot::User kUser{"hanako", "pw-hanako"};

class ImapFolders : public ::testing::TestWithParam<Dovecot::Layout> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start({kUser}, GetParam())) << server.why();
        ASSERT_EQ(Open(), 0) << s.error_message().CStr();
        // The mail object gives the account's prefix (without delimiter).
        ASSERT_EQ(s.imap_set_fprefix(prefixed() ? "INBOX" : ""), 0);
    }
    int Open() { return kvtest::ImapOpen(s, server, kUser); }
    bool prefixed() const { return GetParam() == Dovecot::Layout::InboxPrefix; }
    std::string delim() const { return std::string(1, server.separator()); }
    std::string pfx() const { return server.prefix(); }  // "" or "INBOX."
    std::vector<std::string> Names() {
        std::vector<std::string> v;
        EXPECT_EQ(s.imap_get_flist(), 0) << s.error_message().CStr();
        if (!s.folder_list()) return v;
        for (int i = 0; i < s.folder_list()->Count(); ++i)
            v.push_back(s.folder_list()->FolderAt(i)->name);
        return v;
    }
    bool Listed(const std::string& name) {
        auto v = Names();
        return std::find(v.begin(), v.end(), name) != v.end();
    }
    // The server's own view, independent of the session.
    std::string ServerList() { return server.Session(kUser, {"LIST \"\" \"*\""}); }
    // True when the server lists the folder (modified UTF-7 name).
    bool ServerHas(const std::string& name) {
        std::string list = ServerList();
        return list.find(" " + name + "\r\n") != std::string::npos ||
               list.find(" \"" + name + "\"\r\n") != std::string::npos;
    }

    Dovecot server;
    WMLImapSession s;
};

// A server without a hierarchy delimiter (a flat namespace: every LIST
// line says NIL for it) refuses nothing for it: folders are created, and a
// search over a folder with its subfolders searches that folder (there are
// no subfolders), not the folders whose names merely begin like it.
TEST(ImapFlatNamespace, EmptyDelimiterRefusesNothing) {
    Dovecot server;
    ASSERT_TRUE(server.Start({kUser})) << server.why();
    ASSERT_GT(server.Append(kUser, "Work", "Subject: flat one\n\nx\n"), 0);
    ASSERT_GT(server.Append(kUser, "Work2", "Subject: flat two\n\nx\n"), 0);
    kvtest::ImapRelay relay;
    ASSERT_TRUE(
        relay.Start(server.port(), "^LIST ", "sub:(\\* LIST \\([^)]*\\)) \"[^\"]*\"=>\\1 NIL", 0))
        << relay.why();
    WMLImapSession s;
    ASSERT_EQ(s.imap_init("127.0.0.1", std::to_string(relay.port()).c_str(), kUser.name.c_str(),
                          kUser.password.c_str(), 0, 30, "INBOX"),
              0)
        << s.error_message().CStr();
    ASSERT_EQ(s.imap_set_fprefix(""), 0);

    const char* d = s._imap_get_fdelm(false);
    EXPECT_STREQ(d ? d : "(none)", "") << "a listing without a delimiter is still a listing";
    const char* key = nullptr;
    ASSERT_NE(s.folder_list(), nullptr);
    ASSERT_EQ(s.folder_list()->KeyAt(0, &key), 0);
    EXPECT_STREQ(key, "");

    char* full = nullptr;
    EXPECT_EQ(s.imap_create_folder(nullptr, "Notes", &full), 0) << s.error_message().CStr();
    EXPECT_STREQ(full, "Notes");
    free(full);
    EXPECT_NE(server.Session(kUser, {"LIST \"\" \"*\""}).find(" Notes\r\n"), std::string::npos);

    ASSERT_EQ(s.imap_get_msearch("flat", false, false, true, false, nullptr, nullptr, "Work", true,
                                 nullptr, "UTF-8"),
              0)
        << s.error_message().CStr();
    ASSERT_NE(s.msg_list(), nullptr);
    ASSERT_EQ(s.msg_list()->Count(), 1);
    EXPECT_STREQ(s.msg_list()->InfoAt(0)->folder, "Work");
    EXPECT_FALSE(relay.Requests().empty());
}

TEST_P(ImapFolders, ListGivesNamesWithoutHostAndTheDelimiter) {
    auto names = Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "INBOX");
    const char* key = nullptr;
    ASSERT_EQ(s.folder_list()->KeyAt(0, &key), 0);
    EXPECT_EQ(std::string(key), delim());
    const char* d = s._imap_get_fdelm(false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d), delim());
}

TEST_P(ImapFolders, CreateJapaneseNameAsModifiedUtf7) {
    char* full = nullptr;
    ASSERT_EQ(s.imap_create_folder(nullptr, "日本", &full), 0) << s.error_message().CStr();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::string(full), pfx() + "&ZeVnLA-");
    free(full);
    EXPECT_TRUE(ServerHas(pfx() + "&ZeVnLA-")) << ServerList();
    EXPECT_TRUE(Listed(pfx() + "&ZeVnLA-"));
    // A child below it, the parent given as listed.
    full = nullptr;
    ASSERT_EQ(s.imap_create_folder((pfx() + "&ZeVnLA-").c_str(), "メール", &full), 0)
        << s.error_message().CStr();
    EXPECT_EQ(std::string(full), pfx() + "&ZeVnLA-" + delim() + "&MOEw,DDr-");
    free(full);
    EXPECT_TRUE(Listed(pfx() + "&ZeVnLA-" + delim() + "&MOEw,DDr-"));
}

TEST_P(ImapFolders, CreateUnderPrefixAndParents) {
    char* full = nullptr;
    ASSERT_EQ(s.imap_create_folder(nullptr, "Work", &full), 0) << s.error_message().CStr();
    EXPECT_EQ(std::string(full), pfx() + "Work");
    free(full);
    full = nullptr;
    ASSERT_EQ(s.imap_create_folder((pfx() + "Work").c_str(), "Sub", &full), 0);
    EXPECT_EQ(std::string(full), pfx() + "Work" + delim() + "Sub");
    free(full);
    if (prefixed()) {
        full = nullptr;
        ASSERT_EQ(s.imap_create_folder("INBOX", "Work", &full), 0) << s.error_message().CStr();
        EXPECT_EQ(std::string(full), "INBOX.INBOX.Work");
        free(full);
    }
    EXPECT_TRUE(Listed(pfx() + "Work" + delim() + "Sub"));
    // Creating what exists is the server's error.
    EXPECT_LT(s.imap_create_folder(nullptr, "Work", nullptr), 0);
    EXPECT_NE(s.error_message().Length(), 0);
}

TEST_P(ImapFolders, BadNamesAreRefusedBeforeTheServer) {
    std::string withDelim = std::string("a") + delim() + "b";
    EXPECT_EQ(s.imap_create_folder(nullptr, withDelim.c_str(), nullptr), -205);
    EXPECT_EQ(s.imap_create_folder(nullptr, "#news", nullptr), -206);
    EXPECT_EQ(s.imap_create_folder(nullptr, "", nullptr), -9);
    EXPECT_EQ(s.imap_create_folder(nullptr, nullptr, nullptr), -9);
    EXPECT_EQ(s.imap_create_folder(nullptr, std::string(1024, 'x').c_str(), nullptr), -9);
    EXPECT_EQ(ServerList().find("news"), std::string::npos);
    WMLImapSession none;
    EXPECT_EQ(none.imap_create_folder(nullptr, "x", nullptr), -99);
}

TEST_P(ImapFolders, SystemNamesTakeThePrefix) {
    ASSERT_EQ(s.imap_set_fsys(prefixed() ? "INBOX" : "", "Sent", "Drafts", "Trash"), 0);
    EXPECT_TRUE(s.imap_is_fsent((pfx() + "Sent").c_str()));
    EXPECT_TRUE(s.imap_is_finbox("INBOX"));
    EXPECT_FALSE(s.imap_is_fsent("Sent") && prefixed());
    CMSString trash;
    ASSERT_EQ(s.imap_get_ftrash(trash), 0);
    EXPECT_STREQ(trash.CStr(), (pfx() + "Trash").c_str());
    EXPECT_EQ(s.imap_is_fsys((pfx() + "Drafts").c_str(), nullptr), 1);
    EXPECT_EQ(s.imap_is_fsys((pfx() + "Work").c_str(), nullptr), 0);
    EXPECT_EQ(s.imap_is_fsys("INBOX", nullptr), 1);
    // Created on demand: once, then found.
    EXPECT_EQ(s._imap_create_sysfolder(Probe::trash(s).CStr()), 1) << s.error_message().CStr();
    Probe::drop_folder_list(s);
    EXPECT_EQ(s._imap_create_sysfolder(Probe::trash(s).CStr()), 0);
    EXPECT_TRUE(Listed(pfx() + "Trash"));
}

TEST_P(ImapFolders, AppendCreatesThePrefixedSentFolder) {
    ASSERT_EQ(s.imap_set_fsys(prefixed() ? "INBOX" : "", "Sent", "Drafts", "Trash"), 0);
    ASSERT_EQ(s.imap_append_sent("Subject: kept\r\n\r\nx\r\n"), 0) << s.error_message().CStr();
    std::string t = server.Session(kUser, {"SELECT \"" + pfx() + "Sent\"", "FETCH 1 FLAGS"});
    EXPECT_NE(t.find("FETCH (FLAGS (\\Seen"), std::string::npos) << t;
    EXPECT_FALSE(prefixed() && ServerHas("INBOX.INBOX.Sent")) << ServerList();
}

TEST_P(ImapFolders, AsciiSystemNameWithAmpersandRoundTrips) {
    ASSERT_EQ(s.imap_set_fsys(prefixed() ? "INBOX" : "", "A&B", "下書き", nullptr), 0);
    CMSString sent;
    ASSERT_EQ(s.imap_get_fsent(sent), 0);
    EXPECT_STREQ(sent.CStr(), (pfx() + "A&-B").c_str());
    EXPECT_EQ(s._imap_create_sysfolder(sent.CStr()), 1) << s.error_message().CStr();
    EXPECT_EQ(s._imap_create_sysfolder(Probe::drafts(s).CStr()), 1) << s.error_message().CStr();
    std::string list = ServerList();
    EXPECT_TRUE(ServerHas(pfx() + "A&-B")) << list;
    EXPECT_EQ(list.find("A&--B"), std::string::npos) << list;
    EXPECT_TRUE(ServerHas(pfx() + "&Tgtm+DBN-")) << list;
    Probe::drop_folder_list(s);
    EXPECT_TRUE(s._imap_folder_isExists(sent.CStr()));
}

TEST_P(ImapFolders, NoselectAndDelimiterEndingNamesAreLeftOut) {
    // A child created without its parent leaves the parent unselectable.
    std::string parent = pfx() + "Par";
    std::string child = parent + delim() + "Kid";
    server.Session(kUser, {"CREATE \"" + child + "\""});
    auto names = Names();
    EXPECT_NE(std::find(names.begin(), names.end(), child), names.end());
    std::string list = ServerList();
    if (list.find("\\Noselect") != std::string::npos) {
        EXPECT_EQ(std::find(names.begin(), names.end(), parent), names.end()) << list;
    }
    for (const auto& n : names) EXPECT_NE(n.back(), server.separator()) << n;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImapFolders,
                         ::testing::Values(Dovecot::Layout::InboxPrefix, Dovecot::Layout::NoPrefix),
                         [](const auto& info) {
                             return info.param == Dovecot::Layout::InboxPrefix ? "InboxDot"
                                                                               : "NoPrefixSlash";
                         });

TEST(ImapFoldersOffline, WithoutDelimiterOnlyInboxIsASystemFolder) {
    WMLImapSession s;
    ASSERT_EQ(s.imap_set_fsys("INBOX", "Sent", "Drafts", "Trash"), 0);
    EXPECT_EQ(s.imap_is_fsys("Trash", nullptr), 0);
    EXPECT_EQ(s.imap_is_fsys("INBOX.Trash", nullptr), 0);
    EXPECT_EQ(s.imap_is_fsys("INBOX", nullptr), 1);
    EXPECT_EQ(Probe::prefixed(s), 0);
    // A delimiter given by the caller is enough.
    EXPECT_EQ(s.imap_is_fsys("INBOX.Trash", "."), 1);
    // A member's own text may be asked about while the prefixing replaces it.
    WMLImapSession t;
    ASSERT_EQ(t.imap_set_fsys("INBOX", "Sent", "Drafts", "Trash"), 0);
    EXPECT_EQ(t.imap_is_fsys(Probe::trash(t).CStr(), "."), 0);
    EXPECT_STREQ(Probe::trash(t).CStr(), "INBOX.Trash");
}

TEST(ImapFoldersOffline, NameChecksAndConversion) {
    WMLImapSession s;
    EXPECT_EQ(s._imap_chk_mboxname("a.b", "."), -205);
    EXPECT_EQ(s._imap_chk_mboxname("#x", "."), -206);
    EXPECT_EQ(s._imap_chk_mboxname("a.b", ""), 0);
    EXPECT_EQ(s._imap_chk_mboxname(nullptr, "."), -9);
    char* m = s.utf8_to_imapmboxnm("日本");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m, "&ZeVnLA-");
    free(m);
    m = s.utf8_to_imapmboxnm("A&B");
    EXPECT_STREQ(m, "A&-B");
    free(m);
    Probe::host(s).Assign("mail.example");
    EXPECT_STREQ(s._imap_make_mboxspec("INBOX.x", nullptr), "{mail.example}INBOX.x");
    EXPECT_STREQ(Probe::mboxspec(s).CStr(), "{mail.example}INBOX.x");
    // Saving an empty name keeps the default.
    EXPECT_EQ(s._imap_save_fsysname("", Probe::sent(s)), 0);
    EXPECT_STREQ(Probe::sent(s).CStr(), "Sent");
}

}  // namespace
