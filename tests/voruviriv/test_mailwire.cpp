// Outgoing mail on the wire (tests/voruviriv/wireenv.h): long paragraphs,
// attachment names, headers, boundaries, bare CRs and the strict server
// itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjAttach.h"
#include "smtp/mimecodec.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "tests/voruviriv/wireenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace {

using kvtest::Dovecot;
using kvtest::SmtpServer;
using mailtest::kUser;
using Facts = mailtest::WireFacts;
using mailtest::Repeat;

// n characters of Japanese text with ASCII words between (so ISO-2022-JP
// switches back and forth), no line end.
std::string Paragraph(size_t n) {
    const std::vector<std::string> units = {"会議", "の", "資料", "を", "お", "送り", "します", "、", "Project",
                                            " ", "7", "。", "予算", "と", "日程", "について", "ご", "確認",
                                            "ください", "Osaka", "支店"};
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; chars < n; ++i) {
        const std::string& u = units[i % units.size()];
        for (size_t k = 0; k < u.size() && chars < n;) {
            const unsigned char c = static_cast<unsigned char>(u[k]);
            const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            out += u.substr(k, len);
            k += len;
            ++chars;
        }
    }
    return out;
}

// Text without its line ends: what was sent, whatever the fold added.
std::string Joined(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

class MailWire : public mailtest::WireEnv<MailWire> {};

// Long paragraphs in every charset and layout, sent and kept as a draft:
// no line over 998 bytes, quoted-printable lines within 76 characters, and
// the text reads back equal once the fold's own line breaks are removed.
TEST_F(MailWire, LongParagraphsTravelAndReadBackEqual) {
    const std::string p5000 = Paragraph(5000), kanji497 = Repeat("漢", 497);
    const struct {
        const char* charset;
        const std::string& text;
        bool html;
        int mode;
    } cases[] = {
        {"jis", kanji497, false, 1},
        {"jis", p5000, false, 1},
        {"utf8", p5000, false, 1},
        {"utf8q", p5000, false, 1},
        {"sjis", p5000, false, 1},
        {"euc", p5000, false, 1},
        {"jis", p5000, false, 2},  // a draft: the stored copy
        {"jis", p5000, true, 1},
        {"jisq", p5000, true, 1},
        {"utf8q", p5000, true, 1},
        {"sjis", p5000, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + (c.html ? " html" : " text") + " mode " + std::to_string(c.mode) +
                     " chars " + std::to_string(c.text.size()));
        Mail m;
        m.charset = c.charset;
        m.mode = c.mode;
        if (c.mode == 2) m.folder = "Drafts";
        CMSioObjAttach store;
        const std::string html = "<p>" + c.text + "</p>";
        if (c.html) {
            ASSERT_EQ(0, store.SetId(("wire" + std::to_string(&c - cases)).c_str()));
            m.store = &store;
            m.html = html.c_str();
        } else {
            m.text = c.text;
        }
        Facts f = SendAndRead(m);
        if (f.empty()) continue;
        EXPECT_NE(Joined(f["text1"]).find(c.text), std::string::npos) << f["text1"].substr(0, 200);
        if (c.html) {
            EXPECT_NE(Joined(f["text2"]).find(c.text), std::string::npos) << f["part2"];
        }
    }
}

// Attachment names of any length in each charset read back byte-exact.
TEST_F(MailWire, AttachmentNamesReadBackExactly) {
    const std::string ascii78 = "Contract_amendment_for_the_Osaka_branch_office_reviewed_by_legal_team_v2.pdf";
    const std::string ascii300 = Repeat("quarterly-", 30) + ".txt";
    const std::string quotes = "He said \"hi\" \\ ok.txt";
    const std::string jp = "第３四半期の営業報告書（大阪支店・名古屋支店・福岡支店）最終版.xlsx";
    const std::string jpLong = Repeat("営業報告書・大阪支店・", 8) + ".pdf";
    const std::string kr = Repeat("한국어 보고서 최종본 ", 4) + ".docx";
    const std::string cn = Repeat("第三季度销售报告最终版本", 3) + ".xlsx";
    const struct {
        const char* charset;
        std::string name;
    } cases[] = {
        {"jis", ascii78}, {"utf8", ascii300}, {"jis", quotes},  {"utf8", jp},   {"jis", jp},
        {"jis", jpLong},  {"jisq", jpLong},   {"utf8q", jpLong}, {"sjis", jp},  {"sjis", jpLong},
        {"sjisq", jpLong}, {"euc", jpLong},   {"kr", kr},        {"gb", cn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.name);
        Facts f = SendNamed(c.charset, c.name);
        EXPECT_EQ(f["part2"], "application/octet-stream|base64|" + c.name + "|");
    }
}

// Subjects and display names: every header passes the checker (encoded
// words of at most 75 characters, split between characters, Q words in
// phrases with only the characters a phrase allows) and reads back as
// written; half-width kana become full-width before the subject is folded.
TEST_F(MailWire, HeadersPassTheCheckerAndReadBack) {
    const std::string longName = Repeat("山田花子", 10);  // 120 bytes in UTF-8
    const std::string specials = "見積 #1 $%&'^`{|}~ 依頼";
    const std::string longSubject = Paragraph(200);
    const struct {
        const char* charset;
        std::string name, subject, wantSubject;
    } cases[] = {
        {"utf8", longName, longSubject, longSubject},
        {"utf8q", longName, longSubject, longSubject},
        {"jis", longName, longSubject, longSubject},
        {"jisq", longName, longSubject, longSubject},
        {"sjisq", longName, longSubject, longSubject},
        {"utf8q", specials, specials, specials},
        {"jisq", specials, specials, specials},
        {"sjisq", specials, specials, specials},
        {"utf8", "ﾀﾞｳﾝﾛｰﾄﾞ", "ｱｲｳｴｵｱｲｳｶﾞｲﾄﾞ ｱｲｳｴｵｱｶﾞ", "アイウエオアイウガイド アイウエオアガ"},
        {"utf8q", "ﾀﾞｳﾝﾛｰﾄﾞ", "ｱｲｳｴｵｱｲｳﾊﾟｽﾎﾟｰﾄ", "アイウエオアイウパスポート"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.subject.substr(0, 30));
        Mail m;
        m.charset = c.charset;
        m.to = "\"" + c.name + "\" <hanako@example.jp>, b@example.jp";
        m.subject = c.subject;
        Facts f = SendAndRead(m);
        EXPECT_EQ(f["subject"], c.wantSubject);
        std::string name = c.name;
        if (name == "ﾀﾞｳﾝﾛｰﾄﾞ") name = "ダウンロード";
        EXPECT_EQ(f["2047:to"], name + "|hanako@example.jp;|b@example.jp");
    }
}

// The boundaries: random, never found in the content.  A text that holds
// delimiter lines made from the Date value (as they used to be) stays one
// text part, and two messages of the same second get different boundaries.
TEST_F(MailWire, BoundariesAreRandomAndNotInTheContent) {
    std::string text = "hello\n";
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 3; ++t) {
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char date[64];
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &tm);
        std::vector<char> seed(128);
        base64_encode(std::strlen(date), date, seed.data());
        text += std::string("--MIX_") + seed.data() + "\nContent-Type: text/html\n\n<b>injected</b>\n";
    }
    const std::string file = dir.file("a.txt");
    kvtest::write_file(file, "x\n");
    std::vector<std::string> boundaries;
    for (int i = 0; i < 2; ++i) {
        CMSioObjAttach store;
        ASSERT_EQ(0, store.SetId(("bound" + std::to_string(i)).c_str()));
        ASSERT_EQ(0, store.AddEntry(file.c_str(), "a.txt", "text/plain", "2", nullptr, 0));
        Mail m;
        m.text = text;
        m.store = &store;
        Facts f = SendAndRead(m);
        EXPECT_EQ(f["part1"], "text/plain|7bit||utf-8");
        EXPECT_EQ(f["part2"], "text/plain|base64|a.txt|");
        EXPECT_EQ(f.count("part3"), 0u) << f["part3"];
        EXPECT_EQ(Joined(f["text1"]), Joined(text));
        const auto all = smtp->Messages();
        const std::string& data = all.back().data;
        const size_t b = data.find("boundary=\"");
        ASSERT_NE(b, std::string::npos);
        boundaries.push_back(data.substr(b + 10, data.find('"', b + 10) - b - 10));
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
}

