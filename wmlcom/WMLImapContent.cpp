// Message content of the IMAP session: headers, the body-structure walk
// with its part and attachment lists, RFC 2231 parameters, uuencoded blocks,
// attachment download, message to file and append to Sent and Drafts.
// Compiled with -fno-operator-names (the c-client headers).
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "cmsutil/fsutil.h"
#include "smtp/mimecodec.h"
#include "wmlcom/WMLImapSession.h"
#include "wmlcom/WMLImapUuScan.h"
#include "wmlcom/imapcclient.h"

namespace {

constexpr int kMaxPrefix = 492;

const char* type_name(unsigned short type)
{
    switch (type) {
    case TYPETEXT: return "text";
    case TYPEMESSAGE: return "message";
    case TYPEAPPLICATION: return "application";
    case TYPEAUDIO: return "audio";
    case TYPEIMAGE: return "image";
    case TYPEVIDEO: return "video";
    case TYPEMODEL: return "model";
    default: return nullptr;
    }
}

bool eq_nocase(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

bool is_message_partial(BODY* body)
{
    return body->type == TYPEMESSAGE && eq_nocase(body->subtype, "partial");
}

char* copy_bytes(const char* text, size_t n)
{
    char* p = static_cast<char*>(malloc(n + 1));
    if (!p) return nullptr;
    if (n) memcpy(p, text, n);
    p[n] = '\0';
    return p;
}

int hexval(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The attribute is the parameter itself or one of its RFC 2231 forms
// (name*, name*0, name*0*, ...): the whole name must match.
bool is_param_of(const char* attribute, const char* name, size_t n)
{
    return attribute && strncasecmp(attribute, name, n) == 0 &&
           (attribute[n] == '\0' || attribute[n] == '*');
}

// The UID's number and the message's body structure, for the walks over it.
// Only this message's structure is asked for: by default c-client fetches
// the envelopes and structures of up to 20 following messages with it, and
// the server has to parse each of them, however large, for its structure.
int structure_of(WMLImapSession& s, const char* uid, unsigned long* num, BODY** body)
{
    unsigned long msgno = 0;
    int rc = s._imap_uid_msgno(uid, num, &msgno);
    if (rc != 0) return rc;
    return s._imap_fetch_structure(msgno, body);
}

} // namespace

int WMLImapSession::_uid_str_to_num(const char* text, unsigned long* out)
{
    if (!out) {
        imap_log("_uid_str_to_num:Arguments are NULL");
        return IMAPERR_ARG;
    }
    if (!text || !*text) return IMAPERR_UID_EMPTY;
    // Digits only: no sign, no blanks, nothing a sequence could be made of.
    for (const char* p = text; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            imap_log("_uid_str_to_num:A UID is not a numerical value");
            return IMAPERR_UID_BAD;
        }
    }
    errno = 0;
    unsigned long v = strtoul(text, nullptr, 10);
    if (v == 0 || errno == ERANGE || v > 0xFFFFFFFFul) {
        imap_log("_uid_str_to_num:strtoul error[%d]", errno);
        return IMAPERR_UID_BAD;
    }
    *out = v;
    return 0;
}

int WMLImapSession::_imap_part_encoding(const char* uid, const char* section,
                                        const char* encoding, std::string* out)
{
    if (encoding && *encoding) {
        *out = encoding;
        return 0;
    }
    int rc = imap_get_mattachlist(uid, false);
    if (rc != 0) return rc;
    IMAP_ATTINFO* att = _imap_find_attinfo(section);
    if (!att) return IMAPERR_NOTFOUND;
    *out = att->encoding;
    return 0;
}

int WMLImapSession::imap_get_mheader(const char* uid)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    delete m_phdrlist;
    m_phdrlist = new (std::nothrow) WMLImapHeaderList();
    if (!m_phdrlist) return IMAPERR_NOMEM;
    unsigned long num = 0;
    int rc = _uid_str_to_num(uid, &num);
    if (rc != 0) return rc;
    unsigned long len = 0;
    char* header = mail_fetch_header(m_stream, num, NIL, NIL, &len, FT_UID | FT_PEEK);
    if (!header) {
        imap_log("imap_get_mheader:mail_fetchheader_full error");
        return IMAPERR_FETCHHEADER;
    }
    std::string text(header, len);   // worked on in place
    char* p = text.data();
    IMAP_MHEADER* last = nullptr;   // the record continuation lines attach to
    for (;;) {
        char* end = strchr(p, '\r');
        if (!end) end = strchr(p, '\n');
        if (!end) break;
        char saved = *end;
        *end = '\0';
        char* next = end + 1;
        if (saved == '\r' && *next == '\n') ++next;
        if (*p) {
            auto* rec = static_cast<IMAP_MHEADER*>(calloc(1, sizeof(IMAP_MHEADER)));
            if (!rec) {
                imap_log("imap_get_mheader:malloc error[%d]", errno);
                return IMAPERR_NOMEM;
            }
            if (*p == ' ' || *p == '\t') {
                char* v = p;
                while (*v == ' ' || *v == '\t') ++v;
                rec->value = mime_header_decode(v, rec->charset, sizeof rec->charset);
                if (!rec->value) {
                    imap_log("imap_get_mheader:malloc error[%d]", errno);
                    free(rec);
                    return IMAPERR_NOMEM;
                }
                if (last) {
                    IMAP_MHEADER* tail = last;
                    while (tail->next) tail = tail->next;
                    tail->next = rec;
                } else {
                    imap_log("imap_get_mheader:header next invalid[%s]", p);
                    if (m_phdrlist->AddRecord("", rec) != 0) {
                        imap_log("imap_get_mheader:malloc error[%d]", errno);
                        imap_free_mheader(rec);
                        return IMAPERR_NOMEM;
                    }
                }
            } else {
                char* colon = strchr(p, ':');
                std::string name;
                char* v = p;
                if (colon) {
                    name.assign(p, static_cast<size_t>(colon - p));
                    v = colon + 1;
                    while (*v == ' ' || *v == '\t') ++v;
                }
                rec->value = mime_header_decode(v, rec->charset, sizeof rec->charset);
                if (!rec->value) {
                    imap_log("imap_get_mheader:malloc error[%d]", errno);
                    free(rec);
                    return IMAPERR_NOMEM;
                }
                if (!colon) imap_log("imap_get_mheader:header new invalid[%s]", rec->value);
                if (m_phdrlist->AddRecord(name.c_str(), rec) != 0) {
                    imap_log("imap_get_mheader:malloc error[%d]", errno);
                    imap_free_mheader(rec);
                    return IMAPERR_NOMEM;
                }
                last = rec;
            }
        }
        *end = saved;
        p = next;
    }
    return 0;
}

