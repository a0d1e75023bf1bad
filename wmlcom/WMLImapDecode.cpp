// Plain decoding helpers of the IMAP session: RFC 2047 header words,
// transfer encoding names and the start of uuencoded blocks.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "smtp/mimecodec.h"
#include "smtp/rfc822.h"
#include "wmlcom/WMLImapSession.h"
#include "wmlcom/WMLImapUuScan.h"
#include "wmlcom/imapcclient.h"

namespace {

struct KnownCharset {
    const char* prefix;
    const char* name;
};

const KnownCharset kCharsets[] = {
    {"=?ISO-2022-JP?", "ISO-2022-JP"}, {"=?EUC-JP?", "EUC-JP"},
    {"=?SJIS-JP?", "Shift_JIS"},       {"=?shift_jis?", "shift_jis"},
    {"=?ISO-8859-1?", "ISO-8859-1"},   {"=?us-ascii?", "us-ascii"},
    {"=?big5?", "big5"},               {"=?x-sjis?", "Shift_JIS"},
    {"=?utf-8?", "utf-8"},
};

void set_charset(char* out, int size, const char* name, size_t len)
{
    if (!out || size <= 0) return;
    size_t n = len < static_cast<size_t>(size - 1) ? len : static_cast<size_t>(size - 1);
    memset(out, 0, static_cast<size_t>(size));
    memcpy(out, name, n);
}

// Decodes one B word.  An unpadded word is padded, so that its last group
// is decoded too.
void decode_b(const std::string& word, std::string& out)
{
    std::string text = word;
    switch (text.size() % 4) {
    case 1: text.pop_back(); break;   // a lone character carries no byte
    case 2: text += "=="; break;
    case 3: text += "="; break;
    default: break;
    }
    std::string buf(text.size() * 3 / 4 + 4, '\0');
    base64_decode_reset();
    int n = base64_decode(text.size(), text.c_str(), buf.data());
    base64_decode_reset();
    if (n > 0) out.append(buf.data(), static_cast<size_t>(n));
}

void decode_q(const std::string& word, std::string& out)
{
    std::string buf(word.size() + 1, '\0');
    int n = qp_decode(word.c_str(), buf.data(), 1);
    if (n > 0) out.append(buf.data(), static_cast<size_t>(n));
}

} // namespace

char* mime_header_decode(const char* text, char* charset, int size)
{
    if (charset && size > 0) memset(charset, 0, static_cast<size_t>(size));
    if (!text) text = "";
    std::string result;
    const char* rest = text;
    for (;;) {
        const char* start = txt_search_nocase(rest, "=?");
        if (!start) {
            result += rest;
            break;
        }
        // The charset and where the encoded text begins.
        const char* encoded = nullptr;
        for (const auto& c : kCharsets) {
            size_t n = strlen(c.prefix);
            if (strncasecmp(start, c.prefix, n) == 0) {
                set_charset(charset, size, c.name, strlen(c.name));
                encoded = start + n + 2;
                break;
            }
        }
        if (!encoded) {
            char found[128] = {0};
            const char* word = rfc2047_find_word(start, found, sizeof found);
            if (!word) {
                result += rest;
                break;
            }
            size_t n = strlen(found);
            set_charset(charset, size, found, n);
            start = word;
            encoded = start + 2 + n + 1 + 2;
        }
        // The encoding letter sits two characters before the encoded text.
        if (static_cast<size_t>(encoded - start) > strlen(start)) {
            result += rest;
            break;
        }
        result.append(rest, static_cast<size_t>(start - rest));
        const char* end = txt_search_nocase(encoded, "?=");
        if (!end) {
            result += start;
            break;
        }
        size_t before = result.size();
        if (end > encoded) {
            std::string word(encoded, static_cast<size_t>(end - encoded));
            char letter = static_cast<char>(toupper(static_cast<unsigned char>(encoded[-2])));
            if (encoded[-3] == '?' && encoded[-1] == '?') {
                if (letter == 'B') decode_b(word, result);
                else if (letter == 'Q') decode_q(word, result);
            }
        }
        if (result.size() > before) {
            rest = end + 2;
            if ((rest[0] == ' ' || rest[0] == '\t') && rest[1] == '=' && rest[2] == '?') ++rest;
        } else {
            rest = end + 1;
        }
    }
    imap_mark_decoded_nul(result);
    char* out = static_cast<char*>(malloc(result.size() + 1));
    if (!out) return nullptr;
    memcpy(out, result.data(), result.size());
    out[result.size()] = '\0';
    return out;
}

