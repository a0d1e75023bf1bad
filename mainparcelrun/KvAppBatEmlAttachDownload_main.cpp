// The work of one run: log in, save each attachment of the message under A
// with a name that is safe, fits and clashes with no earlier one, then zip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjTemp.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "mainparcelrun/KvAppBatEmlAttachDownload.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

// True when the name in the directory dirFd is itself (not through a link)
// the regular file (dev, ino); its size then in *size (may be null).
bool is_that_file(int dirFd, const char* name, dev_t dev, ino_t ino, long long* size = nullptr) {
    struct stat st;
    bool same = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                st.st_dev == dev && st.st_ino == ino;
    if (same && size) *size = static_cast<long long>(st.st_size);
    return same;
}

// The name part n gets in A before it is fitted.  No name may form a
// directory, leave A or carry a separator into the zip; one that names
// nothing gets the number an unnamed part gets; one longer than a path may
// be is cut before it is fitted.
std::string part_name(int n, const char* fileName, const char* contentType) {
    std::string name = prun_cut_name(prun_safe_name(fileName ? fileName : ""));
    if (name.empty()) {
        char ext[32];
        CMSioObjMail::GetAttachExt(contentType, ext);
        char numbered[48];
        std::snprintf(numbered, sizeof numbered, "%d%s", n + 1, ext);
        name = numbered;
    }
    return name;
}

}  // namespace

int prun_cancel_watch(void*) { return searchchk_check() == 1 ? 1 : 0; }

int KvAppBatEmlAttachDownload::Main() {
    const char* uid = nullptr;
    CMSString folder;
    int r = ReadMessageId(&uid, &folder);
    if (r != 0) return r;

    CMSioObjMail mail;
    r = mail.LoadSysMailSet(m_conn);
    if (r < 0) return r;
    r = mail.PrepareImap(m_conn, 0);
    if (r != 0) return r;

    CMSString login, password;
    r = ReadAccount(&login, &password);
    if (r != 0) return r;

    CMSString work, attach, zip;
    r = MakeWorkDir(&work, &attach, &zip);
    if (r != 0) return r;

    r = OpenMessage(mail, folder.CStr(), uid, work, login, password);
    if (r != 0) return r;
    return SaveAttachments(mail, uid, work, attach, zip);
}

int KvAppBatEmlAttachDownload::ReadMessageId(const char** uid, CMSString* folder) {
    const char* msgid = m_condition ? m_condition->Value("msgid") : nullptr;
    if (!m_condition || m_condition->Count() == 0 || !msgid || !*msgid) {
        app_trace("[%s][%d] ret=[%d] msgid=[%s]", __FILE__, __LINE__, PRUN_ERR_MSGID,
                  msgid ? msgid : "(none)");
        return PRUN_ERR_MSGID;
    }
    if (CMSioObjMail::SplitMsgId(msgid, uid, folder) != 0 || folder->IsEmpty() || !*uid || !**uid) {
        app_trace("[%s][%d] ret=[%d] msgid=[%s]", __FILE__, __LINE__, PRUN_ERR_MSGID, msgid);
        return PRUN_ERR_MSGID;
    }
    return 0;
}

int KvAppBatEmlAttachDownload::ReadAccount(CMSString* login, CMSString* password) {
    if (app_get_login_id(login) != 0 || login->IsEmpty() || app_get_mail_password(password) != 0 ||
        password->IsEmpty()) {
        app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, PRUN_ERR_ACCOUNT);
        return PRUN_ERR_ACCOUNT;
    }
    return 0;
}

int KvAppBatEmlAttachDownload::MakeWorkDir(CMSString* work, CMSString* attach, CMSString* zip) {
    CMSString tmp;
    app_get_user_tmp_dir(&tmp, 1);
    work->Format("%s%s", tmp.CStr(), "attcomp");
    attach->Format("%s/%s", work->CStr(), "attach");
    zip->Format("%s/%s%s", work->CStr(), AppName(), ".zip");
    if (fs_make_dirs(attach->CStr()) != 0 && errno != EEXIST) {
        app_trace("[%s][%d] ret=[%d] errno=[%d] dir=[%s]", __FILE__, __LINE__, PRUN_ERR_WORKDIR,
                  errno, attach->CStr());
        return PRUN_ERR_WORKDIR;
    }
    return TakeWorkDir(work->CStr());
}

