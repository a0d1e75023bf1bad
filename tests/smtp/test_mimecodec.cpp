// MIME codecs: fixed cases, the repairs to the decoders and encoders, and
// agreement with Python's base64, binascii/quopri and email.header.
#include "smtp/mimecodec.h"
#include "tests/smtp/pyoracle.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string b64enc(const std::string& s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\xAA');
    base64_encode(s.size(), s.data(), out.data());
    EXPECT_EQ(out.back(), '\0');
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Decodes text as one piece after a reset; checks the terminator and the
// documented buffer size.
std::string b64dec(const std::string& text) {
    base64_decode_reset();
    std::vector<char> out(text.size() * 3 / 4 + 4, '\xAA');
    const int n = base64_decode(text.size(), text.c_str(), out.data());
    EXPECT_GE(n, 0);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    return std::string(out.data(), static_cast<size_t>(n));
}

std::string qpdec(const std::string& text, int q) {
    std::vector<char> out(text.size() + 1, '\xAA');
    const int n = qp_decode(text.c_str(), out.data(), q);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    return std::string(out.data(), static_cast<size_t>(n));
}

std::string qpenc(const std::string& s, int width, int header) {
    std::vector<char> out(6 * s.size() + 1, '\xAA');
    EXPECT_EQ(qp_encode(s.size(), s.data(), out.data(), width, header), 0);
    return std::string(out.data());
}

// Bare LF becomes CR LF, as the encoder writes line ends.
std::string crlf(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

#define NEED_PYTHON()                                                         \
    do {                                                                      \
        if (!pyoracle::available()) GTEST_SKIP() << "kv-skip: no /usr/bin/python3";    \
    } while (0)

} // namespace

// ---------------------------------------------------------------- base64

TEST(Base64, FixedCases) {
    EXPECT_EQ(b64enc("abc"), "YWJj");
    EXPECT_EQ(b64enc("ab"), "YWI=");
    EXPECT_EQ(b64enc("a"), "YQ==");
    EXPECT_EQ(b64enc(""), "");
    EXPECT_EQ(b64enc(std::string("\0\xff\xfe", 3)), "AP/+");

    const struct { const char* in; std::string out; } dec[] = {
        {"YWJj", "abc"},
        {" YWJj", "abc"},
        {"  \tYWJj", "abc"},
        {"    ", ""},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YQ==YWJj", "a"},          // the fill character ends the text
        {"YWJjZA==", "abcd"},
        {"AP/+", std::string("\0\xff\xfe", 3)},
    };
    for (const auto& c : dec) EXPECT_EQ(b64dec(c.in), c.out) << c.in;
}

TEST(Base64, LineBreaksAreSkippedAnywhere) {
    const struct { const char* in; const char* out; } cases[] = {
        {"YWJj\r\nZGVm", "abcdef"},
        {"YWJj\nZGVm\n", "abcdef"},
        {"Y\r\nW\nJ\rj", "abc"},
        {"\r\nYWJj", "abc"},
        {"YWJjZGVm\r\nZ2g=\r\n", "abcdefgh"},
    };
    for (const auto& c : cases) EXPECT_EQ(b64dec(c.in), c.out) << c.in;
}

TEST(Base64, DecodesInPiecesAcrossCalls) {
    base64_decode_reset();
    char out[16];
    EXPECT_EQ(base64_decode(2, "YW", out), 0);
    EXPECT_EQ(base64_decode(2, "Jj", out), 3);
    EXPECT_EQ(std::string(out), "abc");

    // Every split point of a longer text, with a line break in it.
    const std::string text = "SGVsbG8s\r\nIHdvcmxkIQ==";
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        base64_decode_reset();
        std::string got;
        std::vector<char> buf(text.size() + 8);
        int n = base64_decode(cut, text.c_str(), buf.data());
        got.append(buf.data(), static_cast<size_t>(n));
        n = base64_decode(text.size() - cut, text.c_str() + cut, buf.data());
        got.append(buf.data(), static_cast<size_t>(n));
        EXPECT_EQ(got, "Hello, world!") << "cut at " << cut;
    }
    // A count shorter than the text stops there; a NUL stops earlier.
    base64_decode_reset();
    EXPECT_EQ(base64_decode(4, "YWJjZGVm", out), 3);
    base64_decode_reset();
    EXPECT_EQ(base64_decode(8, "YWJj\0ZGVm", out), 3);
    base64_decode_reset();
    // A count beyond the text: nothing after the NUL is read (the text is a
    // heap block of its exact size, so AddressSanitizer sees any such read).
    const char src[] = "YWJjZGVmYW";
    auto exact = std::make_unique<char[]>(sizeof src);
    std::memcpy(exact.get(), src, sizeof src);
    EXPECT_EQ(base64_decode(64, exact.get(), out), 6);
    EXPECT_STREQ(out, "abcdef");
    base64_decode_reset();
    // Any count works, up to the largest ("up to the NUL").
    EXPECT_EQ(base64_decode(SIZE_MAX, " YWJj", out), 3);
    EXPECT_STREQ(out, "abc");
    base64_decode_reset();
}

