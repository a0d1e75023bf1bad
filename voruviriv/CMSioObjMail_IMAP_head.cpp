// Headers of the mail object: the current header record, header lines,
// addresses, dates and read-receipt requests.
#include "voruviriv/CMSioObjMail.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/strutil.h"
#include "smtp/rfc822.h"
#include "wmlcom/WMLImapSession.h"

int CMSioObjMail::OpenHeader(CMSdbConnection* conn, const char* folder, const char* uid,
                             CMSString* message) {
    int r = PrepareImap(conn, 0);
    if (r != 0) return r;
    CMSString login;
    CMSString password;
    r = LoginOf(&login, &password);
    if (r != 0) return r;
    r = OpenImap(folder, login.CStr(), password.CStr(), message);
    if (r != 0) return r;
    return FetchHeader(uid, message);
}

int CMSioObjMail::FetchHeader(const char* uid, CMSString* message) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    FreeHeader();
    m_header = static_cast<IMAP_MSGINFO*>(calloc(1, sizeof(IMAP_MSGINFO)));
    if (!m_header) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return EMLERR_NOMEM;
    }
    std::string uidText = uid ? uid : "";
    int r = s->imap_get_msginfo(uidText.c_str(), m_header, 0, 0, 0, 0, nullptr);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nuid=[%s]", uidText.c_str());
        return ImapFailure(EMLERR_MSGINFO, r, message, __FILE__, __LINE__, extra.CStr());
    }
    r = s->imap_get_mheader(uidText.c_str());
    if (r != 0) {
        CMSString extra;
        extra.Format("\nuid=[%s]", uidText.c_str());
        return ImapFailure(EMLERR_HEADERLINES, r, message, __FILE__, __LINE__, extra.CStr());
    }
    return 0;
}

int CMSioObjMail::GetHeaderField(const char* name, const char** out, CMSString* charset) {
    if (!m_header) return EMLERR_NOTREADY;
    if (!name || !out) return EMLERR_ARG;
    IMAP_MSGINFO* h = m_header;
    if (strcmp(name, "priority") == 0) {
        if (atoi(h->priority) < 1) {
            m_textCache.Assign("3");
            *out = m_textCache.Data();
        } else {
            *out = h->priority;
        }
    } else if (strcmp(name, "attcount") == 0) {
        *out = h->attach;
    } else if (strcmp(name, "flag") == 0) {
        *out = h->flagged;
    } else if (strcmp(name, "open") == 0) {
        *out = h->unseen;
    } else if (strcmp(name, "sflg") == 0) {
        *out = h->answered;
    } else if (strcmp(name, "subject") == 0) {
        if (!h->subjecttext && h->subject && *h->subject)
            h->subjecttext =
                eml_decode_charset(h->subject, h->subjectcharset, 0, nullptr, nullptr, charset);
        if (h->subjecttext) utf8_repair(h->subjecttext);
        *out = h->subjecttext;
    } else if (strcmp(name, "size") == 0) {
        *out = h->size;
    } else {
        app_trace("[%s:%d] col=[%s]", __FILE__, __LINE__, name);
        return 0;
    }
    return 1;
}

int CMSioObjMail::GetHeaderAt(int index, const char** name, const char** value) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    if (!name || !value) return EMLERR_ARG;
    WMLImapHeaderList* list = s->header_list();
    if (!list || index < 0 || index >= list->Count()) return -1;
    char* key = nullptr;
    if (list->KeyAt(index, &key) != 0 || !key) return -1;
    IMAP_MHEADER* piece = list->HeaderAt(index);
    if (!piece) return -1;
    std::string joined;
    bool any = false;
    for (; piece; piece = piece->next) {
        char* text = eml_decode_charset(piece->value, piece->charset, 0, nullptr, nullptr, nullptr);
        if (!text) continue;
        if (any) joined += "\n";
        joined += text;
        any = true;
        free(text);
    }
    if (any) {
        m_textCache.Assign(joined.c_str());
        utf8_repair(m_textCache.Data());
    } else {
        m_textCache.Assign(nullptr);
    }
    *name = key;
    *value = m_textCache.Data();
    return 0;
}

int CMSioObjMail::FindHeader(const char* name, const char** value, int start) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    WMLImapHeaderList* list = s->header_list();
    if (!list || !name) return -1;
    for (int i = start < 0 ? 0 : start; i < list->Count(); ++i) {
        char* key = nullptr;
        list->KeyAt(i, &key);
        if (strcasecmp(key ? key : "", name) != 0) continue;
        const char* n = nullptr;
        const char* v = nullptr;
        if (GetHeaderAt(i, &n, &v) != 0) return -1;
        if (value) *value = v;
        return i;
    }
    return -1;
}

