// The SMTP session: smtp_init, the protocol steps, AUTH, smtp_shut, the trace
// file MAIL.log, outbox file names and UIDL.log.
#include "smtp/smtpint.h"
#include "smtp/mimecodec.h"
#include "platform/plat_file.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

SmtpSession g_session;
int (*g_secret_hook)(const char*) = nullptr;

// Placeholder HELO domain for a sender address without "@".
constexpr const char* kNoDomain = SMTP_NO_DOMAIN;

// The line buffer for a command (the session's line buffer is kept for the
// reply; commands may be longer than it).
int send_command(const char* name, const std::string& cmd, int echo) {
    SmtpSession& s = g_session;
    if (echo) smtp_log("%s: sock_write buf=%s", name, cmd.c_str());
    int r = sock_write(s.sock, cmd.data(), cmd.size());
    if (r == SMTP_ERR_SOCKTIMEOUT) {
        smtp_log("%s: sock_write timeout error iret=[%d],errno=[%d]\n", name, r, errno);
        return SMTP_STEP_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("%s: sock_write error iret=[%d],errno=[%d]\n", name, r, errno);
        return -1;
    }
    return 0;
}

// Reads one whole reply line into the line buffer (a longer line keeps its
// first piece).  0, -2, -99.
int read_line(const char* name, int echo) {
    SmtpSession& s = g_session;
    int r = sock_read_line();
    if (r == SMTP_ERR_SOCKTIMEOUT) {
        smtp_log("%s: sock_read timeout error iret=[%d],errno=[%d]\n", name, r, errno);
        return SMTP_STEP_TIMEOUT;
    }
    if (r < 0) {
        smtp_log("%s: sock_read error iret=[%d],errno=[%d]\n", name, r, errno);
        return -2;
    }
    if (echo) smtp_log("%s: sock_read buf=%s", name, s.line);
    return 0;
}

// The reply being read (RFC 5321 4.2.1): lines "250-..." go on, the line
// whose code stands alone or before a blank ends it.  Every line carries the
// code of the first one; the text keeps the lines' texts joined by a blank,
// as much as the last reply can hold.
struct Reply {
    char code[4] = {};
    std::string text;
    bool done = true;
};
Reply g_reply;

// The line without its line end.
std::string line_text(const char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    return std::string(line, n);
}

// A continuation line of a multi-line reply ("250-...").
int more_lines() { return std::strlen(g_session.line) >= 4 && g_session.line[3] == '-'; }

void reply_append(const std::string& piece) {
    const size_t room = SMTP_REPLY_SIZE - 1;
    if (g_reply.text.size() >= room) return;
    if (!g_reply.text.empty()) g_reply.text += ' ';
    g_reply.text.append(piece, 0, room - std::min(room, g_reply.text.size()));
}

// Reads the first line of a reply.  0, -2, -99.
int reply_first(const char* name, int echo) {
    sock_reply_begin();
    int r = read_line(name, echo);
    if (r < 0) return r;
    std::snprintf(g_reply.code, sizeof g_reply.code, "%.3s", g_session.line);
    g_reply.text.clear();
    g_reply.done = !more_lines();
    std::string t = line_text(g_session.line);
    if (!g_reply.done) t[3] = ' ';
    reply_append(t);
    return 0;
}

// Reads the next line of an unfinished reply into the line buffer.  A line
// with another code is no part of this reply: the server and the client no
// longer agree on where replies end, a protocol failure (-3, the text so far
// and that line kept as the last reply).  0, -2, -3, -99.
int reply_next(const char* name, int echo) {
    int r = read_line(name, echo);
    if (r < 0) return r;
    const std::string t = line_text(g_session.line);
    if (t.size() < 3 || t.compare(0, 3, g_reply.code) != 0) {
        reply_append(t);
        g_reply.done = true;
        smtp_set_last_reply(g_reply.text.c_str());
        smtp_log("%s: reply code differs within one reply\n", name);
        return -3;
    }
    if (t.size() > 4) reply_append(t.substr(4));
    g_reply.done = !more_lines();
    return 0;
}

