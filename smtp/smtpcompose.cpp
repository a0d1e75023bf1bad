// smtp_send_html: one composed message in one of ten MIME layouts, chosen by
// the parts present (plain text, HTML, inline images, attachments).
#include "smtp/smtpint.h"
#include "smtp/mimecodec.h"
#include "cmsutil/jisconv.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool special_charset(const char* charset) {
    return charset && (smtp_charset_is(charset, "HZ-GB-2312") || smtp_charset_is(charset, "UTF-7"));
}

// Everything one smtp_send_html call works with.
struct Compose {
    const char* text = nullptr;
    const char* html = nullptr;
    int html_encoding = 0;
    const char* html_charset = nullptr;
    int image_count = 0;
    const char* const* image_names = nullptr;
    const char* const* image_paths = nullptr;
    const char* const* image_types = nullptr;
    const char* const* image_cids = nullptr;
    int attach_count = 0;
    const char* const* attach_names = nullptr;
    const char* const* attach_paths = nullptr;
    const char* const* attach_types = nullptr;
    const char* charset = nullptr;
    int header_encoding = 0;
    int text_encoding = 0;
    int text_width = 0;
    int html_width = 0;
    int state = 0;
    int encode = 0;
    std::string seed;
    // How each attachment travels (message/rfc822 as it is or encoded),
    // decided before the message header, which says 8bit when one does.
    std::vector<SmtpRfc822Transport> attach_transport;
};

// How part i of a run travels: base64 unless it is a message/rfc822 whose
// lines allow it to go as it is.
SmtpRfc822Transport part_transport(const char* const* types, const char* const* paths, int i) {
    const char* type = types ? types[i] : nullptr;
    if (!type || txt_prefix_nocase(smtp_header_value(type).c_str(), "message/rfc822") != 0)
        return SmtpRfc822Transport::Encoded;
    return smtp_rfc822_transport(paths ? paths[i] : nullptr);
}

int write_or(const char* who, const char* what, const std::string& text) {
    int r = smtp_data_send(text.c_str(), 0, nullptr);
    if (r < 0) {
        smtp_log("%s: smtp_data_send error (%s) iret=[%d],buf=[%s]\n", who, what, r, text.c_str());
        return SMTP_ERR_DATA;
    }
    return 0;
}

std::string boundary(const char* kind, const std::string& seed) { return std::string(kind) + "_" + seed; }

// Quoted-printable lines are at most 76 characters (RFC 2045): the soft
// break width of an encoded part, narrower only when the caller asks.
int qp_width(int width) { return width > 0 && width < 76 ? width : 76; }

// A 7bit text that cannot travel as it stands: a line over 998 bytes (its
// line end not counted) or an 8-bit byte.  Such a part goes out
// quoted-printable, which keeps every byte.
bool needs_encoding(const char* text) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 0x80) return true;
        if (*p == '\n' || *p == '\r') n = 0;
        else if (++n > 998) return true;
    }
    return false;
}

// The boundary seed: 18 bytes of the system's random source in base64 (24
// characters).  false when the source fails.
bool random_seed(std::string& seed) {
    unsigned char bytes[18];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    char out[32];
    base64_encode(sizeof bytes, bytes, out);
    seed = out;
    // "/" and "+" are boundary characters but "-" and "_" read better.
    for (char& c : seed) c = c == '/' ? '_' : c == '+' ? '-' : c;
    return true;
}

// The file at path holds needle (read in pieces, so memory stays small).
bool file_holds(const char* path, const std::string& needle) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    std::string window;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        window.append(buf, n);
        if (window.find(needle) != std::string::npos) return true;
        if (window.size() >= needle.size()) window.erase(0, window.size() - needle.size() + 1);
    }
    return false;
}