int WMLImapSession::imap_get_mbody(const char* uid, bool textMode, bool inlineMode,
                                   bool withText)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    delete m_ppartlist;
    m_ppartlist = new (std::nothrow) WMLImapPartList();
    if (!m_ppartlist) return IMAPERR_NOMEM;
    unsigned long num = 0;
    BODY* body = nullptr;
    int rc = structure_of(*this, uid, &num, &body);
    if (rc != 0) return rc;
    m_walkText = withText;
    rc = _imap_get_mbody(num, body, "", 1, textMode, m_ppartlist, nullptr, inlineMode);
    m_walkText = true;
    if (rc != 0) {
        imap_log("imap_get_mbody:_imap_get_mbody1 ret[%d]", rc);
        return rc;
    }
    if (!withText || imap_has_html() != 1) return 0;
    delete m_pattlist;
    imap_uu_clear();
    m_pattlist = new (std::nothrow) WMLImapAttachList();
    if (!m_pattlist) return IMAPERR_NOMEM;
    m_pattUid = num;
    rc = _imap_get_mbody(num, body, "", 1, false, nullptr, m_pattlist, false);
    if (rc != 0) {
        imap_log("imap_get_mbody:_imap_get_mbody2 ret[%d]", rc);
        return rc;
    }
    return 0;
}

