// The SMTP library: one process-wide session that sends one composed message
// or one read receipt.
//
//   smtp_init      connect, greeting, EHLO (HELO when the server knows no
//                  EHLO) + AUTH, MAIL FROM, outbox copy file
//   smtp_send_html one composed message (RCPT, DATA, headers, MIME body)
//   smtp_send      one read receipt (multipart/report)
//   smtp_shut      QUIT, close, UIDL.log line for the kept outbox copy
//
// The library is not reentrant: one session at a time, one thread.  Results
// are 0 or one of the negative SMTP_ERR_ codes below; nothing is thrown.
// The user directory's "MAIL.log" gets a trace of every command and reply
// when tracing is on; credentials and AUTH exchanges never reach it.
#pragma once
#include "smtp/rfc822.h"

// ---- result codes --------------------------------------------------------------
constexpr int SMTP_OK = 0;
constexpr int SMTP_ERR_CONNECT = -1;
constexpr int SMTP_ERR_HELO = -2;
constexpr int SMTP_ERR_MAILFROM = -3;
constexpr int SMTP_ERR_RCPT = -4;
constexpr int SMTP_ERR_ADDRESS = -5;  // a recipient that is no mail address (sent nowhere)
constexpr int SMTP_ERR_DATA = -6;
constexpr int SMTP_ERR_DATAEND = -7;
constexpr int SMTP_ERR_QUIT = -8;
constexpr int SMTP_ERR_ADDRLIMIT = -9;
constexpr int SMTP_ERR_SOCKTIMEOUT = -9;  // sock_write / sock_read select time-out
constexpr int SMTP_ERR_MEMORY = -10;
constexpr int SMTP_ERR_FILE = -11;
constexpr int SMTP_ERR_OUTBOXWRITE = -12;
constexpr int SMTP_ERR_SOCKWRITE = -13;
constexpr int SMTP_ERR_TIMEOUT = -14;
constexpr int SMTP_ERR_AUTH = -15;
constexpr int SMTP_ERR_NOAUTH = -16;
constexpr int SMTP_ERR_MECHANISM = -17;
constexpr int SMTP_ERR_AUTHFAIL = -18;
constexpr int SMTP_ERR_NORCPT = -19;  // the lists name no recipient (groups only)
constexpr int SMTP_STEP_TIMEOUT = -99;

// ---- send modes -----------------------------------------------------------------
constexpr int SMTP_SENDMODE_KEEP = 0;      // send and keep an outbox copy (also any value but 1, 2)
constexpr int SMTP_SENDMODE_SENDONLY = 1;  // send, no outbox copy
constexpr int SMTP_SENDMODE_FILEONLY = 2;  // no connection, outbox copy only

// ---- AUTH mechanisms ------------------------------------------------------------
constexpr int SMTP_AUTH_NONE = 0;  // no authentication (EHLO, HELO where EHLO is refused)
constexpr int SMTP_AUTH_PLAIN = 1;
constexpr int SMTP_AUTH_LOGIN = 2;
constexpr int SMTP_AUTH_CRAM_MD5 = 3;
constexpr int SMTP_AUTH_DIGEST_MD5 = 4;  // offered-check only; the exchange is refused

// Opens the session (see the header comment).  out_name receives the outbox
// file name (room for 1,024 bytes; untouched in send mode 1); timeout is the
// limit in seconds of every connect, read and write (below 1: 60).
// requested_name, when non-empty, names the outbox file instead of a
// generated name.  The caller calls smtp_shut only after a result of 0.
int smtp_init(const char* host, const char* port, const SMTP_ADDR* sender, const char* log_dir,
              const char* outbox_dir, int trace, int send_mode, char* out_name, int timeout,
              const char* msgid_domain, const char* xmailer, int auth_mechanism, const char* user,
              const char* password, const char* requested_name, int undot_flag);

// Ends the session; err non-zero says the message failed (no QUIT, the
// outbox copy is removed).  0, or SMTP_ERR_FILE / SMTP_ERR_OUTBOXWRITE when
// the outbox copy or its UIDL.log line could not be written whole.  A QUIT
// that fails after the message was accepted is logged and still gives 0:
// the message has been delivered.
int smtp_shut(int err);

// A new unique id "YYYYMMDDhhmmss.NNNNNNNN@domain" (no angle brackets) for a
// Content-ID, made as the Message-ID is: the time, a random part and the
// domain of the session's sender address ("localhost.localdomain" before
// any session).  Freed with free(); null when no memory.
char* smtp_create_unique_id();

// The reply that failed the last status check (its code and the texts of
// all its lines joined by a blank, at most 1,023 bytes), or why the
// connection failed ("connection closed by the server"); null when none.
const char* smtp_last_reply();

// A function that learns each session password before it is used, so that
// the program's trace can keep it out (the application installs its secret
// registry here).  Null removes it.
void smtp_set_secret_hook(int (*hook)(const char* secret));

// Composes and sends one message inside the open session.  Arguments in the
// documented order: lists To/Cc/Bcc (null-terminated SMTP_ADDR pointer
// arrays), their counts, the Message-ID in/out (allocated text freed by the
// caller with free), In-Reply-To, references, subject, plain text, HTML text
// with its transfer encoding (0 7bit, 1 quoted-printable, 2 base64) and
// charset, inline images (names, paths, types, content ids), attachments
// (names, paths, types), extra header lines, X-Priority (-999: none),
// charset, header encoding (2: B words, else Q), text transfer encoding
// (1 quoted-printable, 2 base64), Message-ID option (0 none, 1 HELO domain,
// 2 server, 3 local host, 4 the session's Message-ID domain), read-receipt
// request flag, text and HTML line widths.
int smtp_send_html(SMTP_ADDR** to, SMTP_ADDR** cc, SMTP_ADDR** bcc, int to_count, int cc_count,
                   int bcc_count, char** msgid, const char* in_reply_to, int ref_count,
                   const char* const* refs, const char* subject, const char* text, const char* html,
                   int html_encoding, const char* html_charset, int image_count,
                   const char* const* image_names, const char* const* image_paths,
                   const char* const* image_types, const char* const* image_cids, int attach_count,
                   const char* const* attach_names, const char* const* attach_paths,
                   const char* const* attach_types, const char* const* extra_headers, int priority,
                   const char* charset, int header_encoding, int text_encoding, int msgid_option,
                   int notify_flag, int text_width, int html_width);

// Sends one read receipt (a disposition notification report) inside the
// open session.  report_text must have room for two more bytes (a missing
// final line end is appended in place).
int smtp_send(const char* recipients, const char* to_text, const char* subject,
              const char* subject_text, char* report_text, const char* final_recipient,
              const char* displayed_msgid, const char* charset, int mdn_flag, int text_width,
              int header_encoding, int text_encoding);
