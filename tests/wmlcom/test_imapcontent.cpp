// Message content through the IMAP session against Dovecot: headers, the
// body-structure walk of every fixture, attachment bytes, message files and
// appends to Sent and Drafts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "tests/wmlcom/imaplogin.h"
#include "wmlcom/WMLImapSession.h"

// c-client's parameter record, as its header declares it (the header itself
// cannot be included from C++ with operator names).
struct mail_body_parameter {
    char* attribute;
    char* value;
    mail_body_parameter* next;
};

namespace {

using kvtest::Dovecot;
const Dovecot::User kUser{"jiro", "pw-jiro"};

class ImapContent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new Dovecot();
        ASSERT_TRUE(server->Start({kUser})) << server->why();
        uids = new std::map<std::string, long>(kvtest::SeedFixtures(*server, kUser));
        ASSERT_FALSE(uids->empty());
    }
    static void TearDownTestSuite() {
        delete uids;
        delete server;
    }
    void SetUp() override {
        ASSERT_EQ(kvtest::ImapOpen(s, *server, kUser), 0) << s.error_message().CStr();
    }
    std::string Uid(const std::string& key) { return std::to_string(uids->at(key)); }
    // The FETCH line with the message's flags, as the server has them.
    std::string Flags(const std::string& uid, const std::string& folder = "INBOX") {
        std::string t =
            server->Session(kUser, {"SELECT \"" + folder + "\"", "UID FETCH " + uid + " FLAGS"});
        auto p = t.find(" FETCH ");
        return p == std::string::npos ? "none" : t.substr(p, t.find('\n', p) - p);
    }
    // Appends and re-opens, so that the session sees the new message.
    long Append(const std::string& message) {
        long uid = server->Append(kUser, "INBOX", message);
        s.imap_close();
        EXPECT_EQ(kvtest::ImapOpen(s, *server, kUser), 0);
        return uid;
    }

    static Dovecot* server;
    static std::map<std::string, long>* uids;
    WMLImapSession s;
    kvtest::TempDir tmp;
};
Dovecot* ImapContent::server = nullptr;
std::map<std::string, long>* ImapContent::uids = nullptr;

TEST_F(ImapContent, HeadersAreDecodedWordByWord) {
    const auto& f = kvtest::Fixture("jpsubject");
    ASSERT_EQ(s.imap_get_mheader(Uid("jpsubject").c_str()), 0);
    auto* list = s.header_list();
    ASSERT_NE(list, nullptr);
    IMAP_MHEADER* subject = static_cast<IMAP_MHEADER*>(list->FindRecord("Subject"));
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(std::string(subject->value), f.subject);
    EXPECT_STREQ(subject->charset, "ISO-2022-JP");
    // The From name is an unpadded B word: decoded to its last character.
    IMAP_MHEADER* from = static_cast<IMAP_MHEADER*>(list->FindRecord("From"));
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(std::string(from->value), kvtest::to_iso2022jp("山田太郎") + " <taro@example.jp>");
    // Names keep their case and order.
    const char* key = nullptr;
    ASSERT_EQ(list->KeyAt(0, &key), 0);
    EXPECT_STREQ(key, "From");
    EXPECT_EQ(s.imap_get_mheader("12x"), -302);
    EXPECT_EQ(s.imap_get_mheader(""), -300);
}

TEST_F(ImapContent, ContinuationLinesAreChained) {
    long uid = Append(
        "Subject: first\n second part\n\tthird\nX-Odd line without colon\n"
        "To: a@example.com\n\nbody\n");
    ASSERT_GT(uid, 0);
    ASSERT_EQ(s.imap_get_mheader(std::to_string(uid).c_str()), 0);
    auto* subject = static_cast<IMAP_MHEADER*>(s.header_list()->FindRecord("Subject"));
    ASSERT_NE(subject, nullptr);
    EXPECT_STREQ(subject->value, "first");
    ASSERT_NE(subject->next, nullptr);
    EXPECT_STREQ(subject->next->value, "second part");
    ASSERT_NE(subject->next->next, nullptr);
    EXPECT_STREQ(subject->next->next->value, "third");
}

