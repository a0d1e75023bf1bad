// Headers of the mail object: the current header record, header lines,
// addresses, dates and read-receipt requests.
#include "voruviriv/CMSioObjMail.h"

int CMSioObjMail::OpenHeader(CMSdbConnection*, const char*, const char*, CMSString*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::FetchHeader(const char*, CMSString*) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetHeaderField(const char*, const char**, CMSString*) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetHeaderAt(int, const char**, const char**) { return EMLERR_NOTREADY; }

int CMSioObjMail::FindHeader(const char*, const char**, int) { return -1; }

int CMSioObjMail::GetHeaderDate(char* dateTime, char* zone)
{
    if (dateTime) dateTime[0] = 0;
    if (zone) zone[0] = 0;
    return 0;
}

int CMSioObjMail::GetAddressField(const char*, const char**, int) { return EMLERR_NOTREADY; }

int CMSioObjMail::IsReceiptDue(CMSdbConnection*) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetReceiptRequest(SMTP_ADDR*) { return 0; }
