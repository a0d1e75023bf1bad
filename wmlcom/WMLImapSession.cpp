// The IMAP session: connection and reuse, the callbacks c-client requires,
// the error state and the IMAP log.  Compiled with -fno-operator-names (the
// c-client headers define and, or, not).
#include "wmlcom/WMLImapSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "cmsbase/icuconv.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "platform/plat_file.h"
#include "wmlcom/imapcclient.h"

namespace {

WMLImapSession* g_current = nullptr;  // the session the callbacks act on
bool g_linked = false;                // drivers linked once per process
FILE* g_log = nullptr;                // the IMAP log

// State of the protocol telemetry filter: an AUTHENTICATE exchange is in
// progress under this tag.
std::string g_authTag;

constexpr int kMaxCredential = 1024;  // c-client's user and password buffers

void close_log() {
    if (g_log) fclose(g_log);
    g_log = nullptr;
}

// Opens the log in append mode; a file made here is readable by the owner
// only.
FILE* open_log_file(const char* path) {
    int fd = plat_open_append(path, 0600);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "a");
    if (!fp) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return fp;
}

// Writes text with each LF stored as CR LF (the log is a text-mode file).
void write_text(FILE* fp, const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\n' && (p == text || p[-1] != '\r')) fputc('\r', fp);
        fputc(*p, fp);
    }
}

bool starts_nocase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Code of an error text: the texts this system has always known, and the
// standard response codes most servers send.
int error_code_of(const char* text) {
    if (!text) return IMAPERR_SERVER;
    if (utf8_stristr(text, "CHARSET") || utf8_stristr(text, "character")) return IMAPERR_CHARSET;
    if (utf8_stristr(text, "Mailbox does not exist") ||
        utf8_stristr(text, "Mailbox doesn't exist") || utf8_stristr(text, "[NONEXISTENT]") ||
        utf8_stristr(text, "[TRYCREATE]"))
        return IMAPERR_NOMAILBOX;
    if (utf8_stristr(text, "Over quota") || utf8_stristr(text, "[OVERQUOTA]"))
        return IMAPERR_OVERQUOTA;
    if (utf8_stristr(text, "Please select a mailbox first") ||
        utf8_stristr(text, "No mailbox selected"))
        return IMAPERR_NOSELECT;
    return IMAPERR_SERVER;
}

// The protocol telemetry c-client sends to mm_dlog, with every credential
// removed: LOGIN arguments, the lines of an AUTHENTICATE exchange and any
// line that holds the session's password.
void log_telemetry(const char* text) {
    if (!text) return;
    const char* tagEnd = strchr(text, ' ');
    if (!g_authTag.empty()) {
        if (strncmp(text, g_authTag.c_str(), g_authTag.size()) == 0 &&
            text[g_authTag.size()] == ' ') {
            g_authTag.clear();  // the tagged answer ends the exchange
        } else if (strncmp(text, "* ", 2) != 0) {
            imap_log_printf("%s\n", "<suppressed>");
            return;
        }
    }
    if (tagEnd && tagEnd != text) {
        const char* cmd = tagEnd + 1;
        if (starts_nocase(cmd, "AUTHENTICATE ")) {
            g_authTag.assign(text, static_cast<size_t>(tagEnd - text));
            const char* mech = cmd + 13;
            const char* mechEnd = strchr(mech, ' ');
            int n = mechEnd ? static_cast<int>(mechEnd - mech) : static_cast<int>(strlen(mech));
            imap_log_printf("%.*s AUTHENTICATE %.*s\n", static_cast<int>(tagEnd - text), text, n,
                            mech);
            return;
        }
        if (starts_nocase(cmd, "LOGIN") && (cmd[5] == ' ' || cmd[5] == '\0')) {
            imap_log_printf("%.*s LOGIN <suppressed>\n", static_cast<int>(tagEnd - text), text);
            return;
        }
    }
    WMLImapSession* s = g_current;
    if (s && s->_imap_shows_password(text)) {
        imap_log_printf("%s\n", "<suppressed>");
        return;
    }
    imap_log_printf("%s\n", text);
}

