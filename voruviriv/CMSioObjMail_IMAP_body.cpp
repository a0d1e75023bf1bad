// Message bodies: the body structure, the body text and the header block of
// a quoted or forwarded message.
#include "voruviriv/CMSioObjMail.h"

int CMSioObjMail::OpenBody(CMSdbConnection*, const char*, const char*, CMSString*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::OpenBodyEx(CMSdbConnection*, const char*, const char*, int, int, CMSString*, int,
                             int)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::HasHtml() { return EMLERR_NOTREADY; }

char* CMSioObjMail::GetBodyText(int, int) { return nullptr; }

char* CMSioObjMail::MakeHeaderBlock(const char*) { return nullptr; }
