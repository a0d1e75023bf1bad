#include "cmsbase/CMSioObjResult.h"

#include <cerrno>
#include <new>

#include "cmsbase/CMSioObjApp.h"

CMSioObjResultList::CMSioObjResultList() : CMSPairList(128) {}

CMSioObjResultList::~CMSioObjResultList() {
    // Free the items while this class's operations are still in place.
    RemoveByKey(nullptr);
}

CMSioObjResult::CMSioObjResult(const char* name) : CMSioObj(name) {
    app_get_user_tmp_dir(&m_dir, 1);
}

CMSioObjResult::~CMSioObjResult() = default;

int CMSioObjResult::EnsureList() {
    if (pairs) return 0;
    pairs = new (std::nothrow) CMSioObjResultList();
    if (!pairs) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return APPERR_NO_MEMORY;
    }
    return 0;
}

const char* CMSioObjResult::GetDir() { return m_dir.CStr(); }
