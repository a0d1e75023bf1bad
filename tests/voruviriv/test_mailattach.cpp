// Attachments and bodies through the mail object against Dovecot, driven
// the way the attachment batch drives them: split the message id, load the
// system settings, prepare, log in, read the body structure, list, then per
// attachment fetch and write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjAttach.h"
#include "cmsbase/icuconv.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using mailtest::kUser;

// Messages beyond the shared fixtures, for the naming rules and the body
// joins.
std::string NamingMessage() {
    return "From: n@example.com\n"
           "To: b@example.com\n"
           "Subject: naming\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"n\"\n\n"
           "--n\n"
           "Content-Type: text/plain; charset=us-ascii\n\n"
           "body\n"
           "--n\n"
           "Content-Type: application/pdf\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("%PDF-unnamed") +
           "--n\n"
           "Content-Type: message/rfc822\n\n"
           "Subject: unnamed inner\n\ninner one\n"
           "--n\n"
           "Content-Type: message/rfc822; name=\"fwd\"\n\n"
           "Subject: named inner\n\ninner two\n"
           "--n\n"
           "Content-Type: message/rfc822; name=\"old.EML\"\n\n"
           "Subject: eml inner\n\ninner three\n"
           "--n\n"
           "Content-Type: application/x-unknown-kind\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("??") +
           "--n\n"
           "Content-Type: text/plain; charset=Shift_JIS\n"
           "Content-Disposition: attachment;\n"
           " filename*0*=Shift_JIS''%83%65%83%58%83%67;\n"
           " filename*1*=%8E%91%97%BF%2E%74%78%74\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("sjis named") +
           "--n\n"
           "Content-Type: application/octet-stream; name=\"empty.dat\"\n"
           "Content-Transfer-Encoding: base64\n\n"
           "\n"
           "--n--\n";
}

std::string TwoTextMessage() {
    return "From: t@example.com\n"
           "To: b@example.com\n"
           "Subject: two texts\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"t\"\n\n"
           "--t\n"
           "Content-Type: text/plain; charset=us-ascii\n\n"
           "first part\n"
           "--t\n"
           "Content-Type: text/plain; charset=us-ascii\n"
           "Content-Disposition: inline\n\n"
           "second part\n"
           "--t--\n";
}

std::string HtmlThenTextMessage() {
    return "From: t@example.com\n"
           "To: b@example.com\n"
           "Subject: html then text\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"h\"\n\n"
           "--h\n"
           "Content-Type: text/html; charset=us-ascii\n\n"
           "<html><body><p>top</p></body>\n</html>\n"
           "--h\n"
           "Content-Type: text/plain; charset=us-ascii\n"
           "Content-Disposition: inline\n\n"
           "a < b\n"
           "--h--\n";
}

// An HTML mail as web-mail clients send it: each attachment carries a
// Content-ID, and only the disposition tells an attached file from an image
// of the HTML body.
std::string HtmlWithCidAttachmentsMessage() {
    return "From: w@example.com\n"
           "To: b@example.com\n"
           "Subject: html with cid attachments\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
           "--m\n"
           "Content-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\n"
           "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
           "--a\n"
           "Content-Type: text/plain; charset=us-ascii\n\n"
           "plain\n"
           "--a\n"
           "Content-Type: text/html; charset=us-ascii\n\n"
           "<img src=\"cid:body@kvtest\">\n"
           "--a--\n"
           "--r\n"
           "Content-Type: image/png; name=\"inline.png\"\n"
           "Content-ID: <body@kvtest>\n"
           "Content-Disposition: inline; filename=\"inline.png\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("inline image") +
           "--r--\n"
           "--m\n"
           "Content-Type: application/pdf; name=\"report.pdf\"\n"
           "Content-ID: <f_report@kvtest>\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("%PDF-report") +
           "--m\n"
           "Content-Type: text/plain; charset=us-ascii; name=\"notes.txt\"\n"
           "Content-ID: <f_notes@kvtest>\n"
           "Content-Disposition: ATTACHMENT; filename=\"notes.txt\"\n\n"
           "notes\n"
           "--m\n"
           "Content-Type: image/jpeg; name=\"nodisp.jpg\"\n"
           "Content-ID: <nodisp@kvtest>\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("no disposition") +
           "--m--\n";
}

