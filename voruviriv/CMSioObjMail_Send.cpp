// The mail object's sending: one message through the SMTP library (with its
// outbox copy saved into the Sent or Drafts folder), the SMTP session around
// it, and the preparation of every text in the send charset.
#include "voruviriv/CMSioObjMail.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsbase/icuconv.h"
#include "cmsdb/CMSdbDefs.h"
#include "cmsutil/fsutil.h"
#include "cmsutil/jisconv.h"
#include "smtp/smtp.h"
#include "tmcom/comCgiConv.h"
#include "voruviriv/CMSioObjMail_addrgroup.h"
#include "voruviriv/CMSioObjMail_html.h"
#include "voruviriv/WMLEmldbMailPSet.h"

namespace {

constexpr int kNoRecipient = -22032;
constexpr int kNoServer = -22209;
constexpr int kNameTooLong = -22205;
// The code of the library's "too many recipients" (SMTP_ERR_ADDRLIMIT).
constexpr int kTooManyRecipients = -22205;
constexpr int kSaveFailed = -22340;
constexpr int kSaveNotFound = -22342;
constexpr int kSaveOverQuota = -22361;
constexpr int kSendOverQuota = -22362;
constexpr int kBufferSize = 1024;
// Display names and addresses must fit the SMTP_ADDR fields with their
// terminator; an address may be as long as an SMTP path allows.
constexpr size_t kNameLimit = SMTP_ADDR_NAME_FIELD;
constexpr size_t kAddrLimit = SMTP_PATH_ADDR_MAX + 1;
// Most bytes of an entry that a message quotes, and of the start of a
// display name that stands for it.
constexpr size_t kEntryShown = 80;
constexpr size_t kNameShown = 40;
const char* const kFieldNames[3] = {"To", "Cc", "Bcc"};
// No line of a message may be longer (RFC 5322), line end not counted.
constexpr size_t kMailLineMax = 998;

const char* Str(const char* s)
{
    return s ? s : "";
}

bool IsEmpty(const char* s)
{
    return !s || !*s;
}

// Bytes of the longest line of a text, its CR and LF not counted.
size_t LongestLineBytes(const char* text)
{
    size_t longest = 0, n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n') {
            n = 0;
        } else if (*p != '\r') {
            longest = std::max(longest, ++n);
        }
    }
    return longest;
}

// smtp_init result -> mail-object code.
int MapInitError(int code)
{
    switch (code) {
    case SMTP_ERR_AUTHFAIL: return -22239;
    case SMTP_ERR_MECHANISM: return -22238;
    case SMTP_ERR_NOAUTH: return -22237;
    case SMTP_ERR_AUTH: return -22240;
    case SMTP_ERR_TIMEOUT: return -22207;
    case SMTP_ERR_MAILFROM: return -22202;
    case SMTP_ERR_HELO: return -22201;
    case SMTP_ERR_CONNECT: return -22200;
    default: return -22203;
    }
}

// smtp_send_html result -> mail-object code.
int MapSendError(int code)
{
    switch (code) {
    case SMTP_ERR_TIMEOUT: return -22208;
    case SMTP_ERR_ADDRLIMIT: return -22205;
    case SMTP_ERR_RCPT: return -22204;
    case SMTP_ERR_ADDRESS: return EMLERR_ADDRLIST;
    case SMTP_ERR_NORCPT: return kNoRecipient;
    default: return -22206;
    }
}

// The user's mail directory ("mail" below the user directory).
int MailDirOf(CMSString* out)
{
    CMSString dir;
    if (app_get_user_dir(&dir, 1) != 0 || dir.IsEmpty()) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_MKDIR);
        return EMLERR_MKDIR;
    }
    out->Format("%smail", dir.CStr());
    return 0;
}

// A null-terminated recipient list whose records are freed with it.
struct RecipientList {
    SMTP_ADDR* items[SMTP_ADDR_MAX + 1] = {};
    int count = 0;
    RecipientList() = default;
    RecipientList(const RecipientList&) = delete;
    RecipientList& operator=(const RecipientList&) = delete;
    ~RecipientList() {
        for (int i = 0; i <= SMTP_ADDR_MAX; ++i) std::free(items[i]);
    }
};