const char* stream_mailbox(MAILSTREAM* stream) {
    return stream && stream->mailbox ? stream->mailbox : "???";
}

}  // namespace

WMLImapSession* imap_current_session() { return g_current; }

bool imap_log_is_open() { return g_log != nullptr; }

void imap_log_printf(const char* format, ...) {
    if (!g_log || !format) return;
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    fprintf(g_log, "%04d/%02d/%02d %02d:%02d:%02d ", tmv.tm_year + 1900, tmv.tm_mon + 1,
            tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) >= sizeof buf) {
        // Longer than the buffer: format once more on the heap.
        char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (big) {
            va_start(ap, format);
            vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
            va_end(ap);
            write_text(g_log, big);
            free(big);
        } else {
            write_text(g_log, buf);
        }
    } else if (n >= 0) {
        write_text(g_log, buf);
    }
    fflush(g_log);
}

// ---- c-client callbacks ------------------------------------------------------

// c-client's block notifier: no alarm to hold off around its allocations
// (no code here sets one), nothing else to do while it blocks.
static void* no_alarm_notify(int reason, void* data) {
    return reason == BLOCK_SENSITIVE ? nullptr : data;
}

extern "C" {

void mm_log(char* string, long errflg) {
    WMLImapSession* s = g_current;
    if (s)
        s->_imap_note_report(static_cast<int>(errflg), string,
                             errflg == ERROR ? error_code_of(string) : 0);
    // the kind of report before its text; other kinds are not logged
    const char* kind = errflg == NIL     ? ""
                       : errflg == WARN  ? "WARN "
                       : errflg == ERROR ? "ERROR "
                       : errflg == PARSE ? "PARSE "
                                         : nullptr;
    if (kind) imap_log_printf("%s[%s]\n", kind, string ? string : "");
}

void mm_notify(MAILSTREAM* stream, char* string, long errflg) {
    const char* text = string ? string : "";
    if (errflg == WARN) imap_log_printf("WARN:[%s][%s]\n", stream_mailbox(stream), text);
    else if (errflg == BYE) imap_log_printf("BYE:[%s][%s]\n", stream_mailbox(stream), text);
    else imap_log_printf("NOTICE:[%s][%s]\n", stream_mailbox(stream), text);
}

void mm_list(MAILSTREAM* /*stream*/, int delimiter, char* name, long attributes) {
    WMLImapSession* s = g_current;
    if (!s || !name) return;
    char delim[2] = {static_cast<char>(delimiter), 0};
    size_t len = strlen(name);
    if (delimiter && len > 0 && name[len - 1] == static_cast<char>(delimiter)) return;
    if (attributes & LATT_NOSELECT) return;
    s->AddFList(delim, s->_imap_local_name(name), static_cast<int>(attributes));
}

void mm_lsub(MAILSTREAM* stream, int delimiter, char* name, long attributes) {
    mm_list(stream, delimiter, name, attributes);
}

void mm_login(NETMBX* /*mb*/, char* user, char* pwd, long /*trial*/) {
    WMLImapSession* s = g_current;
    if (!s) return;
    // Every request of an open is answered: c-client asks once per
    // mechanism and falls back to the next one when a mechanism fails (a
    // server that stores hashed passwords offers CRAM-MD5 but can only
    // accept PLAIN or LOGIN).  An empty answer would cancel the whole
    // login.  Retries of one mechanism are switched off (imap_link_drivers),
    // so a wrong password is sent at most once per mechanism.
    s->_imap_credentials(user, pwd, kMaxCredential);
}

long mm_diskerror(MAILSTREAM* stream, long errcode, long serious) {
    if (WMLImapSession* s = g_current)
        s->_imap_note_disk_error(static_cast<int>(errcode), serious != 0);
    imap_log_printf("diskerror[%d] mailbox[%s]\n", static_cast<int>(errcode),
                    stream_mailbox(stream));
    return 0;
}

void mm_dlog(char* string) { log_telemetry(string); }

void mm_fatal(char* string) { log_telemetry(string); }

void mm_flags(MAILSTREAM*, unsigned long) {}
void mm_exists(MAILSTREAM*, unsigned long) {}
void mm_expunged(MAILSTREAM*, unsigned long) {}
void mm_searched(MAILSTREAM*, unsigned long) {}
void mm_status(MAILSTREAM*, char*, MAILSTATUS*) {}  // no STATUS is sent
void mm_critical(MAILSTREAM*) {}
void mm_nocritical(MAILSTREAM*) {}

}  // extern "C"