// The attachment list of every fixture and the bytes of every attachment.
TEST_F(ImapContent, EveryFixtureWalksToItsAttachmentsAndBytes) {
    for (const auto& f : kvtest::MailFixtures()) {
        SCOPED_TRACE(f.key);
        std::string uid = Uid(f.key);
        ASSERT_EQ(s.imap_get_mattachlist(uid.c_str(), false), 0) << s.error_message().CStr();
        WMLImapAttachList* list = s.attach_list();
        ASSERT_NE(list, nullptr);
        size_t next = 0;
        for (int i = 0; i < list->Count(); ++i) {
            const char* section = nullptr;
            list->KeyAt(i, &section);
            IMAP_ATTINFO* a = list->AttachAt(i);
            std::string name = a->filename ? a->filename : "";
            if (name == std::string(section) + ".html") {
                EXPECT_EQ(std::string(a->contenttype), "text/HTML");
                continue;  // HTML parts are attachments in this mode
            }
            ASSERT_LT(next, f.attachments.size()) << "extra attachment " << section << " " << name;
            const auto& want = f.attachments[next++];
            EXPECT_EQ(std::string(section), want.section);
            EXPECT_EQ(name, want.filename);
            EXPECT_EQ(std::string(a->namecharset), want.namecharset);
            EXPECT_EQ(std::string(a->encoding), want.encoding);
            EXPECT_EQ(a->uuindex, want.uuindex);
            if (!want.contenttype.empty()) {
                EXPECT_EQ(std::string(a->contenttype), want.contenttype);
            }
            // The bytes, as the batch fetches them: encoding and index from
            // the record.
            IMAP_MBODY out{};
            std::string enc = a->encoding;
            int index = a->uuindex;
            ASSERT_EQ(s.imap_download_mattach(uid.c_str(), section, &out, enc.c_str(), index), 0)
                << s.error_message().CStr();
            ASSERT_NE(out.text, nullptr);
            EXPECT_EQ(static_cast<size_t>(out.length), want.bytes.size());
            EXPECT_TRUE(std::string(out.text, static_cast<size_t>(out.length)) == want.bytes);
            free(out.text);
            list = s.attach_list();  // unchanged by a download with an encoding name
        }
        EXPECT_EQ(next, f.attachments.size());
    }
    // Reading never sets \Seen.
    for (const char* key : {"jpsubject", "mixed", "big"})
        EXPECT_EQ(Flags(Uid(key)).find("\\Seen"), std::string::npos) << key;
}

// c-client numbers the encodings it does not know per process, in the order
// it meets them: an unknown one met first must not rename a later part's.
TEST_F(ImapContent, UnknownEncodingMetFirstLeavesLaterNamesAlone) {
    const struct {
        const char* key;
        const char* section;
        const char* encoding;
    } parts[] = {{"encodings", "4", "x-odd"}, {"xuuencode", "2", "x-uuencode"}};
    for (const auto& p : parts) {
        ASSERT_EQ(s.imap_get_mattachlist(Uid(p.key).c_str(), false), 0) << p.key;
        IMAP_ATTINFO* a = s._imap_find_attinfo(p.section);
        ASSERT_NE(a, nullptr) << p.key;
        EXPECT_STREQ(a->encoding, p.encoding);
    }
    IMAP_MBODY out{};
    ASSERT_EQ(s.imap_download_mattach(Uid("xuuencode").c_str(), "2", &out, nullptr, 0), 0);
    EXPECT_TRUE(std::string(out.text, static_cast<size_t>(out.length)) ==
                kvtest::Fixture("xuuencode").attachments[0].bytes);
    free(out.text);
}

TEST_F(ImapContent, QuotedPrintableBodyKeepsWhatWasSent) {
    long uid = Append(
        "Subject: qp\nMIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=us-ascii\n"
        "Content-Transfer-Encoding: quoted-printable\n\n"
        "soft = \nbreak, x=4Z and =3D=\t\n.\nend\n");
    ASSERT_GT(uid, 0);
    ASSERT_EQ(s.imap_get_mbody(std::to_string(uid).c_str(), true, false), 0);
    IMAP_MBODY* b = s.part_list()->BodyAt(0);
    EXPECT_EQ(std::string(b->text, static_cast<size_t>(b->length)),
              "soft break, x=4Z and =.\r\nend\r\n");
}

