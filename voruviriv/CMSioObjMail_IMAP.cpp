// Message files, the folder status row (table 000000000021) in which the
// folder listing keeps how far the filters have processed the INBOX, and
// the answer to a due read receipt.
#include "voruviriv/CMSioObjMail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbDefs.h"
#include "smtp/rfc822.h"
#include "tmcom/comCgiConv.h"
#include "wmlcom/WMLImapSession.h"

namespace {

constexpr const char* kStatusTable = "000000000021";
constexpr const char* kStatusRow = "000000000001";

}  // namespace

int CMSioObjMail::SaveMessageFile(const char* uid, const char* path, const char** rawSubject,
                                  const char** subjectCharset, CMSString* message)
{
    if (!uid || !*uid || !path || !*path) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_ARG);
        return EMLERR_ARG;
    }
    int r = FetchHeader(uid, message);
    if (r != 0) return r;
    if (!Session() || !m_header) return EMLERR_NOTREADY;
    r = Session()->imap_getmessage(uid, path);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] cmsgid=[%s] path=[%s]", __FILE__, __LINE__, r, uid, path);
        return EMLERR_STOREPATH;
    }
    if (rawSubject) *rawSubject = m_header->subject;
    if (subjectCharset) *subjectCharset = m_header->subjectcharset;
    return 0;
}

int CMSioObjMail::GetFolderStatus(CMSdbConnection* conn, const char** out,
                                  unsigned long uidValidity, const char* server)
{
    if (!server) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return EMLERR_NOTREADY;
    }
    m_folderStatus.reset();
    if (out) *out = nullptr;
    CMSString userId;
    int r = app_get_user_id(&userId);
    if (r != 0 || userId.IsEmpty()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return EMLERR_LOGIN;
    }
    r = LoadTable(m_folderStatus, conn, kStatusTable, userId.CStr());
    if (r < 0) return r;
    char* number = nullptr;
    r = m_folderStatus->GetValueByName(1, "COL000000001", &number);
    if (r != 1) return r < 0 && m_folderStatus->CMSdbRecordSet::RowCount() < 1 ? 0 : r;
    char* storedValidity = nullptr;
    char* storedServer = nullptr;
    m_folderStatus->GetValueByName(1, "COL000000002", &storedValidity);
    m_folderStatus->GetValueByName(1, "COL000000003", &storedServer);
    char validity[32];
    snprintf(validity, sizeof validity, "%lu", uidValidity);
    bool same = strcmp(validity, storedValidity ? storedValidity : "") == 0 &&
                strcmp(server, storedServer ? storedServer : "") == 0;
    if (out) *out = same ? number : nullptr;
    return 1;
}

int CMSioObjMail::SaveFolderStatus(CMSdbConnection* conn, unsigned long number,
                                   unsigned long uidValidity, const char* server)
{
    if (!m_folderStatus) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return EMLERR_NOTREADY;
    }
    CMSdbTable& t = *m_folderStatus;
    t.ClearColumns();
    char numberText[32];
    char validityText[32];
    char now[32] = {};
    snprintf(numberText, sizeof numberText, "%lu", number);
    snprintf(validityText, sizeof validityText, "%lu", uidValidity);
    cgiconv_now(now);
    bool update = t.CMSdbRecordSet::RowCount() > 0;
    struct Column {
        const char* name;
        const char* value;
        bool raw;
    };
    const Column columns[] = {
        {"COL000000001", numberText, true},
        {"COL000000002", validityText, true},
        {"COL000000003", server ? server : "", false},
        {update ? "UPDATE_DATE" : "REGIST_DATE", now, false},
    };
    for (const Column& c : columns) {
        int r = c.raw ? t.SetColumnRaw(c.name, c.value) : t.SetColumn(c.name, c.value);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] col=[%s] val=[%s]", __FILE__, __LINE__, r, c.name, c.value);
            return EMLERR_PARAM;
        }
    }
    if (update) {
        int r = t.UpdateById(conn, "ID", kStatusRow);
        if (r != 0) {
            app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, kStatusTable,
                      conn ? conn->ErrorCode() : 0, conn && conn->ErrorText() ? conn->ErrorText() : "");
            return EMLERR_UPDATE;
        }
        return 0;
    }
    int r = t.InsertRow(conn, kStatusTable, 0, nullptr, kStatusRow);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, kStatusTable,
                  conn ? conn->ErrorCode() : 0, conn && conn->ErrorText() ? conn->ErrorText() : "");
        return EMLERR_INSERT;
    }
    // The row exists now: a later save in the same job updates it.
    t.ClearColumns();
    t.SelectAll(conn, nullptr);
    return 0;
}

int CMSioObjMail::HandleReadReceipt(CMSdbConnection* conn, const char* uid, CMSString* message,
                                    int seenOnly)
{
    SMTP_ADDR receiptTo{};
    // A request that cannot be read (or none) is not answered, and nothing
    // is reported.
    if (GetReceiptRequest(&receiptTo) != 1) return 0;
    WMLImapSession* s = Session();
    if (!s) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return EMLERR_NOTREADY;
    }
    const char* uids[1] = {uid};
    int r = s->imap_seen_message(uids, 1);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nuid=[%s]", uid ? uid : "");
        return ImapFailure(-22305, r, message, __FILE__, __LINE__, extra.CStr());
    }
    if (seenOnly) return 0;
    const char* subject = nullptr;
    CMSString subjectCharset;
    r = GetHeaderField("subject", &subject, &subjectCharset);
    if (r < 0) {
        app_trace("[%s:%d] ret=[%d] uid=[%s]", __FILE__, __LINE__, r, uid ? uid : "");
        return r;
    }
    // The subject may have been decoded before (its charset is then not
    // reported again): the header record keeps the declared one.
    if (subjectCharset.IsEmpty() && m_header && m_header->subjectcharset[0])
        subjectCharset.Assign(m_header->subjectcharset);
    std::string subjectText = subject ? subject : "";
    const char* value = nullptr;
    std::string messageId;
    if (FindHeader("Message-ID", &value, 0) >= 0 && value) messageId = value;
    r = SendReadReceipt(conn, &receiptTo, messageId.c_str(), subjectText.c_str(),
                        subjectCharset.CStr(), message);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] uid=[%s]", __FILE__, __LINE__, r, uid ? uid : "");
        return r;
    }
    return 0;
}