int CMSioObjMail::GetHeaderDate(char* dateTime, char* zone) {
    if (dateTime) dateTime[0] = 0;
    if (zone) zone[0] = 0;
    const char* value = nullptr;
    if (Session() && FindHeader("Date", &value, 0) >= 0 && value) {
        char date[RFC822_DATE_SIZE];
        char time[RFC822_TIME_SIZE];
        char z[RFC822_ZONE_SIZE];
        rfc822_date_parse(value, date, time, z);
        if (dateTime) snprintf(dateTime, 256, "%s%s", date, time);
        if (zone) snprintf(zone, 256, "%s", z);
    } else if (m_header) {
        if (dateTime) snprintf(dateTime, 256, "%s", m_header->date);
        if (zone) snprintf(zone, 256, "%s", m_header->zone);
    }
    return 0;
}

int CMSioObjMail::GetAddressField(const char* field, const char** out, int escape) {
    if (!m_header) return EMLERR_NOTREADY;
    if (!field || !out) return EMLERR_ARG;
    IMAP_MAILADDR* chain = nullptr;
    if (strcasecmp(field, "to") == 0) chain = m_header->to;
    else if (strcasecmp(field, "cc") == 0) chain = m_header->cc;
    else if (strcasecmp(field, "bcc") == 0) chain = m_header->bcc;
    else if (strcasecmp(field, "from") == 0) chain = m_header->from;
    else {
        app_trace("[%s:%d] col=[%s]", __FILE__, __LINE__, field);
        return EMLERR_ARG;
    }
    m_textCache.Assign(nullptr);
    std::string text;
    bool any = false;
    for (IMAP_MAILADDR* a = chain; a; a = a->next) {
        char* name = eml_decode_charset(a->name, a->namecharset, 0, nullptr, nullptr, nullptr);
        CMSString one;
        eml_format_address(name, a->address, &one, escape);
        free(name);
        if (any) text += ",";
        text += one.CStr();
        any = true;
    }
    if (any) {
        if (m_textCache.Assign(text.c_str()) != 0) return EMLERR_NOMEM;
        utf8_repair(m_textCache.Data());
    }
    *out = m_textCache.Data();
    return 0;
}

int CMSioObjMail::IsReceiptDue(CMSdbConnection* conn) {
    if (!m_header) return EMLERR_NOTREADY;
    int r = LoadReceiptSet(conn);
    if (r < 0) return r;
    const char* mode = m_receiptMode.Data();
    return mode && strcmp(mode, "3") == 0 && strcmp(m_header->unseen, "1") == 0 ? 1 : 0;
}

int CMSioObjMail::GetReceiptRequest(SMTP_ADDR* out) {
    // The header values are decoded again from the session's raw pieces, so
    // FindHeader's texts (the text cache) are copied first.
    const char* value = nullptr;
    if (FindHeader("Disposition-Notification-To", &value, 0) < 0 || !value) return 0;
    std::string notifyText = value;
    char charset[128] = {};
    char* decoded = mime_header_decode(notifyText.c_str(), charset, sizeof charset);
    if (!decoded) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return EMLERR_NOMEM;
    }
    SMTP_ADDR wanted{};
    char* rest = addrlist_parse_entry(decoded, &wanted, 0);
    bool more = rest && *txt_skip_blanks(rest);
    free(decoded);
    if (more || !wanted.addr[0]) return 0;
    for (int start = 0;;) {
        int at = FindHeader("Return-Path", &value, start);
        if (at < 0) return 0;
        std::string pathText = value ? value : "";
        char pathCharset[256] = {};
        char* path = mime_header_decode(pathText.c_str(), pathCharset, sizeof pathCharset);
        if (!path) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return EMLERR_NOMEM;
        }
        bool match = false;
        for (const char* p = path; p && *p && !match;) {
            SMTP_ADDR one{};
            p = addrlist_parse_entry(p, &one, 0);
            if (one.addr[0] && eml_addr_equal(one.addr, wanted.addr)) match = true;
        }
        free(path);
        if (match) break;
        start = at + 1;
    }
    if (!out) return 1;
    memset(out, 0, sizeof *out);
    char* name = eml_decode_charset(wanted.name, charset[0] ? charset : "UTF-8", 127, nullptr,
                                    nullptr, nullptr);
    if (name) {
        mbcs_substr(name, 0, 127, out->name, 0);
        free(name);
    }
    snprintf(out->addr, sizeof out->addr, "%s", wanted.addr);
    return 1;
}