TEST_F(ImapContent, DownloadWithoutEncodingLooksItUp) {
    IMAP_MBODY out{};
    ASSERT_EQ(s.imap_download_mattach(Uid("mixed").c_str(), "2", &out, nullptr, 0), 0);
    EXPECT_EQ(std::string(out.text, static_cast<size_t>(out.length)),
              kvtest::Fixture("mixed").attachments[0].bytes);
    free(out.text);
    out = IMAP_MBODY{};
    EXPECT_EQ(s.imap_download_mattach(Uid("mixed").c_str(), "7", &out, nullptr, 0), -304);
    // uuencode with index 0: the raw part.
    out = IMAP_MBODY{};
    ASSERT_EQ(s.imap_download_mattach(Uid("uuencode").c_str(), "1", &out, "uuencode", 0), 0);
    EXPECT_NE(std::string(out.text).find("begin 644 x.bin"), std::string::npos);
    free(out.text);
    out = IMAP_MBODY{};
    EXPECT_EQ(s.imap_download_mattach(Uid("uuencode").c_str(), "1", &out, "uuencode", 3), -304);
    free(out.text);
    out = IMAP_MBODY{};
    EXPECT_EQ(s.imap_download_mattach("4000000", "1", &out, "base64", 0), -301);
}

TEST_F(ImapContent, BodyTextsByMode) {
    // multipart/alternative inside mixed, text mode 1: the HTML text only,
    // then the second walk lists the HTML part and the PDF.
    ASSERT_EQ(s.imap_get_mbody(Uid("mixed").c_str(), true, false), 0);
    ASSERT_EQ(s.part_list()->Count(), 1);
    const char* key = nullptr;
    s.part_list()->KeyAt(0, &key);
    EXPECT_STREQ(key, "1.2");
    IMAP_MBODY* html = s.part_list()->BodyAt(0);
    EXPECT_EQ(html->html, 1);
    EXPECT_STREQ(html->charset, "utf-8");
    EXPECT_EQ(std::string(html->text, static_cast<size_t>(html->length)),
              "<p>html \xE6\x97\xA5</p>");
    EXPECT_EQ(s.imap_has_html(), 1);
    ASSERT_NE(s.attach_list(), nullptr);
    ASSERT_EQ(s.attach_list()->Count(), 2);
    EXPECT_STREQ(s.attach_list()->AttachAt(0)->filename, "1.2.html");
    EXPECT_NE(s._imap_find_attinfo("2"), nullptr);

    // Text mode 0: both alternatives are texts? No: HTML is an attachment.
    ASSERT_EQ(s.imap_get_mbody(Uid("mixed").c_str(), false, false), 0);
    ASSERT_EQ(s.part_list()->Count(), 1);
    s.part_list()->KeyAt(0, &key);
    EXPECT_STREQ(key, "1.1");
    EXPECT_EQ(s.imap_has_html(), 0);

    // A single text/plain: section 1 with its charset.
    ASSERT_EQ(s.imap_get_mbody(Uid("jpsubject").c_str(), true, false), 0);
    ASSERT_EQ(s.part_list()->Count(), 1);
    s.part_list()->KeyAt(0, &key);
    EXPECT_STREQ(key, "1");
    EXPECT_STREQ(s.part_list()->BodyAt(0)->charset, "ISO-2022-JP");
    EXPECT_EQ(std::string(s.part_list()->BodyAt(0)->text),
              kvtest::to_iso2022jp("本文です。") + "\r\nsecond line\r\n");

    // The uuencoded text is cut before the first real block; "begin here"
    // is no block.
    ASSERT_EQ(s.imap_get_mbody(Uid("uuencode").c_str(), true, false), 0);
    IMAP_MBODY* uu = s.part_list()->BodyAt(0);
    EXPECT_EQ(std::string(uu->text, static_cast<size_t>(uu->length)),
              "Here are files.\r\nbegin here, not a file");
}

