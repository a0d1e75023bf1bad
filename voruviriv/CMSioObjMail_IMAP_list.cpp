// The mail object's moving of messages between folders.
#include "voruviriv/CMSioObjMail.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbTable.h"
#include "tmcom/comCgiConv.h"
#include "wmlcom/WMLImapSession.h"

namespace {

constexpr int kMoveFailed = -22302;
constexpr int kExpungeFailed = -22303;

std::string FolderExtra(const char* source, const char* target) {
    return std::string("\nsrc=[") + (source ? source : "") + "] dst=[" + (target ? target : "") +
           "]";
}

}  // namespace

int msgid_compare(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }

int CMSioObjMail::MoveUids(const char* source, const char* target, const char* const* uids,
                           int count, CMSString* message) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    if (!uids || count <= 0) return 0;
    if (!source || !*source || !target || !*target) return EMLERR_ARG;
    CMSString login, password;
    int r = LoginOf(&login, &password);
    if (r != 0) return r;
    // The Trash folder's full name is known once the session is connected,
    // so the source is opened first; two different names are never both
    // the Trash folder.
    const bool same = std::strcmp(source, target) == 0;
    r = OpenImap(source, login.CStr(), password.CStr(), message);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] fid=[%s]", __FILE__, __LINE__, r, source);
        return ImapFailure(same ? kExpungeFailed : kMoveFailed, s->error_code(), message, __FILE__,
                           __LINE__, FolderExtra(source, target).c_str());
    }
    s = Session();
    const bool trashToTrash = same && s->imap_is_ftrash(source);
    if (same && !trashToTrash) return 0;
    if (trashToTrash) {
        r = s->imap_delete_message(uids, count);
        if (r != 0)
            return ImapFailure(kExpungeFailed, r, message, __FILE__, __LINE__,
                               FolderExtra(source, target).c_str());
        return 0;
    }
    r = s->imap_move_message(target, uids, count);
    if (r != 0)
        return ImapFailure(kMoveFailed, r, message, __FILE__, __LINE__,
                           FolderExtra(source, target).c_str());
    return 0;
}

int CMSioObjMail::MoveMessages(CMSdbConnection* conn, const char* source, const char* target,
                               const char* const* ids, int count, CMSString* message) {
    if (!ids || count <= 0) return 0;
    try {
        std::vector<std::string> sorted;
        sorted.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) sorted.emplace_back(ids[i] ? ids[i] : "");
        std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
            return msgid_compare(a.c_str(), b.c_str()) < 0;
        });
        int r = PrepareImap(conn, 0);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return r;
        }
        if (!Session()) return EMLERR_NOTREADY;

        // Each group is expunged while its folder is open, so that no moved
        // message stays behind marked deleted in a folder opened earlier;
        // only the group's own UIDs are expunged.
        auto moveGroup = [&](const std::string& folder, const std::vector<const char*>& uids) {
            int rc = MoveUids(folder.c_str(), target, uids.data(), static_cast<int>(uids.size()),
                              message);
            if (rc != 0) return rc;
            WMLImapSession* s = Session();
            rc = s->imap_expunge_uids(uids.data(), static_cast<int>(uids.size()));
            if (rc != 0) {
                ImapFailure(kExpungeFailed, rc, message, __FILE__, __LINE__,
                            FolderExtra(folder.c_str(), target).c_str());
                return kExpungeFailed;
            }
            return 0;
        };

        if (source) {
            std::vector<const char*> uids;
            for (const auto& id : sorted) uids.push_back(id.c_str());
            return moveGroup(source, uids);
        }
        std::vector<std::string> folders;
        std::vector<std::string> uidTexts;
        for (const auto& id : sorted) {
            const char* uid = nullptr;
            CMSString folder;
            if (SplitMsgId(id.c_str(), &uid, &folder) != 0 || folder.IsEmpty() || !uid || !*uid)
                continue;
            folders.emplace_back(folder.CStr());
            uidTexts.emplace_back(uid);
        }
        size_t start = 0;
        while (start < folders.size()) {
            size_t end = start;
            std::vector<const char*> uids;
            while (end < folders.size() && folders[end] == folders[start])
                uids.push_back(uidTexts[end++].c_str());
            r = moveGroup(folders[start], uids);
            if (r != 0) return r;
            start = end;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, errno);
        return EMLERR_NOMEM;
    }
}

