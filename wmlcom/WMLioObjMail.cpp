// The mail object base: settings tables, user row, the user's address and
// the table interface switched off.
#include "wmlcom/WMLioObjMail.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbDefs.h"
#include "cmsdb/CMSdbUser.h"
#include "wmlcom/WMLImapSession.h"

namespace {

constexpr const char* kServerTable = "000000000012";
constexpr const char* kFolderTable = "000000000013";

// One column of row 1 into out; false (traced) when the column is missing.
bool ReadColumn(CMSdbTable& table, const char* column, CMSString& out, int code) {
    char* value = nullptr;
    int r = table.GetValueByName(1, column, &value);
    if (r != 1) {
        app_trace("[%s:%d] iret=[%d] col=[%s]", __FILE__, __LINE__, code, column);
        return false;
    }
    return out.Assign(value) == 0;
}

// A new table object for tableId, selected; null (traced) when the select
// fails.
std::unique_ptr<CMSdbTable> SelectTable(CMSdbConnection* conn, const char* tableId) {
    std::unique_ptr<CMSdbTable> table(
        new (std::nothrow) CMSdbTable(CMSDB_DATA_PREFIX, nullptr, tableId, nullptr, nullptr));
    if (!table) return nullptr;
    int r = table->SelectAll(conn, nullptr);
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, tableId,
                  conn ? conn->ErrorCode() : 0, conn && conn->ErrorText() ? conn->ErrorText() : "");
        return nullptr;
    }
    return table;
}

}  // namespace

WMLioObjMail::WMLioObjMail() : CMSdbTable(nullptr, nullptr, nullptr, nullptr, nullptr) {}

WMLioObjMail::~WMLioObjMail() {
    WMLioObjMail::CloseImap();
    WMLioObjMail::FreeTables();
}

int WMLioObjMail::RowCount() { return WMLMAIL_NOTREADY; }

int WMLioObjMail::GetValue(int, int, char**) { return WMLMAIL_NOTREADY; }

int WMLioObjMail::GetValueByName(int, const char*, char**) { return WMLMAIL_NOTREADY; }

void WMLioObjMail::FreeRows(CMSPairList**) {}

int WMLioObjMail::FreeTables() {
    m_user.reset();
    return 0;
}

int WMLioObjMail::LoadServerSet(CMSdbConnection* conn) {
    if (m_serverSet) return 0;
    std::unique_ptr<CMSdbTable> table = SelectTable(conn, kServerTable);
    if (!table) return WMLMAIL_SELECT;
    struct Column {
        const char* name;
        CMSString* member;
        int code;
    };
    const Column columns[] = {
        {"COL000000003", &m_imapTimeout, WMLMAIL_COLUMN},
        {"COL000000013", &m_smtpTimeout, WMLMAIL_COLUMN},
        {"COL000000011", &m_smtpServer, WMLMAIL_COLUMN},
        {"COL000000012", &m_smtpPort, WMLMAIL_SRVCOL},
        {"COL000000014", &m_smtpAuth, WMLMAIL_SRVCOL},
        {"COL000000015", &m_smtpAuthMethod, WMLMAIL_SRVCOL},
        {"COL000000001", &m_imapServer, WMLMAIL_SRVCOL},
        {"COL000000002", &m_imapPort, WMLMAIL_SRVCOL},
    };
    for (const Column& c : columns) {
        if (!ReadColumn(*table, c.name, *c.member, c.code)) return c.code;
    }
    m_serverSet = std::move(table);
    return 1;
}

int WMLioObjMail::LoadFolderSet(CMSdbConnection* conn) {
    if (m_folderSet) return 0;
    std::unique_ptr<CMSdbTable> table = SelectTable(conn, kFolderTable);
    if (!table) return WMLMAIL_SELECT;
    struct Column {
        const char* name;
        CMSString* member;
    };
    const Column columns[] = {
        {"COL000000001", &m_prefix},
        {"COL000000002", &m_trash},
        {"COL000000003", &m_drafts},
        {"COL000000004", &m_sent},
    };
    for (const Column& c : columns) {
        if (!ReadColumn(*table, c.name, *c.member, WMLMAIL_COLUMN)) return WMLMAIL_COLUMN;
    }
    m_folderSet = std::move(table);
    return 1;
}

int WMLioObjMail::PrepareImap(CMSdbConnection* conn, unsigned char login) {
    int r = LoadServerSet(conn);
    if (r < 0) return r;
    r = LoadFolderSet(conn);
    if (r < 0) return r;
    if (r == 1) {
        r = NewImapSession();
        if (r != 0) return r;
        r = m_session->imap_set_fsys(m_prefix.CStr(), m_sent.CStr(), m_drafts.CStr(),
                                     m_trash.CStr());
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
            return WMLMAIL_IMAP;
        }
    }
    if (!login) return 0;
    CMSString user;
    CMSString password;
    r = app_get_login_id(&user);
    if (r == 0 && user.IsEmpty()) r = WMLMAIL_NOUSER;
    if (r == 0) {
        r = app_get_mail_password(&password);
        if (r == 0 && password.IsEmpty()) r = WMLMAIL_NOUSER;
    }
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return WMLMAIL_NOUSER;
    }
    CMSString message;
    r = OpenImap(nullptr, user.CStr(), password.CStr(), &message);
    if (r != 0) app_trace("[%s:%d] error=[%s]", __FILE__, __LINE__, message.CStr());
    return r;
}