TEST_F(ImapContent, TopLevelAlternativeWithInlineMode) {
    long uid = Append(
        "Subject: alt\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"q\"\n\n"
        "--q\nContent-Type: text/plain\n\nplain\n"
        "--q\nContent-Type: text/html\n\n<b>x</b>\n--q--\n");
    ASSERT_GT(uid, 0);
    std::string u = std::to_string(uid);
    ASSERT_EQ(s.imap_get_mbody(u.c_str(), true, false), 0);
    ASSERT_EQ(s.part_list()->Count(), 1);
    ASSERT_NE(s._imap_find_attinfo("2"), nullptr);
    EXPECT_STREQ(s._imap_find_attinfo("2")->filename, "2.html");
    ASSERT_EQ(s.imap_get_mbody(u.c_str(), true, true), 0);
    EXPECT_EQ(s.part_list()->Count(), 2);
}

TEST_F(ImapContent, Rfc2231Errors) {
    struct Case {
        const char* params;
        int code;
    } cases[] = {
        {"name*1=\"def\"", -323},
        {"name*0=\"abc\"; name*64=\"x\"", -321},
        {"name*=nocharset", -325},
    };
    for (const auto& c : cases) {
        long uid = Append(std::string("Subject: p\nMIME-Version: 1.0\n"
                                      "Content-Type: multipart/mixed; boundary=\"p\"\n\n"
                                      "--p\nContent-Type: text/plain\n\nx\n"
                                      "--p\nContent-Type: application/octet-stream; ") +
                          c.params + "\n\nabc\n--p--\n");
        ASSERT_GT(uid, 0);
        EXPECT_EQ(s.imap_get_mattachlist(std::to_string(uid).c_str(), false), c.code) << c.params;
    }
    long uid = Append(
        "Subject: p\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"p\"\n\n"
        "--p\nContent-Type: text/plain\n\nx\n"
        "--p\nContent-Type: application/octet-stream; name*0=\"abc\"; name*1=\"def\"\n\n"
        "abc\n--p--\n");
    ASSERT_EQ(s.imap_get_mattachlist(std::to_string(uid).c_str(), false), 0);
    ASSERT_NE(s._imap_find_attinfo("2"), nullptr);
    EXPECT_STREQ(s._imap_find_attinfo("2")->filename, "abcdef");
}

// Dovecot joins RFC 2231 segments itself; other servers hand them on as the
// message has them, other parameters among them (as Mac mailers send).
TEST(ImapRfc2231, SegmentsJoinWhereverOtherParametersStand) {
    using Params = std::vector<std::pair<std::string, std::string>>;
    const struct Case {
        Params params;
        int rc;
        std::string value, charset;
    } cases[] = {
        {{{"name*0*", "UTF-8''%E6%9B%B8"},
          {"x-mac-type", "50444620"},
          {"name*1", "\"_%41.pdf\""},
          {"x-mac-creator", "4341524F"}},
         1,
         "\xE6\x9B\xB8_%41.pdf",
         "UTF-8"},
        {{{"x-mac-type", "1"}, {"name*1*", "%41"}, {"name*0*", "us-ascii'en'b"}},
         1,
         "bA",
         "us-ascii"},
        {{{"name*0", "\"abc\""}, {"x-a", "1"}, {"name*1", "def"}, {"x-b", "2"}}, 1, "abcdef", ""},
        {{{"name*0*", "UTF-8''a"}, {"x-a", "1"}, {"name*2*", "c"}}, -323, "", ""},
    };
    WMLImapSession s;
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& [a, v] : c.params) {
            texts.push_back(a);
            texts.push_back(v);
        }
        std::vector<mail_body_parameter> list(c.params.size());
        for (size_t i = 0; i < list.size(); ++i)
            list[i] = {texts[2 * i].data(), texts[2 * i + 1].data(),
                       i + 1 < list.size() ? &list[i + 1] : nullptr};
        char* value = nullptr;
        char charset[64];
        EXPECT_EQ(s._imap_rfc2231_get_param(list.data(), "name", &value, charset, sizeof charset),
                  c.rc)
            << c.value;
        EXPECT_EQ(value ? std::string(value) : std::string(), c.value);
        if (c.rc == 1) {
            EXPECT_EQ(std::string(charset), c.charset) << c.value;
        }
        free(value);
    }
}

