// Composition: every MIME layout sent to a real server (aiosmtpd) and read
// back with Python's email package; headers, encodings, dot-stuffing and
// the DATA writer's folding.
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

using kvtest::SmtpServer;
using smtptest::Init;
using smtptest::Msg;
using smtptest::norm;

namespace {

class SmtpComposeTest : public ::testing::Test {
protected:
    static SmtpServer* server;
    static void SetUpTestSuite() {
        server = new SmtpServer;
        if (!server->Start({{"taro", "secret-pw"}})) FAIL() << server->why();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    kvtest::TempDir dir;
    Init init;
    void SetUp() override {
        init.dir = dir.path();
        init.port = server->portText();
    }

    // Sends msg in one session; the received message (empty on failure).
    SmtpServer::Message Deliver(Msg& msg) {
        const size_t before = server->Messages().size();
        if (init.Open() != 0) return {};
        const int r = msg.Send();
        EXPECT_EQ(smtp_shut(r), 0);
        EXPECT_EQ(r, 0) << smtp_last_reply();
        auto all = server->WaitMessages(before + 1);
        return all.size() > before ? all.back() : SmtpServer::Message{};
    }
    std::string file(const std::string& name, const std::string& data) {
        kvtest::write_file(dir.file(name), data);
        return dir.file(name);
    }
};
SmtpServer* SmtpComposeTest::server = nullptr;

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

TEST_F(SmtpComposeTest, EveryLayoutArrivesWithItsTextsNamesAndBytes) {
    const std::string text = "日本語の本文です。\r\n.dot line\r\nASCII line\r\n";
    const std::string html = "<html><body><p>日本語</p>\r\n.dot<img src=\"cid:img1@kv\"></body></html>\r\n";
    const std::string png = random_bytes(3000, 1), pdf = random_bytes(100000, 2), bin = random_bytes(57, 3);
    const std::string jtext = smtptest::jis(text), jhtml = smtptest::jis(html);
    const std::string longname = "日本語の資料ファイル名がとても長い場合の添付.bin";
    const std::string ipath = file("i.png", png), apath = file("a.pdf", pdf), bpath = file("b.bin", bin);
    struct Case {
        bool text, html, images, attach;
        const char* structure;
        const char* charset;  // of the text part
        int textEncoding, htmlEncoding;
    } const cases[] = {
        {true, false, false, false, "text/plain", "ISO-2022-JP", 1, 0},
        {true, false, false, true, "multipart/mixed(text/plain,application/pdf,application/octet-stream)", "UTF-8",
         1, 0},
        {false, true, false, false, "text/html", "ISO-2022-JP", 1, 1},
        {false, true, true, false, "multipart/related(text/html,image/png)", "ISO-2022-JP", 1, 2},
        {false, true, false, true, "multipart/mixed(text/html,application/pdf,application/octet-stream)",
         "ISO-2022-JP", 1, 0},
        {false, true, true, true,
         "multipart/mixed(multipart/related(text/html,image/png),application/pdf,application/octet-stream)",
         "ISO-2022-JP", 1, 1},
        {true, true, false, false, "multipart/alternative(text/plain,text/html)", "UTF-8", 2, 2},
        {true, true, true, false, "multipart/alternative(text/plain,multipart/related(text/html,image/png))",
         "ISO-2022-JP", 1, 0},
        {true, true, false, true,
         "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf,application/octet-stream)",
         "UTF-8", 1, 1},
        {true, true, true, true,
         "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
         "application/pdf,application/octet-stream)",
         "ISO-2022-JP", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.structure);
        const bool utf8 = std::string(c.charset) == "UTF-8";
        Msg m;
        m.charset = c.charset;
        m.htmlCharset = c.charset;
        m.subject = utf8 ? "件名 subject" : smtptest::jis("件名 subject");
        m.text = c.text ? (utf8 ? text.c_str() : jtext.c_str()) : nullptr;
        m.html = c.html ? (utf8 ? html.c_str() : jhtml.c_str()) : nullptr;
        m.textEncoding = c.textEncoding;
        m.htmlEncoding = c.htmlEncoding;
        m.textWidth = 76;
        m.htmlWidth = 76;
        // Names come in the mail charset, like every other text.
        auto name = [&](const std::string& n) { return utf8 ? n : smtptest::jis(n); };
        if (c.images) m.images = {{name("画像.png"), ipath, "image/png", "img1@kv"}};
        if (c.attach)
            m.attachments = {{"report.pdf", apath, "application/pdf", ""}, {name(longname), bpath, "", ""}};
        auto got = Deliver(m);
        auto f = smtptest::check_mail(got.path);
        EXPECT_EQ(f["structure"], c.structure);
        EXPECT_EQ(f["defects"], "0");
        EXPECT_EQ(f["header:Subject"], "件名 subject");
        int n = 1;
        if (c.text) {
            EXPECT_EQ(f["part1"].rfind("text/plain|", 0), 0u) << f["part1"];
            EXPECT_EQ(norm(f["text1"]), norm(text));
            ++n;
        }
        if (c.html) {
            const std::string k = std::to_string(n++);
            EXPECT_EQ(f["part" + k].rfind("text/html|", 0), 0u) << f["part" + k];
            EXPECT_EQ(norm(f["text" + k]), norm(html));
        }
        if (c.images) {
            const std::string k = std::to_string(n++);
            EXPECT_EQ(f["part" + k], "image/png|base64|inline|画像.png|画像.png|<img1@kv>|");
            EXPECT_EQ(f["md5-" + k], smtptest::md5hex(png));
        }
        if (c.attach) {
            std::string k = std::to_string(n++);
            EXPECT_EQ(f["part" + k], "application/pdf|base64|attachment|report.pdf|report.pdf||");
            EXPECT_EQ(f["md5-" + k], smtptest::md5hex(pdf));
            k = std::to_string(n++);
            EXPECT_EQ(f["part" + k],
                      "application/octet-stream|base64|attachment|日本語の資料ファイル名がとても長い場合の添付.bin|"
                      "日本語の資料ファイル名がとても長い場合の添付.bin||");
            EXPECT_EQ(f["md5-" + k], smtptest::md5hex(bin));
        }
        EXPECT_EQ(f.count("part" + std::to_string(n)), 0u);
        // No line of the wire is longer than servers accept.
        for (const char* p = got.data.c_str(); *p;) {
            const char* e = std::strchr(p, '\n');
            const size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
            EXPECT_LE(len, 998u);
            p += len + (e ? 1 : 0);
        }
    }
}

TEST_F(SmtpComposeTest, PartsThatFitNoLayoutSendNothing) {
    const std::string png = file("i.png", "png");
    for (const bool text : {true, false}) {
        Msg m;
        m.text = text ? "text\r\n" : nullptr;
        m.images = {{"i.png", png, "image/png", "c"}};
        const size_t before = server->Messages().size();
        ASSERT_EQ(init.Open(), 0);
        EXPECT_EQ(m.Send(), SMTP_ERR_CONNECT);
        EXPECT_EQ(smtp_shut(1), 0);
        EXPECT_EQ(server->Messages().size(), before);
    }
    // An attachment that cannot be read fails the send.
    Msg m;
    m.attachments = {{"gone", dir.file("missing"), "", ""}};
    ASSERT_EQ(init.Open(), 0);
    EXPECT_EQ(m.Send(), -1);
    EXPECT_EQ(smtp_shut(1), 0);
}

TEST_F(SmtpComposeTest, HeadersArriveDecoded) {
    Msg m;
    m.to.clear();
    for (int i = 0; i < 6; ++i)
        m.to.push_back(smtptest::addr("user" + std::to_string(i) + "@example.jp",
                                      smtptest::jis("利用者" + std::to_string(i))));
    m.cc = {smtptest::addr("cc@example.jp", "Plain \"Quoted\" Name")};
    m.bcc = {smtptest::addr("hidden@example.jp", "Hidden")};
    const std::string subject = "長い件名がここにあります。折り返しが必要になるくらい長い件名のテストです。";
    m.subject = smtptest::jis(subject);
    m.inReplyTo = "orig.1@example.jp";
    m.refs = {"a.1@example.jp", "b.2@example.jp"};
    m.notify = 1;
    m.priority = 1;
    auto got = Deliver(m);
    auto f = smtptest::check_mail(got.path);
    EXPECT_EQ(f["header:Subject"], subject);
    EXPECT_NE(f["header:To"].find("利用者0 <user0@example.jp>"), std::string::npos) << f["header:To"];
    EXPECT_NE(f["header:To"].find("利用者5 <user5@example.jp>"), std::string::npos) << f["header:To"];
    EXPECT_EQ(got.rcptTos.size(), 8u);
    EXPECT_EQ(f["header:Cc"], "\"Plain \\\"Quoted\\\" Name\" <cc@example.jp>");
    EXPECT_EQ(f.count("header:Bcc"), 0u);  // the wire never carries Bcc
    EXPECT_EQ(f["header:From"], "\"Taro\" <taro@example.jp>");
    EXPECT_EQ(f["header:Disposition-Notification-To"], "\"Taro\" <taro@example.jp>");
    EXPECT_EQ(f["header:In-Reply-To"], "<orig.1@example.jp>");
    EXPECT_EQ(f["header:References"], "<a.1@example.jp>\t<b.2@example.jp>");
    EXPECT_EQ(f["header:X-Priority"], "1");
    EXPECT_EQ(f["header:X-Mailer"], "kvtest mailer");
    EXPECT_EQ(f["header:MIME-Version"], "1.0");
    ASSERT_NE(m.msgid, nullptr);
    EXPECT_TRUE(std::regex_match(m.msgid, std::regex("[0-9]{14}\\.[0-9]{8}")));
    EXPECT_EQ(f["header:Message-ID"], std::string("<") + m.msgid + "@example.jp>");
    EXPECT_TRUE(std::regex_match(f["header:Date"],
                                 std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
        << f["header:Date"];
    // Address lines are folded with a TAB before they grow past 70 bytes.
    EXPECT_NE(got.data.find(",\r\n\t"), std::string::npos);
    // The outbox copy carries the Bcc header.
    const std::string copy = kvtest::read_file(dir.file(init.outName));
    EXPECT_NE(copy.find("\r\nBcc: \"Hidden\" <hidden@example.jp>\r\n"), std::string::npos);
}

// Every line of the To header of the mail data fits in 78 characters.
void ExpectToLinesFit(const std::string& data) {
    const size_t at = data.find("\r\nTo: ");
    ASSERT_NE(at, std::string::npos);
    size_t pos = at + 2;
    do {
        const size_t end = data.find("\r\n", pos);
        EXPECT_LE(end - pos, 78u) << data.substr(pos, end - pos);
        pos = end + 2;
    } while (data[pos] == ' ' || data[pos] == '\t');
}

// A display name goes out whole, however long: encoded words over folded
// lines, or a quoted-string folded at its blanks, no line over 78
// characters where the name has room to fold.
TEST_F(SmtpComposeTest, LongDisplayNamesGoOutWholeOnFoldedLines) {
    std::string jp;  // 70 characters: 210 bytes in UTF-8, 146 in ISO-2022-JP
    for (int i = 0; i < 7; ++i) jp += "山田太郎営業部東京本";
    std::string ascii;  // 160 characters, blanks between the words
    for (int i = 0; i < 10; ++i) ascii += std::string(i ? " " : "") + "Very Long Name" + std::to_string(i);
    const std::string dotted = "Sales Dept. (Osaka), " + ascii;  // quoted, not a plain phrase
    const struct {
        const char* charset;
        int encoding;
        std::string name;  // in the mail charset
        std::string shown;
    } cases[] = {
        {"UTF-8", 2, jp, jp},
        {"UTF-8", 1, jp, jp},
        {"ISO-2022-JP", 2, smtptest::jis(jp), jp},
        {nullptr, 2, smtptest::jis(jp), jp},
        {"UTF-8", 2, ascii, ascii},
        {"ISO-2022-JP", 1, dotted, dotted},
        {nullptr, 2, dotted, dotted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset ? c.charset : "none") + " " + std::to_string(c.encoding) + " " + c.shown);
        Msg m;
        m.charset = c.charset;
        m.headerEncoding = c.encoding;
        m.to = {smtptest::addr("long@example.jp", c.name), smtptest::addr("next@example.jp", "Next")};
        auto got = Deliver(m);
        auto f = smtptest::check_mail(got.path);
        // An ASCII name goes as a quoted-string, the others as encoded words.
        const bool ascii_name = std::all_of(c.shown.begin(), c.shown.end(), [](char ch) { return ch > 0; });
        const std::string quoted = ascii_name ? "\"" + c.shown + "\"" : c.shown;
        EXPECT_EQ(f["header:To"].rfind(quoted + " <long@example.jp>,", 0), 0u) << f["header:To"];
        EXPECT_NE(f["header:To"].find("\"Next\""), std::string::npos) << f["header:To"];
        // Every line of the header fits in 78 characters.
        ExpectToLinesFit(got.data);
    }
}

// An ASCII name with no blank to fold at (quotes in it doubled by their
// escapes) would make a line past 998 characters as a quoted-string: it goes
// as encoded words, whole, on lines of 78 at most.
TEST_F(SmtpComposeTest, AnUnbreakableAsciiNameGoesAsEncodedWords) {
    const std::string name = std::string(600, 'x') + std::string(60, '"') + std::string(300, 'y');
    for (const char* charset : {"UTF-8", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(charset ? charset : "none");
        Msg m;
        m.charset = charset;
        m.headerEncoding = 2;
        m.to = {smtptest::addr("long@example.jp", name), smtptest::addr("next@example.jp", "Next")};
        auto got = Deliver(m);
        auto f = smtptest::check_mail(got.path);
        EXPECT_EQ(f["header:To"].rfind(name + " <long@example.jp>,", 0), 0u) << f["header:To"];
        ExpectToLinesFit(got.data);
    }
}

TEST_F(SmtpComposeTest, MessageIdOptionsAndAnExistingId) {
    struct Case {
        int option;
        const char* existing;
        std::string domain;  // of a created id; "" = no header
    } const cases[] = {
        {0, nullptr, ""},
        {1, nullptr, "@example.jp>"},
        {2, nullptr, "@[127.0.0.1]>"},
        {4, nullptr, "@mid.example.jp>"},
        {1, "given.1@example.jp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Msg m;
        m.msgidOption = c.option;
        if (c.existing) m.msgid = strdup(c.existing);
        auto f = smtptest::check_mail(Deliver(m).path);
        if (c.existing) {
            EXPECT_EQ(f["header:Message-ID"], std::string("<") + c.existing + ">");
        } else if (c.domain.empty()) {
            EXPECT_EQ(f.count("header:Message-ID"), 0u);
        } else {
            ASSERT_NE(m.msgid, nullptr);
            EXPECT_EQ(f["header:Message-ID"], "<" + std::string(m.msgid) + c.domain);
        }
    }
    // The random part always has eight digits, whatever rand() gives.
    for (int i = 0; i < 500; ++i) {
        char* id = smtp_create_msgid();
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{14}\\.[0-9]{8}"))) << id;
        std::free(id);
    }
}

TEST_F(SmtpComposeTest, Utf8HeadersInQAndBWords) {
    for (int enc : {1, 2}) {
        SCOPED_TRACE(enc);
        Msg m;
        m.charset = "UTF-8";
        m.headerEncoding = enc;
        m.to = {smtptest::addr("hanako@example.jp", "山田 花子")};
        m.subject = "とても長いUTF-8の件名は符号化語に分けられても文字が壊れないこと";
        m.text = "本文\r\n";
        m.attachments = {{"添付ファイル名.txt", file("a.txt", "abc"), "text/plain", ""}};
        auto got = Deliver(m);
        auto f = smtptest::check_mail(got.path);
        EXPECT_EQ(f["header:Subject"], m.subject);
        EXPECT_EQ(f["header:To"], "山田 花子 <hanako@example.jp>");
        EXPECT_EQ(f["part2"], "text/plain|base64|attachment|添付ファイル名.txt|添付ファイル名.txt||");
        EXPECT_NE(got.data.find(enc == 2 ? "=?UTF-8?B?" : "=?UTF-8?Q?"), std::string::npos);
    }
}

TEST_F(SmtpComposeTest, LineEndsInHeaderValuesNeverStartAHeader) {
    Msg m;
    m.to = {smtptest::addr("hanako@example.jp", "Evil\r\nBcc: victim@example.jp")};
    m.subject = "hello\r\nBcc: victim@example.jp";
    m.inReplyTo = "x@y>\r\nBcc: <victim@example.jp";
    m.refs = {"r@y>\nX-Injected: 1\n<z"};
    m.text = "body\r\n";
    m.attachments = {{"a.txt\"\r\nBcc: victim@example.jp", file("a.txt", "abc"), "text/plain\r\nX-Injected: 2", ""}};
    m.charset = "UTF-8";
    auto got = Deliver(m);
    auto f = smtptest::check_mail(got.path);
    EXPECT_EQ(f.count("header:Bcc"), 0u);
    for (const char* bad : {"\r\nBcc:", "\nBcc:", "\nX-Injected", "\rBcc:"})
        EXPECT_EQ(got.data.find(bad), std::string::npos) << bad;
    EXPECT_EQ(got.rcptTos, std::vector<std::string>{"hanako@example.jp"});
}

TEST_F(SmtpComposeTest, LinesStartingWithADotArriveIntactInEveryBodyKind) {
    const std::string text = ".first\r\n..second\r\nmiddle\r\n.\r\n";
    const std::string mail = "From: a@example.jp\r\nSubject: inner\r\n\r\n.inner dot\r\n..two\r\n";
    struct Case {
        const char* charset;
        int textEncoding;
    } const cases[] = {{nullptr, 1}, {"ISO-2022-JP", 1}, {"UTF-8", 1}};
    for (const Case& c : cases) {
        Msg m;
        m.charset = c.charset;
        m.textEncoding = c.textEncoding;
        const std::string t = c.charset && std::string(c.charset) == "UTF-8" ? "é" + text : text;
        m.text = t.c_str();
        m.html = "<p>x</p>\r\n.html dot\r\n";
        m.htmlEncoding = 1;
        m.attachments = {{"inner.eml", file("inner.eml", mail), "message/rfc822", ""}};
        auto got = Deliver(m);
        auto f = smtptest::check_mail(got.path);
        EXPECT_EQ(norm(f["text1"]), norm(t));
        EXPECT_EQ(norm(f["text2"]), norm(m.html));
        EXPECT_NE(got.data.find("\r\n.inner dot\r\n..two\r\n"), std::string::npos);
        // The outbox copy holds the lines as written, with their single dots.
        const std::string copy = kvtest::read_file(dir.file(init.outName));
        EXPECT_NE(copy.find("\r\n.inner dot\r\n..two\r\n"), std::string::npos);
    }
}

// ---- the DATA writer and header writers, through a stored-only session ----------

class SmtpWriterTest : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    Init init;
    void SetUp() override {
        init.dir = dir.path();
        init.mode = SMTP_SENDMODE_FILEONLY;
        ASSERT_EQ(init.Open(), 0);
    }
    // What the writes of the test stored.
    std::string Stored() {
        EXPECT_EQ(smtp_shut(0), 0);
        return kvtest::read_file(dir.file(init.outName));
    }
};

TEST_F(SmtpWriterTest, FoldsIso2022JpRunsAndKeepsEachLineClosed) {
    const std::string kanji = smtptest::jis("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
    ASSERT_EQ(smtp_data_send(kanji.c_str(), 20, nullptr), 0);
    const std::string body = kanji.substr(3, 60);
    const std::string esc_in = "\x1b$B", esc_out = "\x1b(B";
    EXPECT_EQ(Stored(), esc_in + body.substr(0, 20) + esc_out + "\r\n" + esc_in + body.substr(20, 20) + esc_out +
                            "\r\n" + esc_in + body.substr(40, 20) + esc_out + "\r\n");
}

TEST_F(SmtpWriterTest, LineEndsAndWidths) {
    struct Case {
        const char* in;
        int width;
        const char* charset;
        const char* out;
    } const cases[] = {
        {"a\nb\r\nc", 0, nullptr, "a\r\nb\r\nc\r\n"},
        {"abcdefghij\nklm\n", 10, nullptr, "abcdefghij\r\nklm\r\n"},      // exactly the width: no empty line
        {"abcdefghijklm\n", 10, nullptr, "abcdefghij\r\nklm\r\n"},
        {"abcdefghijklm\n", 10, "UTF-8", "abcdefghi\r\njklm\r\n"},         // other charsets fold at the width
        {"", 10, nullptr, ""},
    };
    std::string want;
    for (const Case& c : cases) {
        ASSERT_EQ(smtp_data_send(c.in, c.width, c.charset), 0);
        want += c.out;
    }
    EXPECT_EQ(Stored(), want);
}

TEST_F(SmtpWriterTest, SubjectAndFileNameChunks) {
    int state = 0;
    const std::string words = std::string(80, 'a') + " " + std::string(19, 'b');
    ASSERT_EQ(smtp_send_subject("Subject:", words.c_str(), nullptr, &state, 2), 0);
    const std::string longword(300, 'c');
    ASSERT_EQ(smtp_send_subject("Subject:", longword.c_str(), nullptr, &state, 2), 0);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(smtp_send_subject("Subject:", smtptest::jis("日本").c_str(), nullptr, &state, 2), 0);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(smtp_send_filename(" name=", "plain.txt", nullptr, &state, 2), 0);
    EXPECT_EQ(Stored(), "Subject: " + std::string(80, 'a') + "\r\n " + std::string(19, 'b') + "\r\n" +
                            "Subject: " + std::string(300, 'c') + "\r\n" +  // a word is never cut
                            "Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n" + " name=\"plain.txt\"\r\n");
}

// A line end in a subject ends an encoded word in every charset, also
// right after the lead byte of a two-byte character or HZ's "~": no word
// carries it, and every line after the first is a continuation.
TEST_F(SmtpWriterTest, LineEndsInSubjectsNeverSitInsideAWord) {
    const struct {
        const char* charset;
        const char* text;
    } cases[] = {
        {"HZ-GB-2312", "ab~\ncd"},
        {"Shift_JIS", "ab\x82\nxy"},
        {"EUC-JP", "ab\xA4\nxy"},
        {"GB2312", "ab\xB0\nxy"},
        {"GB18030", "ab\x81\nxy"},
    };
    int state = 0;
    for (const auto& c : cases)
        for (int enc : {1, 2}) ASSERT_EQ(smtp_send_subject("Subject:", c.text, c.charset, &state, enc), 0) << c.charset;
    const std::string out = Stored();
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\n') continue;
        ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare LF at " << i << " in\n" << out;
        if (i + 1 < out.size()) {
            EXPECT_TRUE(out[i + 1] == ' ' || out[i + 1] == '\t' || out.compare(i + 1, 8, "Subject:") == 0)
                << "a line that is no continuation at " << i + 1 << " in\n" << out;
        }
    }
}

} // namespace