// ---- folder listing and purge ----------------------------------------------------

namespace {

constexpr int kListFailed = -22301;
constexpr int kOldSearchFailed = -22342;

int SortCriterion(const char* key, int folderKind) {
    const std::string k = key ? key : "";
    if (k == "from") return folderKind == 1 ? IMAP_SORTTO : IMAP_SORTFROM;
    if (k == "subject") return IMAP_SORTSUBJECT;
    if (k == "size") return IMAP_SORTSIZE;
    return IMAP_SORTARRIVAL;  // "date" and anything else
}

}  // namespace

int CMSioObjMail::FetchList(const char* sortKey, const char* order, int pageStart, int pageSize,
                            int unseenOnly, CMSString* message,
                            int (*callback)(const char*, IMAP_MSGINFO*, void*)) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    const int criterion = SortCriterion(sortKey, m_folderKind);
    const int reverse = (order && std::strcmp(order, "1") == 0) ? 0 : 1;
    mail_filter_set_current(this);
    int r = s->imap_get_msglist(criterion, reverse, pageStart, pageSize, callback, &m_lastUid, this,
                                m_folderKind, unseenOnly != 0);
    mail_filter_set_current(nullptr);
    if (r != 0) {
        if (message) message->Assign(s->error_message().CStr());
        app_trace("[%s:%d] ret=[%d] errno=[%d]\nimaperrno=[%d] imaperr=[%d] imapmsg=[%s]", __FILE__,
                  __LINE__, r, errno, s->error_number(), s->error_code(),
                  s->error_message().CStr());
        return kListFailed;
    }
    return 0;
}

int CMSioObjMail::FindOldInboxMessages(CMSdbConnection* conn, const char* folder,
                                       CMSString* message) {
    int r = LoadSysMailSet(conn);
    if (r < 0) return r;
    const char* months = SysSetting(SYS_PURGEMONTHS);
    const int n = months ? std::atoi(months) : 0;
    if (n <= 0) return 0;
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    // The limit day is today less the age, the day cut to the month's
    // length.  Messages of the limit day itself are kept: the search's
    // "before" names the last day searched, so it is the day before.
    char today[16] = {}, limit[16] = {}, last[16] = {};
    cgiconv_today(today);
    cgiconv_add_months(today, -n, limit);
    cgiconv_add_days(limit, -1, last);
    if (!*last) return 0;
    r = s->imap_get_msearch(nullptr, false, false, false, false, nullptr, last, folder, false,
                            nullptr, nullptr);
    if (r != 0) {
        ImapFailure(
            kOldSearchFailed, r, message, __FILE__, __LINE__,
            (std::string("\nfid=[") + (folder ? folder : "") + "] before=[" + limit + "]").c_str());
        return kOldSearchFailed;
    }
    const int found = RowCount();
    if (found <= 0) return 0;
    r = LoadMailPSet(conn);
    if (r < 0) return r;
    const char* keep = PersonalSetting(PSET_COL09);
    if (!keep || !*keep || std::strcmp(keep, "1") == 0) m_keepOld = 1;  // missing or "1": keep
    return found;
}