int WMLImapSession::imap_has_html()
{
    if (!m_ppartlist) return IMAPERR_NOSTREAM_UIDV;
    for (int i = 0; i < m_ppartlist->Count(); ++i) {
        IMAP_MBODY* b = m_ppartlist->BodyAt(i);
        if (b && b->html) return 1;
    }
    return 0;
}

int WMLImapSession::imap_get_mattachlist(const char* uid, bool textMode)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    delete m_pattlist;
    imap_uu_clear();
    m_pattlist = new (std::nothrow) WMLImapAttachList();
    if (!m_pattlist) return IMAPERR_NOMEM;
    unsigned long num = 0;
    BODY* body = nullptr;
    int rc = structure_of(*this, uid, &num, &body);
    if (rc != 0) return rc;
    m_pattUid = num;
    return _imap_get_mbody(num, body, "", 1, textMode, nullptr, m_pattlist, false);
}

IMAP_ATTINFO* WMLImapSession::_imap_find_attinfo(const char* section)
{
    if (!m_pattlist || !section) return nullptr;
    for (int i = 0; i < m_pattlist->Count(); ++i) {
        const char* key = nullptr;
        if (m_pattlist->KeyAt(i, &key) == 0 && key && strcasecmp(key, section) == 0)
            return m_pattlist->AttachAt(i);
    }
    return nullptr;
}

