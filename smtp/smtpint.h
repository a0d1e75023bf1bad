// Internals of the SMTP library shared by its source files (and reachable by
// the tests and fuzz targets): the session record, the socket layer, the
// protocol steps, the trace file and the DATA and header writers.
#pragma once
#include "smtp/smtp.h"
#include "cmsutil/linereader.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>

// The HELO and message-id domain when the sender's address has none.
constexpr char SMTP_NO_DOMAIN[] = "localhost.localdomain";

// Room of the line buffer: a read takes at most SMTP_LINE_SIZE - 1 bytes.
constexpr int SMTP_LINE_SIZE = 8192;
// Room of the last reply: the texts of a multi-line reply joined by a blank.
constexpr int SMTP_REPLY_SIZE = 1024;

struct SmtpSession {
    int send_mode = SMTP_SENDMODE_KEEP;
    int sock = -1;
    int timeout = 60;
    int trace = 0;
    int trace_fd = -1;
    int undot = 0;
    int eight_bit_mime = 0;  // the EHLO reply offers 8BITMIME: MAIL FROM says BODY=8BITMIME
    SMTP_ADDR sender{};
    SMTP_ADDR* sender_list[2] = {nullptr, nullptr};
    char last_reply[SMTP_REPLY_SIZE] = {};
    char line[SMTP_LINE_SIZE] = {};
    // The connection's bytes and the reader of its reply lines.
    SocketSource source;
    LineReader reader{source, SMTP_LINE_SIZE - 1};
    // The limit of the reply being read: it starts again with each reply.
    PlatDeadline reply_deadline;
    std::string server_id;
    std::string helo_domain;
    std::string local_host;
    std::string msgid_domain;
    std::string xmailer;
    std::string outbox_dir;
    std::string outbox_name;
    std::string outbox_path;
    FILE* outbox = nullptr;
    int outbox_failed = 0;  // a write of the outbox copy failed
    bool data_line_open = false;  // the DATA text sent so far ends inside a line
    std::string password;   // kept out of every trace line
};

// The one session of the process.
SmtpSession& smtp_session();

// ---- socket layer ---------------------------------------------------------------
int sock_open(const char* host, int port, int timeout);
// Bytes written, -1 send error, SMTP_ERR_SOCKTIMEOUT (-9) time-out.  Each
// call may wait the session's time limit.
int sock_write(int sock, const char* data, size_t length);
// Makes sock the session's connection with the time limit timeout
// (seconds): its replies are read from here on, nothing read ahead.
void sock_attach(int sock, int timeout);
// Starts the time limit of the next reply: every line of it must arrive
// within the session's limit from here.
void sock_reply_begin();
// Reads the next line of the session's connection into its line buffer,
// terminated: the line with its line end, or the first SMTP_LINE_SIZE - 1
// bytes of a longer one (the rest of it is read and dropped, so the next
// line starts on a line of its own).  Length, -1 error or peer closed (also
// within a line), SMTP_ERR_SOCKTIMEOUT (-9) the reply's time limit passed.
int sock_read_line();
void sock_close(int sock);

// ---- trace file -----------------------------------------------------------------
void smtp_log_open(const char* dir);
void smtp_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void smtp_log_close();
void smtp_log_time(char* out);  // "YYYY/MM/DD hh:mm:ss " (out: 32 bytes)

// ---- protocol steps (0, -1 write, -2 read, -3 refused, -99 time-out) ------------
int smtp_open(const char* host, const char* port, int timeout);
int smtp_hello(const char* domain);
int smtp_auth(const char* domain, int mechanism, const char* user, const char* password);
int smtp_auth_plain(const char* user, const char* password);
int smtp_auth_login(const char* user, const char* password);
int smtp_auth_cram(const char* user, const char* password);
int smtp_mail(const char* address);
int smtp_rcpt(const char* address);
int smtp_rcpt_send(SMTP_ADDR* const* list);
// Checks the recipient lists of a message before any RCPT: 0 when every
// mailbox record holds a mail address an SMTP path can carry and there is at
// least one; SMTP_ERR_ADDRESS, SMTP_ERR_NORCPT otherwise.  Always 0 in send
// mode 2 (nothing is sent: a draft keeps what was typed).
int smtp_rcpt_check(std::initializer_list<SMTP_ADDR* const*> lists);
int smtp_data_init();
int smtp_data_shut();
int smtp_quit();

