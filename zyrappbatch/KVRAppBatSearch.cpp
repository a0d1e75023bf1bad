#include "zyrappbatch/KVRAppBatSearch.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjTemp.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsdb/WMLdbSResult.h"
#include "zyrappbatch/ZYRBatchSignals.h"

KVRAppBatSearch::KVRAppBatSearch(const char* appName) { m_appName.Assign(appName); }

KVRAppBatSearch::~KVRAppBatSearch() {
    m_statusLock.Unlock();
    delete m_condition;
    delete m_status;
    delete m_search;
}

int KVRAppBatSearch::Init(int argc, char** argv) {
    if (argc < 2) {
        app_trace("[%s][%d] param=[%d]", __FILE__, __LINE__, argc);
        return BAT_ERR_PARAM;
    }
    static const char* const kNames[] = {"-h", "-u", "-l", nullptr};
    static const int kRequired[] = {1, 1, 1};
    int r = ParseOptions(argc - 1, argv + 1, kNames, kRequired);
    if (r != 0) return r;
    r = CMSApp::Init(argc, argv);
    if (r != 0) return r;
    return CheckHomeDir();
}

int KVRAppBatSearch::LoadResources() {
    const char* lang = GetOption("-l");
    if (!lang) {
        app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, BAT_ERR_PARAM);
        return BAT_ERR_PARAM;
    }
    int r = app_set_lang(lang);
    if (r != 0) {
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return APPERR_NO_MEMORY;
    }
    r = CMSApp::LoadResources();
    if (r == 0) return 0;
    app_set_lang(nullptr);
    r = CMSApp::LoadResources();
    if (r != 0) app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, r);
    return r;
}

int KVRAppBatSearch::OpenDb(int argc, char** argv) {
    int r = CMSApp::OpenDb(argc, argv);
    if (r != 0) return r;

    const char* userId = GetOption("-u");
    if (!userId) {
        app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, BAT_ERR_PARAM);
        return BAT_ERR_PARAM;
    }
    {
        CMSdbUser users;
        r = users.SelectUser(m_conn, userId);
        if (r != 0) {
            app_trace("[%s][%d] ret=[%d] uid=[%s] db=[%d:%s]", __FILE__, __LINE__, r, userId,
                      m_conn->ErrorCode(), m_conn->ErrorText() ? m_conn->ErrorText() : "");
            return BAT_ERR_USER;
        }
        if (users.RowCount() < 1) {
            app_trace("[%s][%d] uid=[%s]", __FILE__, __LINE__, userId);
            return BAT_ERR_USER;
        }
        CMSdbUserRow* row = users.NewUserRow();
        if (!row) {
            app_trace("[%s][%d] errno=[%d]", __FILE__, __LINE__, errno);
            return APPERR_NO_MEMORY;
        }
        r = app_set_user(row);
        if (r != 0) {
            app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, r);
            return APPERR_NO_MEMORY;
        }
    }

    r = NewStatus();
    if (r != 0) return r;
    r = m_statusLock.LockWrite(m_status);
    if (r != 0) {
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        DeleteStatus();
        return r == -17 ? BAT_ERR_LOCKED : BAT_ERR_STATUS_LOCK;
    }
    ClaimStatusFile();
    // Held since the start of the program: a signal that came meanwhile is
    // taken now, by the armed handler.
    batch_signals_hold(false);

    r = OpenUserDb(1);
    if (r != 0) return r;
    r = NewSearch();
    if (r != 0) return r;
    r = ReadCondition();
    if (r != 0) return r;
    return searchchk_open(m_appName.CStr());
}