// The current reply line names the EHLO keyword (RFC 5321 4.1.1.1): the
// text after the code is the keyword, alone or before its parameters.
bool ehlo_keyword(const char* keyword) {
    const char* line = g_session.line;
    const size_t n = std::strlen(keyword);
    if (std::strlen(line) < 4 + n || strncasecmp(line + 4, keyword, n) != 0) return false;
    const char after = line[4 + n];
    return after == '\0' || after == ' ' || after == '\r' || after == '\n';
}

// Reads the rest of the reply.  An EHLO reply's lines (ehlo) say whether the
// server takes 8-bit bodies.
int read_rest(const char* name, bool ehlo) {
    while (!g_reply.done) {
        int r = reply_next(name, 1);
        if (r < 0) return r;
        if (ehlo && ehlo_keyword("8BITMIME")) g_session.eight_bit_mime = 1;
    }
    return 0;
}

// Reads a whole reply; the line buffer holds its last line.  0, -2, -3, -99.
int read_reply(const char* name, int echo) {
    int r = reply_first(name, echo);
    if (r < 0) return r;
    while (!g_reply.done) {
        r = reply_next(name, echo);
        if (r < 0) return r;
    }
    return 0;
}

// The code of the reply just read is code.
int code_is(const char* code) { return std::strncmp(g_reply.code, code, 3) == 0; }

// The reply just read becomes the last reply.
void keep_reply() { smtp_set_last_reply(g_reply.text.c_str()); }

// One command and its reply, accepting code.
int command_step(const char* name, const std::string& cmd, const char* code) {
    if (g_session.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    int r = send_command(name, cmd, 1);
    if (r < 0) return r;
    r = read_reply(name, 1);
    if (r < 0) return r;
    if (!code_is(code)) {
        keep_reply();
        smtp_log("%s: smtp status error\n", name);
        return -3;
    }
    return 0;
}

// Text-mode write: each LF is stored as CR LF.
void write_text(int fd, const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string b64(const std::string& bytes) {
    std::vector<char> out(bytes.size() / 3 * 4 + 8);
    base64_encode(bytes.size(), bytes.data(), out.data());
    return out.data();
}

int is_dotted_ipv4(const char* host) {
    in_addr a{};
    return host && ::inet_pton(AF_INET, host, &a) == 1;
}

// Fails smtp_init: the socket and the trace are closed.
int init_fail(int code) {
    SmtpSession& s = g_session;
    if (s.sock >= 0) sock_close(s.sock);
    s.sock = -1;
    if (s.trace) smtp_log_close();
    s.password.clear();
    return code;
}

} // namespace

SmtpSession& smtp_session() { return g_session; }

void smtp_set_secret_hook(int (*hook)(const char*)) { g_secret_hook = hook; }

void smtp_set_last_reply(const char* text) {
    const size_t n = std::min(std::strlen(text), sizeof g_session.last_reply - 1);
    std::memcpy(g_session.last_reply, text, n);
    g_session.last_reply[n] = '\0';
}

const char* smtp_last_reply() { return g_session.last_reply[0] ? g_session.last_reply : nullptr; }

// ---- trace file -----------------------------------------------------------------

void smtp_log_time(char* out) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(out, 32, "%Y/%m/%d %H:%M:%S ", &tm);
}

void smtp_log_open(const char* dir) {
    std::string path = std::string(dir ? dir : "") + "/MAIL.log";
    g_session.trace_fd = plat_create_fresh(path.c_str(), 0644);
    if (g_session.trace_fd < 0)
        std::printf("mail log open error log_fd=[%d],errno[%d]\n", g_session.trace_fd, errno);
}