TEST(Base64, AgreesWithPython) {
    NEED_PYTHON();
    auto data = pyoracle::random_texts(7, 300, 200);
    data.push_back(std::string(1000, '\xff'));
    data.push_back(std::string(57 * 3, '\0'));
    const auto enc = pyoracle::map("def f(b): return base64.b64encode(b)", data);
    const auto mime = pyoracle::map("def f(b): return base64.encodebytes(b).replace(b'\\n', b'\\r\\n')", data);
    ASSERT_EQ(enc.size(), data.size());
    ASSERT_EQ(mime.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(b64enc(data[i]), enc[i]) << i;
        EXPECT_EQ(b64dec(enc[i]), data[i]) << i;
        EXPECT_EQ(b64dec(mime[i]), data[i]) << "MIME lines, case " << i;
    }
}

// ---------------------------------------------------------- quoted-printable

TEST(QuotedPrintable, DecodeCases) {
    const struct { const char* in; int q; std::string out; } cases[] = {
        {"a_b=3Dc", 1, "a b=c"},
        {"a_b=3Dc", 0, "a_b=c"},
        {"=E3=81=82", 0, "\xE3\x81\x82"},
        {"=e3=81=82", 0, "\xE3\x81\x82"},
        {"=00x", 0, std::string("\0x", 2)},
        // soft line breaks
        {"abc=\r\ndef", 0, "abcdef"},
        {"abc=\ndef", 0, "abcdef"},
        {"abc=\r\n", 0, "abc"},
        {"line\r\nnext", 0, "line\r\nnext"},
        // blanks a relay left after the "=" of a soft break
        {"abc= \r\ndef", 0, "abcdef"},
        {"abc=\t \ndef", 0, "abcdef"},
        {"a= b", 0, "a= b"},
        {"a= \rb", 0, "a= \rb"},
        // an "=" that starts no escape stands as it is
        {"=4Z", 0, "=4Z"},
        {"a=ZZb", 0, "a=ZZb"},
        {"a=", 0, "a="},
        {"a=4", 0, "a=4"},
        {"=\rx", 0, "=\rx"},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qpdec(c.in, c.q), c.out) << c.in;
    // The result counts every byte written, blanks from "_" included.
    char out[16];
    EXPECT_EQ(qp_decode("a_b=3Dc", out, 1), 5);
}

TEST(QuotedPrintable, EncodeCases) {
    EXPECT_EQ(qpenc("a b", 0, 0), "a=20b");
    EXPECT_EQ(qpenc("a b", 0, 1), "a_b");
    EXPECT_EQ(qpenc("x.y", 0, 0), "x=2Ey");
    EXPECT_EQ(qpenc("x.y", 0, 1), "x=2Ey");
    EXPECT_EQ(qpenc("a_b", 0, 1), "a=5Fb");
    EXPECT_EQ(qpenc("a\tb=c?", 0, 0), "a=09b=3Dc=3F");
    EXPECT_EQ(qpenc("\xE3\x81\x82", 0, 0), "=E3=81=82");
    EXPECT_EQ(qpenc("a\r\nb\nc\rd", 0, 0), "a\r\nb\r\nc=0Dd");
    EXPECT_EQ(qpenc(std::string(20, 'a'), 10, 0),
              std::string(9, 'a') + "=\r\n" + std::string(9, 'a') + "=\r\naa");
    // An encoded byte moves to the next line rather than passing the width.
    EXPECT_EQ(qpenc("abcdefg.", 10, 0), "abcdefg=\r\n=2E");
}

