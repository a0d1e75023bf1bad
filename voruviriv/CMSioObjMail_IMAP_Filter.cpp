// The mail object's filters over new INBOX messages: the address list that
// sends mail of listed senders to Trash, and the filter rules that move a
// message, move it to Trash or forward it (through a work attachment store
// that is removed afterwards).
#include "voruviriv/CMSioObjMail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjAttach.h"
#include "cmsutil/fsutil.h"
#include "cmsdb/CMSdbTable.h"
#include "cmsutil/strutil.h"
#include "smtp/rfc822.h"
#include "wmlcom/WMLImapSession.h"

namespace {

CMSioObjMail* g_current = nullptr;

constexpr int kMoveFailed = -22302;
constexpr int kForwardFailed = -22343;
constexpr int kOutcomeMove = -22260;
constexpr int kOutcomeForward = -22261;
constexpr int kOutcomeOther = -22262;
constexpr int kConvertFailed = -22400;
constexpr const char* kWorkStore = "mailatt";
constexpr size_t kKeywordBuffer = 1024;

bool ci_starts(const char* text, const char* key) { return strncasecmp(text, key, std::strlen(key)) == 0; }

bool ci_ends(const char* text, const char* key) {
    const size_t n = std::strlen(text), k = std::strlen(key);
    return n >= k && strcasecmp(text + n - k, key) == 0;
}

}  // namespace

void mail_filter_set_current(CMSioObjMail* mail) { g_current = mail; }

int filter_split_keywords(char* text, std::vector<char*>& out)
{
    out.clear();
    if (!text || !*text) return EMLERR_ARG;
    for (char* p = text;;) {
        char* comma = std::strchr(p, ',');
        if (comma) *comma = '\0';
        if (*p) out.push_back(p);
        if (!comma) break;
        p = comma + 1;
    }
    return static_cast<int>(out.size());
}

bool filter_match(const char* keyword, const char* text, const char* op)
{
    if (!text || !keyword) return false;
    // An empty operator, or one outside 0 to 4, sets no condition.
    if (!op || !*op) return true;
    switch (std::atoi(op)) {
    case 0: return utf8_stristr(text, keyword) != nullptr;
    case 1: return utf8_stristr(text, keyword) == nullptr;
    case 2: return ci_starts(text, keyword);
    case 3: return ci_ends(text, keyword);
    case 4: return strcasecmp(text, keyword) == 0;
    default: return true;
    }
}

int filter_match_address(const char* pattern, const char* address, const char* domain)
{
    if (!pattern || !*pattern || !address || !*address) return -1;
    if (pattern[0] == '@') return domain && strcasecmp(domain, pattern + 1) == 0 ? 0 : -1;
    if (const char* patternDomain = rfc822_domain(pattern)) {
        if (!domain) return -1;
        const size_t local = static_cast<size_t>(patternDomain - pattern);   // through the '@'
        if (std::strncmp(pattern, address, local) != 0) return -1;
        return strcasecmp(patternDomain, domain) == 0 ? 0 : -1;
    }
    return std::strchr(address, '@') == nullptr && std::strcmp(pattern, address) == 0 ? 0 : -1;
}

int mail_filter_callback(const char* uid, IMAP_MSGINFO* info, void* /*data*/)
{
    CMSioObjMail* m = g_current;
    if (!m || !m->Session()) return EMLERR_NOTREADY;
    if (!uid || !info) return EMLERR_ARG;
    return m->FilterMessage(uid, info);
}

int CMSioObjMail::FilterMessage(const char* uid, IMAP_MSGINFO* info)
{
    if (m_filterResult == kOutcomeOther) return 0;
    const unsigned long n = std::strtoul(uid, nullptr, 10);
    if (n <= m_lastUid || std::strcmp(info->unseen, "1") != 0) return 0;
    CMSString message;
    m_moved = 0;
    int r = ApplyAddressList(m_filterAddr.get(), uid, info, &message);
    if (r != 0) {
        m_filterResult = r == kMoveFailed ? kOutcomeMove : kOutcomeOther;
        app_trace("[%s:%d] ret=[%d] uid=[%s]", __FILE__, __LINE__, r, uid);
        return 0;
    }
    if (m_moved) {
        m_filtersMoved = 1;
        return IMAPERR_UID_UNKNOWN;
    }
    r = ApplyRules(m_filterView.get(), "INBOX", uid, info, &message);
    if (r != 0) {
        m_filterResult = r == kForwardFailed ? kOutcomeForward : r == kMoveFailed ? kOutcomeMove : kOutcomeOther;
        app_trace("[%s:%d] ret=[%d] uid=[%s]", __FILE__, __LINE__, r, uid);
        return 0;
    }
    if (m_moved) {
        m_filtersMoved = 1;
        return IMAPERR_UID_UNKNOWN;
    }
    return 0;
}

