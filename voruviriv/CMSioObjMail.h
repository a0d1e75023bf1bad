// CMSioObjMail: the mail object of the web-mail layer.  One object per job:
// it reads the user's mail settings from the product tables, logs in to the
// user's IMAP mailbox through the session of WMLioObjMail and offers the
// message operations.  The class is spread over several source files, one
// per concern:
//
//   CMSioObjMail.cpp                 members, settings loaders, message
//                                    ids, IMAP code mapping, charset helpers
//   CMSioObjMail_IMAP.cpp            message files, folder status
//   CMSioObjMail_IMAP_attach.cpp     attachments of a message
//   CMSioObjMail_IMAP_body.cpp       body structure and body text
//   CMSioObjMail_IMAP_head.cpp       header record, header lines, addresses
//   CMSioObjMail_IMAP_folder.cpp     system folders, folder creation
//   CMSioObjMail_IMAP_db.cpp         the message list as a result set
//   CMSioObjMail_IMAP_reply.cpp      reply, reply to all, forward
//   CMSioObjMail_IMAP_list.cpp       moving messages between folders
//   CMSioObjMail_IMAP_save.cpp       sent and draft copies saved to folders
//   CMSioObjMail_IMAP_Filter.cpp     filters over new INBOX messages
//   CMSioObjMail_Send.cpp            sending one message, its SMTP session
//   CMSioObjMail_Send_text.cpp       texts of outgoing mail in the send
//                                    charset
//   CMSioObjMail_Send_receipt.cpp    read receipts
//   CMSioObjMail_html_display.cpp    display form of a received HTML body
//   CMSioObjMail_html_send.cpp       the HTML document sent, inline images
//
// Beside the class, in the same module:
//   CMSioObjMail_addrgroup.*         address groups in recipient lists
//   CMSioObjMail_html.h              HTML mail functions (below)
//   CMSioObjMail_html_sanitize.cpp   the display sanitiser for received HTML
//   CMSioObjMail_html_scan.*         reading tags as a browser does
//   CMSioObjMail_html_refs.cpp       character references
//   CMSioObjMail_html_text.cpp       HTML to plain text
//   WMLEmldbMailPSet.*               personal mail settings over the
//                                    system settings
//
// Conventions: operations return 0 or a negative code; "message" is the
// caller's string (may be null) that receives readable detail on failures
// only (the IMAP server's text, or the C library's text for a file error).
// Settings texts are kept as copies (CMSStringBuffer: Data() is null while
// a column is absent), so they never point into a freed table row.
#pragma once

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cmsutil/CMSScramble.h"
#include "cmsutil/CMSString.h"
#include "wmlcom/WMLImapRecords.h"
#include "wmlcom/WMLioObjMail.h"

class CMSdbConnection;
class CMSioObjAttach;
class WMLEmldbMailPSet;
struct SMTP_ADDR;
struct AddrListNotes;
struct InlineImageList;

// Result codes of the mail object.
enum {
    EMLERR_ARG = -20001,
    EMLERR_NOMEM = -20002,
    EMLERR_NOTREADY = -20010,      // no session, table, record or list
    EMLERR_LOGIN = -20011,         // no user id, login id or password
    EMLERR_MSGID = -20013,
    EMLERR_SELECT = -20018,
    EMLERR_INSERT = -20019,
    EMLERR_UPDATE = -20020,
    EMLERR_CHARSETCOL = -20022,
    EMLERR_PARAM = -20029,
    EMLERR_FILE = -20033,
    EMLERR_STOREPATH = -20045,
    EMLERR_NOMSG = -22220,
    EMLERR_MKDIR = -22227,
    EMLERR_ADDRLIST = -22232,
    EMLERR_CREATEFOLDER = -22312,
    EMLERR_SYSFOLDER = -22316,
    EMLERR_FOLDERNAME = -22322,
    EMLERR_HEADERLINES = -22330,
    EMLERR_MSGINFO = -22331,
    EMLERR_BODY = -22332,
    EMLERR_ATTLIST = -22333,
    EMLERR_DOWNLOAD = -22334,
    EMLERR_CANCELLED = -10019,     // a download stopped by the session's fetch watch
    EMLERR_CHARSET = -22500,
};