void FreeRecords(SMTP_ADDR** array, int* count)
{
    for (int i = 0; i < *count; ++i) {
        std::free(array[i]);
        array[i] = nullptr;
    }
    *count = 0;
}

// "<field>: \"<entry>\": <why>", the entry cut on a UTF-8 border (when cut).
std::string EntryFault(const char* field, const std::string& entry, const char* why, bool cut = true)
{
    std::string shown = entry;
    if (cut && shown.size() > kEntryShown) {
        size_t n = kEntryShown;
        while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
        shown = shown.substr(0, n) + "...";
    }
    std::string out = field && *field ? std::string(field) + ": " : std::string();
    return out + "\"" + shown + "\": " + why;
}

// The entry of a display name refused as too long, as the message shows
// it: the start of the name and the whole address, so that the name does
// not hide which entry it was.
std::string NameEntry(const SMTP_ADDR* rec)
{
    const size_t full = strlen(rec->name);
    size_t n = std::min(full, kNameShown);
    if (n < full)
        while (n > 0 && (static_cast<unsigned char>(rec->name[n]) & 0xC0) == 0x80) --n;
    std::string shown = "\"" + std::string(rec->name, n) + (n < full ? "...\"" : "\"");
    return rec->addr[0] ? shown + " <" + rec->addr + ">" : shown;  // a group has no address
}

struct ImageListGuard {
    InlineImageList* list;
    ~ImageListGuard() { inline_image_free(list); }
};

}  // namespace

// ---- plain functions --------------------------------------------------------------

void eml_set_smtp_reply(CMSString* message)
{
    char reply[kBufferSize] = {};
    std::snprintf(reply, sizeof reply, "%s", Str(smtp_last_reply()));
    // Each JIS byte gives at most three UTF-8 bytes.
    char utf8[3 * kBufferSize + 1] = {};
    jis_to_utf8(reply, utf8);
    if (message) message->Assign(utf8);
}

int eml_parse_addrlist(const char* text, SMTP_ADDR** array, int* count, AddrListNotes* notes)
{
    if (IsEmpty(text)) return 0;
    const int r = addrlist_parse(text, array, count, notes);
    if (r == 0) return 0;
    const int code = r == -2 ? kTooManyRecipients : EMLERR_ADDRLIST;
    app_trace("[%s:%d] ret=[%d] iret=[%d] count=[%d]", __FILE__, __LINE__, code, r, *count);
    FreeRecords(array, count);
    return code;
}

// ---- the SMTP session ---------------------------------------------------------------

