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
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsbase/icuconv.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/strutil.h"
#include "wmlcom/WMLImapSession.h"
#include "zevutil/ZUFileIO.h"

namespace {

bool AbsentOrNoCase(const char* value, const char* text) {
    return !value || strcasecmp(value, text) == 0;
}

// The extension of a name ("" when none), '.' included.
std::string ExtOf(const char* name) {
    if (!name) return std::string();
    std::string buf(strlen(name) + 1, '\0');
    path_ext(name, buf.data());
    return std::string(buf.c_str());
}

// The trace detail of a failed part fetch.
CMSString PartDetail(const std::string& uid, const std::string& section, int uuIndex) {
    CMSString extra;
    extra.Format("\nuid=[%s] section=[%s] uuindex=[%d]", uid.c_str(), section.c_str(), uuIndex);
    return extra;
}

// Sets message to the C library's text for err.
void SystemText(CMSString* message, int err) {
    if (message) message->Assign(strerror(err));
}

// Charsets that unencoded 8-bit file names come in from the mail clients
// of a language, most common first.
struct LanguageCharsets {
    const char* language;
    const char* charsets[3];
};
const LanguageCharsets kRawNameCharsets[] = {
    {"ja", {"windows-31j", "EUC-JP", nullptr}},
};

bool IsPrintableAscii(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7e)
            return false;
    return true;
}

bool HasEightBit(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    return false;
}

// A file name in UTF-8 (new buffer, free()) or null.  A name with its
// charset (RFC 2047 or 2231) is converted from it.  A name sent as raw
// 8-bit bytes without one is taken as UTF-8 when it is valid UTF-8, else
// in the first charset of the user's language it is entirely valid in;
// only a name none of them fits (and a 7-bit one, which may be raw
// ISO-2022-JP) goes to the generic detection, which misreads short
// Japanese texts as a Western charset.
char* AttachNameToUtf8(const char* name, const char* charset) {
    // Printable ASCII without a charset reads the same in every charset the
    // detection can settle on (and in its fallbacks): it is itself, with no
    // detection run for it (a message may name thousands of parts).
    if ((!charset || !*charset) && name && *name && IsPrintableAscii(name)) return strdup(name);
    if ((charset && *charset) || !HasEightBit(name))
        return eml_decode_charset(name, charset, 0, nullptr, nullptr, nullptr);
    if (char* utf8 = icu_decode_strict(name, "UTF-8")) return utf8;
    const char* lang = app_get_lang();
    for (const auto& l : kRawNameCharsets) {
        if (!lang || strcmp(lang, l.language) != 0) continue;
        for (const char* cs : l.charsets) {
            if (!cs) break;
            if (char* out = icu_decode_strict(name, cs)) return out;
        }
    }
    return eml_decode_charset(name, charset, 0, nullptr, nullptr, nullptr);
}

}  // namespace