// One charset row: name and the header, text-body and HTML-body encodings
// (1 quoted-printable, 2 base64).
struct EmlCharset {
    CMSStringBuffer name;   // Data() null when absent
    int header = 0;
    int text = 0;
    int html = 0;
};

class CMSioObjMail : public WMLioObjMail {
public:
    CMSioObjMail();
    ~CMSioObjMail() override;
    CMSioObjMail(const CMSioObjMail&) = delete;
    CMSioObjMail& operator=(const CMSioObjMail&) = delete;

    // ---- object, tables, session (CMSioObjMail.cpp) ----------------------
    // Deletes the per-job tables (000000000037, personal settings, filter
    // view, 000000000036, 000000000021) and the user table.  0.
    int FreeTables() override;
    // Deletes the session, the current header record and the fetch buffer.
    int CloseImap() override;

    // Loaders: 1 loaded now, 0 already loaded, negative on failure (a
    // failed load keeps nothing, so the next call reads again).
    int LoadSysMailSet(CMSdbConnection* conn);
    int LoadMailPSet(CMSdbConnection* conn);
    int LoadSmtpAccount(CMSdbConnection* conn);
    int LoadReceiptSet(CMSdbConnection* conn);
    int LoadFilterView(CMSdbConnection* conn);
    int LoadFilterAddrList(CMSdbConnection* conn);

    // Charset settings (table 000000000017, view 000000000170).
    int LoadDefaultCharset(CMSdbConnection* conn);
    // id null: the "UTF-8" row; "": the default charset; else the row id.
    int LoadCharset(CMSdbConnection* conn, const char* id);
    int ReadCharsetRow(CMSdbTable* table);
    // name is upper-cased in place; each out may be null.
    int FindCharset(CMSdbConnection* conn, CMSString* name, CMSString* id, int* headerEnc,
                    int* bodyEnc);

    // Message ids: folder + "_" + UID, split at the last '_'.  uid points
    // into msgid.  0, or -1 for an empty id or one without '_'.
    static int SplitMsgId(const char* msgid, const char** uid, CMSString* folder);
    // text is cut at its last '_' in place.  0, or -1 for an empty text.
    static int SplitMsgIdInPlace(char* text, char** folder, unsigned long* uid);
    static void MakeMsgId(const char* folder, unsigned long uid, CMSString* out);
    // IMAP session code -> mail-object code (def for codes not mapped).
    static int MapImapError(int def, int code);

    // ---- attachments (CMSioObjMail_IMAP_attach.cpp) -----------------------
    int OpenAttachList(CMSdbConnection* conn, const char* folder, const char* uid,
                       CMSString* message, int replyOrForward);
    // Entry index (0-based) of the attachment list; each out may be null.
    // section, contentType and record point into the session's list (valid
    // until the next list); fileName is the text cache (valid until its next
    // use).  0, -1 (no such entry), -20010.
    int GetAttachInfo(int index, const char** section, const char** contentType,
                      IMAP_ATTINFO** record, const char** fileName, int* uuIndex);
    // For a caller that goes through the list once: it is done with entry
    // index and every name GetAttachInfo handed out so far, which are freed
    // (GetAttachInfo(index) gives -1 afterwards).  A message may list
    // thousands of attachments; this keeps only those still to come.
    void ReleaseAttach(int index);
    // Frees every name GetAttachInfo handed out so far (the entries stay).
    void ForgetAttachNames() { m_attachNames.clear(); }
    int FetchAttach(const char* uid, const char* section, int uuIndex, IMAP_ATTINFO* record,
                    CMSString* message);
    int WriteAttachFile(const char* path, CMSString* message);
    // FetchAttach and WriteAttachFile in one, without holding the part: the
    // part goes decoded from the server into path (made new: whatever stood
    // there, a link too, is removed first and never written through).
    // *written (may be null): the bytes written.  0, -22334 (the part was
    // not delivered in full, or not within the IMAP timeout), -10019 (the
    // session's fetch watch asked to stop), -20033 (the file), -20010, or
    // the mapped session code.
    int FetchAttachToFile(const char* uid, const char* section, int uuIndex, IMAP_ATTINFO* record,
                          const char* path, long long* written, CMSString* message);
    int SaveAttachments(const char* uid, CMSioObjAttach* store, CMSString* message);
    int SaveAttachFile(const char* folder, const char* uid, const char* section, int uuIndex,
                       const char* path, const char** contentType, const char** fileName,
                       CMSString* message);
    int SaveMessageAsAttach(CMSioObjAttach* store, const char* uid);
    // A positive number on a match, 0 when none matches, negative on error.
    int GetAttachInfoByCid(const char* cid, const char** section, const char** contentType,
                           IMAP_ATTINFO** record, const char** fileName, int* uuIndex);
    bool IsForwardAsAttach(CMSdbConnection* conn, const char* mode);
    // The extension for a part without a file name; out: 8 bytes or more.
    static void GetAttachExt(const char* contentType, char* out);
    // The part the last FetchAttach fetched, or null.
    const IMAP_MBODY* FetchBuffer() const { return m_fetch; }