int KvAppBatEmlAttachDownload::OpenMessage(CMSioObjMail& mail, const char* folder, const char* uid,
                                           const CMSString& work, const CMSString& login,
                                           const CMSString& password) {
    // The watcher's free checks are used up here, so that every check from
    // now on looks at the marker.
    for (int i = 0; i < 5; ++i) searchchk_check();

    int r = mail.OpenImap(folder, login.CStr(), password.CStr(), &m_detail);
    if (r != 0) return r;
    if (mail.Session()) {
        mail.Session()->imap_set_fetch_watch(prun_cancel_watch, nullptr);
        // The uuencoded blocks of a text go into files of W while the
        // listing streams the text; each is then saved from its file.
        mail.Session()->imap_set_uu_dir(work.CStr());
        // A part or block already in a file of W is moved on from there.
        mail.Session()->imap_set_take_in_place(true);
    }
    {
        // Only the structure is wanted here (whether the message shows HTML,
        // which decides what the attachment list holds): no body text is
        // fetched.  A failure shows again, with its own text, when the
        // attachment list is read; a cancel ends the run here.
        CMSString bodyMessage;
        int b = mail.OpenBody(m_conn, folder, uid, &bodyMessage, 0);
        if (b < 0)
            app_trace("[%s][%d] ret=[%d] msg=[%s]", __FILE__, __LINE__, b, bodyMessage.CStr());
        if (b == EMLERR_CANCELLED) return PRUN_ERR_CANCELLED;
    }
    return mail.OpenAttachList(m_conn, folder, uid, &m_detail, 0);
}

int KvAppBatEmlAttachDownload::SaveAttachments(CMSioObjMail& mail, const char* uid,
                                               const CMSString& work, CMSString& attach,
                                               CMSString& zip) {
    m_savedNames.Clear();
    m_named.clear();
    m_nextToName = 0;
    m_nameFailure = 0;
    m_savedAhead.clear();
    WMLImapSession* session = mail.Session();
    // A file for every part of the list, at most.
    if (session && session->attach_list())
        m_savedFiles.reserve(static_cast<size_t>(session->attach_list()->Count()));
    const std::string dir = attach.CStr();
    // Each part is fetched into this file of W (or is in a file of its own
    // there already, see MovePart), then named into A.  A part read ahead
    // goes straight to its name in A (the parts are named in order, the
    // ones read ahead before the ones before them are saved) and is saved
    // once its whole string is there.
    static const char kFetched[] = "attach.part";
    const std::string fetched = std::string(work.CStr()) + "/" + kFetched;
    struct PlaceGuard {
        WMLImapSession* s;
        ~PlaceGuard() {
            if (s) s->imap_set_ahead_places({});
        }
    } placeGuard{session};
    if (session) {
        WMLImapSession::AheadPlaces places;
        places.place = [this, &mail, &dir](int index, std::string* name) {
            auto it = NameUpTo(mail, dir, index) == 0 ? m_named.find(index) : m_named.end();
            if (it == m_named.end()) return -1;
            *name = it->second;
            return AttachDirFd();
        };
        places.saved = [this](int index, dev_t dev, ino_t ino) {
            auto at = static_cast<size_t>(index);
            if (m_savedAhead.size() <= at) m_savedAhead.resize(at + 1);
            m_savedAhead[at] = true;
            m_named.erase(index);
            AddSavedFile(dev, ino);
            return true;
        };
        session->imap_set_ahead_places(std::move(places));
    }
    for (int n = 0;; ++n) {
        if (n % 5 == 0 && searchchk_check() == 1) {
            app_trace("[%s][%d] ret=[%d] n=[%d]", __FILE__, __LINE__, PRUN_ERR_CANCELLED, n);
            return PRUN_ERR_CANCELLED;
        }
        const char* section = nullptr;
        IMAP_ATTINFO* record = nullptr;
        int uuIndex = 0;
        int r = mail.GetAttachInfo(n, &section, nullptr, &record, nullptr, &uuIndex);
        if (r == -1) return ZipAttachments(mail, n, dir, attach, zip);
        if (r != 0) return r;
        if (static_cast<size_t>(n) < m_savedAhead.size() && m_savedAhead[n]) {
            // Saved at its name while it was read ahead.
            mail.ReleaseAttach(n);
            continue;
        }

        long long written = 0;
        r = mail.FetchAttachToFile(uid, section, uuIndex, record, fetched.c_str(), &written,
                                   &m_detail);
        if (r == EMLERR_CANCELLED) {
            app_trace("[%s][%d] ret=[%d] n=[%d] section=[%s]", __FILE__, __LINE__,
                      PRUN_ERR_CANCELLED, n, section);
            return PRUN_ERR_CANCELLED;
        }
        if (r != 0) return r;

        std::string disk;
        r = TakeName(mail, dir, n, &disk);
        if (r != 0) return r;
        r = MovePart(mail, kFetched, disk, dir + "/" + disk, written);
        if (r != 0) return r;
        // The part is saved: its entry of the list is not needed again.
        mail.ReleaseAttach(n);
    }
}

