// Message lists of the IMAP session: sorted, paged listing with one summary
// record per message, search over folders, flags, expunge and move.
// Compiled with -fno-operator-names (the c-client headers).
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

#include "smtp/rfc822.h"
#include "tmcom/comCgiConv.h"
#include "wmlcom/WMLImapSession.h"
#include "wmlcom/imapcclient.h"

namespace {

STRINGLIST* g_xpriority = nullptr;   // the one-entry list "X-Priority"

std::string key_of(unsigned long uid)
{
    char key[24];
    snprintf(key, sizeof key, "%lu", uid);
    return key;
}

// A date text YYYYMMDD... that names a real day.
bool valid_date8(const char* text)
{
    if (!text || strlen(text) < 8) return false;
    for (int i = 0; i < 8; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    char ymd[9];
    memcpy(ymd, text, 8);
    ymd[8] = '\0';
    return cgiconv_check_date(ymd) == 0;
}

} // namespace

// Builds the header list used by every record fetch (once per process).
void imap_init_xpriority()
{
    if (g_xpriority) return;
    g_xpriority = mail_newstringlist();
    g_xpriority->text.data = reinterpret_cast<unsigned char*>(cpystr(const_cast<char*>("X-Priority")));
    g_xpriority->text.size = 10;
}

int WMLImapSession::imap_get_msglist(int sortKey, int reverse, int skip, int page,
                                     imap_msginfo_callback callback, unsigned long* lastUid,
                                     void* data, int toMode, bool unseenOnly)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    unsigned long highest = lastUid ? *lastUid : 0;
    const unsigned long entryLast = highest;
    delete m_pnumlist;
    m_msgcount = 0;
    m_pnumlist = new (std::nothrow) WMLImapMsgList();
    if (!m_pnumlist) return IMAPERR_NOMEM;

    SEARCHPGM* spg = mail_newsearchpgm();
    spg->undeleted = T;
    if (unseenOnly) spg->unseen = T;
    SORTPGM* pgm = mail_newsortpgm();
    pgm->function = static_cast<short>(sortKey);
    pgm->reverse = (reverse & 1) ? T : NIL;
    unsigned long* sorted = mail_sort(m_stream, NIL, spg, pgm, SE_UID | SE_NOPREFETCH);
    mail_free_searchpgm(&spg);
    if (!sorted) {
        mail_free_sortpgm(&pgm);
        return imaperr;
    }
    int i = 0;
    int rc = 0;
    for (unsigned long k = 0; k < pgm->nmsgs; ++k) {
        unsigned long uid = sorted[k];
        if (uid == 0) continue;
        if (lastUid && uid > highest) highest = uid;
        bool newer = callback && lastUid && uid > entryLast;
        if (i < skip) {
            if (newer) {
                rc = _imap_fetch_msginfo(uid, callback, data, toMode, nullptr, nullptr, nullptr);
                if (rc == IMAPERR_UID_UNKNOWN) continue;
                if (rc != 0) break;
            }
            if (m_pnumlist->Add(key_of(uid).c_str(), nullptr, 0) != 0) {
                imap_log("_imap_save_msginfo:malloc error [%d]", errno);
                rc = IMAPERR_NOMEM;
                break;
            }
            ++i;
        } else if (page > 0 && i >= skip + page) {
            ++i;
            if (newer) {
                rc = _imap_fetch_msginfo(uid, callback, data, toMode, nullptr, nullptr, nullptr);
                if (rc == IMAPERR_UID_UNKNOWN) {
                    --i;
                    continue;
                }
                if (rc != 0) break;
            }
        } else {
            ++i;
            rc = _imap_save_msginfo(uid, callback, data, toMode, nullptr, nullptr);
            if (rc == IMAPERR_UID_UNKNOWN) {
                --i;
                continue;
            }
            if (rc != 0) break;
        }
    }
    mail_free_sortpgm(&pgm);
    fs_give(reinterpret_cast<void**>(&sorted));
    if (rc != 0 && rc != IMAPERR_UID_UNKNOWN) return rc;
    if (lastUid) *lastUid = highest;
    m_msgcount = i;
    return 0;
}

