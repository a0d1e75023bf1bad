// CMSioObjResult: a temporary result store, a key=value file in the current
// user's temporary directory whose file name is its type name.  Its pairs
// live in a CMSioObjResultList.
#pragma once

#include "cmsbase/CMSioObj.h"
#include "cmsutil/CMSPairList.h"
#include "cmsutil/CMSString.h"

class CMSioObjResultList : public CMSPairList {
public:
    CMSioObjResultList();
    ~CMSioObjResultList() override;
};

class CMSioObjResult : public CMSioObj {
public:
    explicit CMSioObjResult(const char* name);
    ~CMSioObjResult() override;

    // Creates a CMSioObjResultList when there is none.  0 or -10002.
    int EnsureList() override;
    // The user's temporary directory with its trailing '/', fixed at
    // construction.
    const char* GetDir() override;

protected:
    CMSString m_dir;
};
