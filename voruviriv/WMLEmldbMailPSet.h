// WMLEmldbMailPSet: the personal mail settings (table 000000000031) whose
// default rows are the system mail settings (000000000015) that a mail
// object has already loaded.  A user without a row of his own reads the
// system row through this object; a user with a row reads his own.
#pragma once

#include "cmsdb/WMLdbPSet.h"

class CMSioObjMail;

class WMLEmldbMailPSet : public WMLdbPSet {
public:
    // mail may be null: the settings then fall back to an own default table.
    WMLEmldbMailPSet(const char* userId, CMSioObjMail* mail);
    ~WMLEmldbMailPSet() override;

    int ColumnIndex(const char* name) override;
    int GetValue(int row, int column, char** out) override;
    int GetValueByName(int row, const char* name, char** out) override;
    // With a mail object: its loaded system settings table (owned by the
    // mail object), or null when it cannot be loaded or has no rows.
    CMSdbTable* OpenDefault(CMSdbConnection* conn) override;

    bool UsesMailDefaults() const { return m_flag != 0; }

protected:
    CMSioObjMail* m_mail = nullptr;  // not owned
    int m_flag = 0;                  // 1: the defaults are the mail object's
};
