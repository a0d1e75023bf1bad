// KVRWn: a window that answers with an XML result document instead of an
// HTML page.  Prepare reads the request into a parameter object; subclasses
// add their elements in SetPageValues; Output writes the "ok" document.
#pragma once

#include "cmsappcgi/CMSWn.h"

class CMSioObjCgiParam;
class CMSXmlResult;

class KVRWn : public CMSWn {
public:
    explicit KVRWn(CMSAppCgi* app);
    ~KVRWn();

    int Run() override;
    // The request as a parameter object.  0, -20010 without application,
    // -20002.
    int Prepare() override;
    int LoadTemplate() override;
    int WriteHead() override;
    int WriteHttpHeader() override;
    int SetValues() override;
    int SetPageValues() override;
    // The "ok" document with the elements added so far.
    int WriteTemplate() override;
    // Creates the XML result once.
    int NewTemplate() override;
    int DeleteTemplate() override;
    int RedirectToPage(const char* query) override;
    int RedirectToSelf(const char* query) override;

    CMSXmlResult* Result() const { return result; }
    CMSioObjCgiParam* Params() const { return params; }

protected:
    CMSioObjCgiParam* params = nullptr;
    CMSXmlResult* result = nullptr;
};
