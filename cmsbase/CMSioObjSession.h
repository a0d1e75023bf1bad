// CMSioObjSession: one logged-in session of the web programs, a key=value
// file under the share directory:
//
//   <share>/<dirName>/<YYYYMMDD>/<mm>/<ten-digit number>
//
// with the keys "userid" (row id of the user table) and "pwd" (the user's
// password in scrambled form).  The browser carries the public id in the
// cookie "kvwmlsid": the date, the minute and the number ("%04d%02d%02d%02d%s",
// 20 characters), scrambled (CMSScramble) and URL-encoded.
//
// Load accepts only a public id whose plain form is exactly that: eight
// digits of a valid date, two digits of a minute 00-59 and ten digits.  Any
// other value names no file at all, so no cookie can reach a path outside
// the session tree.  Neither the id nor the password is ever traced.
#pragma once

#include "cmsbase/CMSValueDate.h"
#include "cmsbase/CMSioObj.h"
#include "cmsutil/CMSString.h"

// Result codes beyond those of the key/value reader.
enum {
    SESSION_ERR_ARG = -10001,      // null id, empty directory or file number, bad date or id
    SESSION_ERR_NO_MEMORY = -10002,
    SESSION_ERR_MKDIR = -10003,    // the session directories cannot be made
    SESSION_ERR_CLAIM = -10004,    // the number cannot be claimed
    SESSION_ERR_EMPTY_ID = -10010,
};

class CMSioObjSession : public CMSioObj {
public:
    // dirName: directory under the share directory; null gives "session".
    explicit CMSioObjSession(const char* dirName = nullptr);
    ~CMSioObjSession() override;

    // "<dirName>/<YYYYMMDD>/<mm>/<fileId>"; -10001 when fileId or dirName is
    // empty.
    int GetName(char* buf) override;
    // The share directory.
    const char* GetDir() override;

    // From fourteen digits (the date-time value's result).
    virtual int SetDateTime(const char* text);
    // Reads the session named by a cookie value.  0, -10001 (null id or an id
    // of the wrong form), -10010 (empty id), or the reader's code (-16: no
    // such session).
    virtual int Load(const char* publicId);
    // A new session: purges sessions older than days, claims a fresh random
    // number with its ".lk" file and sets the public id.  The caller stores
    // "userid" and "pwd" and writes the file.  0 or a negative code.
    virtual int Create(int days);
    // Removes the date directories up to and including date (YYYYMMDD) and
    // stray files directly under the session directory.  0, -10001.
    virtual int Purge(const char* date);

    const char* FileId() const { return fileId.CStr(); }
    const char* PublicId() const { return publicId.CStr(); }
    const CMSValueDateTime& DateTime() const { return dateTime; }

protected:
    CMSString fileId;
    CMSString publicId;
    CMSValueDateTime dateTime;
    CMSString dirName;
};