// ---- what the callbacks ask of the session -------------------------------------

void WMLImapSession::_imap_note_report(int kind, const char* text, int code) {
    imaperrno = kind;
    if (code != 0) imaperr = code;
    imapmsg.Assign(text);
}

void WMLImapSession::_imap_note_disk_error(int err, bool serious) {
    imaperrno = err;
    imaperr = serious ? IMAPERR_DISK_SERIOUS : IMAPERR_DISK;
}

bool WMLImapSession::_imap_shows_password(const char* text) const {
    return !m_password.IsEmpty() && strstr(text, m_password.CStr());
}

void WMLImapSession::_imap_credentials(char* user, char* password, size_t size) const {
    snprintf(user, size, "%s", m_user.CStr());
    snprintf(password, size, "%s", m_password.CStr());
}

const char* WMLImapSession::_imap_local_name(const char* name) const {
    return static_cast<size_t>(m_hostPrefixLen) <= strlen(name) ? name + m_hostPrefixLen : name;
}

// ---- the session -------------------------------------------------------------

WMLImapSession::WMLImapSession() {
    m_inbox.Assign("INBOX");
    m_drafts.Assign("Drafts");
    m_trash.Assign("Trash");
    m_sent.Assign("Sent");
    // The log is one per process and the newest session's owner decides its
    // path; a log left open by an earlier session is closed, not leaked.
    close_log();
}

WMLImapSession::~WMLImapSession() {
    if (g_current == this) g_current = nullptr;
    imap_close();
    close_log();
}

void WMLImapSession::imap_link_drivers() {
    if (g_linked) return;
    g_linked = true;
    mail_link(&imapdriver);
    mail_link(&nntpdriver);
    mail_link(&pop3driver);
    mail_link(&mbxdriver);
    mail_link(&mtxdriver);
    mail_link(&tenexdriver);
    mail_link(&unixdriver);
    mail_link(&dummydriver);
    auth_link(&auth_ext);
    auth_link(&auth_md5);
    auth_link(&auth_pla);
    auth_link(&auth_log);
    // No rsh/ssh pre-authentication, whatever a system c-client.cf says, and
    // no reverse lookups of the server's address.
    mail_parameters(NIL, SET_RSHTIMEOUT, reinterpret_cast<void*>(0L));
    mail_parameters(NIL, SET_SSHTIMEOUT, reinterpret_cast<void*>(0L));
    mail_parameters(NIL, SET_ALLOWREVERSEDNS, NIL);
    // One try per mechanism: a refused password is not sent again.
    mail_parameters(NIL, SET_MAXLOGINTRIALS, reinterpret_cast<void*>(1L));
    // c-client's own notifier stops and restarts an alarm around every
    // allocation (two system calls each); these programs set no alarm.
    mail_parameters(NIL, SET_BLOCKNOTIFY, reinterpret_cast<void*>(no_alarm_notify));
}

void WMLImapSession::imap_set_current() {
    g_current = this;
    imaperr = 0;
    imaperrno = 0;
    imapmsg.Clear();
}

bool WMLImapSession::imap_need_reconnect(const char* host, const char* port, const char* user,
                                         const char* password, int ssl, int timeout,
                                         const char* mailbox) {
    time_t now = time(nullptr);
    auto same = [](const CMSString& stored, const char* arg) {
        return stored.Compare(arg ? arg : "") == 0;
    };
    if (m_stream && m_openOk && same(m_last.host, host) && same(m_last.port, port) &&
        same(m_last.user, user) && same(m_last.password, password) &&
        same(m_last.mailbox, mailbox) && m_last.ssl == ssl && m_last.timeout == timeout &&
        now - m_last.time <= m_timeout) {
        m_last.time = now;
        return false;
    }
    m_last.host.Assign(host);
    m_last.port.Assign(port);
    m_last.user.Assign(user);
    m_last.password.Assign(password);
    m_last.ssl = ssl;
    m_last.timeout = timeout;
    m_last.mailbox.Assign(mailbox);
    m_last.time = now;
    return true;
}