// A run of attachment parts (disposition 1) or inline images (2) and the
// delimiters after them.  transports: how each part travels, as decided for
// the message header; without it (inline parts, inside containers that are
// not labelled 8bit) a message with 8-bit bytes is sent encoded.
int send_attachfile(Compose& c, int count, const char* const* names, const char* const* paths,
                    const char* const* types, int disposition, const char* const* cids, const char* kind,
                    const SmtpRfc822Transport* transports) {
    const char* who = "smtp_send_attachfile";
    for (int i = 0; i < count; ++i) {
        const bool has_name = names && names[i];
        std::string type = types && types[i] && *types[i] ? smtp_header_value(types[i]) : "application/octet-stream";
        const char* path = paths ? paths[i] : nullptr;
        // A message goes as it is when its lines allow; one that cannot
        // (a message/rfc822 part may only be 7bit, 8bit or binary) goes as a
        // base64 file that decodes to the same bytes.
        SmtpRfc822Transport transport = transports ? transports[i] : part_transport(types, paths, i);
        if (!transports && transport == SmtpRfc822Transport::EightBit) transport = SmtpRfc822Transport::Encoded;
        const bool rfc822 = transport != SmtpRfc822Transport::Encoded;
        if (!rfc822 && txt_prefix_nocase(type.c_str(), "message/rfc822") == 0) type = "application/octet-stream";
        int r = write_or(who, "MIME Header", "Content-Type: " + type + (has_name ? ";\r\n" : "\r\n"));
        if (r < 0) return r;
        if (has_name) {
            r = smtp_send_filename(" name=", names[i], c.charset, &c.state, c.header_encoding);
            if (r < 0) {
                smtp_log("smtp_send_attachfile: smtp_send_filename error iret=[%d]\n", r);
                return r;
            }
        }
        r = write_or(who, "MIME Header",
                     std::string(disposition == 2 ? "Content-Disposition: inline" : "Content-Disposition: attachment") +
                         (has_name ? ";\r\n" : "\r\n"));
        if (r < 0) return r;
        if (has_name) {
            // Readers that know only RFC 2231 read the name here, the others
            // in Content-Type's name.
            r = smtp_send_filename(" filename=", names[i], c.charset, &c.state, c.header_encoding, true);
            if (r < 0) {
                smtp_log("smtp_send_attachfile: smtp_send_filename error iret=[%d]\n", r);
                return r;
            }
        }
        std::string block;
        if (cids) block += "Content-ID: <" + (cids[i] && *cids[i] ? smtp_header_value(cids[i]) : std::string("none")) + ">\r\n";
        block += transport == SmtpRfc822Transport::SevenBit  ? "Content-Transfer-Encoding: 7bit\r\n"
                 : transport == SmtpRfc822Transport::EightBit ? "Content-Transfer-Encoding: 8bit\r\n"
                                                               : "Content-Transfer-Encoding: base64\r\n";
        block += "\r\n";
        r = write_or(who, "MIME Header", block);
        if (r < 0) return r;
        r = rfc822 ? smtp_send_plain_attach_file(path) : smtp_send_encode_attach_file(path);
        if (r < 0) {
            smtp_log("smtp_send_attachfile: %s error iret=[%d],rfname=[%s]\n",
                     rfc822 ? "smtp_send_plain_attach_file" : "smtp_send_encode_attach_file", r, path ? path : "");
            return r;
        }
        const std::string b = boundary(kind, c.seed);
        r = write_or(who, "boundary 2", i + 1 < count ? "\r\n--" + b + "\r\n" : "\r\n--" + b + "--\r\n");
        if (r < 0) return r;
    }
    return 0;
}

