// The DATA writer: every line of a message goes through smtp_data_send, which
// makes CR LF line ends (of LF and of a CR alone), folds long lines (keeping ISO-2022-JP runs closed on
// each line), doubles a leading dot on the wire and keeps the outbox copy;
// smtp_data_end gives the text's end.
#include "smtp/smtpint.h"

#include <cerrno>
#include <cstring>

namespace {

const char ESC = '\x1b';

// Kind of ISO-2022-JP run an escape sequence at p opens: 1 two-byte, 2 kana,
// 0 closes; -1 when p holds no recognised sequence.
int escape_kind(const char* p) {
    if (p[0] != ESC || !p[1] || !p[2]) return -1;
    if (p[1] == '$' && p[2] == 'B') return 1;
    if (p[1] == '(' && p[2] == 'I') return 2;
    if (p[1] == '(' && (p[2] == 'B' || p[2] == 'J' || p[2] == 'H')) return 0;
    return -1;
}

// The line ends right at p (LF or CR LF).
bool at_line_end(const char* p) { return p[0] == '\n' || (p[0] == '\r' && p[1] == '\n'); }

int write_line(std::string& line) {
    SmtpSession& s = smtp_session();
    if (s.send_mode != SMTP_SENDMODE_FILEONLY) {
        if (line[0] == '.') line.insert(line.begin(), '.');
        int r = sock_write(s.sock, line.data(), line.size());
        if (r == SMTP_ERR_SOCKTIMEOUT) {
            smtp_log("smtp_data_send: sock_write timeout error iret=[%d],errno=[%d]\n", r, errno);
            return SMTP_ERR_TIMEOUT;
        }
        if (r < 0) {
            smtp_log("smtp_data_send: sock_write error iret=[%d],errno=[%d]\n", r, errno);
            return SMTP_ERR_SOCKWRITE;
        }
        if (s.trace_fd >= 0) smtp_log("smtp_data_send: sock_write blen=%d,buf=%s", static_cast<int>(line.size()), line.c_str());
        s.data_line_open = line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0;
    }
    if (s.send_mode != SMTP_SENDMODE_SENDONLY && s.outbox) {
        size_t n = line.size();
        while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
        size_t from = 0;
        if (s.send_mode != SMTP_SENDMODE_FILEONLY && s.undot && n >= 2 && line[0] == '.' && line[1] == '.') from = 1;
        // The copy is a text file: its lines end with CR LF.
        if (std::fwrite(line.data() + from, 1, n - from, s.outbox) != n - from ||
            std::fwrite("\r\n", 1, 2, s.outbox) != 2) {
            s.outbox_failed = 1;
            smtp_log("smtp_data_send: outbox write error iret=[%d],errno[%d]\n", -1, errno);
            return SMTP_ERR_OUTBOXWRITE;
        }
    }
    return 0;
}

} // namespace

const char* smtp_data_end() {
    SmtpSession& s = smtp_session();
    const bool open = s.data_line_open;
    s.data_line_open = false;
    return open ? "\r\n.\r\n" : ".\r\n";
}

int smtp_charset_is(const char* charset, const char* name) { return txt_prefix_nocase(charset, name) == 0; }

int smtp_has_crlf(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

std::string smtp_header_value(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            if (out.empty() || out.back() != ' ') out += ' ';
            while (p[1] == '\r' || p[1] == '\n') ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int smtp_data_send(const char* text, int width, const char* charset) {
    if (!text) return 0;
    const bool aware = !charset || smtp_charset_is(charset, "ISO-2022-JP");
    const bool jis = width != 0 && aware;
    int run = 0;
    const char* p = text;
    std::string line;
    for (;;) {
        line.clear();
        if (jis && run == 1) line = "\x1b$B";
        else if (jis && run == 2) line = "\x1b(I";
        const size_t start = line.size();
        int col = 1;
        bool ended = false;
        while (*p && !ended) {
            bool cr = false;
            int kind = jis ? escape_kind(p) : -1;
            if (*p == '\n') {
                if (line.size() > start && line.back() == '\r') line += '\n';
                else line += "\r\n";
                ++p;
                ended = true;
                break;
            } else if (*p == '\r' && p[1] != '\n') {
                // A CR alone is a line end too: only CR LF goes on the wire.
                line += "\r\n";
                ++p;
                ended = true;
                break;
            } else if (kind >= 0) {
                line.append(p, 3);
                p += 3;
                run = kind;
                // No fold right after a sequence: the line would end in
                // an empty run, which decoders refuse.
                continue;
            } else if (jis && run == 1 && p[1] && p[1] != '\n') {
                line.append(p, 2);
                p += 2;
                col += 2;
            } else {
                cr = *p == '\r';
                line += *p++;
                if (!cr) col += 1;
            }
            // Folding.  A line that ends right here anyway is not folded (a
            // fold there would add an empty line to the text).
            if (width != 0 && !cr && *p && !at_line_end(p)) {
                if (jis) {
                    if (col > width && *p != ESC) {
                        if (run != 0) line += "\x1b(B";
                        line += "\r\n";
                        ended = true;
                    }
                } else if (col >= width) {
                    line += "\r\n";
                    ended = true;
                }
            }
        }
        if (line.empty()) return 0;
        if (!ended) line += "\r\n";
        int r = write_line(line);
        if (r < 0) return r;
        if (!*p) return 0;
    }
}
