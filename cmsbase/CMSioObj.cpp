#include "cmsbase/CMSioObj.h"

#include <cstring>

#include "cmsbase/CMSioObjApp.h"

CMSioObj::CMSioObj(const char* typeName) {
    m_typeName.Assign(typeName);
}

CMSioObj::~CMSioObj() = default;

int CMSioObj::GetPath(char* buf) {
    if (!buf) return -2;
    char name[CMSIO_PATH_MAX];
    name[0] = '\0';
    int ret = GetName(name);
    if (ret != 0) return ret;
    ret = SetPath(name, GetDir());
    if (ret != 0) return ret;
    return CMSioValueFile::GetPath(buf);
}

int CMSioObj::GetName(char* buf) {
    if (!buf) return -2;
    if (m_typeName.IsEmpty()) return APPERR_NO_OBJECT;
    size_t n = std::strlen(m_typeName.CStr());
    if (n >= CMSIO_PATH_MAX) return -2;
    std::memcpy(buf, m_typeName.CStr(), n + 1);
    return 0;
}

const char* CMSioObj::GetDir() {
    return app_get_data_dir();
}
