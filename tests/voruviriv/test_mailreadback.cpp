// Outgoing mail read back as sent (tests/voruviriv/wireenv.h): the visible
// substitute of a forced conversion, subjects that fold only at their own
// white space, header texts that only look like encoded words, the end of
// the DATA text, content ids and non-ASCII attachment names for readers of
// either parameter convention.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "smtp/smtp.h"
#include "tests/voruviriv/wireenv.h"

namespace {

using Facts = mailtest::WireFacts;
using mailtest::Repeat;

// CR LF -> LF, nothing else: a text compared with its line ends.
std::string Lf(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// The raw header block of a message file, up to the blank line.
std::string HeaderBlock(const std::string& path) {
    const std::string all = kvtest::read_file(path);
    return all.substr(0, all.find("\r\n\r\n") + 2);
}

class MailReadBack : public mailtest::WireEnv<MailReadBack> {};

// A forced conversion puts a character of the charset that readers show
// where a character has no code: the geta mark where the charset has one,
// else "?", in the subject, the display name and the text alike.  Neither
// a BMP character (the snowman) nor one beyond it (an emoji) is dropped.
TEST_F(MailReadBack, ForcedConversionShowsAVisibleSubstitute) {
    const struct {
        const char* charset;
        const char* sub;
    } cases[] = {
        {"jis", "〓"}, {"sjis", "〓"}, {"cp932", "〓"}, {"euc", "〓"},
        {"kr", "〓"},  {"gb", "〓"},   {"big5", "?"},   {"latin1", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        Mail m;
        m.charset = c.charset;
        m.force = "1";
        m.to = "\"Yamada \u2603 Taro\" <hanako@example.jp>";
        m.subject = "Re: a\u2603b\U0001F600c";
        m.text = "x\u2603y\U0001F600z\n";
        Facts f = SendAndRead(m);
        const std::string s = c.sub;
        EXPECT_EQ(f["subject"], "Re: a" + s + "b" + s + "c");
        EXPECT_EQ(f["2047:to"], "Yamada " + s + " Taro|hanako@example.jp");
        EXPECT_EQ(Lf(f["text1"]), "x" + s + "y" + s + "z\n");
    }
}

// Plain subjects fold only where they have white space, never inside a
// word: a word too long for one line stays whole (up to the line limit) or
// goes as encoded words, and every subject reads back as written.  No
// header line is white space only, and a text that only looks like an
// encoded word is itself encoded, so readers show it as written.
TEST_F(MailReadBack, HeaderTextsReadBackAsWritten) {
    const std::string word300 = Repeat("Quarterly-report-", 18);   // 306 bytes, no blank
    const std::string word1200 = Repeat("Quarterly-report-", 71);  // over a line
    const std::string words = Repeat("Quarterly report for the Osaka branch ", 12) + "end";
    const std::string lookalike = "=?UTF-8?B?5pel5pys?=";
    const struct {
        const char* charset;
        std::string subject, want, name;
    } cases[] = {
        {"utf8", word300, word300, "Hanako"},
        {"jis", "Re: " + word300 + " done", "Re: " + word300 + " done", "Hanako"},
        {"utf8", word1200, word1200, "Hanako"},
        {"jis", word1200, word1200, "Hanako"},
        {"utf8q", words, words, "Hanako"},
        {"utf8", "a  b   " + word300 + "   c", "a  b   " + word300 + "   c", "Hanako"},
        {"utf8", "\r\n\r\n", "", "Hanako"},
        {"jis", "x\r\n\r\ny", "x  y", "Hanako"},  // a CR is a blank, an LF no character
        {"utf8", lookalike, lookalike, lookalike},
        {"utf8q", "Re: " + lookalike + " ok", "Re: " + lookalike + " ok", "a " + lookalike + " b"},
        {"jis", "see =?ISO-2022-JP?B?GyRCJEQbKEI=?=", "see =?ISO-2022-JP?B?GyRCJEQbKEI=?=", "=?x?q?y?="},
        {"sjis", lookalike, lookalike, lookalike},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.subject.substr(0, 40));
        Mail m;
        m.charset = c.charset;
        m.subject = c.subject;
        m.to = "\"" + c.name + "\" <hanako@example.jp>";
        std::string path;
        Facts f = SendAndRead(m, &path);
        EXPECT_EQ(f["subject"], c.want);
        EXPECT_EQ(f["2047:to"], c.name + "|hanako@example.jp");
        EXPECT_EQ(f["to"], c.name + "|hanako@example.jp");
        const std::string head = HeaderBlock(path);
        EXPECT_EQ(head.find("\r\n \r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("\r\n  \r\n"), std::string::npos) << head;
    }
}

// A display name reads back whole in every charset, however long, given
// in a quoted-string, as a phrase or as a comment after the address, and
// every line of the header stays within 78 characters.  An accent given as
// a combining mark goes out as the charset's own letter.
TEST_F(MailReadBack, DisplayNamesReadBackWhole) {
    const std::string jp50 = Repeat("山田太郎営業部東京本", 5);  // 50 characters, 150 bytes in UTF-8
    const std::string ascii = "Taro " + Repeat("Very Long Display Name ", 6) + "Yamada";  // 143 characters
    const std::string cn = Repeat("王小明销售部北京分", 5);  // 45 characters, 135 bytes in UTF-8
    const struct {
        const char* charset;
        std::string to, want;
    } cases[] = {
        {"utf8", "\"" + jp50 + "\" <hanako@example.jp>", jp50},
        {"utf8q", jp50 + " <hanako@example.jp>", jp50},
        {"jis", "\"" + jp50 + "\" <hanako@example.jp>", jp50},
        {"sjis", "hanako@example.jp (" + jp50 + ")", jp50},
        {"cp932", jp50 + jp50 + " <hanako@example.jp>", jp50 + jp50},
        {"euc", "\"" + jp50 + "\" <hanako@example.jp>", jp50},
        {"gb", "\"" + cn + "\" <hanako@example.jp>", cn},
        {"utf8", "\"" + ascii + "\" <hanako@example.jp>", ascii},
        {"jis", ascii + " <hanako@example.jp>", ascii},
        {"latin1", "\"Ame\u0301lie " + ascii + "\" <hanako@example.jp>", "Am\u00e9lie " + ascii},
        {"latin1", "\"Ame\u0301lie\" <hanako@example.jp>", "Am\u00e9lie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.to.substr(0, 40));
        Mail m;
        m.charset = c.charset;
        m.to = c.to;
        std::string path;
        Facts f = SendAndRead(m, &path);
        EXPECT_EQ(f["2047:to"], c.want + "|hanako@example.jp");
        // (Python's default policy puts a blank between the encoded words
        // of a long name: only an ASCII name, one quoted-string, is read
        // back whole by it.)
        if (std::all_of(c.want.begin(), c.want.end(), [](char ch) { return ch > 0; })) {
            EXPECT_EQ(f["to"], c.want + "|hanako@example.jp");
        }
        const std::string head = HeaderBlock(path);
        const size_t at = head.find("\r\nTo: ");
        ASSERT_NE(at, std::string::npos) << head;
        size_t pos = at + 2;
        do {
            const size_t end = head.find("\r\n", pos);
            EXPECT_LE(end - pos, 78u) << head.substr(pos, end - pos);
            pos = end + 2;
        } while (head[pos] == ' ' || head[pos] == '\t');
    }
}

// The DATA text ends with the text's own line end: the terminating dot
// line follows it directly, so a text reads back with exactly the line
// ends it was written with.
TEST_F(MailReadBack, TextsEndWithTheirOwnLineEnd) {
    const struct {
        std::string text, want;
    } cases[] = {
        {"x\n", "x\n"},
        {"x", "x\n"},
        {"x\n\n", "x\n\n"},
        {"first\n.\nlast\n", "first\n.\nlast\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Mail m;
        m.text = c.text;
        Facts f = SendAndRead(m);
        EXPECT_EQ(Lf(f["text1"]), c.want);
    }
}

// A short non-ASCII file name stands as an encoded word in Content-Type's
// name (readers that know only RFC 2047) and as an RFC 2231 value in
// Content-Disposition's filename (readers that know only RFC 2231): the
// reader of each convention gets the name, and Python's email (which knows
// both) gets it from the disposition.
TEST_F(MailReadBack, NonAsciiFileNamesForReadersOfEitherConvention) {
    const struct {
        const char* charset;
        std::string name, label;
    } cases[] = {
        {"utf8", "報告書.pdf", "UTF-8"},
        {"utf8q", "Résumé.txt", "UTF-8"},
        {"jis", "報告書.pdf", "ISO-2022-JP"},
        {"sjis", "報告書.pdf", "Shift_JIS"},
        {"euc", "報告書.pdf", "EUC-JP"},
        {"kr", "보고서.docx", "EUC-KR"},
        {"utf8", "=?UTF-8?B?5pel5pys?=.txt", "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.name);
        std::string path;
        // Python notes two defects of the encoded word in Content-Type's
        // quoted name (kept there for the readers that need it) and none
        // elsewhere.
        Facts f = SendNamed(c.charset, c.name, &path, "2");
        EXPECT_EQ(f["part2"], "application/octet-stream|base64|" + c.name + "|");
        // Each convention alone: RFC 2047 words in name (email.header), the
        // RFC 2231 value of filename (email.utils).
        const std::string script = dir.file("conventions.py");
        kvtest::write_file(script,
                           "import sys, re, email, email.utils\n"
                           "from email import policy\n"
                           "from email.header import decode_header, make_header\n"
                           "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)\n"
                           "p = m.get_payload()[1]\n"
                           "name = p.get_param('name')\n"
                           "print('name\\t' + str(make_header(decode_header(name))))\n"
                           "raw = re.sub(r'\\r?\\n[ \\t]', ' ', p['Content-Disposition'])\n"
                           "print('raw\\t' + raw)\n"
                           "fn = p.get_param('filename', header='content-disposition')\n"
                           "print('filename\\t' + email.utils.collapse_rfc2231_value(fn))\n"
                           "d = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
                           "print('defects\\t%d' % len(d.get_payload()[1]['Content-Disposition'].defects))\n");
        const Facts g = smtptest::script_facts(script, path);
        EXPECT_EQ(g.at("defects"), "0");
        EXPECT_EQ(g.at("name"), c.name);
        EXPECT_EQ(g.at("filename"), c.name);
        // No encoded word in the disposition: RFC 2231 only.
        EXPECT_EQ(g.at("raw").find("=?"), std::string::npos) << g.at("raw");
        EXPECT_NE(g.at("raw").find("filename*"), std::string::npos) << g.at("raw");
        EXPECT_NE(g.at("raw").find(c.label + "''"), std::string::npos) << g.at("raw");
    }
}

// Content ids of inline images are message ids: a time stamp, a random part
// and the domain, unique even for documents made in the same second; the
// HTML refers to each image by its id.
TEST(MailContentId, InlineImageIdsAreUniqueMessageIds) {
    const std::regex form("[0-9]{14}\\.[0-9]{8}@[A-Za-z0-9.-]+");
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        char* id = smtp_create_unique_id();
        ASSERT_NE(id, nullptr);
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        ids.emplace_back(id);
        std::free(id);
    }
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t k = i + 1; k < ids.size(); ++k) EXPECT_NE(ids[i], ids[k]);
}

} // namespace
