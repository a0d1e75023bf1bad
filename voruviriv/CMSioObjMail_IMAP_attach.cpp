// Attachments of a message: the list, names, fetch, write to file, and the
// stores of saved attachments.
#include "voruviriv/CMSioObjMail.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "zevutil/ZUFileIO.h"
#include "wmlcom/WMLImapSession.h"

namespace {

bool AbsentOrNoCase(const char* value, const char* text)
{
    return !value || strcasecmp(value, text) == 0;
}

// The extension of a name ("" when none), '.' included.
std::string ExtOf(const char* name)
{
    if (!name) return std::string();
    std::string buf(strlen(name) + 1, '\0');
    path_ext(name, buf.data());
    return std::string(buf.c_str());
}

// Sets message to the C library's text for err.
void SystemText(CMSString* message, int err)
{
    if (message) message->Assign(strerror(err));
}

}  // namespace

void CMSioObjMail::GetAttachExt(const char* contentType, char* out)
{
    if (!out) return;
    struct Entry {
        const char* type;
        const char* ext;
    };
    static const Entry table[] = {
        {"text/plain", ".txt"},
        {"text/html", ".html"},
        {"message/rfc822", ".eml"},
        {"application/msword", ".doc"},
        {"application/msexcel", ".xls"},
        {"application/vnd.ms-excel", ".xls"},
        {"image/jpeg", ".jpg"},
        {"image/pjpeg", ".jpg"},
        {"application/pdf", ".pdf"},
    };
    const char* type = contentType ? contentType : "";
    for (const Entry& e : table) {
        if (strcasecmp(type, e.type) == 0) {
            strcpy(out, e.ext);
            return;
        }
    }
    strcpy(out, ".bin");
}

int CMSioObjMail::OpenAttachList(CMSdbConnection* conn, const char* folder, const char* uid,
                                 CMSString* message, int replyOrForward)
{
    int r = PrepareImap(conn, 0);
    if (r != 0) return r;
    r = LoadSysMailSet(conn);
    if (r < 0) return r;
    bool textMode = replyOrForward ? AbsentOrNoCase(m_sys[SYS_HTMLREPLY].Data(), "1")
                                   : AbsentOrNoCase(m_sys[SYS_ATTMODE].Data(), "0");
    if (textMode) textMode = HasHtml() != 0;
    if (!Session()) return EMLERR_NOTREADY;
    CMSString login;
    CMSString password;
    r = LoginOf(&login, &password);
    if (r != 0) return r;
    r = OpenImap(folder, login.CStr(), password.CStr(), message);
    if (r != 0) return r;
    m_attachNames.clear();
    r = Session()->imap_get_mattachlist(uid, textMode);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nfid=[%s] uid=[%s]", folder ? folder : "", uid ? uid : "");
        return ImapFailure(EMLERR_ATTLIST, r, message, __FILE__, __LINE__, extra.CStr());
    }
    return 0;
}

int CMSioObjMail::GetAttachInfo(int index, const char** section, const char** contentType,
                                IMAP_ATTINFO** record, const char** fileName, int* uuIndex)
{
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    WMLImapAttachList* list = s->m_pattlist;
    if (!list || index < 0 || index >= list->Count()) return -1;
    char* key = nullptr;
    if (list->KeyAt(index, &key) != 0 || !key) return -1;
    IMAP_ATTINFO* rec = list->AttachAt(index);
    if (!rec) return -1;

    // The name is kept for as long as the list it was made from, so a name
    // handed out stays readable after the next call.
    CMSStringBuffer name;
    if (rec->filename && *rec->filename) {
        char* decoded = eml_decode_charset(rec->filename, rec->namecharset, 0, nullptr, nullptr,
                                           nullptr);
        if (decoded) {
            name.Attach(decoded);
            if (strcasecmp(rec->contenttype, "message/rfc822") == 0 &&
                strcasecmp(ExtOf(decoded).c_str(), ".eml") != 0)
                name.Append(".eml");
        }
    } else {
        char ext[16];
        GetAttachExt(rec->contenttype, ext);
        name.Format("%d%s", index + 1, ext);
    }
    if (name.Data()) utf8_repair(name.Data());
    m_attachNames.emplace_back(name);

    if (section) *section = key;
    if (contentType) {
        utf8_repair(rec->contenttype);
        *contentType = rec->contenttype;
    }
    if (record) {
        utf8_repair(rec->encoding);
        *record = rec;
    }
    if (fileName) *fileName = m_attachNames.back().Data();
    if (uuIndex) *uuIndex = rec->uuindex;
    return 0;
}

int CMSioObjMail::FetchAttach(const char* uid, const char* section, int uuIndex,
                              IMAP_ATTINFO* record, CMSString* message)
{
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    FreeFetch();
    m_fetch = static_cast<IMAP_MBODY*>(calloc(1, sizeof(IMAP_MBODY)));
    if (!m_fetch) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return EMLERR_NOMEM;
    }
    // Copies: the session may replace the list these texts live in.
    std::string uidText = uid ? uid : "";
    std::string sectionText = section ? section : "";
    std::string encoding = record ? record->encoding : "";
    int r = s->imap_download_mattach(uidText.c_str(), section ? sectionText.c_str() : nullptr,
                                     m_fetch, encoding.c_str(), uuIndex);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nuid=[%s] section=[%s] uuindex=[%d]", uidText.c_str(), sectionText.c_str(),
                     uuIndex);
        return ImapFailure(EMLERR_DOWNLOAD, r, message, __FILE__, __LINE__, extra.CStr());
    }
    return 0;
}

int CMSioObjMail::WriteAttachFile(const char* path, CMSString* message)
{
    if (!m_fetch) return EMLERR_NOTREADY;
    if (!path || !*path) {
        SystemText(message, EINVAL);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, EINVAL, "");
        return EMLERR_FILE;
    }
    FILE* fp = fopen(path, "wbe");
    if (!fp && (errno == ENOENT || errno == ENOTDIR)) {
        if (fs_make_dirs(path) == 0) fp = fopen(path, "wbe");
    }
    if (!fp) {
        int e = errno;
        SystemText(message, e);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e, path);
        return EMLERR_FILE;
    }
    size_t length = m_fetch->length > 0 ? size_t(m_fetch->length) : 0;
    if (length > 0 && (!m_fetch->text || fwrite(m_fetch->text, length, 1, fp) != 1)) {
        int e = m_fetch->text ? errno : EINVAL;
        SystemText(message, e);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e, path);
        fclose(fp);
        return EMLERR_FILE;
    }
    // Data still buffered reaches the disk only at the close.
    if (fclose(fp) != 0) {
        int e = errno;
        SystemText(message, e);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e, path);
        return EMLERR_FILE;
    }
    return 0;
}

int CMSioObjMail::SaveAttachments(const char*, CMSioObjAttach*, CMSString*) { return EMLERR_NOTREADY; }

int CMSioObjMail::SaveAttachFile(const char*, const char*, const char*, int, const char*,
                                 const char**, const char**, CMSString*)
{
    return EMLERR_NOTREADY;
}

int CMSioObjMail::SaveMessageAsAttach(CMSioObjAttach*, const char*) { return EMLERR_NOTREADY; }

int CMSioObjMail::GetAttachInfoByCid(const char*, const char**, const char**, IMAP_ATTINFO**,
                                     const char**, int*)
{
    return EMLERR_NOTREADY;
}

bool CMSioObjMail::IsForwardAsAttach(CMSdbConnection*, const char*) { return false; }