int WMLImapSession::imap_init(const char* host, const char* port, const char* user,
                              const char* password, int ssl, int timeout, const char* mailbox) {
    imap_set_current();
    if (!host || !user || !password) {
        imap_log("imap_init:A user or a password or a hostid is NULL");
        return IMAPERR_ARG;
    }
    if (strlen(user) >= kMaxCredential || strlen(password) >= kMaxCredential) {
        imap_log("imap_init:A user or a password is too long");
        return IMAPERR_ARG;
    }
    if (!imap_need_reconnect(host, port, user, password, ssl, timeout, mailbox)) return 0;

    if (timeout >= 10) m_timeout = timeout;
    mail_parameters(NIL, SET_OPENTIMEOUT, reinterpret_cast<void*>(static_cast<long>(m_timeout)));
    mail_parameters(NIL, SET_READTIMEOUT, reinterpret_cast<void*>(static_cast<long>(m_timeout)));
    imap_link_drivers();
    // c-client would reuse an open connection to the same server without a
    // login: other credentials need a connection of their own.
    if (m_stream && (m_user.Compare(user) != 0 || m_password.Compare(password) != 0)) {
        imap_close();
        imap_set_current();
    }
    if (m_user.Assign(user) != 0 || m_password.Assign(password) != 0) {
        imap_log("imap_init:malloc error[%d]", errno);
        return IMAPERR_NOMEM;
    }

    const char* usedPort = port;
    const char* flags;
    if (port && *port) {
        flags = ssl == 1 ? "/ssl}" : "/notls}";
    } else {
        usedPort = ssl == 1 ? "993" : "143";
        flags = ssl == 1 ? "/ssl}" : "/notls}";
    }
    std::string spec = std::string("{") + host + ":" + usedPort + flags;
    if (mailbox && *mailbox) spec += mailbox;
    if (m_host.Assign(host) != 0 || m_port.Assign(usedPort) != 0) {
        imap_log("imap_init:malloc error[%d]", errno);
        return IMAPERR_NOMEM;
    }

    m_openOk = false;
    m_readAhead.clear();
    m_bodies.clear();
    m_bodiesRoot = nullptr;
    g_authTag.clear();
    long options = g_log ? OP_DEBUG : 0;
    m_stream = mail_open(m_stream, spec.data(), options);
    g_current = nullptr;
    if (!m_stream) return IMAPERR_OPEN;
    m_openOk = imaperr == 0;
    return imaperr;
}

void WMLImapSession::imap_close() {
    delete m_pflist;
    m_pflist = nullptr;
    if (m_pnumlist) {
        delete m_pnumlist;
        m_pnumlist = nullptr;
        m_msgcount = 0;
    }
    delete m_phdrlist;
    m_phdrlist = nullptr;
    delete m_ppartlist;
    m_ppartlist = nullptr;
    delete m_pattlist;
    m_pattlist = nullptr;
    imap_uu_clear();
    if (m_stream) {
        mail_close_full(m_stream, NIL);
        m_stream = nullptr;
    }
    m_readAhead.clear();
    m_bodies.clear();
    m_bodiesRoot = nullptr;
    m_openOk = false;
}

int WMLImapSession::imap_get_uidvalidity(unsigned int* out) {
    if (!m_stream) return IMAPERR_NOSTREAM_UIDV;
    if (out) *out = static_cast<unsigned int>(m_stream->uid_validity);
    return 0;
}

void WMLImapSession::imap_open_log(const char* path) {
    if (!path || !*path || g_log) return;
    g_log = open_log_file(path);
    if (g_log) return;
    if (errno != ENOENT) return;
    const char* sep = strrchr(path, '/');
    if (!sep) sep = strrchr(path, '\\');
    if (!sep || sep - path >= 1024) return;
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", path);
    if (fs_make_dirs(copy) == 0) g_log = open_log_file(path);
}