TEST_F(ImapContent, MessageToFile) {
    std::string path = tmp.file("a/b/msg.eml");
    ASSERT_EQ(s.imap_getmessage(Uid("jpsubject").c_str(), path.c_str()), 0);
    EXPECT_EQ(kvtest::read_file(path), kvtest::crlf(kvtest::Fixture("jpsubject").message));
    // A file that cannot take the bytes fails: in a write (5 MB) or, for a
    // message that fits the stream's buffer, in the close.
    EXPECT_EQ(s.imap_getmessage(Uid("big").c_str(), "/dev/full"), -501);
    EXPECT_EQ(s.imap_getmessage(Uid("jpsubject").c_str(), "/dev/full"), -501);
    EXPECT_EQ(s.imap_getmessage(Uid("jpsubject").c_str(), "/proc/kv-nonexistent/x"), -500);
    EXPECT_EQ(s.imap_getmessage("", path.c_str()), -9);
    long uid = Append("Subject: empty\n\n");
    ASSERT_GT(uid, 0);
    ASSERT_EQ(s.imap_getmessage(std::to_string(uid).c_str(), path.c_str()), 0);
    EXPECT_EQ(kvtest::read_file(path), "Subject: empty\r\n\r\n");
    EXPECT_EQ(Flags(Uid("jpsubject")).find("\\Seen"), std::string::npos);
}

TEST_F(ImapContent, AppendToSentAndDraftsWithTheirFlags) {
    std::string sent = "Subject: sent one\r\nTo: a@example.com\r\n\r\nhello\r\n";
    ASSERT_EQ(s.imap_append_sent(sent.c_str()), 0) << s.error_message().CStr();  // Sent created
    ASSERT_EQ(s.imap_append_draft("Subject: draft\r\n\r\nx\r\n"), 0) << s.error_message().CStr();
    std::string a = server->Session(kUser, {"SELECT Sent", "FETCH 1 (FLAGS BODY.PEEK[])"});
    EXPECT_NE(a.find("\\Seen"), std::string::npos) << a;
    EXPECT_NE(a.find("hello"), std::string::npos) << a;
    std::string d = server->Session(kUser, {"SELECT Drafts", "FETCH 1 FLAGS"});
    EXPECT_NE(d.find("\\Draft"), std::string::npos) << d;
    EXPECT_EQ(s.imap_append_sent(sent.c_str()), 0);
}

TEST(ImapHeaderDecode, Words) {
    struct Case {
        std::string in, out, charset;
    } cases[] = {
        {"abc", "abc", ""},
        {"=?utf-8?Q?a_b?=", "a b", "utf-8"},
        {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=",
         "\x1b$BF|K\\\x1b(B\x1b$B8l\x1b(B", "ISO-2022-JP"},
        {"x =?iso-2022-jp?b?GyRCOzNFREJATzobKEI?= y", "x \x1b$B;3EDB@O:\x1b(B y", "ISO-2022-JP"},
        {"=?UTF-8?B?5pel5pys?=", "\xe6\x97\xa5\xe6\x9c\xac", "utf-8"},
        {"=?windows-1252?Q?caf=E9?=", "caf\xe9", "windows-1252"},
        {"=?utf-8?B?YQ?=", "a", "utf-8"},    // unpadded, one byte
        {"=?utf-8?B?YWI?=", "ab", "utf-8"},  // unpadded, two bytes
        {"open =?utf-8?B?YWI", "open =?utf-8?B?YWI", "utf-8"},
        {"=?x-sjis?B?gqA=?=", "\x82\xa0", "Shift_JIS"},
    };
    for (const auto& c : cases) {
        char cs[128];
        char* out = mime_header_decode(c.in.c_str(), cs, sizeof cs);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.out) << c.in;
        EXPECT_EQ(std::string(cs), c.charset) << c.in;
        free(out);
    }
}