int WMLImapSession::_imap_save_msginfo(unsigned long uid, imap_msginfo_callback callback,
                                       void* data, int toMode, MESSAGECACHE* elt,
                                       const char* folder)
{
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!m_pnumlist) {
        imap_log("_imap_save_msginfo:m_pnumlist is NULL");
        return IMAPERR_ARG;
    }
    auto* rec = static_cast<IMAP_MSGINFO*>(calloc(1, sizeof(IMAP_MSGINFO)));
    if (!rec) {
        imap_log("_imap_save_msginfo:malloc error [%d]", errno);
        return IMAPERR_NOMEM;
    }
    if (elt) {
        uid = mail_uid(m_stream, elt->msgno);
        if (uid == 0) {
            imap_log("_imap_save_msginfo:mail_uid msgno[%lu]", elt->msgno);
            free(rec);
            return IMAPERR_UID_NONE;
        }
    }
    int rc = _imap_fetch_msginfo(uid, callback, data, toMode, elt, rec, nullptr);
    if (rc != 0) {
        imap_free_msginfo(rec);
        free(rec);
        return rc;
    }
    if (folder) {
        rec->folder = strdup(folder);
        if (!rec->folder) {
            imap_log("_imap_save_msginfo:malloc error[%d]", errno);
            imap_free_msginfo(rec);
            free(rec);
            return IMAPERR_NOMEM;
        }
    }
    if (m_pnumlist->AddRecord(key_of(uid).c_str(), rec) != 0) {
        imap_log("_imap_save_msginfo:malloc error [%d]", errno);
        imap_free_msginfo(rec);
        free(rec);
        return IMAPERR_NOMEM;
    }
    return 0;
}

int WMLImapSession::_imap_fetch_msginfo(unsigned long uid, imap_msginfo_callback callback,
                                        void* data, int toMode, MESSAGECACHE* elt,
                                        IMAP_MSGINFO* info, char* key)
{
    std::string k = key_of(uid);
    if (key) strcpy(key, k.c_str());
    IMAP_MSGINFO temp{};
    IMAP_MSGINFO* rec = info ? info : &temp;
    int rc = imap_get_msginfo(k.c_str(), rec, callback ? 0 : toMode, callback ? 0 : -1, -1, -1, elt);
    if (rc == 0 && callback) rc = callback(k.c_str(), rec, data);
    if (!info) imap_free_msginfo(&temp);
    return rc;
}

int WMLImapSession::_imap_get_elt(const char* uid, MESSAGECACHE** elt)
{
    unsigned long num = 0;
    int rc = _uid_str_to_num(uid, &num);
    if (rc != 0) return rc;
    unsigned long msgno = mail_msgno(m_stream, num);
    if (msgno == 0) {
        imap_log("imap_get_msginfo:mail_msgno return zero uid=[%lu]", num);
        return IMAPERR_UID_UNKNOWN;
    }
    *elt = mail_elt(m_stream, msgno);
    if (!*elt) {
        imap_log("imap_get_msginfo:mail_elt return NULL [%lu]", msgno);
        return IMAPERR_NOELT;
    }
    return 0;
}