    // ---- bodies (CMSioObjMail_IMAP_body.cpp) ------------------------------
    // 1 when the message has an HTML body part, 0 when none, negative.
    // withText 0: the parts' kinds only (HasHtml), no body text fetched.
    int OpenBody(CMSdbConnection* conn, const char* folder, const char* uid, CMSString* message,
                 int withText = 1);
    int OpenBodyEx(CMSdbConnection* conn, const char* folder, const char* uid, int textMode,
                   int fetchHeader, CMSString* message, int receiptCheck, int inlineMode);
    // 1 HTML part present, 0 none, -10 no part list, -20010 no session.
    int HasHtml();
    // New UTF-8 text (caller frees) or null; sets BodyTruncated().  NUL
    // bytes of a part are dropped (its length decides where it ends).
    char* GetBodyText(int htmlParts, int textParts);
    // New text or null.
    char* MakeHeaderBlock(const char* mode);
    bool BodyTruncated() const { return m_bodyTruncated != 0; }

    // ---- headers (CMSioObjMail_IMAP_head.cpp) -----------------------------
    int OpenHeader(CMSdbConnection* conn, const char* folder, const char* uid, CMSString* message);
    int FetchHeader(const char* uid, CMSString* message);
    // 1 for a known field name, 0 for another, -20010 without a record.
    int GetHeaderField(const char* name, const char** out, CMSString* charset);
    int GetHeaderAt(int index, const char** name, const char** value);
    int FindHeader(const char* name, const char** value, int start);
    // dateTime and zone: 256 bytes each.
    int GetHeaderDate(char* dateTime, char* zone);
    int GetAddressField(const char* field, const char** out, int escape);
    int IsReceiptDue(CMSdbConnection* conn);
    int GetReceiptRequest(SMTP_ADDR* out);
    // The message last read by FetchHeader, or null.
    IMAP_MSGINFO* CurrentHeader() const { return m_header; }

    // ---- folders (CMSioObjMail_IMAP_folder.cpp) ---------------------------
    int CreateFolder(const char* name, CMSString* message);
    int GetInboxName(CMSString* out);
    int GetTrashName(CMSString* out);
    int GetSentName(CMSString* out);
    bool IsDraftsFolder(const char* name);
    bool IsInboxFolder(const char* name);
    bool IsSentFolder(const char* name);

    // ---- message files, folder status (CMSioObjMail_IMAP.cpp) -------------
    virtual int SaveMessageFile(const char* uid, const char* path, const char** rawSubject,
                                const char** subjectCharset, CMSString* message);
    // 1 row read, 0 no row or column, negative on failure.  *out is null
    // unless the stored UID validity and server match.
    int GetFolderStatus(CMSdbConnection* conn, const char** out, unsigned long uidValidity,
                        const char* server);
    int SaveFolderStatus(CMSdbConnection* conn, unsigned long number, unsigned long uidValidity,
                         const char* server);

