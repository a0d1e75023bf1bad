// The personal mail settings with the mail object's system settings as
// their default rows.
#include "voruviriv/WMLEmldbMailPSet.h"

#include "cmsbase/CMSioObjApp.h"
#include "voruviriv/CMSioObjMail.h"

WMLEmldbMailPSet::WMLEmldbMailPSet(const char* userId, CMSioObjMail* mail)
    : WMLdbPSet("000000000031", userId, "000000000015"), m_mail(mail)
{
}

WMLEmldbMailPSet::~WMLEmldbMailPSet() = default;

CMSdbTable* WMLEmldbMailPSet::OpenDefault(CMSdbConnection* conn)
{
    if (!m_mail) return WMLdbPSet::OpenDefault(conn);
    int r = m_mail->LoadSysMailSet(conn);
    if (r < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return nullptr;
    }
    CMSdbTable* sys = m_mail->SysMailTable();
    if (!sys || sys->CMSdbRecordSet::RowCount() == 0) return nullptr;
    m_flag = 1;
    return sys;
}

int WMLEmldbMailPSet::ColumnIndex(const char* name)
{
    if (m_flag && m_mail && m_mail->SysMailTable()) return m_mail->SysMailTable()->ColumnIndex(name);
    return WMLdbPSet::ColumnIndex(name);
}

int WMLEmldbMailPSet::GetValue(int row, int column, char** out)
{
    if (m_flag && m_mail && m_mail->SysMailTable())
        return m_mail->SysMailTable()->GetValue(row, column, out);
    return WMLdbPSet::GetValue(row, column, out);
}

int WMLEmldbMailPSet::GetValueByName(int row, const char* name, char** out)
{
    if (m_flag && m_mail && m_mail->SysMailTable())
        return m_mail->SysMailTable()->GetValueByName(row, name, out);
    return WMLdbPSet::GetValueByName(row, name, out);
}