int WMLImapSession::imap_get_msginfo(const char* uid, IMAP_MSGINFO* info, int toMode, int ccMode,
                                     int bccMode, int replyToMode, MESSAGECACHE* elt)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!info) {
        imap_log("imap_get_msginfo:Arguments are NULL");
        return IMAPERR_ARG;
    }
    if (!elt) {
        int rc = _imap_get_elt(uid, &elt);
        if (rc != 0) return rc;
    }
    BODY* body = nullptr;
    ENVELOPE* env = mail_fetch_structure(m_stream, elt->msgno, &body, 0);
    snprintf(info->msgno, sizeof info->msgno, "%lu", elt->msgno);
    snprintf(info->uid, sizeof info->uid, "%.11s", uid ? uid : "");
    snprintf(info->recent, sizeof info->recent, "%d", elt->recent ? 1 : 0);
    snprintf(info->unseen, sizeof info->unseen, "%d", elt->seen ? 0 : 1);
    snprintf(info->flagged, sizeof info->flagged, "%d", elt->flagged ? 1 : 0);
    snprintf(info->answered, sizeof info->answered, "%d", elt->answered ? 1 : 0);
    snprintf(info->draft, sizeof info->draft, "%d", elt->draft ? 1 : 0);
    snprintf(info->date, sizeof info->date, "%04u%02u%02u%02u%02u%02u",
             static_cast<unsigned>(elt->year + BASEYEAR) % 10000u, static_cast<unsigned>(elt->month),
             static_cast<unsigned>(elt->day), static_cast<unsigned>(elt->hours),
             static_cast<unsigned>(elt->minutes), static_cast<unsigned>(elt->seconds));
    snprintf(info->zone, sizeof info->zone, "%c%02u%02u", elt->zoccident ? '-' : '+',
             static_cast<unsigned>(elt->zhours), static_cast<unsigned>(elt->zminutes));
    snprintf(info->size, sizeof info->size, "%lu", elt->rfc822_size);
    if (env) {
        info->from = _imap_save_mailaddr(env->from, 1);
        info->to = _imap_save_mailaddr(env->to, toMode);
        info->cc = _imap_save_mailaddr(env->cc, ccMode);
        info->bcc = _imap_save_mailaddr(env->bcc, bccMode);
        info->replyto = _imap_save_mailaddr(env->reply_to, replyToMode);
        if (env->subject) {
            char buf[2048];
            buf[0] = '\0';
            mail_fetchsubject(buf, m_stream, elt->msgno, sizeof buf - 1);
            info->subject = mime_header_decode(buf, info->subjectcharset, sizeof info->subjectcharset);
            if (!info->subject) {
                imap_log("imap_get_msginfo:subject error[%d]", errno);
                return IMAPERR_NOMEM;
            }
        }
    }
    snprintf(info->attach, sizeof info->attach, "0");
    if (body) {
        const char* sub = body->subtype;
        if (body->type == TYPEMULTIPART || body->type == TYPEAPPLICATION) {
            if (!sub || (strcmp(sub, "ALTERNATIVE") != 0 && strcmp(sub, "RELATED") != 0))
                snprintf(info->attach, sizeof info->attach, "1");
        } else if (body->type == TYPEMESSAGE && sub &&
                   (strcasecmp(sub, "partial") == 0 || strcasecmp(sub, "rfc822") == 0)) {
            snprintf(info->attach, sizeof info->attach, "1");
        }
    }
    info->priority[0] = '\0';
    imap_init_xpriority();
    unsigned long len = 0;
    char* h = mail_fetch_header(m_stream, elt->msgno, NIL, g_xpriority, &len, FT_PEEK | FT_INTERNAL);
    if (h && len > 0) {
        std::string hdr(h, len);
        size_t colon = hdr.find(':');
        if (colon != std::string::npos) {
            std::string v;
            for (size_t p = colon + 1; p < hdr.size(); ++p) {
                // Folded lines are joined first.
                if ((hdr[p] == '\r' || hdr[p] == '\n')) {
                    size_t q = p;
                    while (q < hdr.size() && (hdr[q] == '\r' || hdr[q] == '\n')) ++q;
                    if (q < hdr.size() && (hdr[q] == ' ' || hdr[q] == '\t')) {
                        p = q - 1;
                        continue;
                    }
                    break;
                }
                v += hdr[p];
            }
            size_t s = v.find_first_not_of(" \t");
            if (s != std::string::npos) {
                v = v.substr(s);
                size_t e = v.find(' ');
                if (e != std::string::npos) v.resize(e);
                snprintf(info->priority, sizeof info->priority, "%.7s", v.c_str());
            }
        }
    }
    return 0;
}

