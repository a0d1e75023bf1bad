// modules: smtp cmsbase
// Whole messages composed from random texts, names and charsets: a subject,
// a recipient's display name, a text (and an HTML text) and an attachment
// with its file name, converted into one of the mail charsets and written
// by smtp_send_html into an outbox copy.  Whatever the input, every line of
// the message is at most 998 bytes and ends with CR LF (no CR or LF alone),
// and the message parses back, with the library's own decoders, to the same
// subject, name, texts, file name and attachment bytes.
#include "cmsbase/icuconv.h"
#include "smtp/mimecodec.h"
#include "smtp/smtpint.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* why, const std::string& detail = "") {
    std::fprintf(stderr, "fuzz_mailcompose: %s\n%s\n", why, detail.c_str());
    std::abort();
}

// The valid UTF-8 of raw (invalid bytes and NUL left out); header texts
// also lose CR and LF (the library makes blanks of them).
std::string utf8_of(const std::string& raw, bool header) {
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        bool ok = n > 0 && i + n <= raw.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3 && c == 0xE0) ok = static_cast<unsigned char>(raw[i + 1]) >= 0xA0;
        if (ok && n == 3 && c == 0xED) ok = static_cast<unsigned char>(raw[i + 1]) < 0xA0;
        if (ok && n == 4 && c == 0xF0) ok = static_cast<unsigned char>(raw[i + 1]) >= 0x90;
        if (ok && n == 4 && c == 0xF4) ok = static_cast<unsigned char>(raw[i + 1]) < 0x90;
        if (!ok) {
            ++i;
            continue;
        }
        if (c != 0 && !(header && (c == '\r' || c == '\n'))) out.append(raw, i, n);
        i += n;
    }
    return out;
}

bool convert(const std::string& text, const char* from, const char* to, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    char* conv = nullptr;
    if (icu_conv_text(text.c_str(), from, to, &conv, nullptr, 0, nullptr, nullptr, 0) != 0) return false;
    if (conv) out = conv;
    std::free(conv);
    return true;
}

// The text in the charset, only when it comes back unchanged.
bool to_charset(const std::string& utf8, const char* charset, std::string& out) {
    std::string back;
    return convert(utf8, "UTF-8", charset, out) && convert(out, charset, "UTF-8", back) && back == utf8 &&
           out.find('\0') == std::string::npos;
}

std::string no_line_ends(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ---- reading the message back ------------------------------------------------------

struct Entity {
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case name, unfolded value
    std::string body;
    std::string get(const std::string& name) const {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return "";
    }
};

Entity parse_entity(const std::string& raw) {
    Entity e;
    size_t end = raw.find("\r\n\r\n");
    const std::string head = end == std::string::npos ? raw : raw.substr(0, end + 2);
    e.body = end == std::string::npos ? "" : raw.substr(end + 4);
    size_t pos = 0;
    while (pos < head.size()) {
        size_t nl = head.find("\r\n", pos);
        if (nl == std::string::npos) nl = head.size();
        const std::string line = head.substr(pos, nl - pos);
        pos = nl + 2;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (e.headers.empty()) fail("continuation before a field", line);
            e.headers.back().second += line;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) fail("header line without a colon", line);
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        e.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    return e;
}

// The parameters of a structured header value (after the first ";"),
// attribute in lower case, value unquoted.
std::vector<std::pair<std::string, std::string>> params(const std::string& value) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t p = value.find(';');
    while (p != std::string::npos && p < value.size()) {
        ++p;
        while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
        const size_t eq = value.find('=', p);
        if (eq == std::string::npos) break;
        std::string attr = lower(value.substr(p, eq - p));
        while (!attr.empty() && (attr.back() == ' ' || attr.back() == '\t')) attr.pop_back();
        std::string v;
        p = eq + 1;
        if (p < value.size() && value[p] == '"') {
            for (++p; p < value.size() && value[p] != '"'; ++p) {
                if (value[p] == '\\' && p + 1 < value.size()) ++p;
                v += value[p];
            }
            if (p >= value.size()) fail("unclosed quoted-string", value);
            ++p;
        } else {
            while (p < value.size() && value[p] != ';' && value[p] != ' ' && value[p] != '\t') v += value[p++];
        }
        out.emplace_back(attr, v);
        p = value.find(';', p);
    }
    return out;
}

