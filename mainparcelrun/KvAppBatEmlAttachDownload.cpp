#include "mainparcelrun/KvAppBatEmlAttachDownload.h"

#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbTable.h"
#include "cmsutil/fsutil.h"

namespace {

// The user's temporary directory with its trailing '/', or "".
std::string user_tmp_dir() {
    CMSString t;
    if (app_get_user_tmp_dir(&t, 1) != 0) return "";
    return t.CStr();
}

}  // namespace

KvAppBatEmlAttachDownload::KvAppBatEmlAttachDownload() : KVRAppBatSearch("mailattachzip") {}

KvAppBatEmlAttachDownload::~KvAppBatEmlAttachDownload() = default;

int KvAppBatEmlAttachDownload::LoadResources() {
    int r = KVRAppBatSearch::LoadResources();
    if (r != 0) return r;
    r = app_load_resource("wmleml");
    if (r != 0) app_trace("[%s][%d] ret=[%d] res=[wmleml]", __FILE__, __LINE__, r);
    return r;
}

int KvAppBatEmlAttachDownload::OpenDb(int argc, char** argv) {
    int r = KVRAppBatSearch::OpenDb(argc, argv);
    if (r != 0) return r;

    const char* userId = GetOption("-u");
    if (!userId) {
        app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, PRUN_ERR_ACCOUNT);
        return PRUN_ERR_ACCOUNT;
    }
    {
        CMSdbTable settings("VOVER", nullptr, "000000000039", userId, nullptr);
        r = settings.SelectById(m_conn, "000000000001", nullptr, 0);
        if (r != 0) {
            app_trace("[%s][%d] ret=[%d] uid=[%s]", __FILE__, __LINE__, r, userId);
            return PRUN_ERR_USERSET;
        }
        char* scrambled = nullptr;
        if (settings.RowCount() < 1 ||
            settings.GetValueByName(1, "COL000000001", &scrambled) != 1 || !scrambled) {
            app_trace("[%s][%d] ret=[%d] uid=[%s]", __FILE__, __LINE__, PRUN_ERR_NO_PASSWORD,
                      userId);
            return PRUN_ERR_NO_PASSWORD;
        }
        // Registers the password (plain and scrambled) as a secret: from here
        // on no trace line can carry it.
        r = app_set_mail_password(scrambled);
        if (r != 0) {
            app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, r);
            return PRUN_ERR_NO_MEMORY;
        }
    }
    std::string work = user_tmp_dir() + "attcomp";
    if (fs_remove_tree(work.c_str()) != 0)
        app_trace("[%s][%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, errno, work.c_str());
    return 0;
}

int KvAppBatEmlAttachDownload::End(int result) {
    // The message's structure and lists are gone by now: their pages go
    // back to the system before the last steps touch more of the program.
    ::malloc_trim(0);
    // Only the run that holds the status lock owns the work directory: a run
    // turned away because another one is active leaves that run's files.
    if (HoldsStatusLock()) {
        // A success stands only for a zip in the run's own W.
        if (result == 0 && !WorkDirIsOurs()) result = WorkDirReplaced();
        std::string tmp = user_tmp_dir();
        if (!tmp.empty()) {
            std::string work = tmp + "attcomp";
            std::string target = result == 0 ? work + "/attach" : work;
            if (fs_remove_tree(target.c_str()) != 0)
                app_trace("[%s][%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, errno,
                          target.c_str());
        }
    }
    int r = KVRAppBatSearch::End(result);
    if (r != 0) app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, r);
    return r;
}

std::string KvAppBatEmlAttachDownload::TerminationWorkDir() {
    std::string tmp = user_tmp_dir();
    return tmp.empty() ? tmp : tmp + "attcomp";
}

void KvAppBatEmlAttachDownload::OutputError(int code) {
    SetErrorFilePrefix("errmailattachzipbat");
    ZYRAppBatch::OutputError(code);
}

void RunBatch(int argc, char** argv) {
    if (argc < 2 || !argv || !argv[1] || std::strcmp(argv[1], "mailattachzipbat") != 0) return;
    KvAppBatEmlAttachDownload app;
    app.Run(argc, argv);
}