int KVRAppBatSearch::ReadCondition() {
    int r = NewCondition();
    if (r != 0) return r;
    ZUFileIO io;
    r = io.FileInValue(m_condition);
    if (r != 0) {
        app_trace("[%s][%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return BAT_ERR_CONDITION;
    }
    return 0;
}

void KVRAppBatSearch::ClaimStatusFile() {
    char path[CMSIO_PATH_MAX];
    if (m_status->GetPath(path) != 0) return;
    // Armed first: a signal between the two steps finds the handler ready
    // to replace the old status, never an old success left standing.
    std::string tmp = std::string(path) + ".bk";
    const char* text = "";
    const char* entry = nullptr;
    std::string first = ErrorOutputFirstLine(BAT_ERR_CANCELLED, &text, &entry);
    std::string work = TerminationWorkDir();
    if (batch_signals_set_work_dir(work.c_str()) != 0)
        app_trace("[%s][%d] work directory too long for the signal handler [%s]", __FILE__,
                  __LINE__, work.c_str());
    if (batch_signals_arm(path, tmp.c_str(), BAT_ERR_CANCELLED, first.c_str()) != 0)
        app_trace("[%s][%d] signal handling not armed path=[%s]", __FILE__, __LINE__, path);
    if (std::remove(path) != 0 && errno != ENOENT)
        app_trace("[%s][%d] errno=[%d] path=[%s]", __FILE__, __LINE__, errno, path);
}

int KVRAppBatSearch::End(int result) {
    // The status is on disk before anything is printed: output without a
    // reader, or a failing commit, cannot keep the run from reporting.
    int w = -1;
    int writeErrno = 0;
    if (m_status) {
        char status[16];
        std::snprintf(status, sizeof status, "%d", result);
        w = m_status->Put("status", status);
        // The detail may be a server's text: kept whole in the form the
        // status file can hold.
        if (w == 0) w = m_status->Put("msg", ZUFileIO::HoldableValue(m_detail.CStr()).c_str());
        // The lock held since OpenDb is used for the write and released only
        // afterwards, so no other run can slip in between.
        if (w == 0) w = m_statusLock.FileOutValue(m_status);
        writeErrno = errno;
        if (w != 0) {
            // No status rather than an earlier run's (removed in OpenDb; a
            // write failure leaves the old file in place).
            char path[CMSIO_PATH_MAX];
            if (m_status->GetPath(path) == 0) std::remove(path);
        }
        // From here on a termination signal has nothing of this run to clean
        // up: the status is final, and the lock goes next.
        batch_signals_disarm();
        m_statusLock.Unlock();
    }
    int r = ZYRAppBatch::End(result);
    if (m_status && w != 0) {
        char path[CMSIO_PATH_MAX];
        if (m_status->GetPath(path) != 0) path[0] = '\0';
        app_trace("[%s][%d] ret=[%d] errno=[%d] status=[%d] path=[%s]", __FILE__, __LINE__, w,
                  writeErrno, result, path);
        const char* text = "";
        const char* entry = nullptr;
        GetMessage(w, &text, &entry, nullptr);
        WriteErrorReport(w, text, entry);
    }
    DeleteStatus();
    DeleteCondition();
    DeleteSearch();
    searchchk_close();
    return r;
}

int KVRAppBatSearch::NewCondition() {
    if (m_condition) return 0;
    std::string name = std::string(m_appName.CStr()) + "condision";
    m_condition = new (std::nothrow) CMSioObjTemp(name.c_str());
    return m_condition ? 0 : APPERR_NO_MEMORY;
}

void KVRAppBatSearch::DeleteCondition() {
    delete m_condition;
    m_condition = nullptr;
}

int KVRAppBatSearch::NewStatus() {
    if (m_status) return 0;
    std::string name = std::string(m_appName.CStr()) + "sts";
    m_status = new (std::nothrow) CMSioObjTemp(name.c_str());
    return m_status ? 0 : APPERR_NO_MEMORY;
}

void KVRAppBatSearch::DeleteStatus() {
    delete m_status;
    m_status = nullptr;
}

int KVRAppBatSearch::NewSearch() {
    if (m_search) return 0;
    m_search = new (std::nothrow) WMLdbSResult(m_appName.CStr());
    return m_search ? 0 : APPERR_NO_MEMORY;
}

void KVRAppBatSearch::DeleteSearch() {
    delete m_search;
    m_search = nullptr;
}
