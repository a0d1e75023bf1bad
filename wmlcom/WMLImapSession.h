// WMLImapSession: the one way to an IMAP server.  Wraps one c-client mail
// stream and gives the mail objects plain operations that return int codes
// (0 success, negative codes below); it never throws.
//
// The c-client headers are not included here: the c-client types appear
// only as incomplete structs.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmsutil/CMSString.h"
#include "wmlcom/WMLImapRecords.h"
#include "wmlcom/WMLImapUuFiles.h"

struct mail_stream;
struct mail_bodystruct;
struct mail_body_parameter;
struct mail_address;
struct message_cache;
struct search_program;
struct string_list;

// Error codes of the session.
enum {
    IMAPERR_NODELIM_APPEND = 1,  // append found no hierarchy delimiter
    IMAPERR_SERVER = -1,         // other server error (mm_log)
    IMAPERR_NOMEM = -2,
    IMAPERR_ARG = -9,
    IMAPERR_NOSTREAM_UIDV = -10,  // no stream (UID validity) / no part list
    IMAPERR_NOSTREAM = -99,
    IMAPERR_OPEN = -100,
    IMAPERR_DISK = -101,
    IMAPERR_DISK_SERIOUS = -102,
    IMAPERR_FOLDER_CONV = -200,
    IMAPERR_SEARCH_NODELIM = -201,
    IMAPERR_CREATE_NODELIM = -204,
    IMAPERR_NAME_DELIM = -205,
    IMAPERR_NAME_NAMESPACE = -206,
    IMAPERR_NOMAILBOX = -207,
    IMAPERR_OVERQUOTA = -209,
    IMAPERR_NOSELECT = -210,
    IMAPERR_UID_EMPTY = -300,
    IMAPERR_UID_UNKNOWN = -301,
    IMAPERR_UID_BAD = -302,
    IMAPERR_UID_NONE = -303,
    IMAPERR_NOTFOUND = -304,
    IMAPERR_RAWCOPY = -305,
    IMAPERR_NOELT = -310,
    IMAPERR_FETCHHEADER = -312,
    IMAPERR_FETCHBODY = -313,
    IMAPERR_APPEND = -314,
    IMAPERR_SECTION = -320,
    IMAPERR_RFC2231_OVER = -321,
    IMAPERR_RFC2231_INVALID = -322,
    IMAPERR_RFC2231_MISSING = -323,
    IMAPERR_CHARSET_LONG = -324,
    IMAPERR_RFC2231_NOQUOTE = -325,
    IMAPERR_QPRINT = -326,
    IMAPERR_BASE64 = -327,
    IMAPERR_UUDECODE = -328,
    IMAPERR_CANCELLED = -330,  // a part's download stopped by the fetch watch
    IMAPERR_NOCRITERIA = -400,
    IMAPERR_CHARSET = -401,
    IMAPERR_FILE_CREATE = -500,
    IMAPERR_FILE_WRITE = -501,
};

// Sort keys (c-client's).
enum {
    IMAP_SORTDATE = 0,
    IMAP_SORTARRIVAL = 1,
    IMAP_SORTFROM = 2,
    IMAP_SORTSUBJECT = 3,
    IMAP_SORTTO = 4,
    IMAP_SORTCC = 5,
    IMAP_SORTSIZE = 6,
};

// Arguments of the last imap_init that was not a reuse.
struct WMLImapConnParam {
    CMSString host;
    CMSString port;
    CMSString user;
    CMSString password;
    int ssl = 0;
    int timeout = 0;
    CMSString mailbox;
    time_t time = 0;
};

// Callback of the listing: UID text, filled record, caller's data; 0 goes
// on, -301 skips the message, anything else stops the listing.
using imap_msginfo_callback = int (*)(const char* uid, IMAP_MSGINFO* info, void* data);
// Cancel callback of a search: true stops.
using imap_cancel_callback = bool (*)();