int WMLImapSession::_imap_get_mbody(unsigned long uid, BODY* body, const char* prefix, int partNo,
                                    bool textMode, WMLImapPartList* parts,
                                    WMLImapAttachList* attach, bool inlineMode)
{
    if (!body) return 0;
    if (!prefix) {
        imap_log("_imap_get_mbody:Arguments are NULL");
        return IMAPERR_ARG;
    }
    if (body->type == TYPEMULTIPART) {
        bool alternative = eq_nocase(body->subtype, "ALTERNATIVE");
        int i = 1;
        for (PART* part = body->nested.part; part; part = part->next, ++i) {
            BODY* child = &part->body;
            if (alternative) {
                bool walk = child->type != TYPETEXT || !eq_nocase(child->subtype, "plain") ||
                            !textMode || inlineMode ||
                            (partNo == 1 && i == 1 && !part->next);
                if (!walk) continue;
            }
            int rc;
            if (child->type == TYPEMULTIPART) {
                char childPrefix[kMaxPrefix + 32];
                snprintf(childPrefix, sizeof childPrefix, "%.*s%d.", kMaxPrefix, prefix, i);
                rc = _imap_get_mbody(uid, child, childPrefix, i, textMode, parts, attach, false);
            } else {
                rc = _imap_get_mbody(uid, child, prefix, i, textMode, parts, attach, false);
            }
            if (rc != 0) return rc;
        }
        return 0;
    }
    if (strlen(prefix) > static_cast<size_t>(kMaxPrefix)) {
        imap_log("_imap_get_mbody:malloc error[%d]", errno);
        return IMAPERR_SECTION;
    }
    char section[kMaxPrefix + 32];
    snprintf(section, sizeof section, "%s%d", prefix, partNo);
    if (body->type != TYPETEXT && !is_message_partial(body))
        return _imap_save_attinfo(body, section, attach, textMode, false, nullptr);

    if (eq_nocase(body->disposition.type, "attachment") || is_message_partial(body))
        return _imap_save_attinfo(body, section, attach, textMode, false, nullptr);
    if (eq_nocase(body->disposition.type, "inline") && eq_nocase(body->subtype, "plain")) {
        int kept = 0;
        int rc;
        if (attach) {
            rc = _imap_save_attinfo(body, section, attach, textMode, false, &kept);
        } else {
            WMLImapAttachList temp;
            rc = _imap_save_attinfo(body, section, &temp, textMode, false, &kept);
        }
        if (rc != 0) return rc;
        if (kept) return 0;
    }
    if (!textMode && eq_nocase(body->subtype, "html"))
        return _imap_save_attinfo(body, section, attach, textMode, true, nullptr);

    bool encoded = body->encoding == ENCBASE64 || body->encoding == ENCQUOTEDPRINTABLE;
    if (!parts) {
        // Only uuencoded blocks of an unencoded text are attachments; the
        // text is scanned as it streams.
        if (!attach || encoded) return 0;
        return _imap_scan_uuencode(uid, section, attach);
    }
    unsigned long len = 0;
    char* content = nullptr;
    if (m_walkText) {
        unsigned long msgno = mail_msgno(m_stream, uid);
        int rc = _imap_fetch_whole(uid, msgno, section, &content, &len);
        if (rc != 0) {
            imap_log("_imap_get_mbody:mail_fetchbody_full part[%s]", section);
            return rc;
        }
    }
    auto* rec = static_cast<IMAP_MBODY*>(calloc(1, sizeof(IMAP_MBODY)));
    if (!rec || parts->AddRecord(section, rec) != 0) {
        free(rec);
        imap_log("_imap_get_mbody:malloc error [%d]", errno);
        return IMAPERR_NOMEM;
    }
    rec->html = eq_nocase(body->subtype, "html") ? 1 : 0;
    rec->length = static_cast<int>(len);
    char* cs = nullptr;
    int rc = _imap_rfc2231_get_param(body->parameter, "charset", &cs, nullptr, 0);
    if (rc < 0) {
        imap_log("_imap_get_mbody:_imap_rfc2231_get_param error [%d]", rc);
        return rc;
    }
    if (cs) {
        size_t n = strlen(cs);
        if (n >= sizeof rec->charset) {
            free(cs);
            imap_log("_imap_get_mbody:_imap_rfc2231_get_param charset length[%d]",
                     static_cast<int>(n));
            return IMAPERR_CHARSET_LONG;
        }
        memcpy(rec->charset, cs, n + 1);
        free(cs);
    }
    if (!content) return 0;
    rc = _imap_rfc822_decode(body->encoding, content, rec);
    if (rc == 0) return 0;
    if (rc != IMAPERR_RAWCOPY) {
        free(rec->text);
        rec->text = nullptr;
        rec->length = static_cast<int>(strlen(content));
        rc = _imap_rfc822_decode(ENCOTHER, content, rec);
        return rc == 0 || rc == IMAPERR_RAWCOPY ? 0 : rc;
    }
    if (encoded) return 0;
    // The text shown ends before the first uuencoded block.
    const char* name = _imap_find_uubegin(content);
    const char* b = nullptr;
    if (name) {
        b = name;
        while (b > content && b[-1] != '\n') --b;
        b = b > content ? b - 1 : nullptr;   // the LF before the begin line
    }
    if (b) {
        size_t off = static_cast<size_t>(b - content);
        if (off > 0 && content[off - 1] == '\r') --off;
        if (static_cast<int>(off) < rec->length) rec->length = static_cast<int>(off);
    }
    return 0;
}