// The HELO domain: the text after the first "@" of address, else fallback.
void smtp_get_domain(const char* address, const char* fallback, char* out, size_t size);
// 32 lowercase hexadecimal digits of HMAC-MD5 (static buffer, overwritten by
// the next call).
const char* hmac_md5(const unsigned char* data, size_t length, const unsigned char* key, size_t key_length);
// The 16-byte MD5 digest of data.
void smtp_md5(const unsigned char* data, size_t length, unsigned char out[16]);
// The next generated outbox name (static buffer), or null when the
// sequence of the current second is used up.
const char* smtp_make_outbox_name();
int smtp_add_outbox_uidl_file(const char* name);

// Keeps text as the last reply (cut to the room of the last reply).
void smtp_set_last_reply(const char* text);

// 1 when the message may carry 8-bit content as it is: the server offered
// 8BITMIME (and MAIL FROM announced BODY=8BITMIME), or nothing goes out
// (send mode 2, the outbox copy only).
int smtp_session_8bit();

// ---- composition ----------------------------------------------------------------
// 1 when the texts agree on the length of the shorter one, ignoring case.
int smtp_charset_is(const char* charset, const char* name);
// Writes text (one or more lines) into DATA and the outbox copy.
// 0, SMTP_ERR_OUTBOXWRITE, SMTP_ERR_SOCKWRITE (-13), or -14 on a time-out.
int smtp_data_send(const char* text, int width, const char* charset);
// What ends the DATA text sent so far: ".\r\n" after the CR LF the text ends
// with (a line end of its own would add an empty line to the message), else
// "\r\n.\r\n".
const char* smtp_data_end();
int smtp_send_addr_header(const char* name, SMTP_ADDR* const* list, const char* charset, int* state,
                          int header_encoding);
int smtp_send_subject(const char* name, const char* subject, const char* charset, int* state,
                      int header_encoding);
// A file-name parameter (prefix: " name=" or " filename="): a name that
// needs encoding goes as one encoded word in a quoted-string when it fits
// (what readers that know only RFC 2047 read), else as an RFC 2231 value;
// rfc2231: always as an RFC 2231 value (filename* of Content-Disposition).
int smtp_send_filename(const char* prefix, const char* name, const char* charset, int* state,
                       int header_encoding, bool rfc2231 = false);
// "Wed, 17 Dec 2026 09:00:00 +0900" (out: 40 bytes).
void smtp_make_date(char* out);
// "YYYYMMDDhhmmss.NNNNNNNN" in a new buffer freed with free(), or null.
char* smtp_create_msgid();
// 1 when id (without its angle brackets) can stand in In-Reply-To,
// References or Original-Message-ID: printable ASCII without blanks, "<"
// or ">".  A received id with 8-bit bytes would make strict servers refuse
// the whole message (8-bit header), so such ids are left out.
int smtp_msgid_usable(const char* id);
// A copy of a header value in which every run of CR and LF is one blank, so
// that the value can never start a header line or a command of its own.
std::string smtp_header_value(const char* text);
// 1 when text holds a CR or an LF.
int smtp_has_crlf(const char* text);
int smtp_send_encode_base64(const char* text, size_t length);
int smtp_send_encode_attach_file(const char* path);
int smtp_send_plain_attach_file(const char* path);
// How a message/rfc822 file can travel: as it is, labelled 7bit (ASCII) or
// 8bit (bytes above 0x7F), when every line holds at most 998 bytes before its
// line end and no NUL or CR other than the CR of a CR LF; otherwise only in
// an encoding (base64).  A file that cannot be read counts as 7bit (sending
// it then reports the read error).
enum class SmtpRfc822Transport { SevenBit, EightBit, Encoded };
SmtpRfc822Transport smtp_rfc822_transport(const char* path);