class WMLImapSession {
public:
    WMLImapSession();
    virtual ~WMLImapSession();
    WMLImapSession(const WMLImapSession&) = delete;
    WMLImapSession& operator=(const WMLImapSession&) = delete;

    // ---- connection ----------------------------------------------------
    static void imap_link_drivers();
    void imap_set_current();
    int imap_init(const char* host, const char* port, const char* user, const char* password,
                  int ssl, int timeout, const char* mailbox);
    bool imap_need_reconnect(const char* host, const char* port, const char* user,
                             const char* password, int ssl, int timeout, const char* mailbox);
    void imap_close();
    int imap_get_uidvalidity(unsigned int* out);

    // ---- the IMAP log (one per process) ----------------------------------
    void imap_open_log(const char* path);
    int imap_log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- folders -----------------------------------------------------------
    int imap_set_fsys(const char* prefix, const char* sent, const char* drafts, const char* trash);
    int imap_set_fprefix(const char* prefix);
    int _imap_save_fsysname(const char* name, CMSString& member);
    int imap_is_fsys(const char* name, const char* delimiter);
    bool imap_is_finbox(const char* name);
    bool imap_is_fdrafts(const char* name);
    bool imap_is_ftrash(const char* name);
    bool imap_is_fsent(const char* name);
    int imap_get_ftrash(CMSString& out);
    int imap_get_fsent(CMSString& out);
    int imap_get_flist();
    int _imap_get_flist(const char* pattern);
    int _imap_list_folders(const char* pattern);
    const char* _imap_get_fdelm(bool force);
    int imap_create_folder(const char* parent, const char* name, char** fullName);
    int _imap_create_sysfolder(const char* name);
    // Creation of a name already in modified UTF-7 (delim null: none known).
    int _imap_create_converted(const char* parent, const char* converted, const char* delim,
                               char** fullName);
    bool _imap_folder_isExists(const char* name);
    const char* _imap_make_mboxspec(const char* name, CMSString* out);
    int _imap_chk_mboxname(const char* name, const char* delimiter);
    char* utf8_to_imapmboxnm(const char* name);
    char* utf8_to_other(const char* text, const char* charset);
    int AddFList(const char* delimiter, const char* name, int attributes);

    // ---- message lists, search and flags -----------------------------------
    int imap_get_msglist(int sortKey, int reverse, int skip, int page,
                         imap_msginfo_callback callback, unsigned long* lastUid, void* data,
                         int toMode, bool unseenOnly);
    int _imap_save_msginfo(unsigned long uid, imap_msginfo_callback callback, void* data,
                           int toMode, message_cache* elt, const char* folder);
    int _imap_fetch_msginfo(unsigned long uid, imap_msginfo_callback callback, void* data,
                            int toMode, message_cache* elt, IMAP_MSGINFO* info, char* key);
    int imap_get_msginfo(const char* uid, IMAP_MSGINFO* info, int toMode, int ccMode, int bccMode,
                         int replyToMode, message_cache* elt);
    int _imap_get_elt(const char* uid, message_cache** elt);
    IMAP_MAILADDR* _imap_save_mailaddr(mail_address* list, int mode);
    int imap_delete_message(const char* const* uids, int count);
    int imap_seen_message(const char* const* uids, int count);
    int _imap_setflags_message(const char* const* uids, int count, const char* flag);
    char* _imap_get_msgnumbers(const char* const* uids, int count);
    int imap_expunge();
    // Expunges the given UIDs of the open folder (those marked \Deleted)
    // where the server offers UIDPLUS; elsewhere every \Deleted message.
    int imap_expunge_uids(const char* const* uids, int count);
    int imap_move_message(const char* folder, const char* const* uids, int count);
    int imap_get_msearch(const char* keywords, bool from, bool toCc, bool subject, bool body,
                         const char* since, const char* before, const char* folder,
                         bool withSubfolders, imap_cancel_callback cancel, const char* charset);
    int imap_search_msgid(const char* messageId, const char* folder);
    int _imap_search_folders(search_program* pgm, const char* folder, bool withSubfolders,
                             imap_cancel_callback cancel, const char* charset);
    int _imap_search_folder(search_program* pgm, const char* folder, imap_cancel_callback cancel,
                            const char* charset);
    int _imap_new_stringlist(const char* text, string_list** out);
    // Fills a c-client short date from YYYYMMDD (the next day with addDay);
    // a day before 1970 gives 1 January 1970, the first one it can hold.
    // 0, or -9 for a text that names no day.
    int _imap_set_search_senddate(const char* text, unsigned short* out, bool addDay);