// File names as some mail clients send them: raw 8-bit bytes in the
// parameter, no RFC 2047 or RFC 2231 charset.
struct RawName {
    const char* bytes;
    const char* utf8;
};
const RawName kRawNames[] = {
    {"\x93Y\x95t\x8e\x91\x97\xbf.txt", "添付資料.txt"},                   // Shift_JIS, short
    {"\x95\\\x8cv\x8eZ.xls", "表計算.xls"},                             // a trail byte '\\'
    {"\xb1\xdd\xb9\xb0\xc4.txt", "ｱﾝｹｰﾄ.txt"},                          // half-width kana
    {"\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcc\xbe\xc1\xb0.txt", "日本語の名前.txt"}, // EUC-JP
    {"\xe3\x83\xac\xe3\x83\x9d\xe3\x83\xbc\xe3\x83\x88.pdf", "レポート.pdf"},      // UTF-8
};

std::string RawNamesMessage() {
    auto quoted = [](const std::string& v) {
        std::string q;
        for (char c : v) {
            if (c == '\\' || c == '"') q += '\\';
            q += c;
        }
        return q;
    };
    std::string m = "From: r@example.com\n"
                    "To: b@example.com\n"
                    "Subject: raw names\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"x\"\n\n"
                    "--x\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "body\n";
    for (const auto& n : kRawNames) {
        m += "--x\n"
             "Content-Type: application/octet-stream\n"
             "Content-Disposition: attachment; filename=\"" + quoted(n.bytes) + "\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             kvtest::base64_lines(n.utf8);
    }
    return m + "--x--\n";
}

struct Server : mailtest::SuiteServer {
    long naming = -1, twoText = -1, htmlText = -1, htmlCid = -1, rawNames = -1;
    bool StartAll() {
        if (!Start()) return false;
        naming = server.Append(kUser, "INBOX", NamingMessage());
        twoText = server.Append(kUser, "INBOX", TwoTextMessage());
        htmlText = server.Append(kUser, "INBOX", HtmlThenTextMessage());
        htmlCid = server.Append(kUser, "INBOX", HtmlWithCidAttachmentsMessage());
        rawNames = server.Append(kUser, "INBOX", RawNamesMessage());
        return naming > 0 && twoText > 0 && htmlText > 0 && htmlCid > 0 && rawNames > 0;
    }
};

struct Listed {
    std::string section, type, name, encoding;
    int uuindex = 0;
};

class MailAttach : public mailtest::MailEnv {
protected:
    static void SetUpTestSuite() {
        srv = new Server();
        ASSERT_TRUE(srv->StartAll()) << srv->server.why();
    }
    static void TearDownTestSuite() { delete srv; }
    void SetUp() override { Prepare(&srv->server); }

    static std::string Uid(const std::string& key) { return std::to_string(srv->uids.at(key)); }

    // The batch's road up to the list; the attachments as GetAttachInfo
    // names them.
    std::vector<Listed> List(CMSioObjMail& mail, const std::string& uid) {
        std::vector<Listed> out;
        std::string msgid = "INBOX_" + uid;
        const char* u = nullptr;
        CMSString folder;
        EXPECT_EQ(0, CMSioObjMail::SplitMsgId(msgid.c_str(), &u, &folder));
        EXPECT_GE(mail.LoadSysMailSet(conn), 0);
        EXPECT_EQ(0, mail.PrepareImap(conn, 0));
        CMSString msg;
        EXPECT_EQ(0, mail.OpenImap(folder.CStr(), kUser.name.c_str(), kUser.password.c_str(), &msg));
        EXPECT_GE(mail.OpenBody(conn, folder.CStr(), u, &msg), 0) << msg.CStr();
        EXPECT_EQ(0, mail.OpenAttachList(conn, folder.CStr(), u, &msg, 0)) << msg.CStr();
        for (int i = 0;; ++i) {
            const char *section = nullptr, *type = nullptr, *name = nullptr;
            IMAP_ATTINFO* rec = nullptr;
            int uu = -1;
            if (mail.GetAttachInfo(i, &section, &type, &rec, &name, &uu) != 0) break;
            out.push_back({section, type, name ? name : "(none)", rec->encoding, uu});
        }
        return out;
    }