    // ---- the message list as a result set (CMSioObjMail_IMAP_db.cpp) -------
    int RowCount() override;
    int GetValue(int row, int column, char** out) override;
    int GetValueByName(int row, const char* name, char** out) override;
    virtual int GetColumnName(int column, char* out);

    // ---- settings as read -------------------------------------------------
    const char* SysSetting(int index) const;      // see SYS_* below
    const char* PersonalSetting(int index) const; // see PSET_* below
    const char* ReceiptMode() const { return m_receiptMode.Data(); }
    const EmlCharset& Charset() const { return m_charset; }
    const EmlCharset& DefaultCharset() const { return m_defaultCharset; }
    const char* QuotePrefix() const { return m_quotePrefix.CStr(); }
    bool QuotingOn() const { return m_quoting != 0; }
    const char* SmtpLoginId() const { return m_smtpLogin.Data(); }
    const char* SmtpPassword() const { return m_smtpPassword.m_plain; }
    CMSdbTable* SysMailTable() const { return m_sysMailSet.get(); }

    // Indexes of the system settings (table 000000000015).
    enum { SYS_ATTMODE, SYS_HTMLREPLY, SYS_BODYLIMIT, SYS_PURGEMONTHS, SYS_LINEWIDTH,
           SYS_FORWARD, SYS_COUNT };
    // Indexes of the personal settings (table 000000000031).
    enum { PSET_COL03, PSET_COL09, PSET_FILTERADDR, PSET_REPLYALL, PSET_FWATTACH, PSET_COUNT };

protected:
    // The IMAP failure rule: message := the session's text, trace with the
    // operation's own values (extra may be null), result MapImapError(def,
    // code).
    int ImapFailure(int def, int code, CMSString* message, const char* file, int line,
                    const char* extra);
    // The login rule: login id and mail password, both non-empty; -20011.
    int LoginOf(CMSString* login, CMSString* password);
    // Frees the current header record (and its heap members).
    void FreeHeader();
    // Frees the fetch buffer (and its content).
    void FreeFetch();
    // One loader step for a table object: make, select, keep only on
    // success.  1 read now, 0 present, -20018 on a failed select.
    int LoadTable(std::unique_ptr<CMSdbTable>& slot, CMSdbConnection* conn, const char* tableId,
                  const char* owner);

    // read-receipt mode (000000000037 COL000000002)
    CMSStringBuffer m_receiptMode;
    // system settings: COL000000011, 12, 10, 08, 13, 07
    CMSStringBuffer m_sys[SYS_COUNT];
    int m_bodyTruncated = 0;
    // While set, GetBodyText applies no character limit: replies, forwards
    // and filter matching take the whole text (the limit is the display's).
    bool m_wholeBody = false;
    struct WholeBodyScope {
        CMSioObjMail& mail;
        bool saved;
        explicit WholeBodyScope(CMSioObjMail& m) : mail(m), saved(m.m_wholeBody) { m.m_wholeBody = true; }
        ~WholeBodyScope() { mail.m_wholeBody = saved; }
        WholeBodyScope(const WholeBodyScope&) = delete;
        WholeBodyScope& operator=(const WholeBodyScope&) = delete;
    };
    int m_smtpOpen = 0;
    EmlCharset m_charset;
    EmlCharset m_defaultCharset;
    bool m_defaultCharsetLoaded = false;
    CMSString m_quotePrefix;
    int m_quoting = 1;
    // personal settings: COL000000003, 09, 21, 16, 17
    CMSStringBuffer m_pset[PSET_COUNT];
    CMSStringBuffer m_smtpLogin;
    CMSScramble m_smtpPassword;
    CMSString m_senderName;
    CMSString m_senderAddress;
    IMAP_MSGINFO* m_header = nullptr;   // current header record
    IMAP_MBODY* m_fetch = nullptr;      // fetch buffer
    // table objects, owned
    std::unique_ptr<CMSdbTable> m_sysMailSet;      // 000000000015
    std::unique_ptr<CMSdbTable> m_smtpAccount;     // 000000000032
    std::unique_ptr<WMLEmldbMailPSet> m_mailPSet;  // 000000000031
    std::unique_ptr<CMSdbTable> m_filterView;      // view 000000000341
    std::unique_ptr<CMSdbTable> m_receiptSet;      // 000000000037
    std::unique_ptr<CMSdbTable> m_filterAddr;      // 000000000036
    std::unique_ptr<CMSdbTable> m_charsetTable;    // 000000000017
    std::unique_ptr<CMSdbTable> m_charsetView;     // view 000000000170
    std::unique_ptr<CMSdbTable> m_folderStatus;    // 000000000021
    // listing and filter state (folder listing and filters)
    CMSdbConnection* m_filterConn = nullptr;
    int m_folderKind = -1;                  // 1: Sent or Drafts listed, else -1
    int m_moved = 0;
    int m_filterCount = 0;
    // text handed out by GetAttachInfo, GetHeaderAt, GetAddressField and the
    // "priority" default; replaced by the next such call
    CMSStringBuffer m_textCache;
    // file names handed out by GetAttachInfo, kept with the list they were
    // made from (cleared by OpenAttachList and CloseImap)
    std::deque<CMSStringBuffer> m_attachNames;
    int m_sending = 0;
    // set by SendMail: texts go to the send charset without the round-trip check
    int m_forceConvert = 0;
    // HTML output buffer (HTML mail)
    char* m_html = nullptr;
    int m_htmlLength = 0;
    int m_htmlSize = 0;
    // the message whose images an outgoing HTML body may carry back (empty:
    // none); set by BuildDisplayHtml and SetImageSource
    std::string m_imageFolder;
    std::string m_imageUid;