int CMSioObjMail::MoveOne(const char* source, const char* target, const char* uid, CMSString* message)
{
    const char* ids[] = {uid};
    const int r = MoveMessages(m_filterConn, source, target, ids, 1, message);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] uid=[%s] dst=[%s]", __FILE__, __LINE__, r, uid, target);
        return kMoveFailed;
    }
    m_moved = 1;
    return 0;
}

int CMSioObjMail::ApplyAddressList(CMSdbTable* list, const char* uid, IMAP_MSGINFO* info, CMSString* message)
{
    if (!info->from || !info->from->address[0] || !list) return 0;
    m_moved = 0;
    const char* address = info->from->address;
    const char* domain = rfc822_domain(address);
    bool trash = false;
    for (int row = 1; row <= list->CMSdbRecordSet::RowCount(); ++row) {
        char* kind = nullptr;
        char* pattern = nullptr;
        if (list->GetValueByName(row, "COL000000002", &kind) != 1 ||
            list->GetValueByName(row, "COL000000001", &pattern) != 1) {
            app_trace("[%s:%d] ret=[%d] row=[%d]", __FILE__, __LINE__, EMLERR_CHARSETCOL, row);
            return EMLERR_CHARSETCOL;
        }
        if (filter_match_address(pattern, address, domain) != 0) continue;
        if (!kind || std::strcmp(kind, "1") != 0) return 0;   // let through, whatever else matches
        trash = true;
    }
    if (!trash) return 0;
    CMSString trashName;
    int r = GetTrashName(&trashName);
    if (r != 0) return kMoveFailed;
    return MoveOne("INBOX", trashName.CStr(), uid, message);
}

int CMSioObjMail::MatchRuleField(CMSdbTable* rules, const char* uid, IMAP_MSGINFO* info, int row, int field,
                                 const char* column, const char* keyword, bool* holds, bool* negative)
{
    *holds = false;
    *negative = false;
    char* op = nullptr;
    // Anything but 1 (found) means the column is not there to read: a rule
    // that cannot be read is an error, never a rule without that condition.
    if (rules->GetValueByName(row, column, &op) != 1) {
        app_trace("[%s:%d] ret=[%d] col=[%s]", __FILE__, __LINE__, EMLERR_CHARSETCOL, column);
        return EMLERR_CHARSETCOL;
    }
    if (!op || !*op) return 1;
    const int o = std::atoi(op);
    if (o < 0 || o > 4) return 1;
    *negative = o == 1;
    auto decoded = [](const char* text, const char* charset) {
        std::string out;
        if (!text || !*text) return out;
        char* u = eml_decode_charset(text, charset, 0, nullptr, nullptr, nullptr);
        out = u ? u : text;
        std::free(u);
        return out;
    };
    // one address: true when it holds (positive) or contains (negative)
    auto addressHits = [&](const IMAP_MAILADDR* a) {
        const std::string name = a->name && *a->name ? decoded(a->name, a->namecharset) : std::string();
        const char* addr = a->address[0] ? a->address : nullptr;
        if (*negative) {
            if (!addr) return true;   // a recipient without an address counts as containing it
            return (!name.empty() && !filter_match(keyword, name.c_str(), op)) ||
                   !filter_match(keyword, addr, op);
        }
        return (!name.empty() && filter_match(keyword, name.c_str(), op)) || (addr && filter_match(keyword, addr, op));
    };
    switch (field) {
    case 0: {   // From
        if (!info->from) return 0;
        if (*negative) *holds = !addressHits(info->from);
        else *holds = addressHits(info->from);
        return 0;
    }
    case 1: {   // To and Cc
        int count = 0;
        bool any = false;
        for (const IMAP_MAILADDR* lists[] = {info->to, info->cc}; const IMAP_MAILADDR* l : lists)
            for (const IMAP_MAILADDR* a = l; a; a = a->next) {
                ++count;
                if (addressHits(a)) any = true;
            }
        *holds = *negative ? (count > 0 && !any) : any;
        return 0;
    }
    case 2: {   // Subject
        const std::string subject = decoded(info->subject, info->subjectcharset);
        if (subject.empty()) return 0;
        *holds = filter_match(keyword, subject.c_str(), op);
        return 0;
    }
    default: {  // Body
        WMLImapSession* s = Session();
        if (!s) return EMLERR_NOTREADY;
        int r = LoadSysMailSet(m_filterConn);
        if (r < 0) return r;
        r = s->imap_get_mbody(uid, true, false);
        if (r != 0) return ImapFailure(EMLERR_BODY, r, nullptr, __FILE__, __LINE__, nullptr);
        WholeBodyScope whole(*this);
        char* body = GetBodyText(1, 1);
        if (!body || std::strlen(body) < std::strlen(keyword)) {
            std::free(body);
            return 0;
        }
        *holds = filter_match(keyword, body, op);
        std::free(body);
        return 0;
    }
    }
}

