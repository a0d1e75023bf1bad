// CMSioObj: base of every file-backed key=value object.  Its path is always
// its directory plus its file name, both given by virtual operations, and is
// recomputed on every GetPath.
#pragma once

#include "cmsbase/CMSioValueFile.h"
#include "cmsutil/CMSString.h"

class CMSioObj : public CMSioValueFile {
public:
    // typeName may be null or "" (GetName then fails with -10012).
    explicit CMSioObj(const char* typeName = nullptr);
    ~CMSioObj() override;

    // GetName into a CMSIO_PATH_MAX buffer, then SetPath(name, GetDir()),
    // then copies the path into buf (CMSIO_PATH_MAX bytes).  Errors of the
    // steps are returned.
    int GetPath(char* buf) override;

    // Copies the file name into buf (CMSIO_PATH_MAX bytes).  The base copies
    // the type name; -10012 when it is empty, -2 when it does not fit.
    virtual int GetName(char* buf);
    // The directory of the file; the base gives the data directory
    // (app_get_data_dir), null before the settings exist.
    virtual const char* GetDir();

    const char* TypeName() const { return m_typeName.CStr(); }

protected:
    CMSString m_typeName;
};