TEST(QuotedPrintable, NarrowWidthsAreRefused) {
    const std::string text = "a.b c";
    for (int width : {1, 2, 3, -1}) {
        std::vector<char> out(6 * text.size() + 1, 'x');
        EXPECT_EQ(qp_encode(text.size(), text.data(), out.data(), width, 0), -1) << width;
        EXPECT_EQ(out[0], '\0');
    }
    // 4 is the narrowest width that always finishes.
    std::vector<char> out(6 * text.size() + 1);
    EXPECT_EQ(qp_encode(text.size(), text.data(), out.data(), 4, 0), 0);
    EXPECT_EQ(std::string(out.data()), "a=\r\n=2E=\r\nb=\r\n=20=\r\nc");
}

TEST(QuotedPrintable, EncoderOutputDecodesInPythonWithinWidth) {
    NEED_PYTHON();
    auto data = pyoracle::random_texts(11, 200, 300);
    auto texty = pyoracle::random_texts(12, 100, 300, "abc xyz.=_\t\r\n\xE3\x81");
    data.insert(data.end(), texty.begin(), texty.end());
    for (int width : {0, 4, 5, 76}) {
        std::vector<std::string> encoded;
        for (const auto& s : data) encoded.push_back(qpenc(s, width, 0));
        const auto back = pyoracle::map("def f(b): return quopri.decodestring(b)", encoded);
        ASSERT_EQ(back.size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(back[i], crlf(data[i])) << "width " << width << " case " << i;
            EXPECT_EQ(qpdec(encoded[i], 0), crlf(data[i])) << "width " << width << " case " << i;
            if (width == 0) continue;
            size_t start = 0;
            while (start <= encoded[i].size()) {
                size_t eol = encoded[i].find("\r\n", start);
                if (eol == std::string::npos) eol = encoded[i].size();
                EXPECT_LE(eol - start, static_cast<size_t>(width)) << "width " << width << " case " << i;
                start = eol + 2;
            }
        }
    }
}

TEST(QuotedPrintable, DecoderAgreesWithPython) {
    NEED_PYTHON();
    // Text written by Python's encoder, in its body and header forms.
    const auto data = pyoracle::random_texts(13, 200, 200);
    for (const char* form : {"def f(b): return quopri.encodestring(b, quotetabs=False)",
                             "def f(b): return quopri.encodestring(b, quotetabs=True)"}) {
        const auto enc = pyoracle::map(form, data);
        const auto ref = pyoracle::map("def f(b): return binascii.a2b_qp(b)", enc);
        ASSERT_EQ(ref.size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(qpdec(enc[i], 0), ref[i]) << form << " " << i;
    }
    // Loose text of escapes, soft breaks and stray "=".  Python differs on
    // purpose only where it drops a final "=" or "=" CR without LF, reads
    // "==" as one "=" and keeps "=" with blanks before a line end (a soft
    // break with a relay's trailing blanks here); those texts are left out.
    auto loose = pyoracle::random_texts(14, 2000, 24, "=AF3dz_ \r\n");
    std::vector<std::string> kept;
    for (const auto& s : loose) {
        bool odd = s.find("==") != std::string::npos || (!s.empty() && s.back() == '=');
        for (size_t p = s.find("=\r"); p != std::string::npos && !odd; p = s.find("=\r", p + 1))
            odd = p + 2 >= s.size() || s[p + 2] != '\n';
        for (size_t p = s.find("= "); p != std::string::npos && !odd; p = s.find("= ", p + 1)) {
            size_t e = s.find_first_not_of(' ', p + 1);
            odd = e != std::string::npos && (s[e] == '\r' || s[e] == '\n');
        }
        if (!odd) kept.push_back(s);
    }
    ASSERT_GT(kept.size(), 500u);
    const auto body = pyoracle::map("def f(b): return binascii.a2b_qp(b)", kept);
    const auto head = pyoracle::map("def f(b): return binascii.a2b_qp(b, header=True)", kept);
    ASSERT_EQ(body.size(), kept.size());
    ASSERT_EQ(head.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(qpdec(kept[i], 0), body[i]) << pyoracle::to_hex(kept[i]);
        EXPECT_EQ(qpdec(kept[i], 1), head[i]) << pyoracle::to_hex(kept[i]);
    }
}

// ------------------------------------------------------------------ uudecode

TEST(UuDecode, Cases) {
    char* buf = nullptr;
    ASSERT_EQ(uu_decode("#86)C", &buf), 3);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(buf[3], '\0');
    std::free(buf);

    buf = nullptr;
    EXPECT_EQ(uu_decode("`", &buf), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(uu_decode(" ", &buf), 0);
    EXPECT_EQ(uu_decode("", &buf), -1);
    EXPECT_EQ(buf, nullptr);

    // A short line: the missing characters count as blanks.
    ASSERT_EQ(uu_decode("#86", &buf), 3);
    EXPECT_EQ(buf[0], 'a');
    std::free(buf);
    buf = nullptr;

    // A bad character at each place of a group; no buffer is handed out.
    const struct { const char* line; int code; } bad[] = {
        {"#a6)C", -8}, {"#8a)C", -9}, {"#86a)C", -10}, {"#86)a", -11}, {"&86)C86)\x7f", -11},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(uu_decode(b.line, &buf), b.code) << b.line;
        EXPECT_EQ(buf, nullptr);
    }
}

TEST(UuDecode, AgreesWithPython) {
    NEED_PYTHON();
    auto data = pyoracle::random_texts(21, 300, 45);
    data.push_back(std::string(45, '\xff'));
    for (const char* form : {"def f(b): return binascii.b2a_uu(b)",
                             "def f(b): return binascii.b2a_uu(b, backtick=True)"}) {
        const auto lines = pyoracle::map(form, data);
        ASSERT_EQ(lines.size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) {
            char* buf = nullptr;
            const int n = uu_decode(lines[i].c_str(), &buf);
            ASSERT_EQ(n, static_cast<int>(data[i].size())) << lines[i];
            if (n > 0) {
                EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), data[i]);
                std::free(buf);
            }
        }
    }
}