int CMSioObjMail::RunRuleAction(CMSdbTable* rules, const char* source, const char* uid, IMAP_MSGINFO* info,
                                int row, CMSString* message)
{
    char* action = nullptr;
    if (rules->GetValueByName(row, "COL000000009", &action) < 0 || !action) {
        app_trace("[%s:%d] ret=[%d] col=[COL000000009]", __FILE__, __LINE__, EMLERR_CHARSETCOL);
        return EMLERR_CHARSETCOL;
    }
    if (!std::strcmp(action, "1") || !std::strcmp(action, "4")) {
        CMSString target;
        if (!std::strcmp(action, "1")) {
            char* folder = nullptr;
            if (rules->GetValueByName(row, "COL000000010", &folder) < 0 || !folder) {
                app_trace("[%s:%d] ret=[%d] col=[COL000000010]", __FILE__, __LINE__, EMLERR_CHARSETCOL);
                return EMLERR_CHARSETCOL;
            }
            target.Assign(folder);
        } else if (GetTrashName(&target) != 0) {
            return kMoveFailed;
        }
        if (std::strcmp(target.CStr(), source) == 0) return 0;
        return MoveOne(source, target.CStr(), uid, message);
    }
    if (!std::strcmp(action, "2")) return ForwardByRule(rules, uid, info, row, message);
    return 0;
}

int CMSioObjMail::ApplyRules(CMSdbTable* rules, const char* source, const char* uid, IMAP_MSGINFO* info,
                             CMSString* message)
{
    if (!rules || rules->CMSdbRecordSet::RowCount() < 1) return 0;
    m_moved = 0;
    static const char* const columns[] = {"COL000000005", "COL000000006", "COL000000007", "COL000000008"};
    for (int row = 1; row <= rules->CMSdbRecordSet::RowCount(); ++row) {
        char* text = nullptr;
        if (rules->GetValueByName(row, "COL000000004", &text) != 1) {
            app_trace("[%s:%d] ret=[%d] col=[COL000000004]", __FILE__, __LINE__, EMLERR_CHARSETCOL);
            return EMLERR_CHARSETCOL;
        }
        // A longer keyword text is cut to the working buffer.
        char buffer[kKeywordBuffer];
        std::strncpy(buffer, text ? text : "", kKeywordBuffer - 1);
        buffer[kKeywordBuffer - 1] = '\0';
        std::vector<char*> keywords;
        const int n = filter_split_keywords(buffer, keywords);
        if (n < 0) return n;
        if (n == 0) continue;
        bool fires = true;
        for (int field = 0; field < 4 && fires; ++field) {
            bool holds = false;
            bool fieldHolds = false;
            for (char* k : keywords) {
                bool negative = false;
                const int r = MatchRuleField(rules, uid, info, row, field, columns[field], k, &holds, &negative);
                if (r < 0) return r;
                if (r == 1) {   // no operator: the field holds
                    fieldHolds = true;
                    break;
                }
                if (negative) {
                    fieldHolds = holds;
                    if (!holds) break;   // one keyword is contained
                } else if (holds) {
                    fieldHolds = true;
                    break;
                }
            }
            fires = fieldHolds;
        }
        if (!fires) continue;
        const int r = RunRuleAction(rules, source, uid, info, row, message);
        if (r != 0 && r != IMAPERR_UID_UNKNOWN) return r;
        if (m_moved) break;
    }
    return 0;
}

