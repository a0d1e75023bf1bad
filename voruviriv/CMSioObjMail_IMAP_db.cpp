// The message list of the last folder listing as a result set: row n is
// the n-th listed message, columns UID, sender (or first recipient in Sent
// and Drafts), subject, date, zone, size and the sender's address.
#include "voruviriv/CMSioObjMail.h"

#include <cstdio>
#include <cstring>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/strutil.h"
#include "wmlcom/WMLImapSession.h"

int CMSioObjMail::RowCount() { return Session() ? Session()->msg_count() : 0; }

int CMSioObjMail::GetValue(int row, int column, char** out) {
    WMLImapSession* s = Session();
    if (!s || !s->msg_list()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return EMLERR_NOTREADY;
    }
    if (!out) return EMLERR_ARG;
    char* key = nullptr;
    IMAP_MSGINFO* info = nullptr;
    if (row >= 1 && row <= s->msg_list()->Count()) {
        s->msg_list()->KeyAt(row - 1, &key);
        info = s->msg_list()->InfoAt(row - 1);
    }
    if (!key || !info) {
        app_trace("[%s:%d] ret=[%d] row=[%d]", __FILE__, __LINE__, EMLERR_NOMSG, row);
        return EMLERR_NOMSG;
    }
    IMAP_MAILADDR* first = m_folderKind == 1 ? info->to : info->from;
    char* text = nullptr;
    switch (column) {
        case 0:
            text = key;
            break;
        case 1:
            if (!first) return 0;  // nothing to show: the output stays as it was
            if (!info->sendertext && first->name && *first->name)
                info->sendertext = eml_decode_charset(first->name, first->namecharset, 0, nullptr,
                                                      nullptr, nullptr);
            text = info->sendertext ? info->sendertext : first->address;
            break;
        case 2:
            if (!info->subjecttext && info->subject && *info->subject)
                info->subjecttext = eml_decode_charset(info->subject, info->subjectcharset, 0,
                                                       nullptr, nullptr, nullptr);
            text = info->subjecttext ? info->subjecttext : const_cast<char*>("");
            break;
        case 3:
            text = info->date;
            break;
        case 4:
            text = info->zone;
            break;
        case 5:
            text = info->size;
            break;
        case 7:
            if (!first) return 0;
            text = first->address;
            break;
        default:
            app_trace("[%s:%d] ret=[%d] col=[%d]", __FILE__, __LINE__, EMLERR_ARG, column);
            return EMLERR_ARG;
    }
    if (*text) utf8_repair(text);
    *out = text;
    return 0;
}

int CMSioObjMail::GetValueByName(int row, const char* name, char** out) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    if (!name || !out) return EMLERR_ARG;
    IMAP_MSGINFO* info = nullptr;
    if (s->msg_list() && row >= 1 && row <= s->msg_list()->Count())
        info = s->msg_list()->InfoAt(row - 1);
    if (!info) {
        app_trace("[%s:%d] ret=[%d] row=[%d]", __FILE__, __LINE__, EMLERR_NOMSG, row);
        return EMLERR_NOMSG;
    }
    IMAP_MSGINFO* saved = m_header;
    m_header = info;
    const char* text = nullptr;
    int r = GetHeaderField(name, &text, nullptr);
    m_header = saved;
    if (r == 1) *out = const_cast<char*>(text);
    return r;
}

int CMSioObjMail::GetColumnName(int column, char* out) {
    static const char* const names[] = {"from", "subject", "date", "zone", "size"};
    if (column < 1 || column > 5 || !out) {
        app_trace("[%s:%d] col=[%d]", __FILE__, __LINE__, column);
        return EMLERR_ARG;
    }
    strcpy(out, names[column - 1]);
    return 0;
}