    // ---- message content -----------------------------------------------------
    int _uid_str_to_num(const char* text, unsigned long* out);
    int imap_get_mheader(const char* uid);
    // The body parts of the message (m_ppartlist) and, for a message with
    // HTML, its attachments.  Without withText only the parts' kinds are
    // listed (HTML or not, charset), no text is fetched: what a caller that
    // only asks imap_has_html needs.
    int imap_get_mbody(const char* uid, bool textMode, bool inlineMode, bool withText = true);
    int imap_has_html();
    int imap_get_mattachlist(const char* uid, bool textMode);
    IMAP_ATTINFO* _imap_find_attinfo(const char* section);
    int imap_download_mattach(const char* uid, const char* section, IMAP_MBODY* out,
                              const char* encoding, int uuIndex);
    int imap_getmessage(const char* uid, const char* path);
    int imap_append_sent(const char* text);
    int imap_append_draft(const char* text);
    int _imap_append_message(const char* text, CMSString& folder, const char* flag);
    int _imap_get_mbody(unsigned long uid, mail_bodystruct* body, const char* prefix, int partNo,
                        bool textMode, WMLImapPartList* parts, WMLImapAttachList* attach,
                        bool inlineMode);
    int _imap_save_attinfo(mail_bodystruct* body, const char* section, WMLImapAttachList* attach,
                           bool textMode, bool html, int* kept);
    // Lists the uuencoded blocks of the text part `section` of message uid
    // into attach ("uuencode", numbered from 1), the text streamed from the
    // server line by line under the fetch watch, never whole in memory.
    // 0, the fetch's code (see imap_save_mattach) or -2.
    int _imap_scan_uuencode(unsigned long uid, const char* section, WMLImapAttachList* attach);
    // The message's body structure (c-client's), fetched under the fetch
    // watch: 0, -313 (none came, or not within the time limit) or -330.
    int _imap_fetch_structure(unsigned long msgno, mail_bodystruct** body);
    // Decodes the uuencoded block `index` of text (its first block being
    // number `current`) into out: 0, -304 (no such block), -328, -2.
    int _imap_get_uuencode_attach(const char* text, int index, IMAP_MBODY* out, int current);
    int _imap_rfc2231_get_param(mail_body_parameter* list, const char* name, char** value,
                                char* charset, int charsetSize);
    int _imap_rfc822_decode(int code, const char* text, IMAP_MBODY* record);