    // ==== Moving, HTML mail, reply and forward, saving, sending, filters and
    // listing: one source file each (named beside each group). ==============
public:
    // ---- moving (CMSioObjMail_IMAP_list.cpp) -------------------------------
    // Moves UIDs of source to target (Trash to Trash: marks them deleted;
    // equal names: nothing).  The caller expunges.  0, -20001, -20010,
    // -20011, MapImapError(-22302 / -22303, code).
    int MoveUids(const char* source, const char* target, const char* const* uids, int count,
                 CMSString* message);
    // source null: each id is folder + "_" + UID.  Every source folder whose
    // messages were moved is expunged.  0 or a negative code.
    int MoveMessages(CMSdbConnection* conn, const char* source, const char* target,
                     const char* const* ids, int count, CMSString* message);

    // ---- saving sent and draft copies (CMSioObjMail_IMAP_save.cpp) ---------
    // Appends the message file to the Sent folder (\Seen) when folder is the
    // Sent folder, else to the Drafts folder (\Draft); with uid, finds the
    // copy by its Message-ID and gives its UID and size (size may be null).
    // 0, -20002, -20010, -22341, -22342, -22361, -22600, -22601, -22602, or
    // the session's preparation error.
    int SaveToFolder(CMSdbConnection* conn, const char* folder, const char* path, const char* messageId,
                     CMSString* uid, CMSString* size, CMSString* message);

    // ---- folder listing and purge (CMSioObjMail_IMAP_list.cpp) -------------
    // Lists one page of folder into the session's message list; INBOX also
    // purges old mail (default view only) and runs the filters over new
    // unread messages.  pageStart: in, the messages to skip; out, the start
    // used.  0 or a negative code.
    virtual int ListFolder(CMSdbConnection* conn, const char* folder, const char* sortKey, const char* order,
                           int* pageStart, int pageSize, int unseenOnly, CMSString* message);
    int FetchList(const char* sortKey, const char* order, int pageStart, int pageSize, int unseenOnly,
                  CMSString* message, int (*callback)(const char*, IMAP_MSGINFO*, void*));
    // The number of undeleted INBOX messages older than the age limit, 0, or
    // a negative code; sets KeepOld() when they are to be kept.
    int FindOldInboxMessages(CMSdbConnection* conn, const char* folder, CMSString* message);
    // Deletes (deleteFlag) or moves to Trash the messages of the last
    // search, then expunges.  0 or a negative code.
    int PurgeFound(const char* folder, int deleteFlag, CMSString* message);
    // Outcome of the last listing's filters: 0, -22260, -22261, -22262.
    int FilterResult() const { return m_filterResult; }
    bool FiltersMoved() const { return m_filtersMoved != 0; }
    bool KeepOld() const { return m_keepOld != 0; }
    unsigned long LastFilteredUid() const { return m_lastUid; }