IMAP_MAILADDR* WMLImapSession::_imap_save_mailaddr(ADDRESS* list, int mode)
{
    if (!list || mode < 0) return nullptr;
    while (list && !list->host) list = list->next;   // group markers
    if (!list) return nullptr;
    // An empty group gives c-client's marker host ".SYNTAX-ERROR." or none.
    auto* rec = static_cast<IMAP_MAILADDR*>(calloc(1, sizeof(IMAP_MAILADDR)));
    if (!rec) {
        imap_log("_imap_save_mailaddr:malloc error[%d]", errno);
        return nullptr;
    }
    if (list->personal) {
        rec->name = mime_header_decode(list->personal, rec->namecharset, sizeof rec->namecharset);
        if (!rec->name) {
            imap_log("_imap_save_mailaddr:malloc error[%d]", errno);
            free(rec);
            return nullptr;
        }
        size_t n = strlen(rec->name);
        while (n > 0 && (rec->name[n - 1] == ' ' || rec->name[n - 1] == '\t' ||
                         rec->name[n - 1] == '\r' || rec->name[n - 1] == '\n'))
            rec->name[--n] = '\0';
    }
    // The local part comes unquoted: quoted again where it needs it, so that
    // a reply reaches "john doe"@example.jp and not john doe@example.jp.
    try {
        const char* mailbox = list->mailbox ? list->mailbox : "";
        const std::string local(mailbox, strnlen(mailbox, 256));
        const std::string domain(list->host, strnlen(list->host, 256));
        snprintf(rec->address, sizeof rec->address, "%s", rfc822_addr_spec(local.c_str(), domain.c_str()).c_str());
    } catch (const std::bad_alloc&) {
        imap_log("_imap_save_mailaddr:malloc error[%d]", errno);
        free(rec->name);
        free(rec);
        return nullptr;
    }
    if (mode == 0) rec->next = _imap_save_mailaddr(list->next, 0);
    return rec;
}

char* WMLImapSession::_imap_get_msgnumbers(const char* const* uids, int count)
{
    if (!uids || count <= 0) return nullptr;
    std::string set;
    for (int i = 0; i < count; ++i) {
        if (!uids[i]) continue;
        unsigned long v = 0;
        if (_uid_str_to_num(uids[i], &v) != 0) return nullptr;   // digits only
        if (!set.empty()) set += ',';   // null entries leave no empty item
        set += uids[i];
    }
    char* out = static_cast<char*>(malloc(set.size() + 1));
    if (!out) {
        imap_log("_imap_get_msgnumbers:malloc error[%d]", errno);
        return nullptr;
    }
    memcpy(out, set.c_str(), set.size() + 1);
    return out;
}

namespace {

// 0 when every given UID text is a plain decimal UID; else -300 for an
// empty text and -302 for any other (nothing else may reach the server's
// sequence set).
int check_uids(WMLImapSession& s, const char* const* uids, int count)
{
    if (!uids || count <= 0) return IMAPERR_UID_EMPTY;
    for (int i = 0; i < count; ++i) {
        if (!uids[i]) continue;
        unsigned long v = 0;
        int rc = s._uid_str_to_num(uids[i], &v);
        if (rc != 0) return rc;
    }
    return 0;
}

using UidSet = std::unique_ptr<char, decltype(&free)>;

// The checked UIDs as one c-client UID set: 0 with the set in out (an empty
// text when every entry is null), or the code of check_uids or of a set
// that could not be made.
int checked_uid_set(WMLImapSession& s, const char* const* uids, int count, UidSet& out)
{
    int rc = check_uids(s, uids, count);
    if (rc != 0) return rc;
    out.reset(s._imap_get_msgnumbers(uids, count));
    return out ? 0 : IMAPERR_UID_EMPTY;
}

} // namespace

int WMLImapSession::_imap_setflags_message(const char* const* uids, int count, const char* flag)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!flag || !*flag) {
        imap_log("_imap_setflags_message:Arguments are NULL");
        return IMAPERR_ARG;
    }
    int rc = check_uids(*this, uids, count);
    if (rc != 0) return rc;
    char* set = _imap_get_msgnumbers(uids, count);
    if (!set) return IMAPERR_UID_EMPTY;
    if (*set) mail_flag(m_stream, set, const_cast<char*>(flag), ST_UID | ST_SET);
    free(set);
    return imaperr;
}