    // ---- one part into a file (WMLImapPartFile.cpp) ---------------------------
    // Saves the part `section` of the message, decoded by its transfer
    // encoding (as imap_download_mattach decodes it, uuencoded blocks
    // included), into the file path (made new, see _imap_open_part_file).
    // base64, quoted-printable, unencoded parts and the text around a
    // uuencoded block go from the connection through the decoder into the
    // file in pieces, never whole in memory; the part's text is dropped
    // from c-client's cache afterwards.  A small part may come with the
    // next small ones in one command (see _imap_read_ahead).  *written (may be
    // null): the bytes written.  A part counts as delivered only when the
    // server sent its string in full under a tagged OK and no shorter than
    // the body structure's size; an answer of NIL, NO, BAD, nothing or a
    // short or broken literal gives -313, as does a part sent more than
    // once, a message that left the folder during the fetch, or a fetch
    // that outlasts the session timeout as a whole.  Strings the server
    // sends unasked are read in pieces and dropped, never held whole.  -330 when the fetch watch
    // asked to stop; -500/-501 when the file cannot be made or written; the errors of the UID, the
    // list lookup and the uudecoding as imap_download_mattach.
    int imap_save_mattach(const char* uid, const char* section, const char* path,
                          const char* encoding, int uuIndex, long long* written);
    // While a part is fetched, watch(data) is called about once a second
    // (from a helper thread; the session's thread is waiting on the server
    // then); a non-zero answer stops the download with -330.  Null: none.
    void imap_set_fetch_watch(int (*watch)(void*), void* data);
    // Whether the last fetch of section for msgno delivered the part (see
    // imap_save_mattach): 0, -313 (imapmsg says why) or -330.  arrived:
    // the server sent a string for it; declared / received: its announced
    // and its read length.
    int _imap_check_delivery(unsigned long msgno, const char* section, bool arrived,
                             unsigned long declared, unsigned long received, int stopped);
    // The UID's number and message number (the server asked under the
    // fetch watch): 0, the error of _uid_str_to_num, -301 when the open
    // folder holds no message of that UID, -313/-330 as a fetch.
    int _imap_uid_msgno(const char* uid, unsigned long* num, unsigned long* msgno);
    // The encoding name given, or when none (null or empty) the one the
    // attachment list records for the section: 0, the listing's error or
    // -304.
    int _imap_part_encoding(const char* uid, const char* section, const char* encoding,
                            std::string* out);
    // The code of a fetch the watch stopped (stopped: what FetchWatcher::Disarm
    // gave) with imapmsg set: -330, -313 for the time limit, 0 for none.
    int _imap_stop_code(int stopped, const char* what);
    // Before a small part of the listed attachments (m_pattlist, of message
    // num) is saved: when it is not in c-client's cache yet, it and the
    // small parts listed after it are fetched in one command, so that a
    // message of many small parts costs one exchange per batch, not one
    // per part.  Bounded in part size, total size and command length; the
    // parts stay in the cache (m_readAhead) until each is saved, only when
    // the batch ended with a tagged OK and only those whose whole string
    // arrived (any other is fetched alone when saved).  With a directory
    // for part files (imap_set_uu_dir) the parts of a batch are not held:
    // each is decoded (as `mode`, a PartWriter mode, for `section`; as its
    // record's encoding for the others) into a file of its own there as
    // its string arrives (at its place, see imap_set_ahead_places), while
    // the server sends the next ones; then every small part listed after
    // it is asked, in commands of about 500 parts, a few in flight at once
    // (see CcFetchPipe), and the parts of each command are kept once it
    // ended with a tagged OK; after a failure nothing more is sent or kept.
    // A part whose string is beyond the bounds, or that an OK command left
    // without its string, is fetched alone; the others stand.  0, or the
    // code of a batch the fetch watch stopped.
    int _imap_read_ahead(unsigned long num, unsigned long msgno, const char* section, int mode);
    // Records err (errno) of path as the session's error; returns code.
    int _imap_file_failure(const char* path, int err, int code);
    // Creates the file of a part new: whatever stands at path (a link too)
    // is removed, never followed, and the file is made with O_EXCL and
    // O_NOFOLLOW (missing directories made); what it is becomes the part
    // file of imap_part_file_id.  The descriptor, or -1 (errno).
    int _imap_open_part_file(const char* path);
    // Device and inode of the file that imap_save_mattach created last:
    // a caller that moves the file on checks it is still that file.  False
    // when there is none.
    bool imap_part_file_id(dev_t* dev, ino_t* ino) const;
    // With in place set, a part or block imap_save_mattach finds already in
    // a file of the directory of imap_set_uu_dir stays there, not moved to
    // the path asked: imap_part_file_name then names that file within the
    // directory, and the caller moves it on from there (checking its
    // identity once moved: nothing looks at it before).  Empty when the
    // part is at the path asked.
    void imap_set_take_in_place(bool on) { m_takeInPlace = on; }
    const std::string& imap_part_file_name() const { return m_partName; }
    // Where the parts read ahead into files go, and who takes them (see
    // _imap_read_ahead).  place (the part's index in the attachment list,
    // out its name) gives a directory the caller holds open and the part's
    // final name there, or -1 for none (the part then goes into the
    // directory of imap_set_uu_dir).  The file is made new there, never
    // over anything at the name.  saved (index, device, inode) hears of
    // each other part of the list that came whole to its place (its command
    // answered OK, its length no less than its structure says): true when
    // the caller takes it as saved, and imap_save_mattach is then not asked
    // for it; false, and imap_save_mattach leaves it where it is when it
    // is asked for it.  A part so left, and the part imap_save_mattach was
    // asked for, is placed (imap_part_placed); imap_part_file_name gives
    // its name, imap_part_file_id the file made.  Both are asked while the
    // answers arrive: they must not use the connection.  Empty (the
    // default): no places.
    struct AheadPlaces {
        std::function<int(int index, std::string* name)> place;
        std::function<bool(int index, dev_t dev, ino_t ino)> saved;
    };
    void imap_set_ahead_places(AheadPlaces places) { m_aheadPlaces = std::move(places); }
    bool imap_part_placed() const { return m_partPlaced; }

