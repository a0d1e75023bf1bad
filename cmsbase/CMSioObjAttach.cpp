// Attachment stores: the list file of a store's entries and the paths of
// their files.
#include "cmsbase/CMSioObjAttach.h"

CMSioObjAttach::CMSioObjAttach() : CMSioObj(nullptr) {}
CMSioObjAttach::~CMSioObjAttach() = default;
int CMSioObjAttach::GetName(char*) { return ATTERR_ARG; }
const char* CMSioObjAttach::GetDir() { return nullptr; }
int CMSioObjAttach::SetId(const char*) { return ATTERR_ARG; }
int CMSioObjAttach::Bind(const char*, char*) { return ATTERR_ARG; }
int CMSioObjAttach::Load(const char*, char*) { return ATTERR_ARG; }
int CMSioObjAttach::AddEntry(const char*, const char*, const char*, const char*, const char*, int)
{
    return ATTERR_STORE;
}
int CMSioObjAttach::GetEntry(int, const char**, const char**, const char**, const char**,
                             const char**, const char**)
{
    return ATTERR_KEY;
}
int CMSioObjAttach::GetNext(int, const char**, const char**, const char**, const char**,
                            const char**, const char**)
{
    return ATTERR_END;
}
int CMSioObjAttach::MakeFilePath(const char*, const char*, int, CMSString*, CMSString*)
{
    return ATTERR_ARG;
}
int CMSioObjAttach::GetFilePath(const char*, int, CMSString*) { return ATTERR_ARG; }
int CMSioObjAttach::SetFilePaths(const char*) { return ATTERR_ARG; }
int CMSioObjAttach::SetIndexed(const char*, int, const char*) { return ATTERR_STORE; }
const char* CMSioObjAttach::GetIndexed(const char*, int) const { return nullptr; }

WMLioObjAttach::WMLioObjAttach() = default;
WMLioObjAttach::~WMLioObjAttach() = default;
const char* WMLioObjAttach::GetDir() { return nullptr; }
int WMLioObjAttach::SetWorkId(const char*) { return ATTERR_ARG; }

void attach_safe_name(char*) {}
bool attach_name_is_empty(const char* name) { return !name || !*name; }
