// Message files and the folder status row.
#include "voruviriv/CMSioObjMail.h"

int CMSioObjMail::SaveMessageFile(const char*, const char*, const char**, const char**, CMSString*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::GetFolderStatus(CMSdbConnection*, const char** out, unsigned long, const char*)
{
    if (out) *out = nullptr;
    return EMLERR_NOTREADY;
}

int CMSioObjMail::SaveFolderStatus(CMSdbConnection*, unsigned long, unsigned long, const char*)
{
    return EMLERR_NOTREADY;
}