void CMSioObjMail::GetAttachExt(const char* contentType, char* out) {
    if (!out) return;
    struct Entry {
        const char* type;
        const char* ext;
    };
    static const Entry table[] = {
        {"text/plain", ".txt"},          {"text/html", ".html"},
        {"message/rfc822", ".eml"},      {"application/msword", ".doc"},
        {"application/msexcel", ".xls"}, {"application/vnd.ms-excel", ".xls"},
        {"image/jpeg", ".jpg"},          {"image/pjpeg", ".jpg"},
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
                                 CMSString* message, int replyOrForward) {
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
                                IMAP_ATTINFO** record, const char** fileName, int* uuIndex) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    WMLImapAttachList* list = s->attach_list();
    if (!list || index < 0 || index >= list->Count()) return -1;
    char* key = nullptr;
    if (list->KeyAt(index, &key) != 0 || !key) return -1;
    IMAP_ATTINFO* rec = list->AttachAt(index);
    if (!rec) return -1;

    // The name is kept for as long as the list it was made from, so a name
    // handed out stays readable after the next call.  Made only when asked.
    if (fileName) {
        CMSStringBuffer name;
        if (rec->filename && *rec->filename) {
            char* decoded = AttachNameToUtf8(rec->filename, rec->namecharset);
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
    }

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

void CMSioObjMail::ReleaseAttach(int index)
{
    WMLImapSession* s = Session();
    if (WMLImapAttachList* list = s ? s->attach_list() : nullptr) list->ReleaseAt(index);
    m_attachNames.clear();
}

int CMSioObjMail::FetchAttach(const char* uid, const char* section, int uuIndex,
                              IMAP_ATTINFO* record, CMSString* message) {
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
    if (r != 0)
        return ImapFailure(EMLERR_DOWNLOAD, r, message, __FILE__, __LINE__,
                           PartDetail(uidText, sectionText, uuIndex).CStr());
    return 0;
}

int CMSioObjMail::FetchAttachToFile(const char* uid, const char* section, int uuIndex,
                                    IMAP_ATTINFO* record, const char* path, long long* written,
                                    CMSString* message) {
    if (written) *written = 0;
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    FreeFetch();
    // Copies: the session may replace the list these texts live in.
    std::string uidText = uid ? uid : "";
    std::string sectionText = section ? section : "";
    std::string encoding = record ? record->encoding : "";
    int r = s->imap_save_mattach(uidText.c_str(), section ? sectionText.c_str() : nullptr, path,
                                 encoding.c_str(), uuIndex, written);
    if (r == IMAPERR_FILE_CREATE || r == IMAPERR_FILE_WRITE) {
        if (message) message->Assign(s->error_message().CStr());
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE,
                  s->error_number(), path ? path : "");
        return EMLERR_FILE;
    }
    if (r != 0)
        return ImapFailure(EMLERR_DOWNLOAD, r, message, __FILE__, __LINE__,
                           PartDetail(uidText, sectionText, uuIndex).CStr());
    return 0;
}

int CMSioObjMail::WriteAttachFile(const char* path, CMSString* message) {
    if (!m_fetch) return EMLERR_NOTREADY;
    if (!path || !*path) {
        SystemText(message, EINVAL);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, EINVAL,
                  "");
        return EMLERR_FILE;
    }
    FILE* fp = fopen(path, "wbe");
    if (!fp && (errno == ENOENT || errno == ENOTDIR)) {
        if (fs_make_dirs(path) == 0) fp = fopen(path, "wbe");
    }
    if (!fp) {
        int e = errno;
        SystemText(message, e);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e,
                  path);
        return EMLERR_FILE;
    }
    size_t length = m_fetch->length > 0 ? size_t(m_fetch->length) : 0;
    if (length > 0 && (!m_fetch->text || fwrite(m_fetch->text, length, 1, fp) != 1)) {
        int e = m_fetch->text ? errno : EINVAL;
        SystemText(message, e);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e,
                  path);
        fclose(fp);
        return EMLERR_FILE;
    }
    // Data still buffered reaches the disk only at the close.
    if (fclose(fp) != 0) {
        int e = errno;
        SystemText(message, e);
        app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, EMLERR_FILE, e,
                  path);
        return EMLERR_FILE;
    }
    return 0;
}

int CMSioObjMail::SaveAttachments(const char* uid, CMSioObjAttach* store, CMSString* message) {
    if (!Session() || !Session()->attach_list()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return EMLERR_NOTREADY;
    }
    if (!store) return EMLERR_ARG;
    for (int n = 1;; ++n) {
        const char *section = nullptr, *type = nullptr, *name = nullptr;
        IMAP_ATTINFO* rec = nullptr;
        int uu = 0;
        if (GetAttachInfo(n - 1, &section, &type, &rec, &name, &uu) < 0) break;
        int r = FetchAttach(uid, section, uu, rec, message);
        if (r != 0) return r;
        if (!m_fetch) return EMLERR_NOTREADY;
        // The name a message gives is made safe the way the batch makes its
        // file names: the file takes its extension, so nothing of it may
        // lead out of the store's directory.
        std::vector<char> safe(name ? name : "", (name ? name : "") + strlen(name ? name : ""));
        safe.push_back('\0');
        attach_safe_name(safe.data());
        if (attach_name_is_empty(safe.data())) {
            char ext[16];
            GetAttachExt(type, ext);
            std::string numbered = std::to_string(n) + ext;
            safe.assign(numbered.begin(), numbered.end());
            safe.push_back('\0');
        }
        // The entry (and so its file) takes the number after every entry
        // already in the store and after any file already there: nothing is
        // written over.
        int entry = store->NextEntryNumber();
        CMSString dir;
        CMSString path;
        for (;; ++entry) {
            r = entry > 9999 ? ATTERR_PATH
                             : store->MakeFilePath("mailatt", safe.data(), entry, &dir, &path);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
                return EMLERR_STOREPATH;
            }
            if (!fs_exists(path.CStr())) break;
        }
        CMSString file;
        file.Format("att%04d%s", entry, ExtOf(safe.data()).c_str());
        char size[32];
        snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(m_fetch->length));
        r = store->AddEntry(file.CStr(), safe.data(), type, size, rec ? rec->encoding : nullptr,
                            entry);
        if (r != 0) return r;
        r = WriteAttachFile(path.CStr(), message);
        if (r != 0) return r;
    }
    ZUFileIO io;
    int r = io.FileOutValue(store);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return EMLERR_FILE;
    }
    return 0;
}