    // ---- HTML mail (CMSioObjMail_html.cpp) -----------------------------------
    // The display form of the open message's HTML parts: sanitised, the body
    // only, images the message carries ("cid:") pointed at the front end's
    // image URLs; for "re", "allre" and "fw" the header block before it.  The
    // message's body and attachment list must be open.  *out is the object's
    // HTML buffer.  0 or a negative code.
    int BuildDisplayHtml(const char* msgid, const char* folderId, const char* mode, const char* scriptPath,
                         const char* sessionId, char** out);
    // Copies html [start, end) into the HTML buffer with its cid: images
    // rewritten.  0 or -20002.
    int RewriteCidImages(const char* msgid, const char* folderId, const char* start, const char* end,
                         const char* scriptPath, const char* sessionId);
    // The message being replied to or forwarded, whose images an outgoing
    // HTML body may carry back (BuildDisplayHtml names the message it
    // shows); null or empty clears it.
    void SetImageSource(const char* folder, const char* uid);
    // Fetches the part named by a front-end image URL into workDir (named
    // cid + list position) and lists it in images, when the URL names a
    // part of the image source message (same folder and UID).  True when
    // stored and listed.
    bool FetchDisplayImage(const char* url, const char* cid, const char* workDir, InlineImageList* images,
                           CMSString* message);
    int HtmlBufferInit(int size);
    int HtmlBufferAppend(const char* text);
    int HtmlBufferAppend(const char* text, size_t n);

    // ---- filters (CMSioObjMail_IMAP_Filter.cpp) ------------------------------
    // One new message of the listing: address list, then rules.  0, or -301
    // when the message was moved away.
    int FilterMessage(const char* uid, IMAP_MSGINFO* info);
    int ApplyAddressList(CMSdbTable* list, const char* uid, IMAP_MSGINFO* info, CMSString* message);
    int ApplyRules(CMSdbTable* rules, const char* source, const char* uid, IMAP_MSGINFO* info,
                   CMSString* message);
    // 0 (holds tells), 1 (no operator: the field holds) or a negative code.
    int MatchRuleField(CMSdbTable* rules, const char* uid, IMAP_MSGINFO* info, int row, int field,
                       const char* column, const char* keyword, bool* holds, bool* negative);
    int RunRuleAction(CMSdbTable* rules, const char* source, const char* uid, IMAP_MSGINFO* info, int row,
                      CMSString* message);

    // ---- reply and forward (CMSioObjMail_IMAP_reply.cpp) -----------------------
    // mode "re" reply, "allre" reply to all, "fw" forward; any other (or
    // null) opens the message unchanged.  Reads a fresh current header
    // record and rewrites its recipients and cached subject for the reply.
    // Its address chains never carry CR or LF: a display name has each run
    // of them made one blank, an address has them removed.
    // *body: new text (caller frees) or null; *isHtml: 1 for an HTML body.
    // sessionId and scriptPath (may be null) serve an HTML body only.
    int PrepareReply(CMSdbConnection* conn, const char* folder, const char* uid, const char* mode,
                     const char* sessionId, const char* scriptPath, char** body, int* isHtml,
                     CMSString* message, int textOnly);
    int MakeReplyBody(CMSdbConnection* conn, const char* folder, const char* uid, const char* mode,
                      const char* sessionId, const char* scriptPath, char** body, int* isHtml,
                      CMSString* message, int textOnly);
    // *body (may be null) is replaced by the quoted body with its header
    // block.  isHtml has no effect.
    int QuoteBody(CMSdbConnection* conn, const char* folder, const char* uid, const char* mode, int isHtml,
                  char** body, CMSString* message);
    // Unlinks and frees every entry of *chain whose address equals address.
    static void RemoveAddress(IMAP_MAILADDR** chain, const char* address);
    // Links *other after the last entry of *chain; *other becomes null.
    static void AppendAddressList(IMAP_MAILADDR** chain, IMAP_MAILADDR** other);