int WMLImapSession::imap_delete_message(const char* const* uids, int count)
{
    return _imap_setflags_message(uids, count, "\\Deleted");
}

int WMLImapSession::imap_seen_message(const char* const* uids, int count)
{
    return _imap_setflags_message(uids, count, "\\Seen");
}

int WMLImapSession::imap_expunge()
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    mail_expunge_full(m_stream, NIL, 0);
    return imaperr;
}

int WMLImapSession::imap_expunge_uids(const char* const* uids, int count)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    UidSet set(nullptr, &free);
    int rc = checked_uid_set(*this, uids, count, set);
    if (rc != 0 || !*set) return rc;
    // UID EXPUNGE (UIDPLUS) removes only these messages; a message another
    // client marked deleted stays.  Without it the plain EXPUNGE is all
    // there is.
    if (cc_has_uidplus(m_stream)) {
        mail_expunge_full(m_stream, set.get(), EX_UID);
    } else {
        imap_log("imap_expunge_uids:no UIDPLUS, every deleted message of the folder is expunged");
        mail_expunge_full(m_stream, NIL, 0);
    }
    return imaperr;
}

int WMLImapSession::imap_move_message(const char* folder, const char* const* uids, int count)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    if (!folder || !*folder) {
        imap_log("imap_move_message:Arguments are NULL");
        return IMAPERR_ARG;
    }
    UidSet set(nullptr, &free);
    int rc = checked_uid_set(*this, uids, count, set);
    if (rc != 0 || !*set) return rc;
    std::string target = folder;
    if (mail_copy_full(m_stream, set.get(), target.data(), CP_UID | CP_MOVE)) return 0;
    // From here on the copy: folder may be a system name member that the
    // test below prefixes.
    if (imap_is_ftrash(target.c_str()) && _imap_create_sysfolder(target.c_str()) == 1) {
        imap_set_current();
        if (mail_copy_full(m_stream, set.get(), target.data(), CP_UID | CP_MOVE)) return 0;
    }
    imap_log("imap_move_message:mail_copy_full error [%s]", target.c_str());
    return imaperr != 0 ? imaperr : IMAPERR_SERVER;
}

int WMLImapSession::_imap_new_stringlist(const char* text, STRINGLIST** out)
{
    if (!text || !out) return IMAPERR_ARG;
    STRINGLIST* l = mail_newstringlist();
    l->text.data = reinterpret_cast<unsigned char*>(cpystr(const_cast<char*>(text)));
    l->text.size = strlen(text);
    *out = l;
    return 0;
}

int WMLImapSession::_imap_set_search_senddate(const char* text, unsigned short* out, bool addDay)
{
    if (!out || !text || strlen(text) < 8) {
        imap_log("_imap_set_search_senddate:Arguments are NULL or illegal");
        return IMAPERR_ARG;
    }
    // A date that names no day fails the search instead of being dropped.
    if (!valid_date8(text)) {
        imap_log("_imap_set_search_senddate:Arguments are NULL or illegal");
        return IMAPERR_ARG;
    }
    char ymd[16];
    memcpy(ymd, text, 8);
    ymd[8] = '\0';
    if (addDay) {
        char next[16] = {0};
        cgiconv_add_days(ymd, 1, next);
        memcpy(ymd, next, 8);
        ymd[8] = '\0';
    }
    int year = cgiconv_year(ymd), month = cgiconv_month(ymd), day = cgiconv_day(ymd);
    // A search date holds no day before 1 January 1970: an earlier day (an
    // age limit reaching that far back) searches from that first day.
    if (year < BASEYEAR) {
        imap_log("_imap_set_search_senddate:Year before %d, searched as 1 January %d", BASEYEAR, BASEYEAR);
        year = BASEYEAR;
        month = 1;
        day = 1;
    }
    *out = mail_shortdate(static_cast<unsigned>(year - BASEYEAR), static_cast<unsigned>(month),
                          static_cast<unsigned>(day));
    return 0;
}

