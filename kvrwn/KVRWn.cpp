// KVRWn: the window that answers in XML.
#include "kvrwn/KVRWn.h"

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsappcgi/CMSXmlResult.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjParam.h"

#include <cerrno>
#include <new>

KVRWn::KVRWn(CMSAppCgi* app) : CMSWn(app) {}

KVRWn::~KVRWn() {
    delete params;
    delete result;
}

int KVRWn::Run() {
    const int rc = Sequence();
    if (rc < 0) app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
    return rc;
}

int KVRWn::Prepare() {
    if (!application) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return WN_ERR_NO_ENGINE;
    }
    delete params;
    params = new (std::nothrow) CMSioObjCgiParam(&application->Request());
    if (!params) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return WN_ERR_NO_MEMORY;
    }
    return 0;
}

int KVRWn::LoadTemplate() { return 0; }
int KVRWn::WriteHead() { return 0; }
int KVRWn::WriteHttpHeader() { return 0; }
int KVRWn::SetValues() { return 0; }
int KVRWn::SetPageValues() { return 0; }

int KVRWn::WriteTemplate() {
    if (!result) return WN_ERR_NO_ENGINE;
    const int rc = result->WriteOk();
    if (rc < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        return WN_ERR_ENGINE;
    }
    return 0;
}

int KVRWn::NewTemplate() {
    if (result) return 0;
    result = new (std::nothrow) CMSXmlResult();
    if (!result) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return WN_ERR_NO_MEMORY;
    }
    return 0;
}

int KVRWn::DeleteTemplate() {
    delete result;
    result = nullptr;
    return 0;
}

int KVRWn::RedirectToPage(const char*) { return 0; }
int KVRWn::RedirectToSelf(const char*) { return 0; }