int WMLImapSession::_imap_save_attinfo(BODY* body, const char* section, WMLImapAttachList* attach,
                                       bool textMode, bool html, int* kept)
{
    if (!attach) return 0;
    // With the HTML body shown, a part with a Content-ID is one of its
    // images, unless its disposition says it is an attached file (web-mail
    // clients give every attachment a Content-ID).
    if (body->id && textMode && !eq_nocase(body->disposition.type, "attachment")) return 0;
    if (body->type == TYPEAPPLICATION && eq_nocase(body->subtype, "applefile")) return 0;
    const char* tname = type_name(body->type);
    if (!tname) return 0;
    const char* subtype = body->subtype;
    if (!subtype || strlen(tname) + strlen(subtype) > 126) {
        imap_log("_imap_save_attinfo:Subtype is too long");
        subtype = rfc822_default_subtype(body->type);
    }
    char contenttype[IMAP_ATT_TYPE_MAX + 1];
    snprintf(contenttype, sizeof contenttype, "%s/%s", tname, subtype ? subtype : "");

    char namecharset[IMAP_ATT_CHARSET_MAX + 1] = "";
    char* name = nullptr;
    int rc = _imap_rfc2231_get_param(body->disposition.parameter, "filename", &name, namecharset,
                                     sizeof namecharset);
    if (rc != 1) {
        free(name);
        name = nullptr;
        namecharset[0] = '\0';
        rc = _imap_rfc2231_get_param(body->parameter, "name", &name, namecharset,
                                     sizeof namecharset);
        if (rc < 0) {
            imap_log("_imap_get_mbody:_imap_rfc2231_get_param error [%d]", rc);
            return rc;
        }
    }
    if (name && !namecharset[0]) {
        // Folded names: TABs go, with a blank just before one.
        std::string joined;
        for (const char* p = name; *p; ++p) {
            if (*p == '\t') {
                if (!joined.empty() && joined.back() == ' ') joined.pop_back();
                continue;
            }
            joined += *p;
        }
        free(name);
        name = mime_header_decode(joined.c_str(), namecharset, sizeof namecharset);
        if (!name) {
            imap_log("_imap_save_attinfo:filename decoce error[%d]", errno);
            return IMAPERR_NOMEM;
        }
    }
    if (!name && html) {
        std::string n = std::string(section) + ".html";
        name = strdup(n.c_str());
    }
    // An inline text without a name is a body text, not an attachment.
    if ((!name || !*name) && body->type == TYPETEXT && eq_nocase(body->disposition.type, "inline")) {
        free(name);
        return 0;
    }
    IMAP_ATTINFO* rec = imap_new_attinfo(contenttype, namecharset, name, body->id);
    free(name);
    if (!rec) {
        imap_log("_imap_save_attinfo:malloc error[%d]", errno);
        return IMAPERR_NOMEM;
    }
    _imap_encoding_name(body->encoding, rec);
    if (attach->AddRecord(section, rec) != 0) {
        free(rec);
        imap_log("_imap_save_attinfo:malloc error [%d]", errno);
        return IMAPERR_NOMEM;
    }
    if (kept) *kept = 1;
    return 0;
}

int WMLImapSession::_imap_get_uuencode_attach(const char* text, int index, IMAP_MBODY* out,
                                              int current)
{
    if (!out) return IMAPERR_ARG;
    free(out->text);
    out->text = nullptr;
    out->length = 0;
    std::string decoded;
    bool noMemory = false;
    // Blocks before `current` are not in text: the wanted one is counted
    // from there.
    WMLImapUuScan scan(index - current + 1, [&](const char* p, size_t n) {
        try {
            if (!noMemory) decoded.append(p, n);
        } catch (const std::bad_alloc&) {
            noMemory = true;
        }
    }, nullptr);
    scan.Feed(text ? text : "", text ? strlen(text) : 0);
    scan.Finish();
    int rc = index >= current ? scan.Result() : IMAPERR_NOTFOUND;
    if (rc == IMAPERR_UUDECODE)
        imap_log("_imap_get_uuencode_attach:uu_decode error [%d]", scan.BadLine());
    if (rc == 0 && noMemory) {
        imap_log("_imap_get_uuencode_attach:malloc error [%d]", errno);
        rc = IMAPERR_NOMEM;
    }
    if (rc != 0) return rc;
    out->text = copy_bytes(decoded.data(), decoded.size());
    if (!out->text) {
        imap_log("_imap_get_uuencode_attach:malloc[%d] error [%d]", static_cast<int>(decoded.size()),
                 errno);
        return IMAPERR_NOMEM;
    }
    out->length = static_cast<int>(decoded.size());
    return 0;
}