int CMSioObjMail::PurgeFound(const char* folder, int deleteFlag, CMSString* message) {
    WMLImapSession* s = Session();
    if (!s || !s->msg_list()) return EMLERR_NOTREADY;
    const int n = s->msg_list()->Count();
    if (n <= 0) return 0;
    try {
        std::vector<std::string> keys;
        std::vector<const char*> uids;
        for (int i = 0; i < n; ++i) {
            char* key = nullptr;
            s->msg_list()->KeyAt(i, &key);
            if (key && *key) keys.emplace_back(key);
        }
        for (const auto& k : keys) uids.push_back(k.c_str());
        const std::string extra = std::string("\nfid=[") + (folder ? folder : "") + "]";
        int r = 0;
        if (deleteFlag) {
            r = s->imap_delete_message(uids.data(), static_cast<int>(uids.size()));
            if (r != 0)
                return ImapFailure(kExpungeFailed, r, message, __FILE__, __LINE__, extra.c_str());
        } else {
            CMSString trash;
            r = GetTrashName(&trash);
            if (r == 0)
                r = MoveUids(folder, trash.CStr(), uids.data(), static_cast<int>(uids.size()),
                             message);
            if (r != 0) return r;
        }
        r = s->imap_expunge_uids(uids.data(), static_cast<int>(uids.size()));
        if (r != 0) {
            ImapFailure(kExpungeFailed, r, message, __FILE__, __LINE__, extra.c_str());
            return kExpungeFailed;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, errno);
        return EMLERR_NOMEM;
    }
}

int CMSioObjMail::ListFolder(CMSdbConnection* conn, const char* folder, const char* sortKey,
                             const char* order, int* pageStart, int pageSize, int unseenOnly,
                             CMSString* message) {
    m_filterResult = 0;
    m_filtersMoved = 0;
    m_keepOld = 0;
    m_lastUid = 0;
    int r = PrepareImap(conn, 0);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    CMSString login, password;
    r = LoginOf(&login, &password);
    if (r != 0) return r;
    const char* name = folder ? folder : "";
    r = OpenImap(name, login.CStr(), password.CStr(), message);
    if (r == WMLMAIL_NOMAILBOX && Session() && Session()->imap_is_finbox(name)) {
        r = CreateFolder(name, message);
        if (r != 0) return r;
        r = OpenImap(name, login.CStr(), password.CStr(), message);
    }
    if (r != 0) return r;
    WMLImapSession* s = Session();
    m_folderKind = (IsSentFolder(name) || IsDraftsFolder(name)) ? 1 : -1;

    int start = pageStart ? *pageStart : 0;
    const bool inbox = IsInboxFolder(name);
    int (*callback)(const char*, IMAP_MSGINFO*, void*) = nullptr;
    unsigned int validity = 0;
    if (inbox) {
        const bool defaultView = (!sortKey || !*sortKey) && (!order || !*order) && start == 0;
        if (defaultView) {
            r = FindOldInboxMessages(conn, name, message);
            if (r < 0) return r;
            if (r > 0 && !m_keepOld) {
                r = PurgeFound(name, 1, message);
                if (r != 0) return r;
            }
        }
        r = LoadFilterView(conn);
        if (r < 0) return r;
        r = LoadFilterAddrList(conn);
        if (r < 0) return r;
        if ((m_filterView && m_filterView->CMSdbRecordSet::RowCount() > 0) ||
            (m_filterAddr && m_filterAddr->CMSdbRecordSet::RowCount() > 0))
            callback = mail_filter_callback;
        if (s->imap_get_uidvalidity(&validity) != 0) {
            app_trace("[%s:%d] ret=[%d] fid=[%s]", __FILE__, __LINE__, EMLERR_NOTREADY, name);
            return EMLERR_NOTREADY;
        }
        const char* stored = nullptr;
        if (GetFolderStatus(conn, &stored, validity, ImapServer()) > 0 && stored)
            m_lastUid = std::strtoul(stored, nullptr, 10);
    }
    m_filterConn = conn;
    r = FetchList(sortKey, order, start, pageSize, unseenOnly, message, callback);
    if (r != 0) return r;
    if (inbox) {
        r = SaveFolderStatus(conn, m_lastUid, validity, ImapServer());
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return r;
        }
    }
    if (start > 0 && start >= RowCount()) {
        start = cmsdb_clamp_page_start(pageSize, start, RowCount());
        r = FetchList(sortKey, order, start, pageSize, unseenOnly, message, nullptr);
        if (r != 0) return r;
        if (pageStart) *pageStart = start;
    }
    return 0;
}
