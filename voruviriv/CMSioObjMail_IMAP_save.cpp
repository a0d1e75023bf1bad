// The mail object's saving of sent and draft copies into IMAP folders.
#include "voruviriv/CMSioObjMail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/fsutil.h"
#include "wmlcom/WMLImapSession.h"

namespace {

constexpr int kAppendFailed = -22341;
constexpr int kNotFound = -22342;
constexpr int kOverQuota = -22361;
constexpr int kNoFile = -22600;
constexpr int kOpenFailed = -22601;
constexpr int kReadFailed = -22602;

int FileFailure(int code, int err, const char* path, CMSString* message) {
    if (message) message->Assign(std::strerror(err));
    app_trace("[%s:%d] ret=[%d] errno=[%d] path=[%s]", __FILE__, __LINE__, code, err,
              path ? path : "");
    return code;
}

}  // namespace

int CMSioObjMail::SaveToFolder(CMSdbConnection* conn, const char* folder, const char* path,
                               const char* messageId, CMSString* uid, CMSString* size,
                               CMSString* message) {
    int r = PrepareImap(conn, 1);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    WMLImapSession* s = Session();
    if (!s) return EMLERR_NOTREADY;

    errno = 0;
    const long long bytes = path ? fs_file_size(path) : -1;
    if (bytes <= 0)
        return FileFailure(kNoFile, bytes == 0 ? EINVAL : (errno ? errno : ENOENT), path, message);
    std::unique_ptr<char, decltype(&std::free)> text(
        static_cast<char*>(std::malloc(static_cast<size_t>(bytes) + 1)), &std::free);
    if (!text) return FileFailure(EMLERR_NOMEM, ENOMEM, path, message);
    FILE* f = std::fopen(path, "rb");
    if (!f) return FileFailure(kOpenFailed, errno, path, message);
    const size_t got = std::fread(text.get(), 1, static_cast<size_t>(bytes), f);
    const int readErr = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (got != static_cast<size_t>(bytes) || readErr)
        return FileFailure(kReadFailed, readErr ? readErr : EIO, path, message);
    text.get()[got] = '\0';

    const bool sent = folder && IsSentFolder(folder);
    r = sent ? s->imap_append_sent(text.get()) : s->imap_append_draft(text.get());
    if (r != 0) {
        ImapFailure(
            kAppendFailed, r, message, __FILE__, __LINE__,
            (std::string("\nfid=[") + (folder ? folder : "") + "] path=[" + path + "]").c_str());
        return s->error_code() == IMAPERR_OVERQUOTA ? kOverQuota : kAppendFailed;
    }
    if (!uid) return 0;

    r = s->imap_search_msgid(messageId ? messageId : "", folder ? folder : "");
    if (r != 0) {
        ImapFailure(kNotFound, r, message, __FILE__, __LINE__,
                    (std::string("\nfid=[") + (folder ? folder : "") + "] msgid=[" +
                     (messageId ? messageId : "") + "]")
                        .c_str());
        return kNotFound;
    }
    if (RowCount() < 1) {
        app_trace("[%s:%d] ret=[%d] fid=[%s] msgid=[%s]", __FILE__, __LINE__, kNotFound,
                  folder ? folder : "", messageId ? messageId : "");
        return kNotFound;
    }
    char* value = nullptr;
    if (GetValue(1, 0, &value) >= 0 && value) uid->Assign(value);
    if (size) {
        value = nullptr;
        if (GetValue(1, 5, &value) >= 0 && value) size->Assign(value);
    }
    return 0;
}