int WMLImapSession::_imap_rfc2231_get_param(PARAMETER* list, const char* name, char** value,
                                            char* charset, int charsetSize)
{
    if (!name || !list || !value) {
        if (value) *value = nullptr;
        if (charset && charsetSize > 0) charset[0] = '\0';
        if (!list && name && value) return 0;   // no parameters: not found
        imap_log("_imap_rfc2231_get_param:Arguments are NULL");
        return IMAPERR_ARG;
    }
    *value = nullptr;
    if (charset && charsetSize > 0) charset[0] = '\0';
    size_t n = strlen(name);
    PARAMETER* p = list;
    while (p && !is_param_of(p->attribute, name, n)) p = p->next;
    if (!p) return 0;
    const char* attr = p->attribute;
    if (attr[n] != '*') {
        *value = strdup(p->value ? p->value : "");
        if (!*value) {
            imap_log("_imap_rfc2231_get_param:malloc error[%d]", errno);
            return IMAPERR_NOMEM;
        }
        return 1;
    }
    bool extended = attr[strlen(attr) - 1] == '*';
    std::string joined;
    // Which bytes of the joined value may hold %XX escapes: only those of
    // segments whose own name ends with '*'.
    std::vector<bool> escaped;
    if (isdigit(static_cast<unsigned char>(attr[n + 1]))) {
        // The segments of this name, wherever they stand: the order of the
        // parameters means nothing in MIME.
        PARAMETER* slots[64] = {nullptr};
        int highest = -1;
        for (PARAMETER* q = p; q; q = q->next) {
            const char* a = q->attribute;
            if (!is_param_of(a, name, n) || a[n] != '*' ||
                !isdigit(static_cast<unsigned char>(a[n + 1])))
                continue;
            long num = strtol(a + n + 1, nullptr, 10);
            if (num >= 64) {
                imap_log("_imap_rfc2231_get_param:Over attachment parameter");
                return IMAPERR_RFC2231_OVER;
            }
            slots[num] = q;
            if (num > highest) highest = static_cast<int>(num);
        }
        for (int i = 0; i <= highest; ++i) {
            if (!slots[i]) {
                imap_log("_imap_rfc2231_get_param:Missing attachment parameter");
                return IMAPERR_RFC2231_MISSING;
            }
            std::string seg = slots[i]->value ? slots[i]->value : "";
            if (!seg.empty() && seg.front() == '"') {
                seg.erase(0, 1);
                if (!seg.empty() && seg.back() == '"') seg.pop_back();
            }
            const char* a = slots[i]->attribute;
            joined += seg;
            escaped.resize(joined.size(), a[strlen(a) - 1] == '*');
        }
    } else {
        if (!p->value) return 0;
        joined = p->value;
        escaped.assign(joined.size(), true);
    }
    if (!extended) {
        *value = copy_bytes(joined.data(), joined.size());
        if (!*value) {
            imap_log("_imap_rfc2231_get_param:malloc error[%d]", errno);
            return IMAPERR_NOMEM;
        }
        return 1;
    }
    size_t q1 = joined.find('\'');
    if (q1 == std::string::npos) return IMAPERR_RFC2231_NOQUOTE;
    if (charset) {
        if (static_cast<int>(q1) >= charsetSize) {
            imap_log("_imap_rfc2231_get_param:malloc error[%d]", errno);
            return IMAPERR_CHARSET_LONG;
        }
        memcpy(charset, joined.data(), q1);
        charset[q1] = '\0';
    }
    size_t q2 = joined.find('\'', q1 + 1);
    size_t start = q2 == std::string::npos ? q1 + 1 : q2 + 1;
    std::string out;
    for (size_t i = start; i < joined.size(); ++i) {
        int h1, h2;
        if (joined[i] == '%' && escaped[i] && i + 2 < joined.size() &&
            (h1 = hexval(static_cast<unsigned char>(joined[i + 1]))) >= 0 &&
            (h2 = hexval(static_cast<unsigned char>(joined[i + 2]))) >= 0) {
            out += static_cast<char>(h1 * 16 + h2);
            i += 2;
        } else {
            out += joined[i];
        }
    }
    imap_mark_decoded_nul(out);
    *value = copy_bytes(out.data(), out.size());
    if (!*value) {
        imap_log("_imap_rfc2231_get_param:malloc error[%d]", errno);
        return IMAPERR_NOMEM;
    }
    return 1;
}