void imap_mark_decoded_nul(std::string& text)
{
    for (char& c : text)
        if (c == '\0') c = '_';
}

void _imap_encoding_name(int code, IMAP_ATTINFO* record)
{
    static const char* const names[] = {"7bit", "8bit", "binary", "base64", "quoted-printable",
                                        "other"};
    if (!record) return;
    std::string name = "none";
    if (code >= 0 && code <= 5) {
        name = names[code];
    } else if (const char* known = code > 5 ? cc_encoding_name(code) : nullptr) {
        // c-client numbers the encodings it does not know in the order it
        // meets them, per process: the name comes from its own table.
        name = known;
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    snprintf(record->encoding, sizeof record->encoding, "%s", name.c_str());
}

int _imap_encoding_code(const char* name)
{
    static const char* const names[] = {"7bit", "8bit", "binary", "base64", "quoted-printable"};
    if (!name) return 5;
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(name, names[i]) == 0) return i;
    if (strcasecmp(name, "x-uuencode") == 0) return 6;
    return 5;
}

const char* _imap_find_uubegin(const char* text)
{
    if (!text) return nullptr;
    // A block starts with a line "begin", a three-digit mode and a name;
    // other lines that happen to begin with "begin " are passed over.
    for (const char* p = strstr(text, "begin "); p; p = strstr(p + 1, "begin ")) {
        if (p != text && p[-1] != '\n') continue;
        const char* q = p + 6;
        if (!isdigit(static_cast<unsigned char>(q[0])) || !isdigit(static_cast<unsigned char>(q[1])) ||
            !isdigit(static_cast<unsigned char>(q[2])) || q[3] != ' ')
            continue;
        q += 4;
        if (*q == '\0' || *q == '\r' || *q == '\n') continue;
        return q;
    }
    return nullptr;
}

WMLImapUuScan::WMLImapUuScan(int wanted, std::function<void(const char*, size_t)> out,
                             std::function<void(int, const std::string&)> found,
                             std::function<void(int)> begin)
    : m_wanted(wanted), m_out(std::move(out)), m_found(std::move(found)), m_begin(std::move(begin))
{
}

void WMLImapUuScan::Feed(const char* data, size_t n)
{
    const char* p = data;
    const char* end = data + n;
    while (p < end && !m_ended) {
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != '\0') ++stop;
        size_t room = m_line.size() < kLineKeep ? kLineKeep - m_line.size() : 0;
        size_t take = static_cast<size_t>(stop - p);
        m_line.append(p, take < room ? take : room);
        if (stop == end) return;
        if (*stop == '\0') {
            // The text ends here: the line before the NUL is its last.
            Line();
            m_ended = true;
            return;
        }
        Line();
        p = stop + 1;
    }
}

void WMLImapUuScan::Finish()
{
    if (!m_ended && !m_line.empty()) Line();
    m_ended = true;
}

int WMLImapUuScan::Result() const
{
    if (m_wanted == 0 || m_wanted == kEveryBlock) return 0;
    if (!m_wantedDone) return IMAPERR_NOTFOUND;
    return m_badLine ? IMAPERR_UUDECODE : 0;
}

void WMLImapUuScan::Line()
{
    // The line's buffer is kept for the next line: one allocation for the
    // text, not one per line.
    TakeLine(m_line);
    m_line.clear();
}

void WMLImapUuScan::TakeLine(std::string& line)
{
    if (m_ended) return;
    if (!m_inBlock) {
        const char* name = _imap_find_uubegin(line.c_str());
        if (!name) return;
        m_inBlock = true;
        m_name.assign(name, strcspn(name, "\r"));
        m_lineNo = 0;
        m_fileEnded = false;
        if (m_wanted == kEveryBlock) {
            m_badLine = 0;
            if (m_begin) m_begin(m_blocks + 1);
        }
        return;
    }
    if (line.compare(0, 3, "end") == 0) {
        m_inBlock = false;
        ++m_blocks;
        if (m_found) m_found(m_blocks, m_name);
        if (m_blocks == m_wanted) m_wantedDone = true;
        return;
    }
    if ((m_wanted != kEveryBlock && m_blocks + 1 != m_wanted) || m_fileEnded || m_badLine) return;
    ++m_lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        m_fileEnded = true;
        return;
    }
    char* buf = nullptr;
    int n = uu_decode(line.c_str(), &buf);
    if (n < 0) {
        m_badLine = m_lineNo;
        return;
    }
    if (buf) {
        if (m_out) m_out(buf, static_cast<size_t>(n));
        free(buf);
    }
}
