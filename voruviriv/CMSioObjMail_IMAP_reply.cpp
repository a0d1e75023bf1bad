// Reply, reply to all and forward: the body with its quoted lines or its
// forward header block, the recipients and the subject prefix, all prepared
// on the current header record.
#include "voruviriv/CMSioObjMail.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsutil/strutil.h"
#include "smtp/rfc822.h"
#include "voruviriv/CMSioObjMail_html.h"
#include "wmlcom/WMLImapSession.h"

namespace {

enum ReplyMode { kNone, kReply, kReplyAll, kForward };

ReplyMode ModeOf(const char* mode)
{
    if (!mode) return kNone;
    if (strcmp(mode, "re") == 0) return kReply;
    if (strcmp(mode, "allre") == 0) return kReplyAll;
    if (strcmp(mode, "fw") == 0) return kForward;
    return kNone;
}

const char* TextOf(const char* key)
{
    const char* t = app_get_text(key);
    return t ? t : "";
}

// New copy of text (malloc), or null without memory.
char* CopyOf(const std::string& text)
{
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Line breaks never leave a received message inside an address or a display
// name: they would start a new header line or SMTP command where the text is
// written out.  In a display name each run of CR and LF becomes one blank
// (the name stays readable); from an address they are removed (a line break
// can only have come in through folding).  A NUL cannot be inside: the texts
// are C strings, so an encoded NUL already ended the text where it stood.
void StripLineBreaks(IMAP_MAILADDR* chain)
{
    for (IMAP_MAILADDR* a = chain; a; a = a->next) {
        if (a->name) {
            char* w = a->name;
            for (const char* r = a->name; *r;) {
                if (*r == '\r' || *r == '\n') {
                    while (*r == '\r' || *r == '\n') ++r;
                    *w++ = ' ';
                } else {
                    *w++ = *r++;
                }
            }
            *w = '\0';
        }
        char* w = a->address;
        for (const char* r = a->address; *r; ++r)
            if (*r != '\r' && *r != '\n') *w++ = *r;
        *w = '\0';
    }
}

// The texts IMAP servers and c-client put in an envelope for an entry that
// is no address (a missing local part or domain, a syntax error).  Such an
// entry names no one a reply could reach.
bool IsPlaceholder(const char* address)
{
    const char* domain = rfc822_domain(address);
    if (!domain) return true;
    for (const char* invented : {"MISSING_DOMAIN", "SYNTAX_ERROR", ".MISSING-HOST-NAME.", ".SYNTAX-ERROR."})
        if (strcmp(domain, invented) == 0) return true;
    return strncmp(address, "MISSING_MAILBOX@", 16) == 0;
}

// Unlinks and frees every entry of the chain whose address drop() takes.
template <class Drop>
void RemoveWhere(IMAP_MAILADDR** chain, Drop drop)
{
    for (IMAP_MAILADDR** link = chain; *link;) {
        IMAP_MAILADDR* a = *link;
        if (drop(a->address)) {
            *link = a->next;
            a->next = nullptr;
            imap_free_mailaddr(a);
        } else {
            link = &a->next;
        }
    }
}

void FreeChain(IMAP_MAILADDR** chain)
{
    imap_free_mailaddr(*chain);
    *chain = nullptr;
}

}  // namespace

void CMSioObjMail::RemoveAddress(IMAP_MAILADDR** chain, const char* address)
{
    if (!chain || !address || !*address) return;
    RemoveWhere(chain, [address](const char* a) { return eml_addr_equal(a, address); });
}

void CMSioObjMail::AppendAddressList(IMAP_MAILADDR** chain, IMAP_MAILADDR** other)
{
    if (!chain || !other || !*other) return;
    IMAP_MAILADDR** link = chain;
    while (*link) link = &(*link)->next;
    *link = *other;
    *other = nullptr;
}

int CMSioObjMail::PrepareReply(CMSdbConnection* conn, const char* folder, const char* uid,
                               const char* mode, const char* sessionId, const char* scriptPath,
                               char** body, int* isHtml, CMSString* message, int textOnly)
{
    if (isHtml) *isHtml = 0;
    if (body) *body = nullptr;
    int r = OpenHeader(conn, folder, uid, message);
    if (r != 0) return r;
    IMAP_MSGINFO* h = m_header;
    for (IMAP_MAILADDR* chain : {h->from, h->to, h->cc, h->bcc, h->replyto}) StripLineBreaks(chain);
    if (IsDraftsFolder(folder)) mode = nullptr;

    // The body is the caller's only once everything below has worked.
    char* made = nullptr;
    int html = 0;
    if (!IsForwardAsAttach(conn, mode)) {
        r = MakeReplyBody(conn, folder, uid, mode, sessionId, scriptPath, &made, &html, message,
                          textOnly);
        if (r != 0) return r;
    }
    auto done = [&](int result) {
        if (result != 0) {
            free(made);
            return result;
        }
        if (body)
            *body = made;
        else
            free(made);
        if (isHtml) *isHtml = html;
        return 0;
    };
    const ReplyMode kind = ModeOf(mode);
    if (kind == kNone) return done(0);

    // The header record may have been read again by the body steps.
    h = m_header;
    if (!h) return done(EMLERR_NOTREADY);
    if (kind != kReplyAll) {
        FreeChain(&h->to);
        FreeChain(&h->cc);
    }
    FreeChain(&h->bcc);
    if (kind == kReply || kind == kReplyAll)
        for (IMAP_MAILADDR** chain : {&h->from, &h->to, &h->cc, &h->replyto}) RemoveWhere(chain, IsPlaceholder);
    const char* prefix = nullptr;
    if (kind == kReplyAll) {
        if (LoadUserRow(conn) < 0 || m_user->CMSdbRecordSet::RowCount() < 1) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, WMLMAIL_NOUSER);
            return done(WMLMAIL_NOUSER);
        }
        char* own = nullptr;
        m_user->GetValue(1, 2, &own);
        RemoveAddress(&h->to, own);
        RemoveAddress(&h->cc, own);
        r = LoadMailPSet(conn);
        if (r < 0) return done(r);
        const char* toCc = m_pset[PSET_REPLYALL].Data();
        if (!toCc || strcasecmp(toCc, "0") == 0) {
            AppendAddressList(h->replyto ? &h->replyto : &h->from, &h->to);
        } else {
            AppendAddressList(&h->to, &h->cc);
            h->cc = h->to;
            h->to = nullptr;
        }
    }
    if (kind == kReply || kind == kReplyAll) {
        FreeChain(&h->to);
        if (h->replyto) {
            h->to = h->replyto;
            h->replyto = nullptr;
        } else {
            h->to = h->from;
            h->from = nullptr;
        }
        prefix = TextOf("mailreplypre");
    } else {
        prefix = TextOf("mailforwardpre");
    }

    const char* subject = nullptr;
    r = GetHeaderField("subject", &subject, nullptr);
    if (r < 0) return done(r);
    char* prefixed = CopyOf(std::string(prefix) + (subject ? subject : ""));
    if (!prefixed) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return done(EMLERR_NOMEM);
    }
    free(h->subjecttext);
    h->subjecttext = prefixed;
    return done(0);
}

