// The mail object's moving of messages between folders.
#include "voruviriv/CMSioObjMail.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "wmlcom/WMLImapSession.h"

namespace {

constexpr int kMoveFailed = -22302;
constexpr int kExpungeFailed = -22303;

std::string FolderExtra(const char* source, const char* target)
{
    return std::string("\nsrc=[") + (source ? source : "") + "] dst=[" + (target ? target : "") + "]";
}

}  // namespace

int msgid_compare(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "");
}

int CMSioObjMail::MoveUids(const char* source, const char* target, const char* const* uids, int count,
                           CMSString* message)
{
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
        return ImapFailure(same ? kExpungeFailed : kMoveFailed, s->imaperr, message, __FILE__, __LINE__,
                           FolderExtra(source, target).c_str());
    }
    s = Session();
    const bool trashToTrash = same && s->imap_is_ftrash(source);
    if (same && !trashToTrash) return 0;
    if (trashToTrash) {
        r = s->imap_delete_message(uids, count);
        if (r != 0)
            return ImapFailure(kExpungeFailed, r, message, __FILE__, __LINE__, FolderExtra(source, target).c_str());
        return 0;
    }
    r = s->imap_move_message(target, uids, count);
    if (r != 0) return ImapFailure(kMoveFailed, r, message, __FILE__, __LINE__, FolderExtra(source, target).c_str());
    return 0;
}

int CMSioObjMail::MoveMessages(CMSdbConnection* conn, const char* source, const char* target,
                               const char* const* ids, int count, CMSString* message)
{
    if (!ids || count <= 0) return 0;
    try {
        std::vector<std::string> sorted;
        sorted.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) sorted.emplace_back(ids[i] ? ids[i] : "");
        std::sort(sorted.begin(), sorted.end(),
                  [](const std::string& a, const std::string& b) { return msgid_compare(a.c_str(), b.c_str()) < 0; });
        int r = PrepareImap(conn, 0);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return r;
        }
        if (!Session()) return EMLERR_NOTREADY;

        // Each group is expunged while its folder is open, so that no moved
        // message stays behind marked deleted in a folder opened earlier.
        auto moveGroup = [&](const std::string& folder, const std::vector<const char*>& uids) {
            int rc = MoveUids(folder.c_str(), target, uids.data(), static_cast<int>(uids.size()), message);
            if (rc != 0) return rc;
            WMLImapSession* s = Session();
            rc = s->imap_expunge();
            if (rc != 0) {
                ImapFailure(kExpungeFailed, rc, message, __FILE__, __LINE__, FolderExtra(folder.c_str(), target).c_str());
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
            if (SplitMsgId(id.c_str(), &uid, &folder) != 0 || folder.IsEmpty() || !uid || !*uid) continue;
            folders.emplace_back(folder.CStr());
            uidTexts.emplace_back(uid);
        }
        size_t start = 0;
        while (start < folders.size()) {
            size_t end = start;
            std::vector<const char*> uids;
            while (end < folders.size() && folders[end] == folders[start]) uids.push_back(uidTexts[end++].c_str());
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