int WMLImapSession::imap_log(const char* format, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    imap_log_printf("%s\n", buf);
    return 0;
}

// ---- folders -------------------------------------------------------------------

int WMLImapSession::AddFList(const char* delimiter, const char* name, int attributes) {
    if (!m_pflist) m_pflist = new (std::nothrow) WMLImapFolderList();
    int rc = m_pflist ? m_pflist->Add(delimiter, name, attributes, -1) : -1;
    if (rc != 0) imap_log("AddFList:Add error[%d:%d]", rc, errno);
    return rc;
}

int WMLImapSession::imap_set_fsys(const char* prefix, const char* sent, const char* drafts,
                                  const char* trash) {
    if (imap_set_fprefix(prefix) != 0) return IMAPERR_NOMEM;
    int rc = _imap_save_fsysname(sent, m_sent);
    int rc2 = _imap_save_fsysname(drafts, m_drafts);
    if (rc == 0) rc = rc2;
    rc2 = _imap_save_fsysname(trash, m_trash);
    if (rc == 0) rc = rc2;
    return rc;
}

int WMLImapSession::imap_set_fprefix(const char* prefix) {
    return m_prefix.Assign(prefix) == 0 ? 0 : IMAPERR_NOMEM;
}

int WMLImapSession::_imap_save_fsysname(const char* name, CMSString& member) {
    if (!name || !*name) return 0;
    char* converted = utf8_to_imapmboxnm(name);
    if (!converted) {
        imap_log("_imap_save_fsysname:fid[%s]", name);
        return IMAPERR_FOLDER_CONV;
    }
    int rc = member.Assign(converted);
    free(converted);
    if (rc != 0) {
        imap_log("_imap_save_fsysname:ret=[%d] errno=[%d]", rc, errno);
        return IMAPERR_NOMEM;
    }
    return 0;
}

int WMLImapSession::imap_is_fsys(const char* name, const char* delimiter) {
    // The name may be one of the members the prefixing below replaces.
    std::string own = name ? name : "";
    name = own.c_str();
    if (!m_prefix.IsEmpty() && !m_prefixed) {
        const char* delim = delimiter && *delimiter ? delimiter : _imap_get_fdelm(false);
        if (!delim) {
            imap_log("imap_is_fsys:_imap_get_fdelm error");
            // Without the delimiter the system names are not known in full:
            // only INBOX, which is never prefixed, is recognised.
            return m_inbox.Compare(name) == 0 ? 1 : 0;
        }
        std::string d = delim;  // the cache may change while the names are built
        CMSString* members[] = {&m_drafts, &m_trash, &m_sent};
        for (CMSString* m : members) {
            std::string full = std::string(m_prefix.CStr()) + d + m->CStr();
            m->Assign(full.c_str());
        }
        m_prefixed = 1;
    }
    if (m_inbox.Compare(name) == 0 || m_drafts.Compare(name) == 0 || m_trash.Compare(name) == 0 ||
        m_sent.Compare(name) == 0)
        return 1;
    return 0;
}

bool WMLImapSession::imap_is_finbox(const char* name) {
    imap_is_fsys("INBOX", nullptr);
    return m_inbox.Compare(name) == 0;
}

bool WMLImapSession::imap_is_fdrafts(const char* name) {
    imap_is_fsys("INBOX", nullptr);
    return m_drafts.Compare(name) == 0;
}

bool WMLImapSession::imap_is_ftrash(const char* name) {
    imap_is_fsys("INBOX", nullptr);
    return m_trash.Compare(name) == 0;
}

bool WMLImapSession::imap_is_fsent(const char* name) {
    imap_is_fsys("INBOX", nullptr);
    return m_sent.Compare(name) == 0;
}

int WMLImapSession::imap_get_ftrash(CMSString& out) {
    imap_is_fsys("INBOX", nullptr);
    return out.Assign(m_trash.CStr()) == 0 ? 0 : IMAPERR_NOMEM;
}