void smtp_log(const char* format, ...) {
    SmtpSession& s = g_session;
    if (s.trace_fd < 0) return;
    const int saved = errno;
    char text[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::string line = text;
    // Whatever a server echoes, the password never reaches the file.
    if (s.password.size() >= 3) {
        for (size_t p = line.find(s.password); p != std::string::npos; p = line.find(s.password, p + 4))
            line.replace(p, s.password.size(), "****");
    }
    char stamp[32];
    smtp_log_time(stamp);
    write_text(s.trace_fd, (stamp + line).c_str());
    errno = saved;
}

void smtp_log_close() {
    if (g_session.trace_fd >= 0) ::close(g_session.trace_fd);
    g_session.trace_fd = -1;
}

// ---- protocol steps -------------------------------------------------------------

int smtp_open(const char* host, const char* port, int timeout) {
    SmtpSession& s = g_session;
    if (s.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    smtp_log("smtp_open: hostname=[%s],port=[%s]\n", host, port);
    s.sock = sock_open(host, std::atoi(port ? port : ""), timeout);
    if (s.sock < 0) return -1;
    int r = read_reply("smtp_open", 1);
    if (r < 0) return r;
    if (!code_is("220")) {
        keep_reply();
        smtp_log("smtp_open: connect error\n");
        return -3;
    }
    return 0;
}

int smtp_hello(const char* domain) {
    SmtpSession& s = g_session;
    if (s.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    smtp_log("smtp_hello: domain=[%s]\n", domain);
    // EHLO, so that the reply tells what the server takes; a server that
    // refuses it (5xx: no ESMTP) gets HELO as before.
    int r = send_command("smtp_hello", std::string("EHLO ") + domain + "\r\n", 1);
    if (r < 0) return r;
    r = reply_first("smtp_hello", 1);
    if (r < 0) return r;
    if (code_is("250")) return read_rest("smtp_hello", true);
    r = read_rest("smtp_hello", false);
    if (r < 0) return r;
    keep_reply();
    if (g_reply.code[0] != '5') {
        smtp_log("smtp_hello: status err\n");
        return -3;
    }
    r = send_command("smtp_hello", std::string("HELO ") + domain + "\r\n", 1);
    if (r < 0) return r;
    r = read_reply("smtp_hello", 1);
    if (r < 0) return r;
    if (!code_is("250")) {
        keep_reply();
        smtp_log("smtp_hello: status err\n");
        return -3;
    }
    // A HELO session knows no extensions; the EHLO refusal is no failure.
    s.eight_bit_mime = 0;
    s.last_reply[0] = '\0';
    return 0;
}

int smtp_auth(const char* domain, int mechanism, const char* user, const char* password) {
    SmtpSession& s = g_session;
    if (s.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    smtp_log("smtp_auth: domain=[%s]\n", domain);
    int r = send_command("smtp_auth", std::string("EHLO ") + domain + "\r\n", 1);
    if (r < 0) return r;
    r = reply_first("smtp_auth", 1);
    if (r < 0) return r;
    if (!code_is("250")) {
        r = read_rest("smtp_auth", false);
        if (r < 0) return r;
        keep_reply();
        smtp_log("smtp_auth: status err\n");
        return -3;
    }
    static const char* const names[] = {"", "PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"};
    int offered = 0;
    while (!g_reply.done) {
        r = reply_next("smtp_auth", 1);
        if (r < 0) return r;
        if (ehlo_keyword("8BITMIME")) s.eight_bit_mime = 1;
        if (std::strlen(s.line) >= 8 && std::strncmp(s.line + 4, "AUTH", 4) == 0) {
            if (mechanism < 1 || mechanism > 4) {
                smtp_log("smtp_auth: mechanism not found mechanism=[%d]\n", mechanism);
                return -4;
            }
            if (txt_search_nocase(s.line, names[mechanism])) {
                offered = 1;
            } else if (!offered) {
                smtp_set_last_reply(line_text(s.line).c_str());
                smtp_log("smtp_auth: mechanism err mechanism=[%d],server_msg=[%s]\n", mechanism, s.line);
                return SMTP_ERR_MECHANISM;
            }
        }
    }
    if (!offered) {
        smtp_log("smtp_auth: server not support smtp_auth\n");
        return SMTP_ERR_NOAUTH;
    }
    switch (mechanism) {
    case SMTP_AUTH_PLAIN: r = smtp_auth_plain(user, password); break;
    case SMTP_AUTH_LOGIN: r = smtp_auth_login(user, password); break;
    case SMTP_AUTH_CRAM_MD5: r = smtp_auth_cram(user, password); break;
    case SMTP_AUTH_DIGEST_MD5:
        // The DIGEST-MD5 exchange is not provided: the mechanism is refused.
        smtp_log("smtp_auth: DIGEST-MD5 exchange not supported user=[%s]\n", user);
        r = -1;
        break;
    default:
        smtp_log("smtp_auth: mechanism not found mechanism=[%d]\n", mechanism);
        return -5;
    }
    if (r < 0) {
        smtp_log("smtp_auth: auth sub function err iret=[%d]\n", r);
        return SMTP_ERR_AUTHFAIL;
    }
    return 0;
}

// The AUTH exchanges' replies are not echoed into the trace (the challenges
// and answers are credentials).

int smtp_auth_plain(const char* user, const char* password) {
    smtp_log("smtp_auth_plain: user=[%s]\n", user);
    std::string cred;
    cred += '\0';
    cred += user;
    cred += '\0';
    cred += password;
    int r = send_command("smtp_auth_plain", "AUTH PLAIN " + b64(cred) + "\r\n", 0);
    if (r < 0) return r;
    r = read_reply("smtp_auth_plain", 0);
    if (r < 0) return r;
    if (!code_is("235")) {
        keep_reply();
        smtp_log("smtp_auth_plain: AUTH return status err msg=[%s]\n", g_reply.text.c_str());
        return -3;
    }
    return 0;
}

int smtp_auth_login(const char* user, const char* password) {
    smtp_log("smtp_auth_login: user=[%s]\n", user);
    struct Step {
        std::string cmd;
        const char* code;
        int refused, write_err, read_err;
        const char* msg;
    };
    const Step steps[] = {
        {"AUTH LOGIN\r\n", "334", -3, -1, -2, "smtp_auth_login: AUTH return status err msg=[%s]\n"},
        {b64(user) + "\r\n", "334", -6, -4, -5, "smtp_auth_login: AUTH(LOGIN) userid return status err msg=[%s]\n"},
        {b64(password) + "\r\n", "235", -9, -7, -8, "smtp_auth_login: AUTH(LOGIN) passwd return status err msg=[%s]\n"},
    };
    for (const Step& st : steps) {
        int r = send_command("smtp_auth_login", st.cmd, 0);
        if (r == SMTP_STEP_TIMEOUT) return r;
        if (r < 0) return st.write_err;
        r = read_reply("smtp_auth_login", 0);
        if (r == SMTP_STEP_TIMEOUT) return r;
        if (r == -3) return st.refused;
        if (r < 0) return st.read_err;
        if (!code_is(st.code)) {
            keep_reply();
            smtp_log(st.msg, g_reply.text.c_str());
            return st.refused;
        }
    }
    return 0;
}

int smtp_auth_cram(const char* user, const char* password) {
    SmtpSession& s = g_session;
    smtp_log("smtp_auth_cram: user=[%s]\n", user);
    int r = send_command("smtp_auth_cram", "AUTH CRAM-MD5\r\n", 0);
    if (r == SMTP_STEP_TIMEOUT) return r;
    if (r < 0) return -1;
    r = read_reply("smtp_auth_cram", 0);
    if (r == SMTP_STEP_TIMEOUT) return r;
    if (r == -3) return -3;
    if (r < 0) return -2;
    if (!code_is("334")) {
        keep_reply();
        smtp_log("smtp_auth_cram: AUTH return status err msg=[%s]\n", g_reply.text.c_str());
        return -3;
    }
    // The challenge is the text of the reply's (last) line.
    txt_trim_crlfsp(s.line);
    const size_t n = std::strlen(s.line);
    std::vector<char> challenge(n + 8, 0);
    base64_decode_reset();
    if (n >= 5) base64_decode(n - 4, s.line + 4, challenge.data());
    const char* digest = hmac_md5(reinterpret_cast<const unsigned char*>(challenge.data()),
                                  std::strlen(challenge.data()),
                                  reinterpret_cast<const unsigned char*>(password), std::strlen(password));
    r = send_command("smtp_auth_cram", b64(std::string(user) + " " + digest) + "\r\n", 0);
    if (r == SMTP_STEP_TIMEOUT) return r;
    if (r < 0) return -4;
    r = read_reply("smtp_auth_cram", 0);
    if (r == SMTP_STEP_TIMEOUT) return r;
    if (r == -3) return -9;
    if (r < 0) return -8;
    if (!code_is("235")) {
        keep_reply();
        smtp_log("smtp_auth_cram: AUTH(CRAM) passwd return status err msg=[%s]\n", g_reply.text.c_str());
        return -9;
    }
    return 0;
}

int smtp_mail(const char* address) {
    if (g_session.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    smtp_log("smtp_mail: from=[%s]\n", address);
    if (smtp_has_crlf(address)) {
        smtp_log("smtp_mail: address holds a line end\n");
        return -3;
    }
    // RFC 6152: where the server takes 8-bit bodies the message is
    // announced as one, so that an attached 8-bit message can travel as it
    // is (MAIL FROM goes before the message is composed).
    const char* body = g_session.eight_bit_mime ? " BODY=8BITMIME" : "";
    return command_step("smtp_mail", std::string("MAIL From:<") + address + ">" + body + "\r\n", "250");
}

int smtp_session_8bit() {
    return g_session.send_mode == SMTP_SENDMODE_FILEONLY || g_session.eight_bit_mime ? 1 : 0;
}

int smtp_rcpt(const char* address) {
    if (g_session.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    smtp_log("smtp_rcpt: to=[%s]\n", address);
    if (smtp_has_crlf(address)) {
        smtp_log("smtp_rcpt: address holds a line end\n");
        return -3;
    }
    return command_step("smtp_rcpt", std::string("RCPT To:<") + address + ">\r\n", "250");
}

int smtp_rcpt_check(std::initializer_list<SMTP_ADDR* const*> lists) {
    if (g_session.send_mode == SMTP_SENDMODE_FILEONLY) return 0;
    int mailboxes = 0;
    for (SMTP_ADDR* const* list : lists) {
        for (int i = 0; list && i < SMTP_ADDR_MAX && list[i]; ++i) {
            if (list[i]->kind != SMTP_ADDR_MAILBOX) continue;
            if (const char* why = rfc822_mailbox_fault(list[i]->addr)) {
                smtp_log("smtp_rcpt_check: no mail address addr=[%s] why=[%s]\n",
                         smtp_header_value(list[i]->addr).c_str(), why);
                return SMTP_ERR_ADDRESS;
            }
            ++mailboxes;
        }
    }
    if (mailboxes == 0) {
        smtp_log("smtp_rcpt_check: no recipient\n");
        return SMTP_ERR_NORCPT;
    }
    return 0;
}

int smtp_rcpt_send(SMTP_ADDR* const* list) {
    if (g_session.send_mode == SMTP_SENDMODE_FILEONLY || !list) return 0;
    for (int i = 0; i < SMTP_ADDR_MAX && list[i]; ++i) {
        // Group records name no recipient.
        if (list[i]->kind != SMTP_ADDR_MAILBOX) continue;
        smtp_log("smtp_rcpt addr=[%s]\n", list[i]->addr);
        int r = smtp_rcpt(list[i]->addr);
        if (r == SMTP_STEP_TIMEOUT) {
            smtp_log("smtp_rcpt_send: smtp_rcpt timeout error iret=[%d]\n", r);
            return SMTP_ERR_TIMEOUT;
        }
        if (r < 0) {
            smtp_log("smtp_rcpt_send: smtp_rcpt error iret=[%d]\n", r);
            return SMTP_ERR_RCPT;
        }
    }
    return 0;
}

int smtp_data_init() { return command_step("smtp_data_init", "DATA\r\n", "354"); }

int smtp_data_shut() { return command_step("smtp_data_shut", smtp_data_end(), "250"); }

int smtp_quit() { return command_step("smtp_quit", "QUIT\r\n", "221"); }

// ---- names and files ------------------------------------------------------------

void smtp_get_domain(const char* address, const char* fallback, char* out, size_t size) {
    const char* domain = rfc822_domain(address);
    std::snprintf(out, size, "%s", domain ? domain : fallback);
    if (domain) smtp_log("smtp_init: domain=[%s]\n", out);
}

const char* smtp_make_outbox_name() {
    static int seq = 0;
    static std::time_t last = -1;
    static char name[64];
    std::time_t now = std::time(nullptr);
    if (last == now) {
        if (++seq > 9999) {
            seq = 9999;
            return nullptr;
        }
    } else {
        seq = 1;
    }
    last = now;
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%04d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, seq);
    return name;
}

int smtp_add_outbox_uidl_file(const char* name) {
    const SmtpSession& s = g_session;
    std::string path = s.outbox_dir + "/UIDL.log";
    int fd = plat_open_append(path.c_str(), 0600);
    if (fd < 0) {
        smtp_log("smtp_add_outbox_uidl_file: file open error fd=[%d],errno[%d]\n", fd, errno);
        return SMTP_ERR_FILE;
    }
    char line[1200];
    int n = std::snprintf(line, sizeof line, "%s %s %d %d %d\r\n", name, "out",
                          s.send_mode == SMTP_SENDMODE_FILEONLY ? 0 : 1, 0, 0);
    // One write of the whole line: appends of other processes never mix in.
    ssize_t w = ::write(fd, line, static_cast<size_t>(n));
    int c = ::close(fd);
    if (w != n || c != 0) {
        smtp_log("smtp_add_outbox_uidl_file: file write error iret=[%d],errno[%d]\n", static_cast<int>(w), errno);
        return SMTP_ERR_OUTBOXWRITE;
    }
    return 0;
}

// ---- the session ----------------------------------------------------------------

int smtp_init(const char* host, const char* port, const SMTP_ADDR* sender, const char* log_dir,
              const char* outbox_dir, int trace, int send_mode, char* out_name, int timeout,
              const char* msgid_domain, const char* xmailer, int auth_mechanism, const char* user,
              const char* password, const char* requested_name, int undot_flag) {
    SmtpSession& s = g_session;
    s.sock = -1;
    if (s.outbox) std::fclose(s.outbox);
    s.outbox = nullptr;
    s.outbox_failed = 0;
    s.password = password ? password : "";
    if (g_secret_hook && password && *password) g_secret_hook(password);
    if (!user) user = "";
    if (!password) password = "";
    if (timeout < 1) timeout = 60;

    // 1, 2
    s.trace = trace;
    s.trace_fd = -1;
    if (trace) smtp_log_open(log_dir);
    s.undot = undot_flag;
    s.eight_bit_mime = 0;
    if (sender) s.sender = *sender;
    else s.sender = SMTP_ADDR{};
    s.sender.addr[sizeof s.sender.addr - 1] = '\0';
    s.sender.name[sizeof s.sender.name - 1] = '\0';
    s.sender_list[0] = &s.sender;
    s.sender_list[1] = nullptr;
    s.last_reply[0] = '\0';
    s.send_mode = send_mode;
    s.timeout = timeout;

    // A sender with a line end would write commands of its own (the HELO
    // domain comes from it as well): refused before anything is sent.
    if (smtp_has_crlf(s.sender.addr)) {
        smtp_log("smtp_init: smtp_mail error iret=[%d]\n", -3);
        return init_fail(SMTP_ERR_MAILFROM);
    }

    // 3
    int r = smtp_open(host ? host : "", port ? port : "", timeout);
    if (r == SMTP_STEP_TIMEOUT) {
        smtp_log("smtp_init: smtp_open timeout error iret=[%d]\n", r);
        return init_fail(SMTP_ERR_TIMEOUT);
    }
    if (r < 0) {
        smtp_log("smtp_init: smtp_open error iret=[%d]\n", r);
        return init_fail(SMTP_ERR_CONNECT);
    }
    // 4
    if (is_dotted_ipv4(host)) s.server_id = "[" + std::string(host).substr(0, 253) + "]";
    else s.server_id = std::string(host ? host : "").substr(0, 255);
    // 5
    char domain[256];
    smtp_get_domain(s.sender.addr, kNoDomain, domain, sizeof domain);
    s.helo_domain = domain;
    // 6
    if (auth_mechanism == SMTP_AUTH_NONE) {
        r = smtp_hello(domain);
        if (r == SMTP_STEP_TIMEOUT) {
            smtp_log("smtp_init: smtp_hello timeout error iret=[%d]\n", r);
            return init_fail(SMTP_ERR_TIMEOUT);
        }
        if (r < 0) {
            smtp_log("smtp_init: smtp_hello error iret=[%d]\n", r);
            return init_fail(SMTP_ERR_HELO);
        }
    } else {
        r = smtp_auth(domain, auth_mechanism, user, password);
        if (r == SMTP_STEP_TIMEOUT) {
            smtp_log("smtp_init: smtp_auth timeout error iret=[%d]\n", r);
            return init_fail(SMTP_ERR_TIMEOUT);
        }
        if (r < 0) {
            smtp_log("smtp_init: smtp_auth error iret=[%d]\n", r);
            if (r == SMTP_ERR_NOAUTH || r == SMTP_ERR_MECHANISM || r == SMTP_ERR_AUTHFAIL) return init_fail(r);
            return init_fail(SMTP_ERR_AUTH);
        }
    }
    // 7
    r = smtp_mail(s.sender.addr);
    if (r == SMTP_STEP_TIMEOUT) {
        smtp_log("smtp_init: smtp_mail timeout error iret=[%d]\n", r);
        return init_fail(SMTP_ERR_TIMEOUT);
    }
    if (r < 0) {
        smtp_log("smtp_init: smtp_mail error iret=[%d]\n", r);
        return init_fail(SMTP_ERR_MAILFROM);
    }
    // 8: the outbox copy, created exclusively: never another session's file.
    if (send_mode != SMTP_SENDMODE_SENDONLY) {
        const std::string dir = outbox_dir ? outbox_dir : "";
        std::string name, path;
        int fd = -1;
        if (requested_name && *requested_name) {
            name = requested_name;
            path = dir + "/" + name;
            if (name.find('/') != std::string::npos || name == "." || name == "..") {
                smtp_log("smtp_init: filename create error file=[%s]\n", path.c_str());
                return init_fail(SMTP_ERR_FILE);
            }
            fd = plat_create_new(path.c_str(), 0600);
        } else {
            for (;;) {
                const char* gen = smtp_make_outbox_name();
                if (!gen) {
                    smtp_log("smtp_init: filename create error file=[%s]\n", path.c_str());
                    return init_fail(SMTP_ERR_FILE);
                }
                name = gen;
                path = dir + "/" + name;
                fd = plat_create_new(path.c_str(), 0600);
                if (fd >= 0 || errno != EEXIST) break;
            }
        }
        if (fd < 0) {
            smtp_log("smtp_init: mail log open error log_fd=[%d],errno[%d]\n", fd, errno);
            return init_fail(SMTP_ERR_FILE);
        }
        s.outbox = ::fdopen(fd, "w");
        if (!s.outbox) {
            smtp_log("smtp_init: mail log open error log_fd=[%d],errno[%d]\n", fd, errno);
            ::close(fd);
            ::unlink(path.c_str());
            return init_fail(SMTP_ERR_FILE);
        }
        if (out_name) std::snprintf(out_name, 1024, "%s", name.c_str());
        s.outbox_name = name;
        s.outbox_path = path;
        s.outbox_dir = dir;
    }
    // 9
    char hostname[256] = "";
    if (::gethostname(hostname, sizeof hostname) != 0) hostname[0] = '\0';
    hostname[255] = '\0';
    s.local_host = hostname[0] ? hostname : "localhost";
    // 10
    s.msgid_domain = std::string(msgid_domain ? msgid_domain : "").substr(0, 255);
    s.xmailer = xmailer ? xmailer : "";
    return 0;
}

int smtp_shut(int err) {
    SmtpSession& s = g_session;
    if (err == 0) {
        // The message was accepted before: a failing QUIT does not undo
        // that, so the send stays a success (a caller would send it twice).
        int r = smtp_quit();
        if (r == SMTP_STEP_TIMEOUT) smtp_log("smtp_shut: smtp_quit timeout error iret=[%d]\n", r);
        else if (r < 0) smtp_log("smtp_shut: smtp_quit error iret=[%d]\n", r);
    }
    if (s.send_mode != SMTP_SENDMODE_FILEONLY) sock_close(s.sock);
    s.sock = -1;
    int result = 0;
    if (s.send_mode != SMTP_SENDMODE_SENDONLY && s.outbox) {
        const int failed = s.outbox_failed;
        const int closed = std::fclose(s.outbox);
        s.outbox = nullptr;
        if (err != 0) {
            ::unlink(s.outbox_path.c_str());
        } else if (failed || closed != 0) {
            smtp_log("smtp_shut: outbox write error file=[%s],errno[%d]\n", s.outbox_name.c_str(), errno);
            ::unlink(s.outbox_path.c_str());
            result = SMTP_ERR_OUTBOXWRITE;
        } else {
            result = smtp_add_outbox_uidl_file(s.outbox_name.c_str());
            if (result < 0) smtp_log("smtp_shut: smtp_add_outbox_uidl_file error iret=[%d]\n", result);
        }
    }
    if (s.trace) smtp_log_close();
    s.password.clear();
    return result;
}