int WMLImapSession::_imap_rfc822_decode(int code, const char* text, IMAP_MBODY* record)
{
    if (!record || !text) {
        imap_log("_imap_rfc822_decode:Arguments are NULL");
        return IMAPERR_ARG;
    }
    unsigned long len = 0;
    if (code == ENCBASE64) {
        void* d = rfc822_base64(reinterpret_cast<unsigned char*>(const_cast<char*>(text)),
                                strlen(text), &len);
        if (!d) {
            // c-client refuses padding split over two lines ("QQ=" CR LF
            // "="), as some mailers wrap it: once more without line breaks.
            std::string joined;
            for (const char* p = text; *p; ++p)
                if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '\t') joined += *p;
            d = rfc822_base64(reinterpret_cast<unsigned char*>(joined.data()), joined.size(), &len);
        }
        if (!d) {
            imap_log("_imap_rfc822_decode:rfc822_base64 error");
            return IMAPERR_BASE64;
        }
        record->text = static_cast<char*>(d);
    } else if (code == ENCQUOTEDPRINTABLE) {
        // Our own decoder: invalid escapes stay as they are and a soft break
        // followed by blanks is still a soft break (c-client's drops the
        // first and keeps the second as data).
        char* d = static_cast<char*>(malloc(strlen(text) + 1));
        if (!d) {
            imap_log("_imap_rfc822_decode:rfc822_qprint error");
            return IMAPERR_QPRINT;
        }
        len = static_cast<unsigned long>(qp_decode(text, d, 0));
        record->text = d;
    } else {
        size_t n = record->length > 0 ? static_cast<size_t>(record->length) : 0;
        record->text = copy_bytes(text, n);
        if (!record->text) return IMAPERR_NOMEM;
        imap_log("_imap_rfc822_decode:Invlid encoding[%d]", code);
        return IMAPERR_RAWCOPY;
    }
    record->length = static_cast<int>(len);
    record->text[len] = '\0';
    return 0;
}

int WMLImapSession::imap_download_mattach(const char* uid, const char* section, IMAP_MBODY* out,
                                          const char* encoding, int uuIndex)
{
    std::string enc;
    int rc = _imap_part_encoding(uid, section, encoding, &enc);
    if (rc != 0) return rc;
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!out || !section) return IMAPERR_ARG;
    unsigned long num = 0, msgno = 0;
    rc = _imap_uid_msgno(uid, &num, &msgno);
    if (rc != 0) return rc;
    // c-client answers a failed fetch (NIL, NO, BAD, no answer, a
    // connection lost in the middle of the part) with an empty text: the
    // fetch counts only when the server delivered the part.
    unsigned long len = 0;
    char* content = nullptr;
    rc = _imap_fetch_whole(num, msgno, section, &content, &len);
    // Every cached text goes afterwards, parts read ahead too.
    m_readAhead.clear();
    if (rc != 0) {
        mail_gc(m_stream, GC_TEXTS);
        return rc;
    }
    // The cached text goes once the part is decoded: the caller has its copy.
    struct DropTexts {
        MAILSTREAM* stream;
        ~DropTexts() { mail_gc(stream, GC_TEXTS); }
    } drop{m_stream};
    out->length = static_cast<int>(len);
    rc = _imap_rfc822_decode(_imap_encoding_code(enc.c_str()), content, out);
    if (rc == 0) return 0;
    if (rc == IMAPERR_RAWCOPY) {
        int index = 0;
        if (strcasecmp(enc.c_str(), "x-uuencode") == 0) index = 1;
        else if (strcasecmp(enc.c_str(), "uuencode") == 0 && uuIndex != 0) index = uuIndex;
        if (index == 0) return 0;
        char* raw = out->text;
        out->text = nullptr;
        rc = _imap_get_uuencode_attach(raw, index, out, 1);
        free(raw);
        return rc;
    }
    // Data that would not decode is delivered as it is.
    free(out->text);
    out->text = nullptr;
    out->length = static_cast<int>(strlen(content));
    rc = _imap_rfc822_decode(ENCOTHER, content, out);
    return rc == 0 || rc == IMAPERR_RAWCOPY ? 0 : rc;
}