int CMSioObjMail::SaveAttachFile(const char* folder, const char* uid, const char* section,
                                 int uuIndex, const char* path, const char** contentType,
                                 const char** fileName, CMSString* message) {
    CMSString login;
    CMSString password;
    int r = LoginOf(&login, &password);
    if (r != 0) return r;
    r = OpenImap(folder, login.CStr(), password.CStr(), message);
    if (r != 0) return r;
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    std::string uidText = uid ? uid : "";
    m_attachNames.clear();
    r = s->imap_get_mbody(uidText.c_str(), true, true);
    // The body walk lists the attachments only for a message with HTML;
    // any other message gets its list here, so no earlier message's list
    // is searched.
    if (r == 0 && s->imap_has_html() != 1) r = s->imap_get_mattachlist(uidText.c_str(), false);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nfid=[%s] uid=[%s]", folder ? folder : "", uidText.c_str());
        return ImapFailure(EMLERR_BODY, r, message, __FILE__, __LINE__, extra.CStr());
    }
    for (int i = 0;; ++i) {
        if (contentType) *contentType = nullptr;
        if (fileName) *fileName = nullptr;
        const char *sec = nullptr, *type = nullptr, *name = nullptr;
        IMAP_ATTINFO* rec = nullptr;
        int uu = 0;
        if (GetAttachInfo(i, &sec, &type, &rec, &name, &uu) < 0) return -1;
        if (strcmp(sec, section ? section : "") != 0 || uu != uuIndex) continue;
        r = FetchAttach(uidText.c_str(), sec, uu, rec, message);
        if (r != 0) return r;
        r = WriteAttachFile(path, message);
        if (r != 0) return r;
        if (contentType) *contentType = type;
        if (fileName) *fileName = name;
        return 0;
    }
}

int CMSioObjMail::SaveMessageAsAttach(CMSioObjAttach* store, const char* uid) {
    if (!store || !uid) return EMLERR_ARG;
    WMLImapSession* s = Session();
    if (!s || !m_header) return EMLERR_NOTREADY;
    const char* dir = store->GetDir();
    if (!dir) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return -10133;
    }
    std::string storeDir = dir;
    int entry = store->NextEntryNumber();
    CMSString file;
    file.Format("att%04d.eml", entry);
    CMSString path;
    path.Format("%s%s/%s", storeDir.c_str(), "mailatt", file.CStr());
    int r = s->imap_getmessage(uid, path.CStr());
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] uid=[%s] path=[%s]", __FILE__, __LINE__, r, uid, path.CStr());
        return EMLERR_STOREPATH;
    }
    long long size = fs_file_size(path.CStr());
    if (size < 0) {
        app_trace("[%s:%d] ret=[%lld] errno=[%d] path=[%s]", __FILE__, __LINE__, size, errno,
                  path.CStr());
        return -10140;
    }
    char sizeText[32];
    snprintf(sizeText, sizeof sizeText, "%lld", size);

    std::string name;
    if (char* subject = eml_decode_charset(m_header->subject, m_header->subjectcharset, 0, nullptr,
                                           nullptr, nullptr)) {
        name = subject;
        free(subject);
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            const char* none = app_get_text("emlnosubject");
            name = none ? none : "";
        }
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        utf8_repair(buf.data());
        attach_safe_name(buf.data());
        name = buf.data();
        // A subject that leaves no usable name counts as none.
        if (!attach_name_is_empty(name.c_str())) break;
    }
    std::vector<char> display(name.begin(), name.end());
    for (const char* e = ".eml"; *e; ++e) display.push_back(*e);
    display.push_back('\0');
    path_shorten_name(360, display.data());
    r = store->AddEntry(file.CStr(), display.data(), "message/rfc822", sizeText, nullptr, entry);
    if (r != 0) return r;
    ZUFileIO io;
    r = io.FileOutValue(store);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
        return EMLERR_FILE;
    }
    return 0;
}

int CMSioObjMail::GetAttachInfoByCid(const char* cid, const char** section,
                                     const char** contentType, IMAP_ATTINFO** record,
                                     const char** fileName, int* uuIndex) {
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;
    if (!section || !record) return EMLERR_ARG;
    WMLImapAttachList* list = s->attach_list();
    if (!list) return EMLERR_NOTREADY;
    std::string wanted = cid ? cid : "";
    for (int i = 0; i < list->Count(); ++i) {
        IMAP_ATTINFO* rec = list->AttachAt(i);
        if (!rec) return -1;
        if (!rec->contentid[0]) continue;
        std::string k = rec->contentid;
        if (k[0] == '<') k = k.size() >= 2 ? k.substr(1, k.size() - 2) : std::string();
        // The whole Content-ID must match, not a part of the requested one.
        if (k.empty() || k != wanted) continue;
        int r = GetAttachInfo(i, section, contentType, record, fileName, uuIndex);
        return r != 0 ? r : int(k.size());
    }
    return 0;
}

bool CMSioObjMail::IsForwardAsAttach(CMSdbConnection* conn, const char* mode) {
    if (!conn || !mode || strcmp(mode, "fw") != 0) return false;
    int r = LoadMailPSet(conn);
    if (r < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return false;
    }
    const char* v = m_pset[PSET_FWATTACH].Data();
    return v && strcasecmp(v, "0") != 0 && m_quoting != 0;
}