int WMLImapSession::imap_get_fsent(CMSString& out) {
    imap_is_fsys("INBOX", nullptr);
    return out.Assign(m_sent.CStr()) == 0 ? 0 : IMAPERR_NOMEM;
}

int WMLImapSession::imap_get_flist() { return _imap_get_flist("*"); }

int WMLImapSession::_imap_get_flist(const char* pattern) {
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!pattern) {
        imap_log("_imap_get_flist:An Argument is NULL");
        return IMAPERR_ARG;
    }
    delete m_pflist;
    m_pflist = nullptr;
    return _imap_list_folders(pattern);
}

int WMLImapSession::_imap_list_folders(const char* pattern) {
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!pattern) {
        imap_log("_imap_get_flist:An Argument is NULL");
        return IMAPERR_ARG;
    }
    m_hostPrefixLen = m_host.Length() + 2;
    size_t n = static_cast<size_t>(m_host.Length()) + strlen(pattern) + 3;
    char* ref = static_cast<char*>(malloc(n));
    if (!ref) {
        imaperrno = errno;
        return IMAPERR_NOMEM;
    }
    snprintf(ref, n, "{%s}%s", m_host.CStr(), pattern);
    mail_list(m_stream, NIL, ref);
    free(ref);
    return imaperr;
}

const char* WMLImapSession::_imap_get_fdelm(bool force) {
    if (!force && m_delimiterKnown) return m_delimiter.CStr();
    if (!m_pflist) {
        int rc = imap_get_flist();
        if (rc != 0 || !m_pflist) {
            imap_log("_imap_get_fdelm:_imap_get_flist error[%d]", rc);
            return nullptr;
        }
    }
    // An empty key is a listed folder whose delimiter is NIL: the server
    // has no hierarchy, which refuses nothing (the text "" is the answer).
    const char* key = nullptr;
    int rc = m_pflist->KeyAt(0, &key);
    if (rc != 0 || !key) {
        imap_log("_imap_get_fdelm:GetKey[%d]", rc);
        return nullptr;
    }
    if (m_delimiter.Assign(key) != 0) return nullptr;
    m_delimiterKnown = true;
    return m_delimiter.CStr();
}

int WMLImapSession::imap_create_folder(const char* parent, const char* name, char** fullName) {
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!name || !*name) {
        imap_log("imap_create_folder:The second argument is NULL");
        return IMAPERR_ARG;
    }
    if (strlen(name) >= 1024) {
        imap_log("imap_create_folder:The second argument is too long");
        return IMAPERR_ARG;
    }
    const char* delim = nullptr;
    if (parent || strcmp(name, "INBOX") != 0) {
        delim = _imap_get_fdelm(false);
        if (!delim) {
            imap_log("imap_create_folder:_imap_get_fdelm error");
            return IMAPERR_CREATE_NODELIM;
        }
    }
    char* converted = utf8_to_imapmboxnm(name);
    if (!converted) {
        imap_log("imap_create_folder:utf8_to_imapmboxnm error");
        return IMAPERR_FOLDER_CONV;
    }
    int rc = _imap_create_converted(parent, converted, delim, fullName);
    free(converted);
    return rc;
}

int WMLImapSession::_imap_create_converted(const char* parent, const char* converted,
                                           const char* delim, char** fullName) {
    std::string d = delim ? delim : "";
    if (delim) {
        int rc = _imap_chk_mboxname(converted, d.c_str());
        if (rc != 0) {
            imap_log("imap_create_folder:_imap_chk_mboxname[%d]", rc);
            return rc;
        }
    }
    std::string full;
    if (parent && *parent) {
        if (!m_prefix.IsEmpty() && strcmp(parent, "INBOX") == 0)
            full = std::string(m_prefix.CStr()) + d + parent + d + converted;
        else full = std::string(parent) + d + converted;
    } else if (m_prefix.IsEmpty() || strcmp(converted, "INBOX") == 0) {
        full = converted;
    } else {
        full = std::string(m_prefix.CStr()) + d + converted;
    }
    CMSString spec;
    _imap_make_mboxspec(full.c_str(), &spec);
    if (fullName) {
        *fullName = strdup(full.c_str());
        if (!*fullName) {
            imaperrno = errno;
            return IMAPERR_NOMEM;
        }
    }
    imap_set_current();
    mail_create(m_stream, const_cast<char*>(spec.CStr()));
    if (imaperr == 0) return 0;
    imap_log("imap_create_folder:mail_create error[%s]", spec.CStr());
    return imaperr;
}