// A bare CR in a 7-bit text never reaches the wire: it ends the line.
TEST_F(MailWire, BareCarriageReturnsEndLines) {
    Mail m;
    m.text = "first\rsecond\r\nthird\r";
    Facts f = SendAndRead(m);
    EXPECT_EQ(smtptest::norm(f["text1"]), "first\nsecond\nthird");
}

// The strict server itself: raw messages sent by Python's smtplib (which
// leaves bytes as they are) are refused for what strict MTAs refuse, and
// accepted otherwise.
TEST_F(MailWire, StrictServerRefusesWhatStrictMtasRefuse) {
    const std::string head = "From: a@example.jp\r\nSubject: strict\r\n";
    const std::string multi = head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
    const struct {
        std::string raw;
        std::string reply;  // the reply's code and start
    } cases[] = {
        {head + "\r\nhello\r\n", "250"},
        {head + "\r\n" + std::string(998, 'x') + "\r\n", "250"},
        {head + "\r\n" + std::string(999, 'x') + "\r\n", "500 5.5.2 Line too long"},
        {head + "\r\nbare\rCR\r\n", "554 5.6.0 Bare CR or LF"},
        {head + "\r\nbare\nLF\r\n", "554 5.6.0 Bare CR or LF"},
        {"Subject: \xe6\xbc\xa2\r\n\r\nhello\r\n", "554 5.6.0 8-bit data in a header"},
        {head + "\r\n\xe6\xbc\xa2\r\n", "554 5.6.0 8-bit data in a part labelled 7bit"},
        {head + "Content-Transfer-Encoding: 8bit\r\n\r\n\xe6\xbc\xa2\r\n", "250"},
        {multi + "Content-Transfer-Encoding: 8bit\r\n\r\n\xe6\xbc\xa2\r\n--b--\r\n", "554 5.6.0 8-bit data in a part labelled 7bit"},
        {multi + "Content-Transfer-Encoding: base64\r\n\r\n\xe6\xbc\xa2\r\n--b--\r\n", "554 5.6.0 8-bit data in a part labelled"},
    };
    const std::string script = dir.file("send.py");
    kvtest::write_file(script,
                       "import smtplib, sys\n"
                       "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))\n"
                       "s.login(sys.argv[2], sys.argv[3])\n"
                       "try:\n"
                       "    raw = open(sys.argv[4], 'rb').read()\n"
                       "    opts = ['BODY=8BITMIME'] if any(b > 127 for b in raw) else []\n"
                       "    s.sendmail('a@example.jp', ['b@example.jp'], raw, opts)\n"
                       "    print('250')\n"
                       "except smtplib.SMTPDataError as e:\n"
                       "    print(e.smtp_code, e.smtp_error.decode())\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.substr(head.size() < c.raw.size() ? head.size() : 0, 40));
        const size_t before = smtp->Messages().size();
        const std::string msg = dir.file("raw.eml");
        kvtest::write_file(msg, c.raw);
        const std::string out = dir.file("reply.txt");
        ASSERT_EQ(0, std::system(("/usr/bin/python3 " + script + " " + smtp->portText() + " " + kSmtpUser.name + " " +
                                  kSmtpUser.password + " " + msg + " > " + out)
                                     .c_str()));
        const std::string reply = kvtest::read_file(out);
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << reply;
        EXPECT_EQ(smtp->Messages().size(), before + (c.reply == "250" ? 1 : 0));
    }
}

} // namespace
