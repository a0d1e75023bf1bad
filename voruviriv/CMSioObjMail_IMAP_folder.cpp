// The mail object's access to the IMAP system folders and folder creation.
#include "voruviriv/CMSioObjMail.h"

#include <cerrno>

#include "cmsbase/CMSioObjApp.h"
#include "wmlcom/WMLImapSession.h"

int CMSioObjMail::CreateFolder(const char* name, CMSString* message) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    int r = s->imap_create_folder(nullptr, name, nullptr);
    if (r == 0) return 0;
    if (message) message->Assign(s->error_message().CStr());
    app_trace("[%s:%d] ret=[%d] errno=[%d]\nimaperrno=[%d] imaperr=[%d] imapmsg=[%s]", __FILE__,
              __LINE__, r, errno, s->error_number(), s->error_code(), s->error_message().CStr());
    if (r == IMAPERR_NAME_DELIM || r == IMAPERR_NAME_NAMESPACE) {
        if (message) message->Assign(name);
        return EMLERR_FOLDERNAME;
    }
    return MapImapError(EMLERR_CREATEFOLDER, r);
}

int CMSioObjMail::GetInboxName(CMSString* out) {
    if (!out || out->Assign("INBOX") != 0) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return EMLERR_NOMEM;
    }
    return 0;
}

namespace {

int SysName(WMLImapSession* s, CMSString* out, bool trash) {
    if (!s) return EMLERR_NOTREADY;
    if (!out) return EMLERR_ARG;
    int r = trash ? s->imap_get_ftrash(*out) : s->imap_get_fsent(*out);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return EMLERR_SYSFOLDER;
    }
    return 0;
}

}  // namespace

int CMSioObjMail::GetTrashName(CMSString* out) { return SysName(Session(), out, true); }

int CMSioObjMail::GetSentName(CMSString* out) { return SysName(Session(), out, false); }

bool CMSioObjMail::IsDraftsFolder(const char* name) {
    if (!Session()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return false;
    }
    return Session()->imap_is_fdrafts(name);
}

bool CMSioObjMail::IsInboxFolder(const char* name) {
    if (!Session()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return false;
    }
    return Session()->imap_is_finbox(name);
}

bool CMSioObjMail::IsSentFolder(const char* name) {
    if (!Session()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return false;
    }
    return Session()->imap_is_fsent(name);
}