    // ---- sending (CMSioObjMail_Send.cpp) --------------------------------------
    // One message to the SMTP server and/or a copy into saveFolder (Sent
    // folder: Sent, else Drafts).  sendMode 0 send + copy, 1 send only, 2
    // copy only (0 and 1 follow the personal sent-copy setting).  to, cc,
    // bcc: UTF-8 lists, items separated by ",", may name address groups.
    // signatureId null: the personal default, "": none.  store: the
    // attachments (required with an HTML body: its directory receives the
    // inline images).  notify 2 asks for a read receipt.  charsetId null:
    // the "UTF-8" row, "": the language's default row.  force: decimal text,
    // non-zero converts without the round-trip check.  outUid, outSize may
    // be null.  0 or a negative code.
    int SendMail(CMSdbConnection* conn, const char* saveFolder, int sendMode, const char* to,
                 const char* cc, const char* bcc, const char* inReplyTo, const char* references,
                 const char* subject, const char* text, const char* html, const char* signatureId,
                 CMSioObjAttach* store, int priority, int notify, const char* charsetId,
                 const char* force, CMSString* outUid, CMSString* outSize, CMSString* message);
    // A read receipt for a received message to receiptTo.  0 or a negative
    // code (-22250 to -22253, -20002, or an OpenSmtp code).
    int SendReadReceipt(CMSdbConnection* conn, const SMTP_ADDR* receiptTo, const char* messageId,
                        const char* subject, const char* charset, CMSString* message);
    // 0 when SMTP authentication is off, else the personal account is
    // loaded and *mechanism is the configured mechanism.  0 or negative.
    int GetSmtpAuthMode(CMSdbConnection* conn, int* mechanism);
    // outboxName: in, the requested name ("" lets the library name it);
    // out, the created name.  mailDir receives the mail directory.  Both
    // buffers hold 1,024 bytes.  0 or -22200..-22240, -22209, -22227.
    int OpenSmtp(int sendMode, char* outboxName, char* mailDir, CMSString* message, int mechanism);
    // Ends an open session (result < 0: the message failed).
    void CloseSmtp(int result);
    int ComposeAndSend(const char* to, const char* cc, const char* bcc, const char* inReplyTo,
                       int refCount, const char* const* refs, const char* subject, const char* text,
                       const char* html, const char* signature, CMSioObjAttach* store, int priority,
                       int notify, const char* foldWidth, char** outMessageId, CMSString* message);

    // A text converted for sending: points into the source text, or owns a
    // new buffer (freed with free()).
    struct SendText {
        char* text = nullptr;
        bool owned = false;
        SendText() = default;
        SendText(const SendText&) = delete;
        SendText& operator=(const SendText&) = delete;
        ~SendText() { Reset(); }
        void Reset() { if (owned) std::free(text); text = nullptr; owned = false; }
        const char* CStr() const { return text ? text : ""; }
    };
    // Positive: the line width of the part (80); 0; or negative.
    int PrepareBody(const char* text, SendText* out, int width, int isHtml);
    int FoldAndConvert(const char* text, SendText* out, int width);
    int PrepareSubject(const char* text, SendText* out);
    // array: room for SMTP_ADDR_MAX pointers; *count raised.  0, -22232,
    // -22205 (a display name of SMTP_ADDR_NAME_FIELD bytes or more after
    // conversion, or one the parser may have cut; or more entries than a
    // list holds).  A refusal names the entry as typed (a long name by its
    // start and the address) and why in *message (when given), after the
    // field name (To, Cc, Bcc).
    // mailboxes: every mailbox entry must be an address an SMTP path
    // carries (as a message that is sent needs it).
    int ParseRecipients(const char* list, SMTP_ADDR** array, int* count, CMSString* message = nullptr,
                        const char* field = nullptr, bool mailboxes = false);
    // The To, Cc and Bcc lists of a message to send, before any session:
    // each readable, each mailbox an address a path carries, at least one
    // recipient.  0, the codes of ParseRecipients, -22032.
    int CheckRecipients(const CMSString* lists, CMSString* message);
    // UTF-8 -> the send charset (half-width katakana made full-width first).
    // 0 or -22400.
    int ConvertForSend(const char* text, SendText* out);
    // Splits "<a> <b>" in place into items (the '>' overwritten); *count:
    // in, the room; out, the items found.
    static int SplitAngleList(char* text, char** array, int* count);
    // Marks the message seen and answers its read-receipt request (unless
    // seenOnly).  0 when the message asks for none.  (CMSioObjMail_IMAP.cpp)
    int HandleReadReceipt(CMSdbConnection* conn, const char* uid, CMSString* message, int seenOnly);

protected:
    int MoveOne(const char* source, const char* target, const char* uid, CMSString* message);
    int ForwardByRule(CMSdbTable* rules, const char* uid, IMAP_MSGINFO* info, int row, CMSString* message);
    int m_filterResult = 0;        // filter outcome of the last listing
    int m_filtersMoved = 0;        // filters moved messages in the last listing
    int m_keepOld = 0;             // old INBOX messages found and kept
    unsigned long m_lastUid = 0;   // last filtered UID (INBOX listings)
public:
};