TEST(ImapHeaderDecode, UuencodeStartNeedsModeAndName) {
    EXPECT_STREQ(_imap_find_uubegin("begin 644 a.bin\nM\n"), "a.bin\nM\n");
    EXPECT_EQ(_imap_find_uubegin("begin 64 a.bin\n"), nullptr);
    EXPECT_EQ(_imap_find_uubegin("begin 644 \n"), nullptr);
    EXPECT_EQ(_imap_find_uubegin("xbegin 644 a\n"), nullptr);
    EXPECT_STREQ(_imap_find_uubegin("begin now\nbegin 600 z\n"), "z\n");
    EXPECT_EQ(_imap_encoding_code("BASE64"), 3);
    EXPECT_EQ(_imap_encoding_code("x-uuencode"), 6);
    EXPECT_EQ(_imap_encoding_code("uuencode"), 5);
    IMAP_ATTINFO a{};
    _imap_encoding_name(4, &a);
    EXPECT_STREQ(a.encoding, "quoted-printable");
    _imap_encoding_name(9, &a);
    EXPECT_STREQ(a.encoding, "none");
}

TEST(ImapUid, DigitsOnly) {
    WMLImapSession s;
    unsigned long v = 0;
    EXPECT_EQ(s._uid_str_to_num("42", &v), 0);
    EXPECT_EQ(v, 42u);
    for (const char* bad : {"-1", " 5", "+5", "1:*", "0", "5 ", "99999999999", "1,2"})
        EXPECT_EQ(s._uid_str_to_num(bad, &v), -302) << bad;
    EXPECT_EQ(s._uid_str_to_num("", &v), -300);
    EXPECT_EQ(s._uid_str_to_num(nullptr, &v), -300);
    EXPECT_EQ(s._uid_str_to_num("1", nullptr), -9);
}

}  // namespace

// An attachment record holds its texts in its own block, cut where the
// listing always cut them; an entry released by a caller done with it keeps
// its place, so the entries after it keep their indices.
TEST(ImapAttachRecords, TextsInTheRecordAndReleasedEntriesKeepTheirPlaces) {
    const std::string longType(200, 't'), longCharset(150, 'u'), longCid(300, 'c');
    const std::string longName(2000, 'n');
    WMLImapAttachList list;
    struct Case {
        const char *type, *charset, *name, *cid;
        size_t typeLen, charsetLen, cidLen;
    } cases[] = {
        {longType.c_str(), longCharset.c_str(), longName.c_str(), longCid.c_str(), 127, 127, 255},
        {"application/pdf", "UTF-8", "a.pdf", "<x@y>", 15, 5, 5},
        {nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        IMAP_ATTINFO* a = imap_new_attinfo(c.type, c.charset, c.name, c.cid);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(std::strlen(a->contenttype), c.typeLen);
        EXPECT_EQ(std::strlen(a->namecharset), c.charsetLen);
        EXPECT_EQ(std::strlen(a->contentid), c.cidLen);
        if (c.name) EXPECT_STREQ(a->filename, c.name);   // a name is never cut
        else EXPECT_EQ(a->filename, nullptr);
        EXPECT_STREQ(a->encoding, "");
        EXPECT_EQ(a->uuindex, 0);
        ASSERT_EQ(list.AddRecord(std::to_string(list.Count() + 1).c_str(), a), 0);
    }
    list.ReleaseAt(1);
    list.ReleaseAt(1);    // twice: nothing more
    list.ReleaseAt(-1);   // outside: nothing
    list.ReleaseAt(3);
    ASSERT_EQ(list.Count(), 3);
    const char* key = "x";
    EXPECT_EQ(list.KeyAt(1, &key), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(list.AttachAt(1), nullptr);
    EXPECT_EQ(list.FindRecord("2"), nullptr);
    ASSERT_NE(list.AttachAt(2), nullptr);
    EXPECT_EQ(list.AttachAt(2), list.FindRecord("3"));
    EXPECT_EQ(std::string(list.AttachAt(0)->filename), longName);
}