int KvAppBatEmlAttachDownload::NamePart(const std::string& name, const std::string& dir,
                                        std::string* disk) {
    CMSString path;
    path.Format("%s/%s", dir.c_str(), name.c_str());
    int r = FitFileName(path, 0, 0);
    if (r != 0) {
        app_trace("[%s][%d] ret=[%d] msg=[%s]", __FILE__, __LINE__, r, m_detail.CStr());
        return r;
    }
    if (path.Length() >= PRUN_PATH_MAX) {
        app_trace("[%s][%d] ret=[%d] len=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP, path.Length());
        return PRUN_ERR_ZIP;
    }
    const std::string fitted = path.CStr();
    const std::string ext = prun_name_ext(fitted);
    // Only the name is converted: the directory is the operator's and
    // stays as it is on disk.
    *disk = prun_sjis_name(fitted.substr(dir.size() + 1));
    // A name is free when no part of this run took it.  A starts empty and
    // holds only what the run saved: anything else found at the name when
    // the part is moved there fails the run (see MovePart).
    auto taken = [&](const std::string& name) {
        return m_savedNames.Contains(prun_fold_name(name));
    };
    for (int i = 1; taken(*disk); ++i) {
        if (i == INT_MAX) {
            app_trace("[%s][%d] ret=[%d]", __FILE__, __LINE__, PRUN_ERR_ZIP);
            return PRUN_ERR_ZIP;
        }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%03d", i);
        CMSString copy;
        copy.Assign(fitted.c_str());
        r = FitFileName(copy, static_cast<int>(std::strlen(suffix)), 1);
        if (r != 0) return r;
        std::string candidate = std::string(copy.CStr()) + suffix + ext;
        *disk = prun_sjis_name(candidate.substr(dir.size() + 1));
    }
    m_savedNames.Insert(prun_fold_name(*disk));
    return 0;
}

int KvAppBatEmlAttachDownload::NameUpTo(CMSioObjMail& mail, const std::string& dir, int n) {
    while (m_nameFailure == 0 && m_nextToName <= n) {
        const char* contentType = nullptr;
        const char* fileName = nullptr;
        int r = mail.GetAttachInfo(m_nextToName, nullptr, &contentType, nullptr, &fileName, nullptr);
        if (r != 0) return r;
        std::string name = part_name(m_nextToName, fileName, contentType);
        // The list's names are kept until let go: thousands may be named
        // before the next part is saved.
        mail.ForgetAttachNames();
        std::string disk;
        r = NamePart(name, dir, &disk);
        if (r != 0) {
            m_nameFailure = r;
            break;
        }
        m_named.emplace(m_nextToName++, std::move(disk));
    }
    return n < m_nextToName ? 0 : m_nameFailure;
}

int KvAppBatEmlAttachDownload::TakeName(CMSioObjMail& mail, const std::string& dir, int n,
                                        std::string* disk) {
    int r = NameUpTo(mail, dir, n);
    if (r != 0) return r;
    auto it = m_named.find(n);
    if (it == m_named.end()) return PRUN_ERR_ZIP;
    *disk = std::move(it->second);
    m_named.erase(it);
    return 0;
}

int KvAppBatEmlAttachDownload::MovePart(CMSioObjMail& mail, const char* fetched,
                                        const std::string& disk, const std::string& diskPath,
                                        long long written) {
    // What goes into A is the file the session wrote, checked against its
    // descriptor's identity once it is there: a link or another file put at
    // its name meanwhile is never taken (the run fails, and its work goes).
    // The move goes from W to A as the run holds them, never through a link
    // put in their place, and never over anything at the name in A; whether
    // W is still the run's at its name is checked before the zip and before
    // a success.
    dev_t dev = 0;
    ino_t ino = 0;
    const int attachFd = AttachDirFd();
    if (!mail.Session() || !mail.Session()->imap_part_file_id(&dev, &ino)) {
        m_detail.Assign("The part's file was replaced while it was written");
        app_trace("[%s][%d] ret=[%d] path=[%s/%s]", __FILE__, __LINE__, EMLERR_FILE, m_work.c_str(),
                  fetched);
        return EMLERR_FILE;
    }
    // A part read ahead (or a block the listing decoded) is still in its
    // own file of W, or at its name in A already.
    const std::string& inPlace = mail.Session()->imap_part_file_name();
    if (mail.Session()->imap_part_placed()) {
        // Made new at its name through A as the run holds it: what stands
        // there is the file written (a swap later shows before the zip).
        if (inPlace != disk) {
            m_detail.Assign("The part's file was replaced while it was written");
            app_trace("[%s][%d] ret=[%d] path=[%s] placed=[%s]", __FILE__, __LINE__, EMLERR_FILE,
                      diskPath.c_str(), inPlace.c_str());
            return EMLERR_FILE;
        }
        AddSavedFile(dev, ino);
        return 0;
    }
    if (!inPlace.empty()) fetched = inPlace.c_str();
    if (attachFd < 0 || fs_rename_new_at(m_workDir.Get(), fetched, attachFd, disk.c_str()) != 0) {
        int e = errno;
        m_detail.Assign(e == EEXIST ? "The attachment directory was changed while the run used it"
                                    : std::strerror(e));
        app_trace("[%s][%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e,
                  diskPath.c_str());
        return EMLERR_FILE;
    }
    long long size = -1;
    if (!is_that_file(attachFd, disk.c_str(), dev, ino, &size)) {
        m_detail.Assign("The part's file was replaced while it was written");
        app_trace("[%s][%d] ret=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, diskPath.c_str());
        return EMLERR_FILE;
    }
    AddSavedFile(dev, ino);
    // An empty part is saved as an empty file; a part with bytes must
    // not end up empty.
    if (size == 0 && written > 0) {
        app_trace("[%s][%d] ret=[%d] path=[%s] length=[%lld]", __FILE__, __LINE__,
                  PRUN_ERR_EMPTY_FILE, diskPath.c_str(), written);
        return PRUN_ERR_EMPTY_FILE;
    }
    return 0;
}

int KvAppBatEmlAttachDownload::ZipAttachments(CMSioObjMail& mail, int n, const std::string& dir,
                                              CMSString& attach, CMSString& zip) {
    if (searchchk_check() == 1) {
        app_trace("[%s][%d] ret=[%d] n=[%d]", __FILE__, __LINE__, PRUN_ERR_CANCELLED, n);
        return PRUN_ERR_CANCELLED;
    }
    if (mail.Session()) mail.Session()->imap_uu_clear();
    int r = CheckAttachDir(dir);
    return r != 0 ? r : MakeZip(attach, zip);
}