    // Fetches and writes every listed attachment below dir; the file texts.
    std::vector<std::string> Write(CMSioObjMail& mail, const std::string& uid, const std::string& sub) {
        std::vector<std::string> files;
        for (int i = 0;; ++i) {
            const char *section = nullptr, *name = nullptr;
            IMAP_ATTINFO* rec = nullptr;
            int uu = 0;
            if (mail.GetAttachInfo(i, &section, nullptr, &rec, &name, &uu) != 0) break;
            CMSString msg;
            EXPECT_EQ(0, mail.FetchAttach(uid.c_str(), section, uu, rec, &msg)) << msg.CStr();
            std::string path = dir.file(sub + "/" + std::to_string(i) + "/" + name);
            EXPECT_EQ(0, mail.WriteAttachFile(path.c_str(), &msg)) << msg.CStr();
            files.push_back(kvtest::read_file(path));
        }
        return files;
    }

    std::string Flags(const std::string& uid) {
        std::string t = srv->server.Session(kUser, {"SELECT INBOX", "UID FETCH " + uid + " FLAGS"});
        auto p = t.find(" FETCH ");
        return p == std::string::npos ? "none" : t.substr(p, t.find('\n', p) - p);
    }

    static Server* srv;
};
Server* MailAttach::srv = nullptr;

std::string Utf8Name(const kvtest::FixtureAttachment& a) {
    if (a.filename.empty()) return "";
    char* u = charset_to_utf8(a.filename.c_str(), a.namecharset.c_str(), 0, nullptr, nullptr, nullptr);
    std::string s = u ? u : "";
    free(u);
    return s;
}

// Every fixture as the batch lists and writes it: sections, types, names
// in UTF-8 (RFC 2047 ISO-2022-JP, RFC 2231 UTF-8 with continuations,
// ISO-8859-1), uuencoded blocks, message/rfc822 as .eml; bytes written equal
// the decoded part; nothing is marked \Seen.
TEST_F(MailAttach, EveryFixtureListsAndWritesItsAttachments) {
    for (const auto& f : kvtest::MailFixtures()) {
        SCOPED_TRACE(f.key);
        CMSioObjMail mail;
        std::vector<Listed> got = List(mail, Uid(f.key));
        // The HTML mail shows its HTML body: the inline image with its
        // Content-ID belongs to the body.
        size_t want = f.key == "related" ? 0 : f.attachments.size();
        ASSERT_EQ(want, got.size());
        for (size_t i = 0; i < want; ++i) {
            const auto& a = f.attachments[i];
            EXPECT_EQ(a.section, got[i].section);
            if (!a.contenttype.empty()) {
                EXPECT_EQ(a.contenttype, got[i].type);
            }
            EXPECT_EQ(a.encoding, got[i].encoding);
            EXPECT_EQ(a.uuindex, got[i].uuindex);
            std::string name = Utf8Name(a);
            if (name.empty()) name = std::to_string(i + 1) + ".eml";  // the unnamed forwarded message
            EXPECT_EQ(name, got[i].name);
        }
        std::vector<std::string> files = Write(mail, Uid(f.key), f.key);
        ASSERT_EQ(want, files.size());
        for (size_t i = 0; i < want; ++i) EXPECT_TRUE(files[i] == f.attachments[i].bytes) << i;
    }
    EXPECT_EQ(Utf8Name(kvtest::Fixture("mixed").attachments[0]), "報告書.pdf");
    EXPECT_EQ(Utf8Name(kvtest::Fixture("rfc2231").attachments[2]), "caf\xc3\xa9.dat");
    for (const auto& f : kvtest::MailFixtures()) {
        if (f.flags.find("\\Seen") == std::string::npos) {
            EXPECT_EQ(std::string::npos, Flags(Uid(f.key)).find("\\Seen")) << f.key;
        }
    }
}