    // ---- uuencoded blocks kept in files (WMLImapUuSave.cpp) -------------------
    // A directory for the blocks of uuencoded text: with one set, the listing
    // of the attachments (which streams each text once) decodes every block
    // into a file of its own there as the text passes (see WMLImapUuFiles),
    // and imap_save_mattach moves that file to its path instead of fetching
    // the text again, so a text of K blocks is fetched once, not K + 1
    // times.  Null or "" (the default): no files, each block is fetched when
    // it is saved.  The parts a read-ahead batch brings go into files there
    // too, unless they have a place (see _imap_read_ahead).  Files not taken are removed by
    // imap_uu_clear, the next listing and imap_close.
    void imap_set_uu_dir(const char* dir);
    void imap_uu_clear();
    // Saves block index of the text section of message uid from its file
    // into path (the file moved there, never copied; it becomes the part
    // file of imap_part_file_id): true with *rc 0 (*written its bytes) or
    // -328 (a line of the block would not decode).  False when there is no
    // such file, or it is no longer the one written: the block is fetched.
    bool _imap_uu_take(unsigned long uid, const char* section, int index, const char* path,
                       long long* written, int* rc);
    // Moves the file f to path when it is still the file written (its
    // device and inode; it becomes the part file of imap_part_file_id),
    // *written its bytes; false when it is not or cannot be moved.
    bool _imap_file_take(const WMLImapUuFile& f, const char* path, long long* written);
    // Records the blocks of a listing's text (see imap_set_uu_dir).
    void _imap_uu_keep(unsigned long uid, const char* section, WMLImapUuFiles& files);
    // A part a read-ahead batch wrote into a file (see _imap_read_ahead; an
    // entry by section, taken over whole): recorded, taken into path as
    // _imap_uu_take takes a block (true with *rc 0 or the code of
    // _imap_check_delivery for message msgno), looked for.  A file decoded
    // other than as `mode` is not the part: it goes, and the part is
    // fetched.
    void _imap_ahead_keep(unsigned long uid,
                          std::map<std::string, WMLImapUuFile>::node_type entry);
    bool _imap_ahead_take(unsigned long uid, unsigned long msgno, const char* section, int mode,
                          const char* path, long long* written, int* rc);
    bool _imap_ahead_has_file(unsigned long uid, const char* section) const;
    // Fetches the part whole into c-client's cache under the fetch watch and
    // the delivery check: 0 with *content (c-client's, until the texts are
    // dropped) and *len, or the code of _imap_check_delivery.
    int _imap_fetch_whole(unsigned long uid, unsigned long msgno, const char* section,
                          char** content, unsigned long* len);
    // A part's text this session fetched: c-client's cached copy, the
    // string's length as the server announced it and the bytes of it that
    // arrived (read ahead: counted by the gets hook itself).
    struct AheadText {
        const void* data;
        unsigned long declared;
        unsigned long arrived;
    };
    // The text of the part section of message uid this session fetched and
    // c-client still holds, or null: the only cached texts a fetch of a
    // part takes as the part.
    const AheadText* _imap_ahead_text(unsigned long uid, const char* section) const;
    // Forgets that text (the part is saved); true when no other is kept.
    bool _imap_forget_ahead(unsigned long uid, const char* section);
    // Forgets every text kept (c-client's cache is emptied).
    void _imap_forget_ahead();
    // c-client's structure of the part section of message msgno, or null.
    // c-client walks the parts from the first to find one; the session keeps
    // what it found for the message's structure as long as that structure
    // stands (same message number, UID and structure), with the parts of a
    // multipart message listed in one walk.
    mail_bodystruct* _imap_part_body(unsigned long msgno, const std::string& section);
    // The watch imap_set_fetch_watch set, and its data.
    int (*_imap_watch() const)(void*) { return m_fetchWatch; }
    void* _imap_watch_data() const { return m_fetchWatchData; }
    // Records message as the session's error of a fetch; returns -313.
    int _imap_fetch_failure(const char* message);

