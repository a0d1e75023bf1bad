#include "tests/support/mailfixtures.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kvtest {

std::string to_iso2022jp(const std::string& utf8) {
    iconv_t cd = iconv_open("ISO-2022-JP", "UTF-8");
    if (cd == (iconv_t)-1) throw std::runtime_error("iconv ISO-2022-JP");
    std::string in = utf8;
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv(cd, nullptr, nullptr, &op, &ol);   // back to ASCII
    iconv_close(cd);
    if (r == (size_t)-1) throw std::runtime_error("iconv failed");
    out.resize(out.size() - ol);
    return out;
}

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& s) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        uint32_t v = (uint8_t)s[i] << 16 | (uint8_t)s[i + 1] << 8 | (uint8_t)s[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < s.size()) {
        uint32_t v = (uint8_t)s[i] << 16 | (i + 1 < s.size() ? (uint8_t)s[i + 1] << 8 : 0);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < s.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// "=?ISO-2022-JP?B?...?=" of a UTF-8 text; unpadded when asked.
std::string bword(const std::string& utf8, bool unpadded = false) {
    std::string b = base64(to_iso2022jp(utf8));
    if (unpadded)
        while (!b.empty() && b.back() == '=') b.pop_back();
    return "=?ISO-2022-JP?B?" + b + "?=";
}

std::string pct(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::vector<MailFixture> build() {
    std::vector<MailFixture> v;
    const std::string pdf = "%PDF-1.4\n" + pattern_bytes(3000, 1) + "\n%%EOF\n";
    const std::string png = "\x89PNG\r\n\x1a\n" + pattern_bytes(700, 2);

    {   // Japanese subject, unpadded From name, plain ISO-2022-JP text.
        MailFixture f;
        f.key = "jpsubject";
        f.subject = to_iso2022jp("日本語の件名");
        f.subjectcharset = "ISO-2022-JP";
        f.date = "05-Mar-2008 14:02:09 +0900";
        f.messageid = "jp-1@kvtest.example";
        f.message = "From: " + bword("山田太郎", true) + " <taro@example.jp>\n"
                    "To: hanako@example.jp, Jiro <jiro@example.jp>\n"
                    "Cc: team: ;\n"
                    "Subject: " + bword("日本語の件名") + "\n"
                    "Date: Wed, 05 Mar 2008 14:02:09 +0900\n"
                    "Message-ID: <jp-1@kvtest.example>\n"
                    "X-Priority: 3 (Normal)\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: text/plain; charset=ISO-2022-JP\n"
                    "Content-Transfer-Encoding: 7bit\n\n" +
                    to_iso2022jp("本文です。") + "\nsecond line\n";
        v.push_back(f);
    }
    {   // multipart/mixed: alternative (plain, html) and a PDF.
        MailFixture f;
        f.key = "mixed";
        f.subject = "Report";
        f.date = "10-Jan-2009 09:00:00 +0000";
        f.messageid = "mixed-1@kvtest.example";
        f.message = "From: Sender <sender@example.com>\n"
                    "To: taro@example.jp\n"
                    "Subject: Report\n"
                    "Message-ID: <mixed-1@kvtest.example>\n"
                    "X-Priority: 1\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
                    "--outer\n"
                    "Content-Type: multipart/alternative; boundary=\"inner\"\n\n"
                    "--inner\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "plain text\n"
                    "--inner\n"
                    "Content-Type: text/html; charset=utf-8\n"
                    "Content-Transfer-Encoding: quoted-printable\n\n"
                    "<p>html =E6=97=A5</p>\n"
                    "--inner--\n"
                    "--outer\n"
                    "Content-Type: application/pdf; name=\"=?ISO-2022-JP?B?" +
                    base64(to_iso2022jp("報告書")) + "?=.pdf\"\n"
                    "Content-Disposition: attachment\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines(pdf) + "--outer--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = to_iso2022jp("報告書") + ".pdf";
        a.namecharset = "ISO-2022-JP";
        a.contenttype = "application/PDF";
        a.encoding = "base64";
        a.bytes = pdf;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // RFC 2231 names: segmented and extended; "namex" must not count.
        MailFixture f;
        f.key = "rfc2231";
        f.subject = "names";
        f.date = "15-Jun-2010 12:00:00 +0900";
        f.messageid = "rfc2231-1@kvtest.example";
        std::string jp = "添付ファイル名.txt";
        std::string enc = pct(jp);
        std::string half1 = enc.substr(0, enc.size() / 2 / 3 * 3);
        std::string half2 = enc.substr(half1.size());
        f.message = "From: a@example.com\n"
                    "To: b@example.com\n"
                    "Subject: names\n"
                    "Message-ID: <rfc2231-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                    "--b1\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "see attachments\n"
                    "--b1\n"
                    "Content-Type: text/plain; charset=UTF-8\n"
                    "Content-Disposition: attachment;\n"
                    " filename*0*=UTF-8''" + half1 + ";\n"
                    " filename*1*=" + half2 + "\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines("日本語テキスト\n") +
                    "--b1\n"
                    "Content-Type: application/octet-stream; namex=\"wrong.bin\"; name=\"right.bin\"\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines(pattern_bytes(100, 3)) +
                    "--b1\n"
                    "Content-Type: application/octet-stream; name*=iso-8859-1'en'caf%E9.dat\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines("cafe") + "--b1--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = jp;
        a.namecharset = "UTF-8";
        a.contenttype = "text/PLAIN";
        a.encoding = "base64";
        a.bytes = "日本語テキスト\n";
        f.attachments.push_back(a);
        a = FixtureAttachment();
        a.section = "3";
        a.filename = "right.bin";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "base64";
        a.bytes = pattern_bytes(100, 3);
        f.attachments.push_back(a);
        a = FixtureAttachment();
        a.section = "4";
        a.filename = "caf\xe9.dat";
        a.namecharset = "iso-8859-1";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "base64";
        a.bytes = "cafe";
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // Two uuencoded blocks inside a plain text, and lines that are no start.
        MailFixture f;
        f.key = "uuencode";
        f.subject = "uu";
        f.flags = "\\Flagged";
        f.date = "01-Feb-2011 08:30:00 +0000";
        f.messageid = "uu-1@kvtest.example";
        std::string one = pattern_bytes(200, 4), two = "second file\n";
        f.message = "From: uu@example.com\n"
                    "To: b@example.com\n"
                    "Subject: uu\n"
                    "Message-ID: <uu-1@kvtest.example>\n\n"
                    "Here are files.\n"
                    "begin here, not a file\n" +
                    uuencode_block("x.bin", one) + "text between\n" +
                    uuencode_block("y.txt", two) + "bye\n";
        FixtureAttachment a;
        a.section = "1";
        a.filename = "x.bin";
        a.encoding = "uuencode";
        a.uuindex = 1;
        a.bytes = one;
        f.attachments.push_back(a);
        a.filename = "y.txt";
        a.uuindex = 2;
        a.bytes = two;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // multipart/related: alternative and an inline image with Content-ID.
        MailFixture f;
        f.key = "related";
        f.subject = "html mail";
        f.flags = "\\Seen";
        f.date = "20-Mar-2012 18:45:00 +0900";
        f.messageid = "rel-1@kvtest.example";
        f.message = "From: h@example.com\n"
                    "To: b@example.com\n"
                    "Subject: html mail\n"
                    "Message-ID: <rel-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/related; boundary=\"r\"; type=\"multipart/alternative\"\n\n"
                    "--r\n"
                    "Content-Type: multipart/alternative; boundary=\"a\"\n\n"
                    "--a\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "plain\n"
                    "--a\n"
                    "Content-Type: text/html; charset=us-ascii\n\n"
                    "<img src=\"cid:img1@kvtest\">\n"
                    "--a--\n"
                    "--r\n"
                    "Content-Type: image/png; name=\"logo.png\"\n"
                    "Content-ID: <img1@kvtest>\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines(png) + "--r--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = "logo.png";
        a.contenttype = "image/PNG";
        a.encoding = "base64";
        a.bytes = png;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // message/rfc822 inside a mixed message.
        MailFixture f;
        f.key = "rfc822";
        f.subject = "fwd";
        f.date = "02-Apr-2013 07:00:00 +0900";
        f.messageid = "fwd-1@kvtest.example";
        std::string inner = "From: inner@example.com\n"
                            "Subject: inner\n"
                            "MIME-Version: 1.0\n"
                            "Content-Type: text/plain; charset=us-ascii\n\n"
                            "inner body\n";
        f.message = "From: f@example.com\n"
                    "To: b@example.com\n"
                    "Subject: fwd\n"
                    "Message-ID: <fwd-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                    "--m\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "forwarded below\n"
                    "--m\n"
                    "Content-Type: message/rfc822\n\n" +
                    inner + "--m--\n";
        FixtureAttachment a;
        a.section = "2";
        a.contenttype = "message/RFC822";
        a.encoding = "7bit";
        a.bytes = crlf(inner);
        a.bytes.resize(a.bytes.size() - 2);   // the last CR LF belongs to the boundary
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // 5 MB of binary.
        MailFixture f;
        f.key = "big";
        f.subject = "big";
        f.date = "03-May-2014 10:10:10 +0000";
        f.messageid = "big-1@kvtest.example";
        std::string bytes = pattern_bytes(5 * 1024 * 1024, 5);
        f.message = "From: big@example.com\n"
                    "To: b@example.com\n"
                    "Subject: big\n"
                    "Message-ID: <big-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"g\"\n\n"
                    "--g\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "large file\n"
                    "--g\n"
                    "Content-Type: application/octet-stream; name=\"big.bin\"\n"
                    "Content-Disposition: attachment; filename=\"big.bin\"\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines(bytes) + "--g--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = "big.bin";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "base64";
        a.bytes = bytes;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    // Shapes real servers and clients send.  The dates lie after the ones
    // above, so that date searches over the older fixtures keep their hits.
    {   // Transfer-encoding names in upper and mixed case and an unknown one;
        // base64 in lines of odd lengths with the padding split over two
        // lines; quoted-printable with soft breaks followed by blanks (as
        // relays leave them) and an invalid escape.
        MailFixture f;
        f.key = "encodings";
        f.subject = "encodings";
        f.date = "07-Jul-2016 11:00:00 +0000";
        f.messageid = "enc-1@kvtest.example";
        const std::string odd = pattern_bytes(301, 6);   // 301 = 3 * 100 + 1: "==" padding
        const std::string b64 = base64(odd);
        std::string oddLines;
        static const size_t widths[] = {57, 3, 64, 1, 77, 40};
        size_t at = 0;
        for (size_t i = 0; at + 1 < b64.size(); ++i) {
            size_t n = std::min(widths[i % 6], b64.size() - 1 - at);
            oddLines += b64.substr(at, n) + "\n";
            at += n;
        }
        oddLines += b64.substr(at) + "\n";   // the last "=" on a line of its own
        const std::string qp = "a line broken by a soft break = \n"
                               "with blanks after it,=\t \n"
                               " x=4Z stays, =3D is one =\n"
                               "\n"
                               "last line\n";
        const std::string oddEnc = "raw bytes of an encoding nobody knows\n";
        f.message = "From: enc@example.com\n"
                    "To: b@example.com\n"
                    "Subject: encodings\n"
                    "Message-ID: <enc-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"e\"\n\n"
                    "--e\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "three files\n"
                    "--e\n"
                    "Content-Type: application/octet-stream; name=\"odd.bin\"\n"
                    "Content-Transfer-Encoding: BASE64\n\n" +
                    oddLines +
                    "--e\n"
                    "Content-Type: text/plain; charset=us-ascii; name=\"qp.txt\"\n"
                    "Content-Disposition: attachment\n"
                    "Content-Transfer-Encoding: Quoted-Printable\n\n" +
                    qp +
                    "--e\n"
                    "Content-Type: application/octet-stream; name=\"odd.dat\"\n"
                    "Content-Transfer-Encoding: x-odd\n\n" +
                    oddEnc + "--e--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = "odd.bin";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "base64";
        a.bytes = odd;
        f.attachments.push_back(a);
        a = FixtureAttachment();
        a.section = "3";
        a.filename = "qp.txt";
        a.contenttype = "text/PLAIN";
        a.encoding = "quoted-printable";
        a.bytes = "a line broken by a soft break with blanks after it,"
                  " x=4Z stays, = is one \r\nlast line";
        f.attachments.push_back(a);
        a = FixtureAttachment();
        a.section = "4";
        a.filename = "odd.dat";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "x-odd";   // unknown: the bytes as they stand
        a.bytes = crlf(oddEnc);
        a.bytes.resize(a.bytes.size() - 2);
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // A whole part sent as "X-UUENCODE" (after the unknown "x-odd" above,
        // so c-client numbers it differently than when met first).
        MailFixture f;
        f.key = "xuuencode";
        f.subject = "x-uuencode part";
        f.date = "08-Aug-2017 12:00:00 +0000";
        f.messageid = "xuu-1@kvtest.example";
        const std::string bytes = pattern_bytes(120, 7);
        f.message = "From: xenc@example.com\n"
                    "To: b@example.com\n"
                    "Subject: x-uuencode part\n"
                    "Message-ID: <xuu-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"u\"\n\n"
                    "--u\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "one file\n"
                    "--u\n"
                    "Content-Type: application/octet-stream; name=\"part.bin\"\n"
                    "Content-Transfer-Encoding: X-UUENCODE\n\n" +
                    uuencode_block("part.bin", bytes) + "--u--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = "part.bin";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "x-uuencode";
        a.bytes = bytes;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // A uuencoded block whose zero-length line lost its "`" (a server
        // stripped the trailing blank of " "): an empty line before "end".
        MailFixture f;
        f.key = "uuempty";
        f.subject = "uu stripped";
        f.date = "09-Sep-2018 13:00:00 +0000";
        f.messageid = "uu-2@kvtest.example";
        const std::string bytes = pattern_bytes(100, 8);
        std::string block = uuencode_block("z.bin", bytes);
        block.replace(block.find("\n`\nend\n"), 7, "\n\nend\n");
        f.message = "From: stripped@example.com\n"
                    "To: b@example.com\n"
                    "Subject: uu stripped\n"
                    "Message-ID: <uu-2@kvtest.example>\n\n"
                    "A file:\n" + block + "done\n";
        FixtureAttachment a;
        a.section = "1";
        a.filename = "z.bin";
        a.encoding = "uuencode";
        a.uuindex = 1;
        a.bytes = bytes;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // RFC 2231 segments with another parameter between and after them
        // (as Mac mailers send); a segment without '*' is taken literally.
        // Dovecot joins the segments before a client sees them.
        MailFixture f;
        f.key = "rfc2231mixed";
        f.subject = "segments";
        f.date = "10-Oct-2019 14:00:00 +0900";
        f.messageid = "rfc2231-2@kvtest.example";
        const std::string jp = "書類";
        f.message = "From: mac@example.com\n"
                    "To: b@example.com\n"
                    "Subject: segments\n"
                    "Message-ID: <rfc2231-2@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"s\"\n\n"
                    "--s\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "a Mac attachment\n"
                    "--s\n"
                    "Content-Type: application/pdf;\n"
                    " name*0*=UTF-8''" + pct(jp) + ";\n"
                    " x-mac-type=\"50444620\";\n"
                    " name*1=\"_%41.pdf\";\n"
                    " x-mac-creator=\"4341524F\"\n"
                    "Content-Transfer-Encoding: base64\n\n" +
                    base64_lines(pdf) + "--s--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = jp + "_%41.pdf";
        a.namecharset = "UTF-8";
        a.contenttype = "application/PDF";
        a.encoding = "base64";
        a.bytes = pdf;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    {   // A binary part with NUL bytes, appended as a literal8: Dovecot takes
        // it and serves the part as base64 from then on.  No CR or LF among
        // the bytes, which the append would touch.
        MailFixture f;
        f.key = "binary";
        f.subject = "binary part";
        f.date = "11-Nov-2020 15:00:00 +0000";
        f.messageid = "bin-1@kvtest.example";
        std::string bytes = pattern_bytes(400, 9);
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\r' || bytes[i] == '\n' || i % 50 == 0) bytes[i] = '\0';
        f.message = "From: bin@example.com\n"
                    "To: b@example.com\n"
                    "Subject: binary part\n"
                    "Message-ID: <bin-1@kvtest.example>\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"n\"\n\n"
                    "--n\n"
                    "Content-Type: text/plain; charset=us-ascii\n\n"
                    "binary below\n"
                    "--n\n"
                    "Content-Type: application/octet-stream; name=\"nul.bin\"\n"
                    "Content-Transfer-Encoding: binary\n\n" +
                    bytes + "\n--n--\n";
        FixtureAttachment a;
        a.section = "2";
        a.filename = "nul.bin";
        a.contenttype = "application/OCTET-STREAM";
        a.encoding = "base64";   // as Dovecot converted it
        a.bytes = bytes;
        f.attachments.push_back(a);
        v.push_back(f);
    }
    return v;
}

} // namespace

std::string base64_lines(const std::string& bytes) {
    std::string b = base64(bytes), out;
    out.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\n";
    return out;
}

std::string uuencode_block(const std::string& name, const std::string& bytes) {
    auto enc = [](unsigned c) { return static_cast<char>(c ? (c & 63) + 32 : '`'); };
    std::string out = "begin 644 " + name + "\n";
    for (size_t i = 0; i < bytes.size(); i += 45) {
        size_t n = std::min<size_t>(45, bytes.size() - i);
        out += enc(static_cast<unsigned>(n));
        for (size_t j = 0; j < n; j += 3) {
            unsigned char a = bytes[i + j];
            unsigned char b = j + 1 < n ? bytes[i + j + 1] : 0;
            unsigned char c = j + 2 < n ? bytes[i + j + 2] : 0;
            out += enc(a >> 2);
            out += enc(((a << 4) | (b >> 4)) & 63);
            out += enc(((b << 2) | (c >> 6)) & 63);
            out += enc(c & 63);
        }
        out += "\n";
    }
    out += "`\nend\n";
    return out;
}

std::string pattern_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

std::string message_with_attachment(const std::string& filename, const std::string& bytes) {
    return "From: bench@example.com\n"
           "To: b@example.com\n"
           "Subject: attachment\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"z\"\n\n"
           "--z\n"
           "Content-Type: text/plain; charset=us-ascii\n\n"
           "file attached\n"
           "--z\n"
           "Content-Type: application/octet-stream; name=\"" + filename + "\"\n"
           "Content-Disposition: attachment; filename=\"" + filename + "\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           base64_lines(bytes) + "--z--\n";
}

std::string receipt_request_message(const std::string& notify, const std::string& returnPath,
                                    const std::string& subject, const std::string& messageId) {
    return "Return-Path: " + returnPath + "\n"
           "From: Sender <s@example.com>\n"
           "To: user1@example.test\n"
           "Subject: " + subject + "\n"
           "Date: Tue, 05 Mar 2024 14:02:09 +0900\n"
           "Message-ID: " + messageId + "\n" +
           (notify.empty() ? std::string() : "Disposition-Notification-To: " + notify + "\n") +
           "MIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=ISO-2022-JP\n\n" +
           to_iso2022jp("お知らせです。") + "\n";
}

const std::vector<MailFixture>& MailFixtures() {
    static const std::vector<MailFixture> all = build();
    return all;
}

const MailFixture& Fixture(const std::string& key) {
    for (const auto& f : MailFixtures())
        if (f.key == key) return f;
    throw std::runtime_error("no fixture " + key);
}

std::map<std::string, long> SeedFixtures(const Dovecot& server, const Dovecot::User& user,
                                         const std::string& folder) {
    std::vector<Dovecot::NewMessage> batch;
    for (const auto& f : MailFixtures()) batch.push_back({f.message, f.flags, f.date});
    std::vector<long> got = server.AppendMany(user, folder, batch);
    if (got.size() != batch.size()) return {};
    std::map<std::string, long> uids;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] <= 0) return {};
        uids[MailFixtures()[i].key] = got[i];
    }
    return uids;
}

} // namespace kvtest