bool WMLImapSession::_imap_folder_isExists(const char* name) {
    if (!m_pflist) {
        if (imap_get_flist() != 0) {
            imap_log("_imap_folder_isExists:imap_get_flist error");
            return false;
        }
        if (!m_pflist) return false;
    }
    for (int i = 0; i < m_pflist->Count(); ++i) {
        IMAP_FOLDER* f = m_pflist->FolderAt(i);
        if (f && name && strcmp(f->name, name) == 0) return true;
    }
    return false;
}

int WMLImapSession::_imap_create_sysfolder(const char* name) {
    if (_imap_folder_isExists(name)) return 0;
    if (!name || !*name) return IMAPERR_ARG;
    const char* local = name;
    size_t plen = static_cast<size_t>(m_prefix.Length());
    if (plen > 0 && strncmp(name, m_prefix.CStr(), plen) == 0 && name[plen])
        local = name + plen + 1;
    // The system names are held converted already: created as they are.
    const char* delim = nullptr;
    if (strcmp(local, "INBOX") != 0) {
        imap_set_current();
        delim = _imap_get_fdelm(false);
        if (!delim) {
            imap_log("imap_create_folder:_imap_get_fdelm error");
            imap_log("_imap_create_sysfolder:imap_create_folder error");
            return IMAPERR_CREATE_NODELIM;
        }
    }
    std::string d = delim ? delim : "";
    int rc = _imap_create_converted(nullptr, local, delim ? d.c_str() : nullptr, nullptr);
    if (rc == 0) return 1;
    imap_log("_imap_create_sysfolder:imap_create_folder error");
    return rc;
}

const char* WMLImapSession::_imap_make_mboxspec(const char* name, CMSString* out) {
    CMSString& target = out ? *out : m_mboxspec;
    std::string spec = std::string("{") + m_host.CStr() + "}" + (name ? name : "");
    target.Assign(spec.c_str());
    return target.CStr();
}

int WMLImapSession::_imap_chk_mboxname(const char* name, const char* delimiter) {
    if (!name || !delimiter) return IMAPERR_ARG;
    if (name[0] == '#') {
        imap_log("_imap_chk_mboxname:invalid name[%s]", name);
        return IMAPERR_NAME_NAMESPACE;
    }
    if (*delimiter && strchr(name, delimiter[0])) {
        imap_log("_imap_chk_mboxname:invalid name[%s]", name);
        return IMAPERR_NAME_DELIM;
    }
    return 0;
}

char* WMLImapSession::utf8_to_imapmboxnm(const char* name) {
    if (!name) return nullptr;
    char* out = nullptr;
    const char* errname = nullptr;
    int rc =
        icu_conv_text(name, "UTF8", "IMAP-mailbox-name", &out, &errname, 0, nullptr, nullptr, 0);
    if (rc != 0) {
        imap_log("utf8_to_imapmboxnm:convert error [%s]", errname ? errname : "");
        free(out);
        return nullptr;
    }
    return out ? out : strdup("");
}

char* WMLImapSession::utf8_to_other(const char* text, const char* charset) {
    if (!text || !charset) return nullptr;
    char* out = nullptr;
    const char* errname = nullptr;
    int rc = icu_conv_text(text, "UTF8", charset, &out, &errname, 0, nullptr, nullptr, 0);
    if (rc != 0) {
        imap_log("utf8_to_other:convert error [%s]", errname ? errname : "");
        imapmsg.Assign(errname ? errname : "");
        free(out);
        return nullptr;
    }
    return out ? out : strdup("");
}