// Unnamed parts are named by number and extension, forwarded messages end
// in .eml, an RFC 2231 Shift_JIS name in two pieces is decoded, and an
// empty part writes an empty file.
TEST_F(MailAttach, NamesOfUnnamedForwardedAndShiftJisParts) {
    CMSioObjMail mail;
    std::string uid = std::to_string(srv->naming);
    std::vector<Listed> got = List(mail, uid);
    std::vector<std::string> names;
    for (const auto& l : got) names.push_back(l.name);
    EXPECT_EQ((std::vector<std::string>{"1.pdf", "2.eml", "fwd.eml", "old.EML", "5.bin",
                                        "テスト資料.txt", "empty.dat"}),
              names);
    EXPECT_EQ("2", got[0].section);
    std::vector<std::string> files = Write(mail, uid, "naming");
    ASSERT_EQ(7u, files.size());
    EXPECT_EQ("%PDF-unnamed", files[0]);
    EXPECT_EQ("sjis named", files[5]);
    EXPECT_EQ("", files[6]);
    // Past the end, and before the start.
    const char* section = "kept";
    EXPECT_EQ(-1, mail.GetAttachInfo(7, &section, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, mail.GetAttachInfo(-1, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("kept", section);
}

// A name handed out stays readable after later calls (its list is kept).
TEST_F(MailAttach, NamesStayValidAcrossCalls) {
    CMSioObjMail mail;
    List(mail, Uid("rfc2231"));
    const char *first = nullptr, *second = nullptr;
    ASSERT_EQ(0, mail.GetAttachInfo(0, nullptr, nullptr, nullptr, &first, nullptr));
    ASSERT_EQ(0, mail.GetAttachInfo(1, nullptr, nullptr, nullptr, &second, nullptr));
    ASSERT_EQ(0, mail.GetAttachInfo(2, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("添付ファイル名.txt", first);
    EXPECT_STREQ("right.bin", second);
}

// With the listing mode "1" the HTML body is listed as an attachment of its
// own, and so are parts with a Content-ID.
TEST_F(MailAttach, ListingModeOneListsTheHtmlPart) {
    SysSetting("COL000000011", "1");
    CMSioObjMail mail;
    std::vector<Listed> got = List(mail, Uid("related"));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("1.2.html", got[0].name);
    EXPECT_EQ("logo.png", got[1].name);
    CMSioObjMail other;
    got = List(other, Uid("mixed"));
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("1.2.html", got[0].name);
    EXPECT_EQ("報告書.pdf", got[1].name);
}

// In an HTML mail a part with a Content-ID belongs to the body unless its
// disposition says attachment: such a part is listed and written whatever
// its type, in either listing mode.
TEST_F(MailAttach, HtmlMailListsCidPartsWhoseDispositionSaysAttachment) {
    struct Case {
        const char* listingMode;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"0", {"report.pdf", "notes.txt"}},
        {"1", {"1.1.2.html", "inline.png", "report.pdf", "notes.txt", "nodisp.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listingMode);
        SysSetting("COL000000011", c.listingMode);
        CMSioObjMail mail;
        std::string uid = std::to_string(srv->htmlCid);
        std::vector<std::string> names;
        for (const auto& l : List(mail, uid)) names.push_back(l.name);
        EXPECT_EQ(c.names, names);
        std::vector<std::string> files = Write(mail, uid, std::string("cid") + c.listingMode);
        ASSERT_EQ(c.names.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            if (c.names[i] == "report.pdf") {
                EXPECT_EQ("%PDF-report", files[i]);
            } else if (c.names[i] == "notes.txt") {
                EXPECT_EQ("notes", files[i]);
            }
        }
    }
}

// Raw 8-bit names: valid UTF-8 is taken as it is; otherwise the charsets
// of the user's language (Shift_JIS, then EUC-JP for Japanese) come before
// any guess.
TEST_F(MailAttach, RawEightBitNamesDecodeInTheLanguagesCharsets) {
    ASSERT_EQ(0, app_set_lang("ja"));
    CMSioObjMail mail;
    std::vector<Listed> got = List(mail, std::to_string(srv->rawNames));
    ASSERT_EQ(std::size(kRawNames), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(kRawNames[i].utf8, got[i].name) << i;
}

TEST_F(MailAttach, WriteFailuresAndMissingDirectories) {
    CMSioObjMail mail;
    CMSString msg;
    EXPECT_EQ(-20010, mail.WriteAttachFile(dir.file("x").c_str(), &msg));  // nothing fetched
    EXPECT_EQ(-20010, mail.FetchAttach("1", "2", 0, nullptr, &msg));       // no session
    List(mail, Uid("mixed"));
    const char* section = nullptr;
    IMAP_ATTINFO* rec = nullptr;
    ASSERT_EQ(0, mail.GetAttachInfo(0, &section, nullptr, &rec, nullptr, nullptr));
    ASSERT_EQ(0, mail.FetchAttach(Uid("mixed").c_str(), section, 0, rec, &msg));
    // Missing directories are made.
    std::string deep = dir.file("a/b/c/report.pdf");
    EXPECT_EQ(0, mail.WriteAttachFile(deep.c_str(), &msg));
    EXPECT_TRUE(kvtest::read_file(deep) == kvtest::Fixture("mixed").attachments[0].bytes);
    // A regular file where a directory must be, and a directory in the
    // file's place: -20033 with the system's text.
    kvtest::write_file(dir.file("plain"), "x");
    mkdir(dir.file("adir").c_str(), 0700);
    struct Case {
        std::string path;
        const char* text;
    };
    const Case cases[] = {
        {dir.file("plain/sub/f.bin"), strerror(ENOTDIR)},
        {dir.file("adir"), strerror(EISDIR)},
        {"", strerror(EINVAL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        msg.Assign("");
        EXPECT_EQ(-20033, mail.WriteAttachFile(c.path.c_str(), &msg));
        EXPECT_STREQ(c.text, msg.CStr());
    }
    // A download failure: the server's text and the mapped code.
    msg.Assign("");
    EXPECT_EQ(-22220, mail.FetchAttach("999999", "2", 0, rec, &msg));
    EXPECT_EQ(-22334, mail.FetchAttach("12x", "2", 0, rec, &msg));
}

TEST_F(MailAttach, ListFailuresGiveTheServerTextAndMailCodes) {
    CMSioObjMail mail;
    CMSString msg;
    EXPECT_EQ(-20010, mail.GetAttachInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-10404, mail.OpenAttachList(conn, "NoSuchBox", "1", &msg, 0));
    EXPECT_NE(std::string(msg.CStr()), "");
    EXPECT_EQ(-22220, mail.OpenAttachList(conn, "INBOX", "999999", &msg, 0));
    // No stored password: the login rule.
    app_set_mail_password("");
    CMSioObjMail other;
    EXPECT_EQ(-20011, other.OpenAttachList(conn, "INBOX", "1", &msg, 0));
    EXPECT_EQ(-20011, other.OpenBody(conn, "INBOX", "1", &msg));
}

// ---- attachment stores -------------------------------------------------------------

// Saving every attachment into a store that already holds an entry: the new
// entries and files follow it and its file stays as it was.
TEST_F(MailAttach, SaveAttachmentsIntoAStore) {
    std::string tmp = home.tmp_dir("u1");
    CMSioObjAttach store;
    ASSERT_EQ(0, store.SetId("fw1"));
    ASSERT_EQ(0, store.AddEntry("att0001.txt", "earlier.txt", "text/plain", "5", nullptr, 0));
    CMSString dir;
    ASSERT_EQ(0, store.MakeFilePath("mailatt", "earlier.txt", 1, &dir, nullptr));
    kvtest::write_file(tmp + "mailatt/att0001.txt", "kept!");

    CMSioObjMail mail;
    CMSString msg;
    EXPECT_EQ(-20010, mail.SaveAttachments(Uid("rfc2231").c_str(), &store, &msg));
    List(mail, Uid("rfc2231"));
    ASSERT_EQ(0, mail.SaveAttachments(Uid("rfc2231").c_str(), &store, &msg)) << msg.CStr();
    EXPECT_EQ("kept!", kvtest::read_file(tmp + "mailatt/att0001.txt"));
    const auto& f = kvtest::Fixture("rfc2231");
    const char* files[] = {"att0002.txt", "att0003.bin", "att0004.dat"};
    for (int i = 0; i < 3; ++i) {
        const char *path = nullptr, *name = nullptr, *type = nullptr, *size = nullptr, *enc = nullptr;
        ASSERT_EQ(0, store.GetEntry(i + 2, &path, &name, &type, &size, nullptr, &enc));
        EXPECT_STREQ(files[i], path);
        EXPECT_EQ(Utf8Name(f.attachments[i]), name);
        EXPECT_EQ(f.attachments[i].contenttype, type);
        EXPECT_EQ(std::to_string(f.attachments[i].bytes.size()), size);
        EXPECT_STREQ("base64", enc);
        EXPECT_TRUE(kvtest::read_file(tmp + "mailatt/" + files[i]) == f.attachments[i].bytes) << i;
    }
    // The list file as the store reads it back.
    CMSioObjAttach again;
    char path[CMSIO_PATH_MAX];
    ASSERT_EQ(0, again.Load("fw1", path));
    EXPECT_EQ(4, again.EntryCount());
}

TEST_F(MailAttach, SaveMessageAsAnEmlEntry) {
    std::string tmp = home.tmp_dir("u1");
    struct Case {
        const char* key;
        const char* display;
    };
    const Case cases[] = {{"jpsubject", "日本語の件名.eml"}, {"uuencode", "uu.eml"}};
    WMLioObjAttach store;
    ASSERT_EQ(0, store.SetId("fw2"));
    ASSERT_EQ(0, store.SetWorkId("20260101x1"));
    CMSioObjMail mail;
    EXPECT_EQ(-20001, mail.SaveMessageAsAttach(nullptr, "1"));
    EXPECT_EQ(-20010, mail.SaveMessageAsAttach(&store, "1"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CMSString msg;
        ASSERT_EQ(0, mail.OpenHeader(conn, "INBOX", Uid(c.key).c_str(), &msg)) << msg.CStr();
        ASSERT_EQ(0, mail.SaveMessageAsAttach(&store, Uid(c.key).c_str()));
        ++n;
        const char *path = nullptr, *name = nullptr, *type = nullptr, *size = nullptr;
        ASSERT_EQ(0, store.GetEntry(n, &path, &name, &type, &size, nullptr, nullptr));
        EXPECT_EQ("att000" + std::to_string(n) + ".eml", path);
        EXPECT_STREQ(c.display, name);
        EXPECT_STREQ("message/rfc822", type);
        std::string file = tmp + "20260101/x1/mailatt/" + path;
        std::string want = kvtest::crlf(kvtest::Fixture(c.key).message);
        EXPECT_EQ(want, kvtest::read_file(file));
        EXPECT_EQ(std::to_string(want.size()), size);
    }
    EXPECT_TRUE(kvtest::exists(tmp + "20260101/x1/fw2att"));
}

TEST_F(MailAttach, SaveOneAttachmentFile) {
    struct Case {
        const char* key;
        const char* section;
        int uu;
        int code;
        const char* name;
    };
    // "rfc2231" has no HTML part: its list is read for this message.
    const Case cases[] = {
        {"mixed", "2", 0, 0, "報告書.pdf"},
        {"rfc2231", "3", 0, 0, "right.bin"},
        {"uuencode", "1", 2, 0, "y.txt"},
        {"uuencode", "1", 3, -1, nullptr},
        {"jpsubject", "2", 0, -1, nullptr},
    };
    CMSioObjMail mail;
    ASSERT_EQ(0, mail.PrepareImap(conn, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.section);
        std::string path = dir.file(std::string("one/") + c.key + c.section);
        const char *type = "unset", *name = "unset";
        CMSString msg;
        EXPECT_EQ(c.code, mail.SaveAttachFile("INBOX", Uid(c.key).c_str(), c.section, c.uu,
                                              path.c_str(), &type, &name, &msg));
        if (c.code == 0) {
            EXPECT_STREQ(c.name, name);
            const auto& f = kvtest::Fixture(c.key);
            bool found = false;
            for (const auto& a : f.attachments) {
                if (a.section == c.section && a.uuindex == c.uu) {
                    EXPECT_TRUE(kvtest::read_file(path) == a.bytes);
                    found = true;
                }
            }
            EXPECT_TRUE(found);
        } else {
            EXPECT_EQ(nullptr, name);
            EXPECT_EQ(nullptr, type);
        }
    }
}

TEST_F(MailAttach, PartsFoundByTheirWholeContentId) {
    SysSetting("COL000000011", "1");
    CMSioObjMail mail;
    List(mail, Uid("related"));
    const char *section = nullptr, *name = nullptr;
    IMAP_ATTINFO* rec = nullptr;
    struct Case {
        const char* cid;
        int result;
    };
    const Case cases[] = {
        {"img1@kvtest", 11}, {"img1@kvtest.evil", 0}, {"img1@kvtes", 0}, {"", 0}, {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cid ? c.cid : "(null)");
        EXPECT_EQ(c.result, mail.GetAttachInfoByCid(c.cid, &section, nullptr, &rec, &name, nullptr));
    }
    ASSERT_EQ(11, mail.GetAttachInfoByCid("img1@kvtest", &section, nullptr, &rec, &name, nullptr));
    EXPECT_STREQ("2", section);
    EXPECT_STREQ("logo.png", name);
    EXPECT_EQ(-20001, mail.GetAttachInfoByCid("img1@kvtest", nullptr, nullptr, &rec, nullptr, nullptr));
}

TEST_F(MailAttach, ForwardAsAttachmentSetting) {
    struct Case {
        const char* own;      // COL000000017 of the user's row, null: no row
        const char* quoting;  // COL000000005
        const char* mode;
        bool want;
    };
    const Case cases[] = {
        {"1", "1", "fw", true},   {"0", "1", "fw", false}, {"1", "0", "fw", false},
        {"1", "1", "re", false},  {nullptr, nullptr, "fw", true},  // the system row
    };
    SysSetting("COL000000017", "1");
    SysSetting("COL000000005", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own ? c.own : "-") + c.mode);
        Sql("delete from VOVER_TBL000000000031", false);
        if (c.own) {
            ASSERT_EQ("", Sql(std::string("insert into VOVER_TBL000000000031 (ID, PRIVATE_ID, "
                                          "COL000000005, COL000000017) values ('1', 'u1', '") +
                                  c.quoting + "', '" + c.own + "')", false));
        }
        CMSioObjMail mail;
        EXPECT_EQ(c.want, mail.IsForwardAsAttach(conn, c.mode));
    }
    CMSioObjMail mail;
    EXPECT_FALSE(mail.IsForwardAsAttach(nullptr, "fw"));
}

// ---- bodies ------------------------------------------------------------------

TEST_F(MailAttach, BodyTexts) {
    struct Case {
        std::string uid;
        int hasHtml;
        int html, text;
        std::string want;
    };
    const std::string sep = "\n----------------------------------------------------------------------\n";
    const Case cases[] = {
        {Uid("jpsubject"), 0, 0, 1, "本文です。\r\nsecond line\r\n"},
        {Uid("mixed"), 1, 1, 0, "<p>html 日</p>"},
        {Uid("mixed"), 1, 0, 1, ""},  // the plain alternative is not a body text here
        {std::to_string(srv->twoText), 0, 0, 1, "first part\n" + sep + "\nsecond part"},
        {std::to_string(srv->htmlText), 1, 1, 1,
         "<html><body><p>top</p><BR>" + sep + "<BR>a &#60; b</BODY>\n</HTML>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid + " " + c.want);
        CMSioObjMail mail;
        ASSERT_GE(mail.LoadSysMailSet(conn), 0);
        CMSString msg;
        EXPECT_EQ(c.hasHtml, mail.OpenBody(conn, "INBOX", c.uid.c_str(), &msg)) << msg.CStr();
        char* text = mail.GetBodyText(c.html, c.text);
        EXPECT_EQ(c.want, text ? text : "");
        EXPECT_FALSE(mail.BodyTruncated());
        free(text);
    }
}

TEST_F(MailAttach, BodyLimitCutsAndZeroMeansNone) {
    struct Case {
        const char* limit;
        std::string want;
        bool truncated;
    };
    const Case cases[] = {
        {"4", "本文です", true},
        {"0", "本文です。\r\nsecond line\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SysSetting("COL000000010", c.limit);
        CMSioObjMail mail;
        ASSERT_EQ(1, mail.LoadSysMailSet(conn));
        CMSString msg;
        ASSERT_EQ(0, mail.OpenBody(conn, "INBOX", Uid("jpsubject").c_str(), &msg));
        char* text = mail.GetBodyText(0, 1);
        EXPECT_EQ(c.want, text ? text : "");
        EXPECT_EQ(c.truncated, mail.BodyTruncated());
        free(text);
    }
}

}  // namespace
