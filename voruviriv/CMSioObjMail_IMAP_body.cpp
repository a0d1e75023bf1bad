// Message bodies: the body structure, the body text and the header block of
// a quoted or forwarded message.
#include "voruviriv/CMSioObjMail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsutil/strutil.h"
#include "tmcom/comCgiConv.h"
#include "wmlcom/WMLImapSession.h"

namespace {

constexpr const char* kSeparator =
    "\n----------------------------------------------------------------------\n";

const char* TextOf(const char* key) {
    const char* t = app_get_text(key);
    return t ? t : "";
}

}  // namespace

int CMSioObjMail::OpenBody(CMSdbConnection* conn, const char* folder, const char* uid,
                           CMSString* message, int withText) {
    int r = PrepareImap(conn, 0);
    if (r != 0) return r;
    if (!Session()) return EMLERR_NOTREADY;
    CMSString login;
    CMSString password;
    r = LoginOf(&login, &password);
    if (r != 0) return r;
    r = OpenImap(folder, login.CStr(), password.CStr(), message);
    if (r != 0) return r;
    r = Session()->imap_get_mbody(uid, true, false, withText != 0);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nfid=[%s] uid=[%s]", folder ? folder : "", uid ? uid : "");
        return ImapFailure(EMLERR_BODY, r, message, __FILE__, __LINE__, extra.CStr());
    }
    if (!Session()->part_list()) return 0;
    return HasHtml();
}

int CMSioObjMail::OpenBodyEx(CMSdbConnection* conn, const char* folder, const char* uid,
                             int textMode, int fetchHeader, CMSString* message, int receiptCheck,
                             int inlineMode) {
    int r = PrepareImap(conn, 0);
    if (r != 0) return r;
    r = LoadSysMailSet(conn);
    if (r < 0) return r;
    if (!Session()) return EMLERR_NOTREADY;
    CMSString login;
    CMSString password;
    r = LoginOf(&login, &password);
    if (r != 0) return r;
    r = OpenImap(folder, login.CStr(), password.CStr(), message);
    if (r != 0) return r;
    if (fetchHeader || receiptCheck) {
        r = FetchHeader(uid, message);
        if (r != 0) return r;
    }
    r = Session()->imap_get_mbody(uid, textMode != 0, inlineMode != 0);
    if (r != 0) {
        CMSString extra;
        extra.Format("\nfid=[%s] uid=[%s]", folder ? folder : "", uid ? uid : "");
        return ImapFailure(EMLERR_BODY, r, message, __FILE__, __LINE__, extra.CStr());
    }
    if (!receiptCheck) return 0;
    r = IsReceiptDue(conn);
    if (r < 0) return r;
    if (r != 1) return 0;
    // Opened for the first time with automatic receipts: marked seen and
    // answered.
    return HandleReadReceipt(conn, uid, message, 0);
}

int CMSioObjMail::HasHtml() {
    if (!Session()) return EMLERR_NOTREADY;
    return Session()->imap_has_html();
}

char* CMSioObjMail::GetBodyText(int htmlParts, int textParts) {
    WMLImapSession* s = Session();
    if (!s || !s->part_list()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOTREADY);
        return nullptr;
    }
    int limit = 100000;
    if (const char* v = m_sys[SYS_BODYLIMIT].Data()) limit = atoi(v);
    if (limit < 0 || m_wholeBody) limit = 0;
    int remaining = limit;
    m_bodyTruncated = 0;
    char* result = nullptr;
    bool htmlSeen = false;
    WMLImapPartList* parts = s->part_list();
    for (int i = 0; i < parts->Count(); ++i) {
        IMAP_MBODY* part = parts->BodyAt(i);
        if (!part) continue;
        if (!(part->html ? htmlParts : textParts)) continue;
        if (limit && remaining <= 0) {
            m_bodyTruncated = 1;
            return result;
        }
        // The part's length decides where it ends: a NUL byte inside (from
        // base64 or quoted-printable) is dropped, the text after it kept.
        // No ASCII-based charset has a NUL inside a multi-byte character.
        std::string content;
        if (part->text && part->length > 0) content.assign(part->text, size_t(part->length));
        std::erase(content, '\0');
        int truncated = 0;
        int count = 0;
        char* text = eml_decode_charset(content.c_str(), part->charset, limit ? remaining : 0,
                                        &truncated, &count, nullptr);
        m_bodyTruncated = truncated;
        if (text) {
            if (!result) {
                result = text;
            } else {
                char* end = htmlSeen ? utf8_stristr(result, "</BODY>") : nullptr;
                std::string joined;
                if (end) {
                    char* escaped = cgiconv_to_html(text, 1, 1, 0, 0, 1);
                    if (!escaped) {
                        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
                        free(result);
                        free(text);
                        return nullptr;
                    }
                    bool htmlEnd = utf8_stristr(end, "</HTML>") != nullptr;
                    joined.assign(result, size_t(end - result));
                    joined += "<BR>";
                    joined += kSeparator;
                    joined += "<BR>";
                    joined += escaped;
                    joined += "</BODY>\n";
                    if (htmlEnd) joined += "</HTML>\n";
                    free(escaped);
                } else {
                    joined = std::string(result) + "\n" + kSeparator + "\n" + text;
                }
                free(result);
                free(text);
                result = strdup(joined.c_str());
                if (!result) {
                    app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
                    return nullptr;
                }
            }
        }
        if (m_bodyTruncated) return result;
        if (limit) remaining -= count;
        if (part->html) htmlSeen = true;
    }
    return result;
}

char* CMSioObjMail::MakeHeaderBlock(const char* mode) {
    if (!mode || (strcmp(mode, "re") != 0 && strcmp(mode, "allre") != 0 && strcmp(mode, "fw") != 0))
        return nullptr;
    const char* intro = TextOf("mailfwmsg");
    const char* fromLabel = TextOf("mailfwfrom");
    const char* toLabel = TextOf("mailfwto");
    const char* ccLabel = TextOf("mailfwcc");
    const char* subjectLabel = TextOf("mailfwsubject");
    const char* dateLabel = TextOf("mailfwsenddate");
    const char* dateFormat = TextOf("mailsenddate");

    // Each address text is taken over from the text cache before the next
    // call replaces it.
    std::string addresses[3];
    const char* fields[3] = {"from", "to", "cc"};
    for (int i = 0; i < 3; ++i) {
        const char* text = nullptr;
        if (GetAddressField(fields[i], &text, 0) != 0) return nullptr;
        addresses[i] = text ? text : "";
    }
    const char* subject = nullptr;
    if (GetHeaderField("subject", &subject, nullptr) < 0) return nullptr;
    char date[256];
    char zone[256];
    GetHeaderDate(date, zone);

    std::string block = std::string("\n\n\n") + intro + "\n" + fromLabel + addresses[0] + "\n" +
                        toLabel + addresses[1] + "\n" + ccLabel + addresses[2] + "\n" +
                        subjectLabel + (subject ? subject : "") + "\n" + dateLabel;
    char formatted[512];
    formatted[0] = 0;
    app_format_date(dateFormat, date, formatted, sizeof formatted);
    block += formatted;
    if (zone[0]) block += std::string("(") + zone + ")";
    return strdup(block.c_str());
}