int send_text_part(Compose& c) {
    const char* who = "smtp_send_honbun";
    const char* text = c.text;
    const size_t len = std::strlen(text);
    std::string header;
    if (c.charset) {
        header = std::string("Content-Type: text/plain; charset=") + c.charset + "\r\n";
    } else if (c.state || jis_has_escape(text)) {
        c.state = 1;
        header = "Content-Type: text/plain; charset=ISO-2022-JP\r\n";
    } else {
        header = "Content-Type: text/plain; charset=US-ASCII\r\n";
    }
    enum { SevenBit, Base64, Qp } how = SevenBit;
    std::vector<char> qp;
    const bool seven = c.encode == 0 || !c.charset || special_charset(c.charset);
    if (seven && !needs_encoding(text)) {
        header += "Content-Transfer-Encoding: 7bit\r\n";
    } else if (!seven && c.text_encoding == 2) {
        header += "Content-Transfer-Encoding: base64\r\n";
        how = Base64;
    } else {
        header += "Content-Transfer-Encoding: quoted-printable\r\n";
        how = Qp;
        qp.assign(len * 6 + 8, '\0');
        qp_encode(len, text, qp.data(), qp_width(c.text_width), 0);
    }
    int r = write_or(who, "MIME Header", header + "\r\n");
    if (r < 0) return r;
    if (how == Base64) {
        r = smtp_send_encode_base64(text, len);
        if (r < 0) {
            smtp_log("smtp_send_honbun: smtp_send_encode_base64 error iret=[%d]\n", r);
            return SMTP_ERR_DATA;
        }
        return 0;
    }
    if (how == Qp) r = smtp_data_send(qp.data(), 0, c.charset);
    // HZ and UTF-7 texts are 7-bit but their characters span several bytes
    // and shift sequences: the writer's byte fold would cut them.
    else r = smtp_data_send(text, special_charset(c.charset) ? 0 : c.text_width, c.state ? nullptr : c.charset);
    if (r < 0) {
        smtp_log("smtp_send_honbun: smtp_data_send error (%s) iret=[%d]\n", c.state ? "honbun kanji" : "honbun ascii", r);
        return SMTP_ERR_DATA;
    }
    return 0;
}

int send_html_part(Compose& c) {
    const char* who = "smtp_send_html_only";
    const char* html = c.html;
    const size_t len = std::strlen(html);
    std::string header = "Content-Type: text/html; charset=" + smtp_header_value(c.html_charset) + "\r\n";
    std::vector<char> qp;
    int encoding = c.html_encoding;
    if (encoding == 0 && needs_encoding(html)) encoding = 1;
    if (encoding == 0) {
        header += "Content-Transfer-Encoding: 7bit\r\n";
    } else if (encoding == 1) {
        header += "Content-Transfer-Encoding: quoted-printable\r\n";
        qp.assign(len * 6 + 8, '\0');
        qp_encode(len, html, qp.data(), qp_width(c.html_width), 0);
    } else if (c.html_encoding == 2) {
        header += "Content-Transfer-Encoding: base64\r\n";
    }
    int r = write_or(who, "header", header + "\r\n");
    if (r < 0) return r;
    if (c.html_encoding == 2) {
        if (smtp_send_encode_base64(html, len) < 0) return SMTP_ERR_DATA;
        return 0;
    }
    r = smtp_data_send(qp.empty() ? html : qp.data(), 0, nullptr);
    if (r < 0) {
        smtp_log("smtp_send_html_only: smtp_data_send error (html_honbun) iret=[%d]\n", r);
        return SMTP_ERR_DATA;
    }
    return 0;
}

// The layouts are written from these steps.
enum Step {
    MIXED, RELATED, ALTERNATIVE,      // "Content-Type: multipart/...;"
    B_MIX, B_REL, B_ALT,              // boundary parameter line
    D_MIX, D_REL, D_ALT,              // delimiter line
    CD_MIX, CD_REL,                   // delimiter after a part
    END_ALT,                          // closing delimiter
    NL, PRE, TEXT, HTML, IMAGES, ATTACHMENTS,
};