int CMSioObjMail::GetSmtpAuthMode(CMSdbConnection* conn, int* mechanism)
{
    if (!mechanism) return EMLERR_ARG;
    *mechanism = SMTP_AUTH_NONE;
    int r = LoadServerSet(conn);
    if (r < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    if (strcmp(Str(SmtpAuth()), "2") != 0) return 0;
    r = LoadSmtpAccount(conn);
    if (r < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
        return r;
    }
    *mechanism = atoi(Str(SmtpAuthMethod()));
    return 0;
}

int CMSioObjMail::OpenSmtp(int sendMode, char* outboxName, char* mailDir, CMSString* message, int mechanism)
{
    if (!outboxName || !mailDir) return EMLERR_ARG;
    // 1
    CMSString mailer;
    eml_mailer_name(&mailer);
    // 2
    CMSString dir;
    int r = MailDirOf(&dir);
    if (r != 0) return r;
    if (size_t(dir.Length()) >= size_t(kBufferSize)) {
        app_trace("[%s:%d] ret=[%d] dir=[%s]", __FILE__, __LINE__, EMLERR_MKDIR, dir.CStr());
        return EMLERR_MKDIR;
    }
    std::snprintf(mailDir, kBufferSize, "%s", dir.CStr());
    r = eml_make_dir(mailDir);
    if (r != 0) return r;
    // 3: the sender record
    SMTP_ADDR sender{};
    {
        SendText name;
        if (ConvertForSend(m_senderName.CStr(), &name) == 0 && strlen(name.CStr()) < kNameLimit)
            std::snprintf(sender.name, sizeof sender.name, "%s", name.CStr());
    }
    const char* address = m_senderAddress.CStr();
    if (strlen(address) >= kAddrLimit) {
        // The record cannot hold it; a cut address would send as someone else.
        if (message) message->Assign("sender address too long");
        app_trace("[%s:%d] ret=[%d] addrlen=[%zu]", __FILE__, __LINE__, EMLERR_ARG, strlen(address));
        return EMLERR_ARG;
    }
    std::snprintf(sender.addr, sizeof sender.addr, "%s", address);
    // 4
    int timeout = atoi(Str(SmtpTimeout()));
    if (timeout <= 0) timeout = 60;
    // 5
    const char* server = Str(SmtpServer());
    const char* port = Str(SmtpPort());
    if (!*server || !*port) {
        app_trace("[%s:%d] ret=[%d] server=[%s] port=[%s]", __FILE__, __LINE__, kNoServer, server, port);
        return kNoServer;
    }
    // 6
    char created[kBufferSize] = {};
    const int trace = eml_mailsendlog_on() ? 1 : 0;
    errno = 0;
    r = smtp_init(server, port, &sender, mailDir, mailDir, trace, sendMode, created, timeout, "",
                  mailer.CStr(), mechanism, Str(SmtpLoginId()), Str(SmtpPassword()), outboxName, 1);
    if (r != 0) {
        // 7: the password stays out of the trace
        const int err = errno;
        eml_set_smtp_reply(message);
        app_trace("[%s:%d] ret=[%d] errno=[%d]\nreply=[%s]\nserver=[%s] port=[%s] name=[%s] addr=[%s]\n"
                  "dir=[%s] mode=[%d] outbox=[%s] timeout=[%d] mailer=[%s] auth=[%d] user=[%s]",
                  __FILE__, __LINE__, r, err, message ? message->CStr() : Str(smtp_last_reply()), server, port,
                  sender.name, sender.addr, mailDir, sendMode, outboxName, timeout, mailer.CStr(), mechanism,
                  Str(SmtpLoginId()));
        return MapInitError(r);
    }
    // 8
    m_smtpOpen = 1;
    if (!*outboxName) std::snprintf(outboxName, kBufferSize, "%s", created);
    return 0;
}

void CMSioObjMail::CloseSmtp(int result)
{
    if (!m_smtpOpen) return;
    const int r = smtp_shut(result < 0 ? 1 : 0);
    if (r != 0) app_trace("[%s:%d] ret=[%d] result=[%d]", __FILE__, __LINE__, r, result);
    m_smtpOpen = 0;
}

// ---- preparing texts ------------------------------------------------------------------

int CMSioObjMail::PrepareBody(const char* text, SendText* out, int width, int isHtml)
{
    if (!out) return EMLERR_ARG;
    out->Reset();
    if (IsEmpty(text)) {
        out->text = const_cast<char*>(text);
        return 0;
    }
    if (width < 1 || width > 500) width = 500;
    int r;
    if (isHtml) {
        r = ConvertForSend(text, out);
        return r < 0 ? r : 80;
    }
    const char* charset = m_charset.name.Data();
    const bool stateful = charset && (strcasecmp(charset, "ISO-2022-JP") == 0 || strcasecmp(charset, "UTF-7") == 0 ||
                                      strcasecmp(charset, "hz-gb-2312") == 0);
    if (!stateful && chk_nonascii_jis(text)) {
        r = ConvertForSend(text, out);
        return r < 0 ? r : 80;
    }
    r = FoldAndConvert(text, out, width);
    // The fold counts characters; a line of the converted text must stay
    // within the 998 bytes mail allows, whatever its characters and escape
    // sequences take.  Fold narrower until every line fits.
    for (size_t longest; r == 0 && width > 1 && (longest = LongestLineBytes(out->CStr())) > kMailLineMax;) {
        width = std::max(1, std::min(width - 1, int(width * kMailLineMax / longest)));
        r = FoldAndConvert(text, out, width);
    }
    return r < 0 ? r : 0;
}

int CMSioObjMail::PrepareSubject(const char* text, SendText* out)
{
    if (!out) return EMLERR_ARG;
    out->Reset();
    if (!text) return 0;
    const char* charset = m_charset.name.Data();
    const bool jis = charset && strcasecmp(charset, "ISO-2022-JP") == 0;
    if (!jis && chk_nonascii(text)) return FoldAndConvert(text, out, 9);
    return ConvertForSend(text, out);
}

int CMSioObjMail::ParseRecipients(const char* list, SMTP_ADDR** array, int* count, CMSString* message,
                                  const char* field, bool mailboxes)
{
    if (!array || !count) return EMLERR_ARG;
    if (IsEmpty(list)) return 0;
    auto refuse = [&](int code, const std::string& entry, const char* why, bool cut = true) {
        const std::string text = EntryFault(field, entry, why, cut);
        app_trace("[%s:%d] ret=[%d] err=[%s]", __FILE__, __LINE__, code, text.c_str());
        if (message) message->Assign(text.c_str());
        FreeRecords(array, count);
        return code;
    };
    // Outside input: a line end in an item would end up in a header or a
    // command, so such a list is refused as a whole.
    if (const char* end = strpbrk(list, "\r\n")) {
        const char* from = list;
        for (const char* p = list; p < end; ++p)
            if (*p == ',') from = p + 1;
        return refuse(EMLERR_ADDRLIST, std::string(static_cast<const char*>(txt_skip_blanks(from)), end), "a line end in the entry");
    }
    const int start = *count;
    AddrListNotes notes;
    int r = eml_parse_addrlist(list, array, count, &notes);
    if (r != 0) {
        FreeRecords(array, count);
        return refuse(r, notes.entry, notes.why.empty() ? "not readable as an address list" : notes.why.c_str());
    }
    for (int i = start; i < *count; ++i) {
        SMTP_ADDR* rec = array[i];
        if (!rec) continue;
        const size_t k = size_t(i - start);
        const std::string typed = k < notes.typed.size() ? notes.typed[k] : std::string(rec->addr);
        // An address longer than a path carries may have been cut by the
        // parser: sent on, it would reach someone else, and recipients after
        // it would be lost without a word.
        if (strlen(rec->addr) > size_t(SMTP_PATH_ADDR_MAX))
            return refuse(EMLERR_ADDRLIST, typed, "more than 254 characters");
        // A domain of IDN labels goes as A-labels (an SMTP path is ASCII);
        // a local part with 8-bit bytes stays, and is refused when sent.
        const char* domain = rfc822_domain(rec->addr);
        auto eightBit = [](const char* from, const char* to) {
            return std::any_of(from, to, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        };
        if (domain && eightBit(domain, domain + strlen(domain)) && !eightBit(rec->addr, domain)) {
            const size_t local = size_t(domain - rec->addr);
            std::string ascii;
            if (icu_domain_to_ascii(domain, &ascii) == 0 && local + ascii.size() <= size_t(SMTP_PATH_ADDR_MAX))
                std::snprintf(rec->addr + local, sizeof rec->addr - local, "%s", ascii.c_str());
        }
        if (mailboxes && rec->kind == SMTP_ADDR_MAILBOX) {
            if (const char* why = rfc822_mailbox_fault(rec->addr)) return refuse(EMLERR_ADDRLIST, typed, why);
        }
        // A name is sent whole or not at all: one as long as the parser's
        // limit may have been cut there, and one that outgrows the record
        // in the send charset is refused, naming the entry.
        SendText name;
        const size_t typedBytes = strlen(rec->name);
        r = typedBytes >= size_t(ADDRLIST_NAME_KEEP) ? kNameTooLong : ConvertForSend(rec->name, &name);
        const size_t nameBytes = r == kNameTooLong ? typedBytes : r == 0 ? strlen(name.CStr()) : 0;
        if (r == 0 && nameBytes >= kNameLimit) r = kNameTooLong;
        if (r != 0) {
            if (r != kNameTooLong) return refuse(r, typed, "display name not in the send charset");
            char why[96];
            std::snprintf(why, sizeof why, "display name too long (%zu bytes, at most %zu)", nameBytes,
                          kNameLimit - 1);
            return refuse(r, NameEntry(rec), why, false);
        }
        if (name.text != rec->name) std::snprintf(rec->name, sizeof rec->name, "%s", name.CStr());
    }
    return 0;
}

// ---- composing and sending ------------------------------------------------------------

int CMSioObjMail::ComposeAndSend(const char* to, const char* cc, const char* bcc, const char* inReplyTo,
                                 int refCount, const char* const* refs, const char* subject, const char* text,
                                 const char* html, const char* signature, CMSioObjAttach* store, int priority,
                                 int notify, const char* foldWidth, char** outMessageId, CMSString* message)
{
    if (outMessageId) *outMessageId = nullptr;
    try {
        // 1
        const int width = foldWidth ? atoi(foldWidth) : 0;
        // 2: bodies
        SendText textPart;
        SendText htmlPart;
        int textWidth = 0;
        int htmlWidth = 0;
        std::string textSource;
        char* plain = nullptr;
        char* sanitized = nullptr;
        char* document = nullptr;
        InlineImageList images;
        ImageListGuard imagesGuard{&images};
        struct Buffers {
            char** list[3];
            ~Buffers() {
                for (char** p : list) std::free(*p);
            }
        } buffers{{&plain, &sanitized, &document}};
        const bool hasSignature = !IsEmpty(signature);
        int r = 0;
        if (html) {
            if (!store) {
                app_trace("[%s:%d] ret=[%d] err=[%s]", __FILE__, __LINE__, EMLERR_ARG, "no attachment store");
                return EMLERR_ARG;
            }
            std::string source = html;
            r = html_remove_script(source.data(), 1);
            if (r < 0) {
                app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
                return EMLERR_NOMEM;
            }
            source.resize(strlen(source.c_str()));
            if (hasSignature) {
                char* escaped = cgiconv_to_html(signature, 1, 1, 0, 0, 0);
                if (!escaped) return EMLERR_NOMEM;
                source += "<BR>\n";
                source += escaped;
                std::free(escaped);
            }
            r = html_to_text(source.c_str(), &plain);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
                return r == -10002 ? EMLERR_NOMEM : r;
            }
            r = PrepareBody(Str(plain), &textPart, width, 0);
            if (r < 0) return r;
            textWidth = r;
            r = html_sanitize(source.c_str(), &sanitized, HtmlSanitizeUse::send);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
                return EMLERR_NOMEM;
            }
            const char* workDir = store->GetDir();
            r = html_build_send_document(sanitized, &document, workDir, this, &images, message,
                                         m_charset.name.Data());
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] dir=[%s]", __FILE__, __LINE__, r, Str(workDir));
                return r == -10002 ? EMLERR_NOMEM : r;
            }
            r = PrepareBody(document, &htmlPart, width, 1);
            if (r < 0) return r;
            htmlWidth = r;
        } else {
            if (hasSignature)
                textSource = std::string(Str(text)) + "\n\n" + signature;
            else
                textSource = IsEmpty(text) ? "\n" : text;
            r = PrepareBody(textSource.c_str(), &textPart, width, 0);
            if (r < 0) return r;
            textWidth = r;
        }
        // 3: recipients
        RecipientList lists[3];
        const char* texts[3] = {to, cc, bcc};
        for (int i = 0; i < 3; ++i) {
            r = ParseRecipients(texts[i], lists[i].items, &lists[i].count, message, kFieldNames[i]);
            if (r != 0) return r;
        }
        // 4
        SendText subjectPart;
        r = PrepareSubject(subject, &subjectPart);
        if (r < 0) return r;
        // 5: attachments in the order of their numbers
        std::deque<SendText> names;
        std::vector<const char*> attachNames, attachPaths, attachTypes;
        if (store) {
            int n = 0;
            for (;;) {
                const char* path = nullptr;
                const char* name = nullptr;
                const char* type = nullptr;
                n = store->GetNext(n, &path, &name, &type, nullptr, nullptr, nullptr);
                if (n == ATTERR_END) break;
                if (n < 0) {
                    app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, n);
                    return n;
                }
                names.emplace_back();
                r = ConvertForSend(name, &names.back());
                if (r < 0) return r;
                attachNames.push_back(names.back().CStr());
                attachPaths.push_back(path);
                attachTypes.push_back(type);
            }
        }
        // 6: inline images
        std::vector<const char*> imageNames;
        for (int i = 0; i < images.count; ++i) {
            names.emplace_back();
            r = ConvertForSend(images.names[i], &names.back());
            if (r < 0) return r;
            imageNames.push_back(names.back().CStr());
        }
        // 7: references keep their length when the reply id is added
        std::vector<const char*> references;
        for (int i = 0; refs && i < refCount; ++i) references.push_back(refs[i]);
        if (!IsEmpty(inReplyTo)) {
            if (references.size() >= 5) references.erase(references.begin());
            references.push_back(inReplyTo);
        }
        // 8
        const char* charset = m_charset.name.Data() ? m_charset.name.Data() : "UTF-8";
        char* messageId = nullptr;
        r = smtp_send_html(lists[0].items, lists[1].items, lists[2].items, lists[0].count, lists[1].count,
                           lists[2].count, &messageId, inReplyTo, int(references.size()), references.data(),
                           subjectPart.text, textPart.text, html ? htmlPart.CStr() : nullptr, m_charset.html,
                           charset, images.count, imageNames.data(), images.paths, images.types, images.cids,
                           int(attachNames.size()), attachNames.data(), attachPaths.data(), attachTypes.data(),
                           nullptr, priority == 0 ? 3 : priority, charset, m_charset.header, m_charset.text, 1,
                           notify == 2 ? 1 : 0, textWidth, htmlWidth);
        if (r != 0) {
            // 9
            std::free(messageId);
            eml_set_smtp_reply(message);
            app_trace("[%s:%d] ret=[%d] reply=[%s]", __FILE__, __LINE__, r, message ? message->CStr() : "");
            return MapSendError(r);
        }
        // 10
        if (outMessageId)
            *outMessageId = messageId;
        else
            std::free(messageId);
        return 0;
    } catch (const std::bad_alloc&) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOMEM);
        return EMLERR_NOMEM;
    }
}