    // ---- for c-client's callbacks (WMLImapSession.cpp) ------------------------
    // Records a report of c-client's: its kind (errflg), its text and, for
    // an error, the session's code of it (0: the code stays).
    void _imap_note_report(int kind, const char* text, int code);
    // Records a failure to write a mailbox: errno, and whether it is serious.
    void _imap_note_disk_error(int err, bool serious);
    // True when text holds the session's password.
    bool _imap_shows_password(const char* text) const;
    // The user and password of the login, each into a buffer of size bytes.
    void _imap_credentials(char* user, char* password, size_t size) const;
    // A name the server listed, without the "{host:port}" prefix of the
    // session's mailbox specifications.
    const char* _imap_local_name(const char* name) const;

    // ---- state ------------------------------------------------------------------
    // c-client's stream, null when none is open.
    mail_stream* stream() const { return m_stream; }
    // The time limit of an open and of one fetch, in seconds.
    int timeout() const { return m_timeout; }
    const CMSString& host() const { return m_host; }
    const CMSString& port() const { return m_port; }
    // What went wrong last: c-client's text, the session's code of it
    // (IMAPERR_*) and c-client's kind of report or the errno.
    const CMSString& error_message() const { return imapmsg; }
    int error_code() const { return imaperr; }
    int error_number() const { return imaperrno; }
    // What the last listings filled (null before the first).
    WMLImapFolderList* folder_list() const { return m_pflist; }
    WMLImapMsgList* msg_list() const { return m_pnumlist; }
    int msg_count() const { return m_msgcount; }
    WMLImapHeaderList* header_list() const { return m_phdrlist; }
    WMLImapPartList* part_list() const { return m_ppartlist; }
    WMLImapAttachList* attach_list() const { return m_pattlist; }

private:
    // The tests look into the state and set it up through it.
    friend struct WMLImapSessionProbe;

