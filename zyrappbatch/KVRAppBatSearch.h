// KVRAppBatSearch: the batch layer that lets another program start a run for
// one user and follow it through files in that user's temporary directory
// (all named "tmp" + object name):
//   condition  name + "condision"  written by the starting program (with its
//                                  ".lk" file); read under a shared lock
//   status     name + "sts"        "status" and "msg", written at the end;
//                                  its ".lk" lock is held exclusively from
//                                  OpenDb to that final write
//   marker     name                created by the starting program; its
//                                  removal cancels the run
#pragma once

#include <string>

#include "cmsutil/CMSString.h"
#include "zevutil/ZUFileIO.h"
#include "zyrappbatch/ZYRAppBatch.h"

class CMSioObjTemp;
class WMLdbSResult;

// Result codes of the search layer.
enum {
    BAT_ERR_LOCKED = -10017,     // another run holds the status lock
    BAT_ERR_USER = -30100,       // no such user, or the user table failed
    BAT_ERR_CONDITION = -30101,  // condition file (or its ".lk") missing or unreadable
    BAT_ERR_STATUS_LOCK = -30102,// the status lock failed otherwise
    BAT_ERR_CANCELLED = -10019,  // cancelled: marker removed, or SIGTERM/SIGINT/SIGHUP
};

class KVRAppBatSearch : public ZYRAppBatch {
public:
    explicit KVRAppBatSearch(const char* appName);
    ~KVRAppBatSearch() override;

    // Options "-h", "-u", "-l" (all required), settings and resources, then
    // the home directory check.  0, -30001, or a later step's code.
    int Init(int argc, char** argv) override;
    // Language from "-l"; when its resources fail, once more with "ja".
    int LoadResources() override;
    // Connection, user, status lock, private database, condition file,
    // cancel watcher.  0 or the failing step's code.  Once the lock is held
    // the previous run's status file is removed (until this run's status
    // is written there is none, so no earlier success can be taken for
    // this run's) and a termination signal ends the run with the status
    // BAT_ERR_CANCELLED (ZYRBatchSignals.h); one held back since the start
    // of the program is taken then.
    int OpenDb(int argc, char** argv) override;
    // "status" and "msg" into the status file first, then the lock released
    // and ZYRAppBatch::End (commit or rollback, error output).  When the
    // status cannot be written there is no status file.
    int End(int result) override;

    virtual int NewCondition();
    virtual void DeleteCondition();
    virtual int NewStatus();
    virtual void DeleteStatus();
    virtual int NewSearch();
    virtual void DeleteSearch();
    // Reads the condition file under its shared lock.  0, -10002, -30101.
    virtual int ReadCondition();
    // The directory of the run's work files, removed with them when a
    // termination signal ends the run ("": none).  Asked once the status
    // lock is held.
    virtual std::string TerminationWorkDir() { return std::string(); }

    CMSioObjTemp* Condition() const { return m_condition; }
    CMSioObjTemp* Status() const { return m_status; }
    WMLdbSResult* Search() const { return m_search; }
    const char* AppName() const { return m_appName.CStr(); }
    // True while the status lock is held.
    bool HoldsStatusLock() const { return m_statusLock.IsLocked(); }

protected:
    // With the status lock just taken: removes the previous run's status
    // file and arms the termination handling for this run's.
    void ClaimStatusFile();

    CMSioObjTemp* m_condition = nullptr;
    CMSioObjTemp* m_status = nullptr;
    WMLdbSResult* m_search = nullptr;
    ZUFileIO m_statusLock;
    CMSString m_appName;
};