int CMSioObjMail::ForwardByRule(CMSdbTable* rules, const char* uid, IMAP_MSGINFO* /*info*/, int row,
                                CMSString* message)
{
    int r = LoadSysMailSet(m_filterConn);
    if (r < 0) return r;
    const char* allowed = SysSetting(SYS_FORWARD);
    if (allowed && strcasecmp(allowed, "1") != 0) return 0;   // forwarding switched off

    // The work store lives in a directory of its own, removed with all it
    // holds whatever the outcome.  Its entries' files are in its
    // subdirectory "mailatt", which is also the store's id.
    WMLioObjAttach store;
    r = store.SetWorkId(nullptr);
    if (r == 0) r = store.SetId(kWorkStore);
    if (r != 0) return r;
    const char* dir = store.GetDir();
    if (!dir) return EMLERR_NOMEM;
    struct WorkDir {
        std::string path;
        ~WorkDir() {
            if (fs_remove_tree(path.c_str()) != 0)
                app_trace("[%s:%d] errno=[%d] path=[%s]", __FILE__, __LINE__, errno, path.c_str());
        }
    } work{dir};
    CMSString attachDir;
    if (store.MakeFilePath(kWorkStore, nullptr, 0, &attachDir, nullptr) != 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, errno);
        return EMLERR_NOMEM;
    }

    CMSString sent;
    r = GetSentName(&sent);
    if (r != 0) return r;
    char* value = nullptr;
    if (rules->GetValueByName(row, "COL000000011", &value) < 0 || !value) {
        app_trace("[%s:%d] ret=[%d] col=[COL000000011]", __FILE__, __LINE__, EMLERR_CHARSETCOL);
        return EMLERR_CHARSETCOL;
    }
    const std::string to = value;

    char* body = nullptr;
    int isHtml = 0;
    r = PrepareReply(m_filterConn, "INBOX", uid, "fw", nullptr, nullptr, &body, &isHtml, message, 0);
    std::unique_ptr<char, decltype(&std::free)> bodyGuard(body, &std::free);
    if (r != 0) return r;
    if (IsForwardAsAttach(m_filterConn, "fw")) {
        r = SaveMessageAsAttach(&store, uid);
    } else {
        r = OpenAttachList(m_filterConn, "INBOX", uid, message, 1);
        if (r == 0) r = SaveAttachments(uid, &store, message);
    }
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d] uid=[%s]", __FILE__, __LINE__, r, errno, uid);
        return r;
    }
    // The store as sending reads it: each entry names its file in full.
    WMLioObjAttach sendStore;
    r = sendStore.SetWorkId(store.WorkId());
    if (r == 0) r = sendStore.SetFilePaths(kWorkStore);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] iret=[%d] errno=[%d]", __FILE__, __LINE__, EMLERR_NOMEM, r, errno);
        return EMLERR_NOMEM;
    }
    const char* subjectText = nullptr;
    GetHeaderField("subject", &subjectText, nullptr);
    const std::string subject = subjectText ? subjectText : "";

    const char* text = isHtml ? nullptr : body;
    const char* html = isHtml ? body : nullptr;
    r = SendMail(m_filterConn, sent.CStr(), 1, to.c_str(), nullptr, nullptr, nullptr, nullptr, subject.c_str(), text,
                 html, nullptr, &sendStore, 0, 0, "", nullptr, nullptr, nullptr, message);
    // A character the send charset cannot carry: once more in UTF-8.
    if (r == kConvertFailed)
        r = SendMail(m_filterConn, sent.CStr(), 1, to.c_str(), nullptr, nullptr, nullptr, nullptr, subject.c_str(),
                     text, html, nullptr, &sendStore, 0, 0, "utf-8", nullptr, nullptr, nullptr, message);
    FreeHeader();
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] iret=[%d] uid=[%s]", __FILE__, __LINE__, kForwardFailed, r, uid);
        return kForwardFailed;
    }
    return 0;
}