    std::string m_uuDir;
    int m_uuSeq = 0;
    std::map<std::string, WMLImapUuFile> m_uuFiles;
    int (*m_fetchWatch)(void*) = nullptr;
    // Parts this session fetched (read ahead, or whole) whose texts
    // c-client still holds, by "UID:section".
    std::map<std::string, AheadText> m_readAhead;
    unsigned long m_pattUid = 0;
    // The structures of the parts of one message by section (see
    // _imap_part_body), for message m_bodiesMsgno of UID m_bodiesUid and
    // its structure m_bodiesRoot only: a part's structure without a walk
    // from the first part for every part.
    struct BodyIndex {
        // The parts of a multipart message, "1" at 0: a pointer each, as a
        // message may have thousands.
        std::vector<mail_bodystruct*> top;
        // Other sections, as c-client's walk found them.
        std::unordered_map<std::string, mail_bodystruct*> other;
        void clear() {
            top.clear();
            top.shrink_to_fit();
            other.clear();
        }
    };
    BodyIndex m_bodies;
    unsigned long m_bodiesMsgno = 0;
    unsigned long m_bodiesUid = 0;
    const void* m_bodiesRoot = nullptr;
    // The body walk under way fetches the texts of the body parts.
    bool m_walkText = true;
    void* m_fetchWatchData = nullptr;
    bool m_partFile = false;
    bool m_takeInPlace = false;
    bool m_partPlaced = false;  // see imap_part_placed
    AheadPlaces m_aheadPlaces;
    // The entries of the attachment list m_aheadSkipList (of UID
    // m_aheadSkipUid) no read-ahead asks for again, by index: taken as
    // saved by the caller (AheadPlaces::saved), or answered without their
    // string.
    std::vector<bool> m_aheadSkip;
    const void* m_aheadSkipList = nullptr;
    unsigned long m_aheadSkipUid = 0;
    std::string m_partName;  // see imap_part_file_name
    dev_t m_partDev = 0;
    ino_t m_partIno = 0;

    mail_stream* m_stream = nullptr;
    CMSString m_host;
    CMSString m_port;
    CMSString m_user;
    CMSString m_password;
    int m_sslReopen = 0;
    int m_timeout = 30;
    CMSString m_inbox;
    CMSString m_drafts;
    CMSString m_trash;
    CMSString m_sent;
    CMSString m_prefix;
    unsigned char m_prefixed = 0;
    CMSString m_mboxspec;
    int m_hostPrefixLen = 0;
    // The hierarchy delimiter of the server, once a listing gave one; ""
    // (with m_delimiterKnown) for a flat namespace, whose LIST says NIL.
    CMSString m_delimiter;
    bool m_delimiterKnown = false;
    WMLImapConnParam m_last;
    WMLImapFolderList* m_pflist = nullptr;
    WMLImapMsgList* m_pnumlist = nullptr;
    WMLImapHeaderList* m_phdrlist = nullptr;
    WMLImapPartList* m_ppartlist = nullptr;
    WMLImapAttachList* m_pattlist = nullptr;
    int m_msgcount = 0;
    int imaperrno = 0;
    int imaperr = 0;
    CMSString imapmsg;

    // True after an open that gave a stream without an error: only then may
    // the next imap_init with the same arguments reuse the stream.
    bool m_openOk = false;
};

// The session the c-client callbacks act on (null when none).
WMLImapSession* imap_current_session();

// Writes one timestamped line to the IMAP log; nothing when none is open.
void imap_log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Builds the "X-Priority" header list the record fetches use (once).
void imap_init_xpriority();

// True when the process-wide IMAP log is open.
bool imap_log_is_open();

// Decodes the RFC 2047 words of a header value into a new buffer (bytes as
// decoded, no charset conversion); charset receives the charset of the last
// word.  Null without memory.
char* mime_header_decode(const char* text, char* charset, int size);
// The decoders that hand out C strings (header words, RFC 2231 values)
// cannot pass a decoded NUL on: it becomes '_', as every control byte of a
// file name does, instead of cutting the text there.
void imap_mark_decoded_nul(std::string& text);

// Transfer encoding names.
struct IMAP_ATTINFO;
void _imap_encoding_name(int code, IMAP_ATTINFO* record);
int _imap_encoding_code(const char* name);
// Position of the file name of the first uuencoded block, or null.
const char* _imap_find_uubegin(const char* text);
