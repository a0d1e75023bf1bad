// WMLioObjMail: base of the mail objects.  Reads the user's mail-server
// settings (table 000000000012) and folder settings (table 000000000013),
// owns the IMAP session, logs in with the user's login name and stored mail
// password and works out the user's own mail address.
//
// The class is a CMSdbTable built with no table: the table interface is
// kept so that the mail object can serve a message list as a result set;
// the table reads of the base are switched off here (-10012).
//
// The settings values are kept as copies, so they stay valid whatever
// happens to the table objects they were read from.  A load that fails
// keeps no table object, so the next call reads again.
#pragma once

#include <memory>

#include "cmsdb/CMSdbTable.h"
#include "cmsutil/CMSString.h"

class CMSdbConnection;
class CMSdbUser;
class WMLImapSession;

// Result codes of the mail object base.
enum {
    WMLMAIL_NOMEM = -10002,
    WMLMAIL_NOUSER = -10011,
    WMLMAIL_NOTREADY = -10012,
    WMLMAIL_SRVCOL = -10020,
    WMLMAIL_SELECT = -10021,
    WMLMAIL_IMAP = -10400,
    WMLMAIL_COLUMN = -10401,
    WMLMAIL_NOLOGIN = -10402,
    WMLMAIL_TOOLONG = -10403,
    WMLMAIL_NOMAILBOX = -10404,
};

class WMLioObjMail : public CMSdbTable {
public:
    WMLioObjMail();
    ~WMLioObjMail() override;
    WMLioObjMail(const WMLioObjMail&) = delete;
    WMLioObjMail& operator=(const WMLioObjMail&) = delete;

    // Table reads on the mail object itself are not supported: -10012.
    int RowCount() override;
    int GetValue(int row, int column, char** out) override;
    int GetValueByName(int row, const char* name, char** out) override;
    // The mail object holds no table rows: nothing to free.
    void FreeRows(CMSPairList** rows) override;

    // Deletes the user table object.  0.
    virtual int FreeTables();
    // Loads both settings tables; on their first load creates the session
    // and gives it the folder names; with login, logs in with the current
    // user's login id and mail password (no mailbox).  0 or an error code.
    virtual int PrepareImap(CMSdbConnection* conn, unsigned char login);
    // Logs in and opens mailbox (null: none).  message (may be null)
    // receives the server's text on failure.  0, -10002, -10012, -10400,
    // -10402, -10403, -10404.
    virtual int OpenImap(const char* mailbox, const char* user, const char* password,
                         CMSString* message);
    // Deletes the session (closing its stream).  0.
    virtual int CloseImap();
    // Creates the session when there is none.  0 or -10002.
    virtual int NewImapSession();

    // Table 000000000012: 1 read now, 0 already read, -10021, -10401, -10020.
    int LoadServerSet(CMSdbConnection* conn);
    // Table 000000000013: 1 read now, 0 already read, -10021, -10401.
    int LoadFolderSet(CMSdbConnection* conn);
    // The current user's row: 1 read now, 0 already read, -10011, -10021.
    int LoadUserRow(CMSdbConnection* conn);
    // The user's display name and mail address (each out may be null); the
    // texts belong to the user table object (valid until FreeTables).  A
    // user without a stored address gets one made from the login name.
    // 0, -10002, -10011 or the error of MakeUserAddress.
    int GetUserAddress(const char** name, const char** address, CMSdbConnection* conn);
    // The address of a login name: unchanged when it holds an at sign, else
    // login + "@" + the SMTP server when that is a host name, else the login
    // name alone.  conn (may be null) loads the server settings.  0 or the
    // loader's error.
    int MakeUserAddress(CMSString* out, const char* login, CMSdbConnection* conn);

    // The session, or null.
    WMLImapSession* Session() const { return m_session.get(); }

    // Settings as read (null before their table was read).
    const char* SmtpServer() const { return Text(m_smtpServer, m_serverSet); }
    const char* SmtpPort() const { return Text(m_smtpPort, m_serverSet); }
    const char* SmtpTimeout() const { return Text(m_smtpTimeout, m_serverSet); }
    const char* ImapServer() const { return Text(m_imapServer, m_serverSet); }
    const char* ImapPort() const { return Text(m_imapPort, m_serverSet); }
    const char* ImapTimeout() const { return Text(m_imapTimeout, m_serverSet); }
    const char* SmtpAuth() const { return Text(m_smtpAuth, m_serverSet); }
    const char* SmtpAuthMethod() const { return Text(m_smtpAuthMethod, m_serverSet); }
    const char* FolderPrefix() const { return Text(m_prefix, m_folderSet); }
    const char* TrashName() const { return Text(m_trash, m_folderSet); }
    const char* DraftsName() const { return Text(m_drafts, m_folderSet); }
    const char* SentName() const { return Text(m_sent, m_folderSet); }

protected:
    static const char* Text(const CMSString& s, const std::unique_ptr<CMSdbTable>& table) {
        return table ? s.CStr() : nullptr;
    }

    std::unique_ptr<CMSdbTable> m_serverSet;  // table 000000000012 once read
    std::unique_ptr<CMSdbTable> m_folderSet;  // table 000000000013 once read
    std::unique_ptr<CMSdbUser> m_user;        // the current user's row once read
    CMSString m_smtpServer;                   // COL000000011
    CMSString m_smtpPort;                     // COL000000012
    CMSString m_smtpTimeout;                  // COL000000013, seconds
    CMSString m_imapServer;                   // COL000000001
    CMSString m_imapPort;                     // COL000000002
    CMSString m_imapTimeout;                  // COL000000003, seconds
    CMSString m_smtpAuth;                     // COL000000014 ("2" = on)
    CMSString m_smtpAuthMethod;               // COL000000015
    CMSString m_prefix;                       // 000000000013 COL000000001
    CMSString m_trash;                        // COL000000002
    CMSString m_drafts;                       // COL000000003
    CMSString m_sent;                         // COL000000004
    std::unique_ptr<WMLImapSession> m_session;
};