int WMLImapSession::imap_getmessage(const char* uid, const char* path)
{
    if (!uid || !*uid || !path || !*path) return IMAPERR_ARG;
    if (!m_stream) return IMAPERR_NOSTREAM;
    unsigned long num = 0;
    int rc = _uid_str_to_num(uid, &num);
    if (rc != 0) {
        imap_log("imap_getmessage error:_uid_str_to_num uid=[%s] error=[%d]", uid, rc);
        return IMAPERR_NOMEM;
    }
    unsigned long hlen = 0, tlen = 0;
    char* h = mail_fetch_header(m_stream, num, NIL, NIL, &hlen, FT_UID | FT_PEEK);
    std::string header = h ? std::string(h, hlen) : std::string();
    char* text = h ? mail_fetch_text(m_stream, num, NIL, &tlen, FT_UID | FT_PEEK) : nullptr;
    if (!h || !text) {
        imap_log("imap_getmessage:mail_fetchheader_full uid=[%lu] error=[%d]", num, errno);
        return IMAPERR_NOMEM;
    }
    FILE* fp = fopen(path, "wbe");
    if (!fp) {
        if (errno == ENOENT || errno == ENOTDIR) {
            if (fs_make_dirs(path) != 0) {
                imap_log("imap_getmessage: mkdir path=[%s] errno=[%d]", path, errno);
                return IMAPERR_FILE_CREATE;
            }
            fp = fopen(path, "wbe");
            if (!fp) {
                imap_log("imap_getmessage: open path=[%s] errno=[%d]", path, errno);
                return IMAPERR_FILE_CREATE;
            }
        } else {
            imap_log("imap_getmessage: path=[%s] errno=[%d]", path, errno);
            return IMAPERR_FILE_CREATE;
        }
    }
    // Every byte must reach the file: a short write or a failed close fails.
    if (fwrite(header.data(), 1, header.size(), fp) != header.size()) {
        imap_log("imap_getmessage: write header path=[%s] errno=[%d]", path, errno);
        fclose(fp);
        return IMAPERR_FILE_WRITE;
    }
    if (tlen > 0 && fwrite(text, 1, tlen, fp) != tlen) {
        imap_log("imap_getmessage: write body errno=[%d]", errno);
        fclose(fp);
        return IMAPERR_FILE_WRITE;
    }
    if (fclose(fp) != 0) {
        imap_log("imap_getmessage: write body errno=[%d]", errno);
        return IMAPERR_FILE_WRITE;
    }
    return 0;
}

int WMLImapSession::imap_append_sent(const char* text)
{
    return _imap_append_message(text, m_sent, "\\Seen");
}

int WMLImapSession::imap_append_draft(const char* text)
{
    return _imap_append_message(text, m_drafts, "\\Draft");
}

int WMLImapSession::_imap_append_message(const char* text, CMSString& folder, const char* flag)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!text) return IMAPERR_ARG;
    if (!m_prefix.IsEmpty() && !m_prefixed) {
        const char* delim = _imap_get_fdelm(false);
        if (!delim) {
            imap_log("imap_is_fsys:_imap_get_fdelm error");
            return IMAPERR_NODELIM_APPEND;
        }
        std::string d = delim;
        imap_is_fsys(folder.CStr(), d.c_str());
    }
    auto append = [&]() {
        imap_set_current();
        STRING st;
        INIT(&st, mail_string, const_cast<char*>(text), strlen(text));
        CMSString spec;
        _imap_make_mboxspec(folder.CStr(), &spec);
        return mail_append_full(m_stream, const_cast<char*>(spec.CStr()),
                                const_cast<char*>(flag), NIL, &st) != NIL;
    };
    if (append()) return 0;
    int firstErr = imaperr;
    CMSString firstMsg;
    firstMsg.Assign(imapmsg.CStr());
    if (_imap_create_sysfolder(folder.CStr()) == 1 && append()) return 0;
    if (imaperr == 0 || firstErr == IMAPERR_OVERQUOTA) {
        // Keep the server's answer to the append itself.
        imaperr = firstErr;
        imapmsg.Assign(firstMsg.CStr());
    }
    imap_log("_imap_append_message:mail_append_full error");
    return IMAPERR_APPEND;
}
