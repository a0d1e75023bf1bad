// Attachments of a message: the list, names, fetch, write to file, and the
// stores of saved attachments.
#include "voruviriv/CMSioObjMail.h"

#include "cmsbase/CMSioObjAttach.h"

int CMSioObjMail::OpenAttachList(CMSdbConnection*, const char*, const char*, CMSString*, int)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::GetAttachInfo(int, const char**, const char**, IMAP_ATTINFO**, const char**, int*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::FetchAttach(const char*, const char*, int, IMAP_ATTINFO*, CMSString*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::WriteAttachFile(const char*, CMSString*) { return EMLERR_NOTREADY; }

int CMSioObjMail::SaveAttachments(const char*, CMSioObjAttach*, CMSString*) { return EMLERR_NOTREADY; }

int CMSioObjMail::SaveAttachFile(const char*, const char*, const char*, int, const char*,
                                 const char**, const char**, CMSString*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::SaveMessageAsAttach(CMSioObjAttach*, const char*) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetAttachInfoByCid(const char*, const char**, const char**, IMAP_ATTINFO**,
                                     const char**, int*)
{
    return EMLERR_NOTREADY;
}

bool CMSioObjMail::IsForwardAsAttach(CMSdbConnection*, const char*) { return false; }

void CMSioObjMail::GetAttachExt(const char*, char* out)
{
    if (out) out[0] = 0;
}