int WMLImapSession::imap_get_msearch(const char* keywords, bool from, bool toCc, bool subject,
                                     bool body, const char* since, const char* before,
                                     const char* folder, bool withSubfolders,
                                     imap_cancel_callback cancel, const char* charset)
{
    SEARCHPGM* pgm = mail_newsearchpgm();
    if (!pgm) return IMAPERR_NOMEM;
    pgm->undeleted = T;
    bool dated = false;
    if (since && *since) {
        if (_imap_set_search_senddate(since, &pgm->since, false) != 0) {
            mail_free_searchpgm(&pgm);
            return IMAPERR_ARG;
        }
        dated = true;
    }
    if (before && *before) {
        if (_imap_set_search_senddate(before, &pgm->before, true) != 0) {
            mail_free_searchpgm(&pgm);
            return IMAPERR_ARG;
        }
        dated = true;
    }
    std::vector<std::string> words;
    if (keywords && *keywords) {
        std::string all = keywords;
        size_t start = 0;
        for (;;) {
            size_t comma = all.find(',', start);
            words.push_back(all.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    int perWord = (from ? 1 : 0) + (subject ? 1 : 0) + (body ? 1 : 0) + (toCc ? 2 : 0);
    int n = static_cast<int>(words.size()) * perWord;
    std::string cs = charset ? charset : "";
    if (n == 0) {
        if (!dated) {
            mail_free_searchpgm(&pgm);
            return IMAPERR_NOCRITERIA;
        }
        cs = "us-ascii";
    }
    SEARCHPGM* cur = pgm;
    for (size_t w = 0; n > 0 && w < words.size(); ++w) {
        std::string word = words[w];
        if (!cs.empty() && charset) {
            char* conv = utf8_to_other(word.c_str(), cs.c_str());
            if (!conv) {
                imap_log("imap_get_msearch:utf8_to_other[%s] error", cs.c_str());
                mail_free_searchpgm(&pgm);
                return IMAPERR_CHARSET;
            }
            word = conv;
            free(conv);
        }
        enum Field { kFrom, kSubject, kBody, kTo, kCc };
        std::vector<Field> fields;
        if (from) fields.push_back(kFrom);
        if (subject) fields.push_back(kSubject);
        if (body) fields.push_back(kBody);
        if (toCc) {
            fields.push_back(kTo);
            fields.push_back(kCc);
        }
        for (Field f : fields) {
            SEARCHPGM* target = cur;
            if (n != 1) {
                SEARCHOR* o = mail_newsearchor();
                o->next = cur->or;
                cur->or = o;
                target = o->first;
                cur = o->second;
            }
            STRINGLIST* l = nullptr;
            _imap_new_stringlist(word.c_str(), &l);
            STRINGLIST** slot = f == kFrom ? &target->from
                                : f == kSubject ? &target->subject
                                : f == kBody ? &target->body
                                : f == kTo ? &target->to
                                          : &target->cc;
            l->next = *slot;
            *slot = l;
            --n;
        }
    }
    int rc = _imap_search_folders(pgm, folder, withSubfolders, cancel, cs.empty() ? nullptr : cs.c_str());
    mail_free_searchpgm(&pgm);
    return rc;
}

int WMLImapSession::imap_search_msgid(const char* messageId, const char* folder)
{
    SEARCHPGM* pgm = mail_newsearchpgm();
    if (!pgm) return IMAPERR_NOMEM;
    pgm->undeleted = T;
    if (_imap_new_stringlist(messageId ? messageId : "", &pgm->message_id) != 0) {
        mail_free_searchpgm(&pgm);
        return IMAPERR_ARG;
    }
    int rc = _imap_search_folders(pgm, folder, false, nullptr, "us-ascii");
    // c-client's program free leaves the Message-ID list alone.
    mail_free_stringlist(&pgm->message_id);
    mail_free_searchpgm(&pgm);
    return rc;
}

int WMLImapSession::_imap_search_folders(SEARCHPGM* pgm, const char* folder, bool withSubfolders,
                                         imap_cancel_callback cancel, const char* charset)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    delete m_pflist;
    m_pflist = nullptr;
    delete m_pnumlist;
    m_msgcount = 0;
    m_pnumlist = new (std::nothrow) WMLImapMsgList();
    if (!m_pnumlist) return IMAPERR_NOMEM;
    // The arguments of the re-opens are copied: imap_init stores into the
    // members they would otherwise point at.
    std::string host = m_host.CStr(), port = m_port.CStr(), user = m_user.CStr(),
                pass = m_password.CStr();
    auto reopen = [&](const char* name) {
        return imap_init(host.c_str(), port.c_str(), user.c_str(), pass.c_str(), m_sslReopen,
                         m_timeout, name);
    };
    int rc;
    std::string delim;
    if (folder && *folder && withSubfolders) {
        const char* d = _imap_get_fdelm(true);
        if (!d) {
            imap_log("imap_get_msearch:_imap_get_fdelm error");
            return IMAPERR_SEARCH_NODELIM;
        }
        delim = d;
        // A flat namespace has no subfolders: the folder alone is searched
        // (a pattern "folder*" would take in "folder2").
        if (delim.empty()) withSubfolders = false;
    }
    if (!withSubfolders && folder && *folder) {
        rc = reopen(folder);
        if (rc != 0) return rc;
        rc = _imap_search_folder(pgm, folder, cancel, charset);
        m_msgcount = m_pnumlist ? m_pnumlist->Count() : 0;
        return rc;
    }
    std::string pattern = "*";
    std::string base;   // what every listed subfolder must begin with
    if (folder && *folder) {
        if (!m_prefix.IsEmpty() && strcmp(folder, "INBOX") == 0)
            base = std::string(m_prefix.CStr()) + delim;
        base += std::string(folder) + delim;
        pattern = base + "*";
    }
    rc = _imap_get_flist(pattern.c_str());
    if (rc != 0) return rc;
    if (folder && *folder) {
        // '%' and '*' in the folder name are wildcards to the server: keep
        // only what really lies below the folder.
        if (m_pflist) {
            for (int i = m_pflist->Count() - 1; i >= 0; --i) {
                IMAP_FOLDER* f = m_pflist->FolderAt(i);
                if (!f || strncmp(f->name, base.c_str(), base.size()) != 0) m_pflist->RemoveAt(i);
            }
        }
        rc = AddFList(delim.c_str(), folder, 0);
        if (rc != 0) return IMAPERR_NOMEM;
    }
    if (!m_pflist) return 0;
    std::vector<std::string> names;
    for (int i = 0; i < m_pflist->Count(); ++i) names.push_back(m_pflist->FolderAt(i)->name);
    for (const auto& name : names) {
        if (cancel && cancel()) break;
        rc = reopen(name.c_str());
        if (rc == 0) rc = _imap_search_folder(pgm, name.c_str(), cancel, charset);
        if (rc != 0) {
            m_msgcount = m_pnumlist ? m_pnumlist->Count() : 0;
            return rc;
        }
    }
    // The count goes with the hits kept, also when the search was cancelled.
    m_msgcount = m_pnumlist ? m_pnumlist->Count() : 0;
    return 0;
}

int WMLImapSession::_imap_search_folder(SEARCHPGM* pgm, const char* folder,
                                        imap_cancel_callback cancel, const char* charset)
{
    imap_set_current();
    if (!m_stream) return IMAPERR_NOSTREAM;
    mail_search_full(m_stream, const_cast<char*>(charset ? charset : "UTF-8"), pgm, 0);
    if (imaperr != 0) return imaperr;
    for (unsigned long i = 1; i <= m_stream->nmsgs; ++i) {
        if (cancel && cancel()) break;
        MESSAGECACHE* elt = mail_elt(m_stream, i);
        if (!elt->searched) continue;
        int rc = _imap_save_msginfo(0, nullptr, nullptr, -1, elt, folder);
        if (rc != 0) return rc;
    }
    return 0;
}