int run_layout(Compose& c, const char* who, std::initializer_list<Step> steps) {
    for (Step st : steps) {
        std::string line;
        const char* kind = nullptr;
        int r = 0;
        switch (st) {
        case MIXED: line = "Content-Type: multipart/mixed;\r\n"; break;
        case RELATED: line = "Content-Type: multipart/related;\r\n"; break;
        case ALTERNATIVE: line = "Content-Type: multipart/alternative;\r\n"; break;
        case B_MIX: kind = "MIX"; [[fallthrough]];
        case B_REL: if (!kind) kind = "REL"; [[fallthrough]];
        case B_ALT:
            if (!kind) kind = "ALT";
            line = " boundary=\"" + boundary(kind, c.seed) + "\"\r\n";
            break;
        case D_MIX: line = "--" + boundary("MIX", c.seed) + "\r\n"; break;
        case D_REL: line = "--" + boundary("REL", c.seed) + "\r\n"; break;
        case D_ALT: line = "--" + boundary("ALT", c.seed) + "\r\n"; break;
        case CD_MIX: line = "\r\n--" + boundary("MIX", c.seed) + "\r\n"; break;
        case CD_REL: line = "\r\n--" + boundary("REL", c.seed) + "\r\n"; break;
        case END_ALT: line = "\r\n--" + boundary("ALT", c.seed) + "--\r\n"; break;
        case NL: line = "\r\n"; break;
        case PRE: line = "This is a multi-part message in MIME format.\r\n\r\n"; break;
        case TEXT: r = send_text_part(c); break;
        case HTML: r = send_html_part(c); break;
        case IMAGES:
            r = send_attachfile(c, c.image_count, c.image_names, c.image_paths, c.image_types, 2, c.image_cids, "REL",
                                nullptr);
            break;
        case ATTACHMENTS:
            r = send_attachfile(c, c.attach_count, c.attach_names, c.attach_paths, c.attach_types, 1, nullptr, "MIX",
                                c.attach_transport.data());
            break;
        }
        if (!line.empty()) r = write_or(who, "boundary", line);
        if (r < 0) {
            smtp_log("%s: part error iret=[%d]\n", who, r);
            return r;
        }
    }
    return 0;
}

} // namespace

// ---- file and text bodies -------------------------------------------------------

int smtp_send_encode_base64(const char* text, size_t length) {
    char line[128];
    for (size_t off = 0; off < length; off += 57) {
        const size_t n = length - off < 57 ? length - off : 57;
        base64_encode(n, text + off, line);
        std::strcat(line, "\r\n");
        int r = smtp_data_send(line, 0, nullptr);
        if (r < 0) {
            smtp_log("smtp_send_encode_base64: smtp_data_send error iret=[%d],buf=%s", r, line);
            return -3;
        }
    }
    return 0;
}

int smtp_send_encode_attach_file(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        smtp_log("smtp_send_encode_attach_file: file open error errno=[%d]\n", errno);
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    unsigned char buf[57];
    char line[128];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n > 0) {
            base64_encode(n, buf, line);
            std::strcat(line, "\r\n");
            if (smtp_data_send(line, 0, nullptr) < 0) return -3;
        }
        if (n < sizeof buf) return std::ferror(f) ? -2 : 0;
    }
}

SmtpRfc822Transport smtp_rfc822_transport(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return SmtpRfc822Transport::SevenBit;
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    constexpr size_t kLineMax = 998;
    bool eight = false;
    bool cr = false;      // the byte before was a CR
    size_t line = 0;      // bytes of the current line so far
    unsigned char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = buf[i];
            if (cr && c != '\n') return SmtpRfc822Transport::Encoded;   // a bare CR
            cr = c == '\r';
            if (c == '\n') {
                line = 0;
                continue;
            }
            if (c == '\0') return SmtpRfc822Transport::Encoded;
            if (c >= 0x80) eight = true;
            if (!cr && ++line > kLineMax) return SmtpRfc822Transport::Encoded;
        }
    }
    if (cr) return SmtpRfc822Transport::Encoded;
    return eight ? SmtpRfc822Transport::EightBit : SmtpRfc822Transport::SevenBit;
}

int smtp_send_plain_attach_file(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        smtp_log("smtp_send_plain_attach_file: File Open Error file=[%s],errno=[%d]\n", path ? path : "", errno);
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    std::string line;
    int ch;
    for (;;) {
        line.clear();
        while ((ch = std::getc(f)) != EOF) {
            line += static_cast<char>(ch);
            if (ch == '\n') break;
        }
        if (std::ferror(f)) {
            smtp_log("smtp_send_plain_attach_file: File Read Error file=[%s],errno=[%d]\n", path, errno);
            return -1;
        }
        if (line.empty()) return 0;
        if (smtp_data_send(line.c_str(), 0, nullptr) < 0) return -1;
        if (ch == EOF) return 0;
    }
}