// An RFC 2231 extended value (the first one with its charset and
// language) decoded by itself into UTF-8.
std::string extended_value(std::string v, bool first, std::string& charset, bool* rfc2231) {
    *rfc2231 = true;
    if (first) {
        const size_t q1 = v.find('\''), q2 = v.find('\'', q1 + 1);
        if (q1 == std::string::npos || q2 == std::string::npos) fail("RFC 2231 value without charset", v);
        charset = v.substr(0, q1);
        v = v.substr(q2 + 1);
    }
    std::string bytes;
    for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] == '%' && k + 2 < v.size()) {
            bytes += static_cast<char>(std::stoi(v.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            bytes += v[k];
        }
    }
    if (!convert(bytes, charset.c_str(), "UTF-8", v)) fail("RFC 2231 section not whole characters", bytes);
    return v;
}

// A parameter: plain or quoted (bytes as they stand), or RFC 2231
// continuations (name*0, name*0*, ...), each section decoded by itself from
// the charset of the first into UTF-8 (as readers do; *rfc2231 set).
std::string param(const std::string& value, const std::string& name, bool* rfc2231) {
    *rfc2231 = false;
    std::string charset;
    const auto all = params(value);
    for (const auto& a : all)
        if (a.first == name) return a.second;
    std::string out;
    // One extended value (name*=charset'language'value) or continuations.
    for (const auto& a : all)
        if (a.first == name + "*") return extended_value(a.second, true, charset, rfc2231);
    for (int i = 0;; ++i) {
        const std::string key = name + "*" + std::to_string(i);
        const std::pair<std::string, std::string>* hit = nullptr;
        bool ext = false;
        for (const auto& a : all) {
            if (a.first == key || a.first == key + "*") {
                hit = &a;
                ext = a.first.back() == '*';
            }
        }
        if (!hit) break;
        out += ext ? extended_value(hit->second, i == 0, charset, rfc2231) : hit->second;
        *rfc2231 = true;
    }
    return out;
}

// RFC 2047 reading: each encoded word decoded on its own into UTF-8,
// whitespace between two encoded words dropped, other text kept.
std::string decode_words(const std::string& value) {
    std::string out, pending_ws;
    bool last_word = false;
    size_t p = 0;
    while (p < value.size()) {
        if (value.compare(p, 2, "=?") == 0) {
            const size_t q1 = value.find('?', p + 2);
            const size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
            const size_t end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
            if (end != std::string::npos && q2 == q1 + 2) {
                const std::string word = value.substr(p, end + 2 - p);
                if (word.size() > 75) fail("encoded word over 75 characters", word);
                const std::string cs = value.substr(p + 2, q1 - p - 2);
                const char form = value[q1 + 1];
                const std::string text = value.substr(q2 + 1, end - q2 - 1);
                std::vector<char> buf(text.size() + 8);
                int n;
                if (form == 'B' || form == 'b') {
                    base64_decode_reset();
                    n = base64_decode(text.size(), text.c_str(), buf.data());
                } else {
                    for (char c : text)
                        if (!rfc2047_q_plain(static_cast<unsigned char>(c)) && c != '=' && c != '_')
                            fail("Q word with a character a phrase does not allow", word);
                    n = qp_decode(text.c_str(), buf.data(), 1);
                    n = static_cast<int>(std::strlen(buf.data()));
                }
                std::string decoded;
                if (!convert(std::string(buf.data(), static_cast<size_t>(n)), cs.c_str(), "UTF-8", decoded))
                    fail("encoded word that is not whole characters", word);
                if (!last_word) out += pending_ws;
                pending_ws.clear();
                out += decoded;
                last_word = true;
                p = end + 2;
                continue;
            }
        }
        if (value[p] == ' ' || value[p] == '\t') {
            pending_ws += value[p++];
            continue;
        }
        out += pending_ws;
        pending_ws.clear();
        out += value[p++];
        last_word = false;
    }
    return out + pending_ws;
}

// Leaf parts of an entity, depth first.
void leaves(const Entity& e, std::vector<Entity>& out, int depth) {
    if (depth > 4) fail("nesting too deep");
    const std::string type = lower(e.get("content-type"));
    if (type.compare(0, 10, "multipart/") != 0) {
        out.push_back(e);
        return;
    }
    bool ext;
    const std::string b = param(e.get("content-type"), "boundary", &ext);
    if (b.empty()) fail("multipart without boundary");
    const std::string delim = "--" + b;
    // Parts lie between delimiter lines; the CR LF before a delimiter
    // belongs to it.
    std::vector<std::string> parts;
    std::string body = "\r\n" + e.body;
    size_t p = body.find("\r\n" + delim);
    while (p != std::string::npos) {
        const size_t start = p + 2 + delim.size();
        if (body.compare(start, 2, "--") == 0) break;
        const size_t line_end = body.find("\r\n", start);
        if (line_end == std::string::npos) fail("delimiter without line end");
        const size_t next = body.find("\r\n" + delim, line_end);
        if (next == std::string::npos) fail("no closing delimiter");
        parts.push_back(body.substr(line_end + 2, next - line_end - 2));
        p = next;
    }
    for (const auto& part : parts) leaves(parse_entity(part), out, depth + 1);
}