// Byte-wise order of two message ids (the order of a move).
int msgid_compare(const char* a, const char* b);

// The per-message filter step of an INBOX listing (the session's list
// callback): works on the mail object whose listing is running.  0 keeps the
// message in the list, -301 when the filters moved it away.
int mail_filter_callback(const char* uid, IMAP_MSGINFO* info, void* data);
// The mail object whose listing is running (set before each fetch).
void mail_filter_set_current(CMSioObjMail* mail);
// Splits text in place at each ',' into its non-empty pieces; their number,
// or -20001 for an empty text.
int filter_split_keywords(char* text, std::vector<char*>& out);
// Operator op (decimal text; empty or outside 0-4 counts as 0 "contains"):
// 1 does not contain, 2 begins with, 3 ends with, 4 equals; without case.
bool filter_match(const char* keyword, const char* text, const char* op);
// 0 when the address-list pattern matches the sender, -1 otherwise.
int filter_match_address(const char* pattern, const char* address, const char* domain);

// ---- plain functions of the mail object ---------------------------------

// Text in charset -> new UTF-8 text (caller frees) or null.  limit 0: none.
// truncated, count and used may be null.
char* eml_decode_charset(const char* text, const char* charset, int limit, int* truncated,
                         int* count, CMSString* used);
// UTF-8 text -> new text in charset (caller frees) or null.
char* eml_encode_charset(const char* text, const char* charset, int limit, int start,
                         int* truncated);
// Byte offset of character number start; *cut: the byte offset where limit
// characters end (0 when the text fits); *count: characters walked.
int utf8_cut_position(const char* text, int limit, int* cut, int* count, int start);
// "\"name\"<address>" or "<address>" into out; escape 1 writes the name as
// a quoted-string that an address-list parser reads back as it is.
void eml_format_address(const char* name, const char* address, CMSString* out, int escape);
bool eml_addr_equal(const char* a, const char* b);
void eml_mailer_name(CMSString* out);
void eml_free_ptr_array(char** array, int count, int freeArray);
// 0 or -22227.
int eml_make_dir(const char* dir);
bool eml_user_mail_file_exists(const char* name);
bool eml_mailsendlog_on();
// Half-width katakana (U+FF61..U+FF9F) replaced by full-width in place (voiced
// pairs become one character); the text never grows.
void utf8_kana_to_fullwidth(char* text);
// Removes "<script" .. "</script>" blocks in place (mode 1 starts outside a
// block, 2 inside).  1 ended outside a block, 2 inside, -10002.
int html_remove_script(char* html, int mode);
// The SMTP library's last server reply, ISO-2022-JP -> UTF-8, into message.
void eml_set_smtp_reply(CMSString* message);
// 0 (empty text or parsed) or -22232, or -22205 for more entries than a
// list holds (entries made freed, *count 0).  notes (when given) receives
// what the parser tells of the entries (AddrListNotes).
int eml_parse_addrlist(const char* text, SMTP_ADDR** array, int* count, AddrListNotes* notes = nullptr);