// ---- smtp_send_html -------------------------------------------------------------

int smtp_send_html(SMTP_ADDR** to, SMTP_ADDR** cc, SMTP_ADDR** bcc, int to_count, int /*cc_count*/,
                   int /*bcc_count*/, char** msgid, const char* in_reply_to, int ref_count,
                   const char* const* refs, const char* subject, const char* text, const char* html,
                   int html_encoding, const char* html_charset, int image_count,
                   const char* const* image_names, const char* const* image_paths,
                   const char* const* image_types, const char* const* image_cids, int attach_count,
                   const char* const* attach_names, const char* const* attach_paths,
                   const char* const* attach_types, const char* const* extra_headers, int priority,
                   const char* charset, int header_encoding, int text_encoding, int msgid_option,
                   int notify_flag, int text_width, int html_width) {
    SmtpSession& s = smtp_session();
    Compose c;
    // 1
    char date[40];
    smtp_make_date(date);
    c.state = 0;
    // 2: text parts end with a line end.
    std::string text_copy, html_copy;
    if (text && *text && text[std::strlen(text) - 1] != '\n') {
        text_copy = std::string(text) + "\r\n";
        text = text_copy.c_str();
    }
    if (html && *html && html[std::strlen(html) - 1] != '\n') {
        html_copy = std::string(html) + "\r\n";
        html = html_copy.c_str();
    }
    c.text = text;
    c.html = html;
    c.html_encoding = html_encoding;
    c.html_charset = html_charset ? html_charset : "";
    c.image_count = image_count;
    c.image_names = image_names;
    c.image_paths = image_paths;
    c.image_types = image_types;
    c.image_cids = image_cids;
    c.attach_count = attach_count;
    c.attach_names = attach_names;
    c.attach_paths = attach_paths;
    c.attach_types = attach_types;
    // An 8-bit message goes as it is only where the session may carry 8-bit
    // content (RFC 6152); elsewhere as the base64 file.
    bool eight_bit = false;
    for (int i = 0; i < attach_count; ++i) {
        SmtpRfc822Transport t = part_transport(attach_types, attach_paths, i);
        if (t == SmtpRfc822Transport::EightBit && !smtp_session_8bit()) t = SmtpRfc822Transport::Encoded;
        c.attach_transport.push_back(t);
        if (t == SmtpRfc822Transport::EightBit) eight_bit = true;
    }
    c.charset = charset;
    c.header_encoding = header_encoding;
    c.text_encoding = text_encoding;
    c.text_width = text_width;
    c.html_width = html_width;
    // The boundaries carry randomness and are drawn again in the unlikely
    // case that a part that goes out as it stands holds the seed: a
    // delimiter line inside a part would end it.
    for (int tries = 0;; ++tries) {
        if (tries == 8 || !random_seed(c.seed)) {
            smtp_log("smtp_send_html: boundary error errno=[%d]\n", errno);
            return SMTP_ERR_MEMORY;
        }
        bool found = (text && std::strstr(text, c.seed.c_str())) || (html && std::strstr(html, c.seed.c_str()));
        // Attachments are base64 (no "-" or "_" there) except messages,
        // which are copied line by line.
        for (int i = 0; !found && attach_paths && attach_types && i < attach_count; ++i)
            found = attach_types[i] && txt_prefix_nocase(attach_types[i], "message/rfc822") == 0 &&
                    file_holds(attach_paths[i], c.seed);
        if (!found) break;
    }
    // 3
    if (!charset && attach_names) {
        for (int i = 0; i < attach_count; ++i)
            if (attach_names[i] && jis_has_escape(attach_names[i])) c.state = 1;
    }
    smtp_log("smtp_send_html: to_count=[%d]\n", to_count);
    // 4
    struct {
        SMTP_ADDR** list;
        const char* name;
    } const rcpts[] = {{to, "To:"}, {cc, "Cc:"}, {bcc, "Bcc:"}};
    int r = smtp_rcpt_check({to, cc, bcc});
    if (r < 0) return r;
    for (const auto& rc : rcpts) {
        int r = smtp_rcpt_send(rc.list);
        if (r < 0) {
            smtp_log("smtp_send_html: smtp_rcpt_send error (%s) iret=[%d]\n", rc.name, r);
            return r;
        }
    }
    // 5
    r = smtp_data_init();
    if (r == SMTP_STEP_TIMEOUT) {
        smtp_log("smtp_send_html: smtp_data_init timeout error iret=[%d]\n", r);
        return SMTP_ERR_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("smtp_send_html: smtp_data_init error iret=[%d]\n", r);
        return SMTP_ERR_DATA;
    }
    // 6: headers
    auto addr_header = [&](const char* name, SMTP_ADDR* const* list) {
        int rr = smtp_send_addr_header(name, list, charset, &c.state, header_encoding);
        if (rr < 0) smtp_log("smtp_send_html: smtp_send_addr_header (%s) error iret=[%d]\n", name, rr);
        return rr;
    };
    if ((r = addr_header("From:", s.sender_list)) < 0) return r;
    if ((r = addr_header("To:", to)) < 0) return r;
    if ((r = addr_header("Cc:", cc)) < 0) return r;
    if (s.send_mode == SMTP_SENDMODE_SENDONLY) {
        // smtp_check_bcc_ascii: the Bcc header goes nowhere.
        if (!charset && c.state == 0 && bcc) {
            int last = -1;
            for (int i = 0; i < SMTP_ADDR_MAX && bcc[i]; ++i) last = i;
            if (last >= 0) c.state = jis_has_escape(bcc[last]->name);
        }
    } else {
        // The Bcc header goes into the outbox copy only.
        const int mode = s.send_mode;
        s.send_mode = SMTP_SENDMODE_FILEONLY;
        r = addr_header("Bcc:", bcc);
        s.send_mode = mode;
        if (r < 0) return r;
    }
    r = smtp_data_send((std::string("Date: ") + date + "\r\n").c_str(), 0, nullptr);
    if (r < 0) {
        smtp_log("smtp_send_html: smtp_data_send error (date) iret=[%d],buf=[%s]\n", r, date);
        return SMTP_ERR_DATA;
    }
    r = smtp_send_subject("Subject:", subject, charset, &c.state, header_encoding);
    if (r < 0) {
        smtp_log("smtp_send_html: smtp_send_subject error iret=[%d]\n", r);
        return r;
    }
    // 7: the Message-ID line is formed before the read-receipt request.
    std::string block;
    if (msgid_option != 0 && msgid) {
        if (*msgid && **msgid) {
            block += "Message-ID: <" + smtp_header_value(*msgid) + ">\r\n";
        } else {
            char* local = smtp_create_msgid();
            if (!local) {
                smtp_log("smtp_send_html: smtp_create_msgid error\n");
                return SMTP_ERR_MEMORY;
            }
            *msgid = local;
            std::string domain;
            switch (msgid_option) {
            case 1: domain = s.helo_domain; break;
            case 2: domain = s.server_id; break;
            case 3: domain = s.local_host; break;
            case 4: domain = s.msgid_domain; break;
            default: break;
            }
            block += std::string("Message-ID: <") + local + "@" + smtp_header_value(domain.c_str()) + ">\r\n";
        }
    }
    if (notify_flag && (r = addr_header("Disposition-Notification-To:", s.sender_list)) < 0) return r;
    // Ids that are no message ids (8-bit bytes, blanks) are left out.
    if (smtp_msgid_usable(in_reply_to)) block += "In-Reply-To: <" + std::string(in_reply_to) + ">\r\n";
    // 8
    bool first_ref = true;
    for (int i = 0; refs && i < ref_count; ++i) {
        if (!smtp_msgid_usable(refs[i])) continue;
        block += (first_ref ? "References: <" : "\t<") + std::string(refs[i]) + ">\r\n";
        first_ref = false;
    }
    for (int i = 0; extra_headers && extra_headers[i]; ++i) block += smtp_header_value(extra_headers[i]) + "\r\n";
    block += "X-Mailer: " + smtp_header_value(s.xmailer.c_str()) + "\r\n";
    if (priority != -999) block += "X-Priority: " + std::to_string(priority) + "\r\n";
    block += "MIME-Version: 1.0\r\n";
    // The attachments stand in the outermost part, which holds their 8-bit
    // bytes as well.
    if (eight_bit) block += "Content-Transfer-Encoding: 8bit\r\n";
    r = smtp_data_send(block.c_str(), 0, nullptr);
    if (r < 0) {
        smtp_log("smtp_send_html: smtp_data_send error (header) iret=[%d],buf=[%s]\n", r, block.c_str());
        return SMTP_ERR_DATA;
    }
    // 9
    if (charset) c.encode = (text && chk_nonascii_jis(text)) || special_charset(charset) ? 1 : 0;
    // 10
    const bool has_text = text != nullptr, has_html = html != nullptr;
    const bool images = image_count > 0, attach = attach_count > 0;
    r = SMTP_ERR_CONNECT;
    if (has_text && !has_html && !images) {
        r = attach ? run_layout(c, "smtp_send_honbun_plus_attach",
                                {MIXED, B_MIX, NL, PRE, D_MIX, TEXT, D_MIX, ATTACHMENTS})
                   : run_layout(c, "smtp_send_honbun", {TEXT});
    } else if (!has_text && has_html) {
        if (!images && !attach) r = run_layout(c, "smtp_send_html_only", {HTML});
        else if (images && !attach)
            r = run_layout(c, "smtp_send_html_plus_image", {RELATED, B_REL, NL, PRE, D_REL, HTML, CD_REL, IMAGES});
        else if (!images && attach)
            r = run_layout(c, "smtp_send_html_plus_attach", {MIXED, B_MIX, NL, PRE, D_MIX, HTML, CD_MIX, ATTACHMENTS});
        else
            r = run_layout(c, "smtp_send_html_plus_image_and_attach",
                           {MIXED, B_MIX, NL, PRE, D_MIX, RELATED, B_REL, CD_REL, HTML, CD_REL, IMAGES, CD_MIX,
                            ATTACHMENTS});
    } else if (has_text && has_html) {
        if (!images && !attach)
            r = run_layout(c, "smtp_send_alternative", {ALTERNATIVE, B_ALT, NL, PRE, D_ALT, TEXT, D_ALT, HTML, END_ALT});
        else if (images && !attach)
            r = run_layout(c, "smtp_send_alternative_plus_image",
                           {ALTERNATIVE, B_ALT, NL, PRE, D_ALT, TEXT, D_ALT, RELATED, B_REL, NL, D_REL, HTML, CD_REL,
                            IMAGES, END_ALT});
        else if (!images && attach)
            r = run_layout(c, "smtp_send_alternative_plus_attach",
                           {MIXED, B_MIX, NL, PRE, D_MIX, ALTERNATIVE, B_ALT, NL, D_ALT, TEXT, D_ALT, HTML, END_ALT,
                            CD_MIX, ATTACHMENTS});
        else
            r = run_layout(c, "smtp_send_alternative_plus_image_and_attach",
                           {MIXED, B_MIX, NL, PRE, D_MIX, ALTERNATIVE, B_ALT, NL, D_ALT, TEXT, D_ALT, RELATED, B_REL,
                            NL, D_REL, HTML, CD_REL, IMAGES, END_ALT, CD_MIX, ATTACHMENTS});
    } else {
        smtp_log("smtp_send_html: pattern noting error iret=[%d]\n", r);
        return r;
    }
    if (r < 0) {
        smtp_log("smtp_send_html: mail send function error iret=[%d]\n", r);
        return r;
    }
    // 11
    r = smtp_data_shut();
    if (r == SMTP_STEP_TIMEOUT) {
        smtp_log("smtp_send_html: smtp_data_shut timeout error iret=[%d]\n", r);
        return SMTP_ERR_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("smtp_send_html: smtp_data_shut error iret=[%d]\n", r);
        return SMTP_ERR_DATAEND;
    }
    return 0;
}