// ------------------------------------------------------------ RFC 2047 words

TEST(Rfc2047, BuildersAndPlainBytes) {
    char* w = rfc2047_encode_b("abc", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "=?ISO-2022-JP?B?YWJj?=");
    std::free(w);
    w = rfc2047_encode_q("a b.c", "UTF-8");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "=?UTF-8?Q?a_b=2Ec?=");
    std::free(w);
    w = rfc2047_encode_b("", "us-ascii");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "=?us-ascii?B?" "?=");
    std::free(w);

    EXPECT_EQ(rfc822_is_plain('a'), 1);
    EXPECT_EQ(rfc822_is_plain('~'), 1);
    for (int c : {int{' '}, int{'\t'}, int{'\r'}, 0x7f, int{'('}, int{')'}, int{'<'}, int{'>'}, int{'@'}, int{','}, int{';'}, int{':'}, int{'"'}, int{'/'}, int{'['}, int{']'}, int{'?'}, int{'.'}, int{'='}})
        EXPECT_EQ(rfc822_is_plain(c), 0) << c;
    EXPECT_STREQ(txt_chr("abcabc", 'c'), "cabc");
    EXPECT_EQ(txt_chr("abc", 'x'), nullptr);
}

TEST(Rfc2047, BuildersReportFailure) {
    // A null text is a failure, not a word.
    EXPECT_EQ(rfc2047_encode_b(nullptr, nullptr), nullptr);
    EXPECT_EQ(rfc2047_encode_q(nullptr, "UTF-8"), nullptr);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "kv-skip: address-space limits do not work under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "kv-skip: address-space limits do not work under AddressSanitizer";
#endif
#endif
    // Out of memory: in a child whose address space is capped below what the
    // word needs, the builders give null instead of the unencoded text.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const size_t big = 96u << 20;
            char* text = static_cast<char*>(std::malloc(big + 1));
            if (!text) std::_Exit(3);
            std::memset(text, 'a', big);
            text[big] = '\0';
            rlimit lim{};
            getrlimit(RLIMIT_AS, &lim);
            // Room for what is mapped now plus a little, not for 128 MB more.
            FILE* f = std::fopen("/proc/self/statm", "re");
            unsigned long pages = 0;
            if (!f || std::fscanf(f, "%lu", &pages) != 1) std::_Exit(4);
            std::fclose(f);
            lim.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (32ul << 20);
            if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(5);
            char* b = rfc2047_encode_b(text, nullptr);
            char* q = rfc2047_encode_q(text, nullptr);
            std::_Exit(b == nullptr && q == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Rfc2047, FindWord) {
    const char* subject = "Re: =?ISO-2022-JP?B?GyRCJEgbKEI=?=";
    char cs[32] = {0};
    EXPECT_EQ(rfc2047_find_word(subject, cs, sizeof cs), subject + 4);
    EXPECT_STREQ(cs, "ISO-2022-JP");

    std::memset(cs, 0, sizeof cs);
    const char* lower = "x =?utf-8?q?a?=";
    EXPECT_EQ(rfc2047_find_word(lower, cs, sizeof cs), lower + 2);
    EXPECT_STREQ(cs, "utf-8");

    const char* none[] = {"plain", "=?", "=?a", "=?utf-8", "=?utf-8?x?abc?=", "=?utf-8?B", "=?utf-8?Babc"};
    for (const char* t : none) {
        std::memset(cs, 0, sizeof cs);
        EXPECT_EQ(rfc2047_find_word(t, cs, sizeof cs), nullptr) << t;
        EXPECT_STREQ(cs, "") << t;
    }
    // A charset that does not fit the caller's buffer is not copied.
    char small[8] = {0};
    EXPECT_EQ(rfc2047_find_word("=?ISO-2022-JP?B?YQ==?=", small, sizeof small), nullptr);
    EXPECT_EQ(rfc2047_find_word("=?abcdef?B?YQ==?=", small, sizeof small), nullptr);
    EXPECT_NE(rfc2047_find_word("=?abcde?B?YQ==?=", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "abcde");
}

namespace {

// Decodes one word the way the header reader does: charset from
// rfc2047_find_word, the text between the form's "?" and "?=".
std::string decode_word(const std::string& word, std::string* charset) {
    char cs[64] = {0};
    const char* p = rfc2047_find_word(word.c_str(), cs, sizeof cs);
    if (!p) return "<no word>";
    *charset = cs;
    const char* form = p + 2 + std::strlen(cs) + 1;
    const char* text = form + 2;
    const char* end = std::strstr(text, "?=");
    if (!end) return "<no end>";
    std::string enc(text, end);
    if (*form == 'B' || *form == 'b') {
        enc.resize(enc.size() / 4 * 4);
        return b64dec(enc);
    }
    return qpdec(enc, 1);
}

} // namespace

TEST(Rfc2047, WordsAgreeWithPythonEmailHeader) {
    NEED_PYTHON();
    // Header text holds no NUL, CR or LF.
    std::string alphabet;
    for (int c = 1; c < 256; ++c)
        if (c != '\r' && c != '\n') alphabet += static_cast<char>(c);
    auto data = pyoracle::random_texts(31, 200, 80, alphabet);
    auto japanese = pyoracle::random_texts(32, 50, 60, "\x1b$B()@(J0!%~ _?=.abc");
    data.insert(data.end(), japanese.begin(), japanese.end());
    data.push_back("\x1b$B$3$s$K$A$O\x1b(B");

    for (const char* cs : {static_cast<const char*>(nullptr), "UTF-8"}) {
        std::vector<std::string> bwords, qwords;
        for (const auto& s : data) {
            char* b = rfc2047_encode_b(s.c_str(), cs);
            char* q = rfc2047_encode_q(s.c_str(), cs);
            ASSERT_NE(b, nullptr);
            ASSERT_NE(q, nullptr);
            bwords.emplace_back(b);
            qwords.emplace_back(q);
            std::free(b);
            std::free(q);
        }
        const char* dec =
            "def f(b):\n"
            "    parts = email.header.decode_header(b.decode('latin-1'))\n"
            "    return b'|'.join([(p if isinstance(p, bytes) else p.encode('latin-1')) + b'|' + (c or '').encode() "
            "for p, c in parts])\n";
        const auto pb = pyoracle::map(dec, bwords);
        const auto pq = pyoracle::map(dec, qwords);
        ASSERT_EQ(pb.size(), data.size());
        ASSERT_EQ(pq.size(), data.size());
        const std::string want_cs = cs ? "utf-8" : "iso-2022-jp";
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i].empty()) continue;  // Python reads an empty word as plain text
            EXPECT_EQ(pb[i], data[i] + "|" + want_cs) << bwords[i];
            EXPECT_EQ(pq[i], data[i] + "|" + want_cs) << qwords[i];
        }
    }

    // Words written by Python decode through rfc2047_find_word and our
    // decoders to the same bytes.
    const auto pyb = pyoracle::map("def f(b): return email.base64mime.header_encode(b, 'iso-2022-jp').encode()", data);
    const auto pyq = pyoracle::map("def f(b): return email.quoprimime.header_encode(b, 'utf-8').encode()", data);
    ASSERT_EQ(pyb.size(), data.size());
    ASSERT_EQ(pyq.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i].empty()) continue;  // Python writes no word for nothing
        std::string cs;
        EXPECT_EQ(decode_word(pyb[i], &cs), data[i]) << pyb[i];
        EXPECT_EQ(cs, "iso-2022-jp");
        EXPECT_EQ(decode_word(pyq[i], &cs), data[i]) << pyq[i];
        EXPECT_EQ(cs, "utf-8");
    }
}
