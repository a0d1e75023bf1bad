// CMSdbUser: the user table 000000000011 in the common database file, the
// rules of the login names and mail addresses stored in it, and the user's
// private database file made from the template.
//
// Columns used: ID (user id), COL000000001 (display name), COL000000002
// (login name; "*" + user id is the placeholder of a user without one),
// COL000000004 (mail address).
#pragma once

#include "cmsdb/CMSdbTable.h"

// A login name: letters, digits and - . = [ ] ^ _ ` @, stored in lower case.
class CMSdbLoginName : public CMSString {
public:
    // Empty value: the placeholder "*" + user id.  0, -10001, -10014, -10015.
    int SetLoginName(const char* value, const char* userId);
    // The text; a placeholder reads as "".
    const char* DisplayText() const;
};

// The current user's row as the settings object keeps it: four items keyed
// by column name, in this order: ID, COL000000001, COL000000004,
// COL000000002 (login name, "" for a placeholder).
class CMSdbUserRow : public CMSPairList {
public:
    CMSdbUserRow() : CMSPairList(4) {}
};

class CMSdbUser : public CMSdbTable {
public:
    CMSdbUser();
    ~CMSdbUser() override;

    int SetColumn(const char* name, const char* value) override;
    int Select(CMSdbConnection* conn, int first, int last) override;
    int GetValue(int row, int column, char** out) override;
    int GetValueByName(int row, const char* name, char** out) override;
    // Only by ID, for an existing user whose id is [0-9a-z]+; also removes
    // the user's database file and directories.
    int DeleteById(CMSdbConnection* conn, const char* column, const char* userId,
                   CMSdbRecordSet* columnDefs) override;
    int InsertRow(CMSdbConnection* conn, const char* tableId, int seqFlag, char* outId,
                  const char* givenId) override;
    virtual bool IsLoginNameEmpty() const;
    virtual void ClearLoginName();

    int SelectUser(CMSdbConnection* conn, const char* userId);
    int SelectUserBy(CMSdbConnection* conn, const char* column, const char* value);
    // InsertRow also creates the new user's private database and commits.
    void SetCreatePrivateDb(bool on) { m_createPrivateDb = on; }
    // A new CMSdbUserRow of row 1 (for app_set_user), or null.
    CMSdbUserRow* NewUserRow();

protected:
    bool m_createPrivateDb = false;
    int m_loginIndex = -1;
    CMSdbLoginName m_loginName;
};

// Copies the template to the user's private database file (userId null: the
// current user).  A file of 0 bytes counts as missing; any other existing
// file is left alone (-10005).
int CreatePrivateDb(CMSdbConnection* conn, const char* userId);
// Checks a mail address; *out receives a heap copy without leading blanks
// (caller frees).  0, -10001, -10002, -10013, -10301, -10302.
int cmsdb_check_mailaddr(const char* text, char** out);