int CMSioObjMail::CheckRecipients(const CMSString* lists, CMSString* message)
{
    int mailboxes = 0;
    for (int i = 0; i < 3; ++i) {
        RecipientList parsed;
        const int r = ParseRecipients(lists[i].CStr(), parsed.items, &parsed.count, message, kFieldNames[i], true);
        if (r != 0) return r;
        for (int k = 0; k < parsed.count; ++k)
            if (parsed.items[k] && parsed.items[k]->kind == SMTP_ADDR_MAILBOX) ++mailboxes;
    }
    if (mailboxes == 0) {
        if (message) message->Assign("no recipient: the lists hold empty groups only");
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, kNoRecipient);
        return kNoRecipient;
    }
    return 0;
}

int CMSioObjMail::SendMail(CMSdbConnection* conn, const char* saveFolder, int sendMode, const char* to,
                           const char* cc, const char* bcc, const char* inReplyTo, const char* references,
                           const char* subject, const char* text, const char* html, const char* signatureId,
                           CMSioObjAttach* store, int priority, int notify, const char* charsetId,
                           const char* force, CMSString* outUid, CMSString* outSize, CMSString* message)
{
    try {
        // 1
        m_forceConvert = force && strtol(force, nullptr, 10) != 0 ? 1 : 0;
        CMSString userId;
        int r = app_get_user_id(&userId);
        if (r != 0 || userId.IsEmpty()) {
            app_trace("[%s:%d] ret=[%d] iret=[%d]", __FILE__, __LINE__, EMLERR_LOGIN, r);
            return EMLERR_LOGIN;
        }
        // 2: signature
        std::string signature;
        std::string sigId;
        if (!signatureId) {
            r = LoadMailPSet(conn);
            if (r < 0) return r;
            char* value = nullptr;
            if (m_mailPSet && m_mailPSet->GetValueByName(1, "COL000000020", &value) == 1 && value) sigId = value;
        } else {
            sigId = signatureId;
        }
        if (!sigId.empty()) {
            CMSdbTable table(CMSDB_DATA_PREFIX, nullptr, "000000000033", userId.CStr(), nullptr);
            r = table.SelectById(conn, sigId.c_str(), nullptr, 0);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] iret=[%d] id=[%s]", __FILE__, __LINE__, EMLERR_SELECT, r, sigId.c_str());
                return EMLERR_SELECT;
            }
            char* value = nullptr;
            if (table.RowCount() > 0 && table.GetValueByName(1, "COL000000003", &value) == 1 && value)
                signature = value;
        }
        // 3
        r = LoadCharset(conn, charsetId);
        if (r < 0) {
            app_trace("[%s:%d] ret=[%d] id=[%s]", __FILE__, __LINE__, r, charsetId ? charsetId : "(null)");
            return r;
        }
        // 4: References and In-Reply-To
        std::string refText = Str(references);
        std::vector<char*> refs;
        int refCount = 0;
        for (char c : refText)
            if (c == '<') ++refCount;
        refs.resize(size_t(refCount) + 1);
        SplitAngleList(refText.data(), refs.data(), &refCount);
        std::string replyText = Str(inReplyTo);
        char* replyItem[1] = {};
        int replyCount = 1;
        SplitAngleList(replyText.data(), replyItem, &replyCount);
        const char* replyId = replyCount > 0 ? replyItem[0] : nullptr;
        // 5: the personal sent-copy setting decides between modes 0 and 1
        if (sendMode != SMTP_SENDMODE_FILEONLY) {
            r = LoadMailPSet(conn);
            if (r < 0) return r;
            const char* keep = PersonalSetting(PSET_COL03);
            sendMode = keep && strcmp(keep, "1") != 0 ? SMTP_SENDMODE_SENDONLY : SMTP_SENDMODE_KEEP;
        }
        // 6
        r = LoadSysMailSet(conn);
        if (r < 0) return r;
        r = LoadServerSet(conn);
        if (r < 0) return r;
        int mechanism = 0;
        r = GetSmtpAuthMode(conn, &mechanism);
        if (r < 0) return r;
        // 7: address groups (left out of a draft)
        const int expand = sendMode != SMTP_SENDMODE_FILEONLY ? 1 : 0;
        CMSString lists[3];
        const char* given[3] = {to, cc, bcc};
        for (int i = 0; i < 3; ++i) {
            if (IsEmpty(given[i])) continue;
            r = addrgroup_expand(given[i], &lists[i], expand, conn);
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] list=[%d]", __FILE__, __LINE__, r, i);
                return r;
            }
        }
        // 8
        if (sendMode != SMTP_SENDMODE_FILEONLY && lists[0].IsEmpty() && lists[1].IsEmpty() && lists[2].IsEmpty()) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, kNoRecipient);
            return kNoRecipient;
        }
        // 9
        const char* name = nullptr;
        const char* address = nullptr;
        r = GetUserAddress(&name, &address, conn);
        if (r != 0) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return r;
        }
        m_senderName.Assign(Str(name));
        m_senderAddress.Assign(Str(address));
        // The lists are checked before the server is talked to: a list that
        // cannot be sent is refused without a session.
        if (sendMode != SMTP_SENDMODE_FILEONLY) {
            r = CheckRecipients(lists, message);
            if (r != 0) return r;
        }
        // 10
        char outbox[kBufferSize] = {};
        char mailDir[kBufferSize] = {};
        r = OpenSmtp(sendMode, outbox, mailDir, message, mechanism);
        if (r != 0) return r;
        // 11
        char* messageId = nullptr;
        r = ComposeAndSend(lists[0].CStr(), lists[1].CStr(), lists[2].CStr(), replyId, refCount, refs.data(),
                           subject, text, html, signature.empty() ? nullptr : signature.c_str(), store, priority,
                           notify, SysSetting(SYS_LINEWIDTH), &messageId, message);
        CloseSmtp(r);
        struct IdGuard {
            char* p;
            ~IdGuard() { std::free(p); }
        } idGuard{messageId};
        if (r != 0) return r;
        // 12: the copy into the folder
        const std::string outboxPath = std::string(mailDir) + "/" + outbox;
        if (sendMode != SMTP_SENDMODE_SENDONLY && *outbox) {
            r = SaveToFolder(conn, saveFolder, outboxPath.c_str(), messageId, outUid, outSize, message);
            if (r == kSaveNotFound) r = 0;
            if (r != 0) {
                app_trace("[%s:%d] ret=[%d] mode=[%d] path=[%s]", __FILE__, __LINE__, r, sendMode, outboxPath.c_str());
                if (sendMode == SMTP_SENDMODE_FILEONLY) return r;
                return r == kSaveOverQuota ? kSendOverQuota : kSaveFailed;
            }
        }
        // 13
        if (!eml_mailsendlog_on()) {
            if (*outbox) unlink(outboxPath.c_str());
            unlink((std::string(mailDir) + "/UIDL.log").c_str());
        }
        return 0;
    } catch (const std::bad_alloc&) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, EMLERR_NOMEM);
        return EMLERR_NOMEM;
    }
}