int CMSioObjMail::MakeReplyBody(CMSdbConnection* conn, const char* folder, const char* uid,
                                const char* mode, const char* sessionId, const char* scriptPath,
                                char** body, int* isHtml, CMSString* message, int textOnly)
{
    if (isHtml) *isHtml = 0;
    if (body) *body = nullptr;
    int r = 0;
    if (ModeOf(mode) != kNone) {
        r = LoadMailPSet(conn);
        if (r < 0) return r;
        if (!m_quoting) return 0;
    }
    r = OpenBodyEx(conn, folder, uid, 1, 0, message, 0, 1);
    if (r != 0) return r;
    // A reply or forward carries the whole text, not the display's part.
    WholeBodyScope whole(*this);

    char* text = nullptr;
    if (HasHtml() == 1) {
        const char* htmlReply = m_sys[SYS_HTMLREPLY].Data();
        if (!textOnly && (!htmlReply || strcasecmp(htmlReply, "1") == 0)) {
            char* out = nullptr;
            r = BuildDisplayHtml(uid, folder, mode, scriptPath, sessionId, &out);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
                return r;
            }
            // The HTML buffer becomes the caller's.
            char* html = m_html;
            m_html = nullptr;
            m_htmlLength = 0;
            m_htmlSize = 0;
            if (!html) html = CopyOf("");
            if (!html) return EMLERR_NOMEM;
            utf8_repair(html);
            if (isHtml) *isHtml = 1;
            if (body)
                *body = html;
            else
                free(html);
            return 0;
        }
        text = GetBodyText(0, 1);
        if (!text || !*text) {
            free(text);
            text = nullptr;
            char* htmlText = GetBodyText(1, 0);
            r = html_to_text(htmlText ? htmlText : "", &text);
            free(htmlText);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, r, errno);
                free(text);
                return r;
            }
        }
        r = QuoteBody(conn, folder, uid, mode, 1, &text, message);
    } else {
        text = GetBodyText(1, 1);
        r = QuoteBody(conn, folder, uid, mode, 0, &text, message);
    }
    if (r != 0) {
        free(text);
        return r;
    }
    if (text) utf8_repair(text);
    if (body)
        *body = text;
    else
        free(text);
    return 0;
}

int CMSioObjMail::QuoteBody(CMSdbConnection* conn, const char* folder, const char* uid,
                            const char* mode, int /*isHtml*/, char** body, CMSString* message)
{
    const ReplyMode kind = ModeOf(mode);
    if (kind == kNone) return 0;
    if (!body) return EMLERR_ARG;
    const bool reply = kind == kReply || kind == kReplyAll;
    std::vector<std::string> names;
    if (reply) {
        int r = OpenAttachList(conn, folder, uid, message, 1);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d] fid=[%s] uid=[%s]", __FILE__, __LINE__, r,
                      folder ? folder : "", uid ? uid : "");
            return r;
        }
        for (int i = 0;; ++i) {
            const char* name = nullptr;
            if (GetAttachInfo(i, nullptr, nullptr, nullptr, &name, nullptr) < 0) break;
            if (name && *name) names.emplace_back(name);
        }
    }
    char* header = MakeHeaderBlock(mode);
    std::string out = header ? header : "";
    free(header);
    out += "\n";
    const char* in = *body ? *body : "";
    const std::string prefix = m_quotePrefix.CStr();
    if (reply && !prefix.empty()) {
        // Every line gets the prefix; a final line feed starts no new line.
        for (const char* p = in; *p;) {
            out += prefix;
            const char* lf = strchr(p, '\n');
            if (!lf) {
                out += p;
                break;
            }
            out.append(p, size_t(lf + 1 - p));
            p = lf + 1;
        }
    } else {
        out += in;
    }
    for (const std::string& name : names) out += "\n" + prefix + " << " + name + " >>";
    char* quoted = CopyOf(out);
    if (!quoted) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return EMLERR_NOMEM;
    }
    free(*body);
    *body = quoted;
    return 0;
}