int WMLioObjMail::OpenImap(const char* mailbox, const char* user, const char* password,
                           CMSString* message) {
    if (!user || !*user) return WMLMAIL_NOLOGIN;
    if (strlen(user) > 63 || (password && strlen(password) > 63)) return WMLMAIL_TOOLONG;
    if (!m_serverSet) return WMLMAIL_NOTREADY;
    int r = NewImapSession();
    if (r != 0) return r;
    if (password && *password) app_add_secret(password);

    const char* logDir = app_get_imap_log_dir();
    if (logDir && *logDir) {
        CMSString userId;
        CMSString path;
        if (app_get_user_id(&userId) == 0 && !userId.IsEmpty())
            path.Format("%s/%s.log", logDir, userId.CStr());
        else path.Format("%s/kvwmlimap.log", logDir);
        // A path the log's own buffers cannot hold is not opened.
        if (path.Length() < 1024) m_session->imap_open_log(path.CStr());
    }

    int timeout = 0;
    const char* t = m_imapTimeout.CStr();
    bool digits = *t != 0;
    for (const char* p = t; *p; ++p) {
        if (*p < '0' || *p > '9') digits = false;
    }
    if (digits && strlen(t) < 9) timeout = atoi(t);
    if (timeout <= 0) timeout = 60;

    r = m_session->imap_init(m_imapServer.CStr(), m_imapPort.CStr(), user, password ? password : "",
                             0, timeout, mailbox);
    if (r == 0) return 0;
    if (message) message->Assign(m_session->error_message().CStr());
    app_trace(
        "[%s:%d] ret=[%d] errno=[%d]\nimaperrno=[%d] imaperr=[%d] imapmsg=[%s]\n"
        "server=[%s] port=[%s] uid=[%s] timeout=[%s] fid=[%s]",
        __FILE__, __LINE__, r, errno, m_session->error_number(), m_session->error_code(),
        m_session->error_message().CStr(), m_imapServer.CStr(), m_imapPort.CStr(), user,
        m_imapTimeout.CStr(), mailbox ? mailbox : "");
    return r == IMAPERR_NOMAILBOX ? WMLMAIL_NOMAILBOX : WMLMAIL_IMAP;
}

int WMLioObjMail::CloseImap() {
    m_session.reset();
    return 0;
}

int WMLioObjMail::NewImapSession() {
    if (m_session) return 0;
    m_session.reset(new (std::nothrow) WMLImapSession());
    if (!m_session) {
        app_trace("[%s:%d] errno=[%d]\n", __FILE__, __LINE__, errno);
        return WMLMAIL_NOMEM;
    }
    return 0;
}

int WMLioObjMail::LoadUserRow(CMSdbConnection* conn) {
    if (m_user) return 0;
    CMSString userId;
    int r = app_get_user_id(&userId);
    if (r != 0 || userId.IsEmpty()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return WMLMAIL_NOUSER;
    }
    std::unique_ptr<CMSdbUser> user(new (std::nothrow) CMSdbUser());
    if (!user) return WMLMAIL_NOMEM;
    r = user->SelectUser(conn, userId.CStr());
    if (r != 0) {
        app_trace("[%s:%d] iret=[%d] tid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, "000000000011",
                  conn ? conn->ErrorCode() : 0, conn && conn->ErrorText() ? conn->ErrorText() : "");
        return WMLMAIL_SELECT;
    }
    m_user = std::move(user);
    return 1;
}

int WMLioObjMail::GetUserAddress(const char** name, const char** address, CMSdbConnection* conn) {
    if (LoadUserRow(conn) < 0) return WMLMAIL_NOUSER;
    // The user's row must be there: a user id without a row has no address.
    if (m_user->CMSdbRecordSet::RowCount() < 1) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, WMLMAIL_NOUSER);
        return WMLMAIL_NOUSER;
    }
    char* userName = nullptr;
    char* mailAddress = nullptr;
    m_user->GetValue(1, 1, &userName);
    m_user->GetValue(1, 2, &mailAddress);
    if (!mailAddress || !*mailAddress) {
        char* login = nullptr;
        m_user->GetValue(1, 3, &login);
        CMSString made;
        int r = MakeUserAddress(&made, login ? login : "", conn);
        if (r != 0) return r;
        if (m_user->SetValue(1, 2, made.CStr()) != 0) return WMLMAIL_NOMEM;
        mailAddress = nullptr;
        m_user->GetValue(1, 2, &mailAddress);
        // SetValue may have replaced row 1's cells: read the name again.
        userName = nullptr;
        m_user->GetValue(1, 1, &userName);
    }
    if (name) *name = userName;
    if (address) *address = mailAddress;
    return 0;
}

int WMLioObjMail::MakeUserAddress(CMSString* out, const char* login, CMSdbConnection* conn) {
    if (!out) return WMLMAIL_NOMEM;
    if (!login) login = "";
    if (strchr(login, '@')) return out->Assign(login) == 0 ? 0 : WMLMAIL_NOMEM;
    if (conn) {
        int r = LoadServerSet(conn);
        if (r < 0) return r;
    }
    const char* server = m_serverSet ? m_smtpServer.CStr() : "";
    in_addr addr{};
    if (*server && inet_pton(AF_INET, server, &addr) != 1) out->Format("%s@%s", login, server);
    else out->Assign(login);
    return 0;
}