std::string decoded_body(const Entity& e) {
    const std::string cte = lower(e.get("content-transfer-encoding"));
    std::vector<char> buf(e.body.size() + 8);
    if (cte == "base64") {
        base64_decode_reset();
        const int n = base64_decode(e.body.size(), e.body.c_str(), buf.data());
        return std::string(buf.data(), static_cast<size_t>(n));
    }
    if (cte == "quoted-printable") {
        const int n = qp_decode(e.body.c_str(), buf.data(), 0);
        return std::string(buf.data(), static_cast<size_t>(n));
    }
    if (cte != "7bit") fail("unknown transfer encoding", cte);
    for (unsigned char c : e.body)
        if (c >= 0x80) fail("8-bit byte in a 7bit part");
    return e.body;
}

std::string text_of(const Entity& e) {
    bool ext;
    const std::string charset = param(e.get("content-type"), "charset", &ext);
    std::string out;
    if (!convert(decoded_body(e), charset.c_str(), "UTF-8", out)) fail("text part not in its charset", charset);
    return out;
}

void check(const std::string& msg, const std::string& subject, bool plain_subject, const std::string& name,
           const std::string& text, const std::string* html, const std::string& file_name,
           const std::string& file_bytes) {
    // Lines: CR LF only, at most 998 bytes.
    if (msg.size() < 2 || msg.compare(msg.size() - 2, 2, "\r\n") != 0) fail("no CR LF at the end");
    for (size_t p = 0; p < msg.size();) {
        const size_t nl = msg.find("\r\n", p);
        const std::string line = msg.substr(p, nl - p);
        if (line.size() > 998) fail("line over 998 bytes", std::to_string(line.size()));
        if (line.find_first_of("\r\n") != std::string::npos) fail("bare CR or LF", line);
        p = nl + 2;
    }
    const Entity top = parse_entity(msg);
    for (const auto& h : top.headers)
        for (unsigned char c : h.second)
            if (c >= 0x80) fail("8-bit byte in a header", h.first);
    // A plain subject is folded only at its own white space, and text that
    // looks like an encoded word is encoded: it reads back as written.
    const std::string got = decode_words(top.get("subject"));
    if (got != subject) fail("subject differs", got + "\n" + subject + "\n" + top.get("subject"));
    if (plain_subject && subject.find("=?") == std::string::npos && top.get("subject").find("=?") != std::string::npos &&
        top.get("subject").size() < 900)
        fail("short plain subject encoded", top.get("subject"));
    const std::string to = top.get("to");
    const size_t lt = to.rfind("<rcpt@example.jp>");
    if (lt == std::string::npos) fail("recipient missing", to);
    std::string display = to.substr(0, lt);
    while (!display.empty() && (display.back() == ' ' || display.back() == '\t')) display.pop_back();
    if (!display.empty() && display[0] == '"') {
        std::string u;
        for (size_t i = 1; i + 1 < display.size(); ++i) {
            if (display[i] == '\\') ++i;
            u += display[i];
        }
        display = u;
    } else {
        display = decode_words(display);
    }
    if (display != name) fail("display name differs", display + "\n" + name);

    std::vector<Entity> parts;
    leaves(top, parts, 0);
    if (parts.size() != (html ? 3u : 2u)) fail("part count", std::to_string(parts.size()));
    if (no_line_ends(text_of(parts[0])) != no_line_ends(text))
        fail("text differs", text_of(parts[0]) + "\n----\n" + text + "\n----\n" + parts[0].get("content-transfer-encoding") + "\n" + parts[0].body);
    if (html && no_line_ends(text_of(parts[1])) != no_line_ends(*html)) fail("HTML differs", text_of(parts[1]) + "\n" + *html + "\n" + parts[1].body);
    const Entity& att = parts.back();
    if (decoded_body(att) != file_bytes) fail("attachment bytes differ");
    for (const char* header : {"content-type", "content-disposition"}) {
        const bool disposition = std::string(header) == "content-disposition";
        bool rfc2231;
        std::string v = param(att.get(header), disposition ? "filename" : "name", &rfc2231);
        // The disposition carries an encoded name only in RFC 2231 form.
        if (disposition && att.get(header).find("=?") != std::string::npos)
            fail("encoded word in the disposition", att.get(header));
        if (!rfc2231) v = decode_words(v);
        if (v != file_name) fail("file name differs", v + "\n" + file_name + "\n" + att.get(header));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 16384) return 0;
    static const char* const charsets[] = {"UTF-8", "ISO-2022-JP", "Shift_JIS", "EUC-JP",
                                           "EUC-KR", "GB2312", "ISO-8859-1", "HZ-GB-2312"};
    const char* charset = charsets[data[0] % 8];
    const int header_encoding = data[1] & 1 ? 2 : 1;
    const int text_encoding = data[1] & 2 ? 2 : 1;
    const bool with_html = data[1] & 4;
    const int html_encoding = (data[1] >> 3) % 3;
    const int width = data[1] & 32 ? 80 : 0;
    // Fields: subject, display name, file name, text, HTML, separated by NUL.
    std::vector<std::string> f;
    std::string all(reinterpret_cast<const char*>(data + 2), size - 2);
    for (size_t p = 0; f.size() < 5;) {
        const size_t nul = all.find('\0', p);
        f.push_back(all.substr(p, nul == std::string::npos ? std::string::npos : nul - p));
        if (nul == std::string::npos) break;
        p = nul + 1;
    }
    f.resize(5);
    const std::string subject = utf8_of(f[0], true), name = utf8_of(f[1], true), file_name = utf8_of(f[2], true);
    const std::string text = utf8_of(f[3], false), html = utf8_of(f[4], false);
    std::string c_subject, c_name, c_file, c_text, c_html;
    if (!to_charset(subject, charset, c_subject) || !to_charset(name, charset, c_name) ||
        !to_charset(file_name, charset, c_file) || !to_charset(text, charset, c_text) ||
        !to_charset(html, charset, c_html))
        return 0;
    // ICU's HZ converter may end a text inside a GB run (no "~}" at the
    // end); a line end appended there would be read inside the run.
    if (std::strcmp(charset, "HZ-GB-2312") == 0) {
        for (const std::string* t : {&c_text, &c_html}) {
            const size_t open = t->rfind("~{");
            if (open != std::string::npos && t->find("~}", open) == std::string::npos) return 0;
        }
    }
    // An escape byte of its own in an ISO-2022-JP text reads as a sequence.
    if (std::strcmp(charset, "ISO-2022-JP") != 0 &&
        (c_subject + c_name + c_file + c_text + c_html).find('\x1b') != std::string::npos)
        return 0;

    SmtpSession& s = smtp_session();
    SMTP_ADDR rcpt{};
    if (c_name.size() >= sizeof rcpt.name) return 0;
    std::snprintf(rcpt.name, sizeof rcpt.name, "%s", c_name.c_str());
    std::snprintf(rcpt.addr, sizeof rcpt.addr, "rcpt@example.jp");
    SMTP_ADDR* to[] = {&rcpt, nullptr};
    SMTP_ADDR* none[] = {nullptr};
    std::snprintf(s.sender.addr, sizeof s.sender.addr, "me@example.jp");
    s.sender.name[0] = '\0';
    s.sender_list[0] = &s.sender;
    s.sender_list[1] = nullptr;
    s.send_mode = SMTP_SENDMODE_FILEONLY;
    s.undot = 0;

    // The attachment file, removed again whatever happens next.
    char tmpl[] = "/tmp/fuzz_mailcompose.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return 0;
    ::close(fd);
    const std::string path = tmpl;
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{path};
    const std::string file_bytes = f[3];
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file_bytes.data(), 1, file_bytes.size(), out);
        std::fclose(out);
    } else {
        return 0;
    }
    const char* names[] = {c_file.c_str()};
    const char* paths[] = {path.c_str()};
    const char* types[] = {"application/octet-stream"};

    char* buf = nullptr;
    size_t len = 0;
    s.outbox = ::open_memstream(&buf, &len);
    if (!s.outbox) return 0;
    char* msgid = nullptr;
    const int r = smtp_send_html(to, none, none, 1, 0, 0, &msgid, nullptr, 0, nullptr, c_subject.c_str(),
                                 c_text.c_str(), with_html ? c_html.c_str() : nullptr, html_encoding, charset, 0,
                                 nullptr, nullptr, nullptr, nullptr, 1, names, paths, types, nullptr, -999, charset,
                                 header_encoding, text_encoding, 0, 0, width, width);
    std::fclose(s.outbox);
    s.outbox = nullptr;
    std::free(msgid);
    const std::string msg(buf, len);
    std::free(buf);
    if (r != 0) fail("smtp_send_html failed", std::to_string(r));
    bool plain_subject = true;
    for (unsigned char c : c_subject)
        if (c >= 0x80 || c < 0x20 || c == 0x7f) plain_subject = false;
    if (std::strcmp(charset, "HZ-GB-2312") == 0) plain_subject = false;
    check(msg, subject, plain_subject, name, text, with_html ? &html : nullptr, file_name, file_bytes);
    return 0;
}
