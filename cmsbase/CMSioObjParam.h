// CMSioObjParam: the parameters of a page as a key/value set, built from the
// decoded request and optionally kept across requests in a state file.
//
// Names steer the state file:
//   sv_NAME     saved
//   ds_NAME     saved too when the request carries a parameter "delay"
//   exist_NAME  the field NAME was on the page: absent from the request
//               (an unticked check box) it becomes ""
//   init        the saved state is discarded before the request is merged
// "init" and "delay" are compared with case; lookups are by exact name.  An
// upload of the request is no parameter: its value is the server's
// temporary path, not a text the user sent.
//
// CMSioObjCgiParam is built from the request alone, without a state file;
// the windows read the request through it.  It then answers its lookups
// from the decoded request itself, as a merge would have left the pairs,
// without copying them: the request may hold up to CGI_MAX_FIELDS fields of
// a body of CGI_MAX_CONTENT_LENGTH bytes, and a second copy of all of it
// would double the memory of every request.  The request must outlive the
// object and stay unchanged while it is used; Pairs() stays empty.  Built
// with a state file, or merged over pairs it already holds, it loads,
// merges, answers and saves exactly as CMSioObjParam does.
#pragma once

#include "cmsbase/CMSioValueFile.h"
#include "tmcom/cgiparam.h"

class ZUFileIO;

class CMSioObjParam {
public:
    CMSioObjParam();
    CMSioObjParam(const CMSioObjParam&) = delete;
    CMSioObjParam& operator=(const CMSioObjParam&) = delete;
    virtual ~CMSioObjParam();

    // -2 for a null or empty path or one of 1024 bytes or more; else 0.
    virtual int SetStatePath(const char* path);
    // Adds the pairs of the state file (read without lock files); the
    // reader's result (-16 for a missing file).
    virtual int LoadState();
    // Writes the sv_ pairs (and with "delay" the ds_ pairs) to the state
    // file; the writer's result.
    virtual int SaveState();
    // Value of the first pair named exactly name, or null.
    virtual const char* FindValue(const char* name);
    // Number of pairs named name and a new array (free()) of their values.
    virtual int FindAllValues(const char* name, const char*** out);
    // Starts afresh from the request (may be null) and the state file at
    // path (null or "": none), read and written through io (null: a private
    // reader and writer each time).  0, or the result of SaveState.
    virtual int Build(const CgiParamList* request, const char* path, ZUFileIO* io);
    // Merges the request over the pairs.  0, -2 without request.
    virtual int Merge(const CgiParamList* request);

    CMSioValueFile& Pairs() { return pairs; }
    bool DelayFlag() const { return delayFlag; }

protected:
    CMSioValueFile pairs;
    bool delayFlag = false;
    ZUFileIO* stateIO = nullptr;  // not owned
    char statePath[CMSIO_PATH_MAX];
};

class CMSioObjCgiParam : public CMSioObjParam {
public:
    explicit CMSioObjCgiParam(const CgiParamList* request);
    ~CMSioObjCgiParam() override;

    // As the base would find them after merging the request into empty
    // pairs: a field of the request gives its values (null ones as ""); a
    // field announced only by "exist_" + name gives one "".
    const char* FindValue(const char* name) override;
    int FindAllValues(const char* name, const char*** out) override;
    // Into an object built without a state file and holding nothing yet:
    // remembers the request (nothing is copied).  Otherwise merges as the
    // base does (a remembered request is merged into the pairs first).  0,
    // -2 without request.
    int Merge(const CgiParamList* request) override;
    // Forgets the request it had, then builds as the base does.
    int Build(const CgiParamList* request, const char* path, ZUFileIO* io) override;

private:
    const CgiParamList* request_ = nullptr;
    bool withState_ = false;  // built with a state file: no view of the request
};
