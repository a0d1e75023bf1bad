// Plain records of the IMAP session and the keyed lists that own them.
//
// Every list is a CMSPairList whose values are small buffers holding one
// record pointer; the list frees the record together with the value buffer.
// None of this needs the c-client headers.
#pragma once

#include <cstddef>

#include "cmsutil/CMSPairList.h"

// One address of a message (a chain).
struct IMAP_MAILADDR {
    char* name;              // decoded display name, null when none
    char address[520];       // mailbox@host
    char namecharset[128];   // charset of the name's encoded words
    IMAP_MAILADDR* next;     // next address, null at the end
};

// Summary of one message of a listing or search.
struct IMAP_MSGINFO {
    char msgno[12];
    char uid[12];
    char recent[12];
    char unseen[12];
    char flagged[12];
    char answered[12];
    char draft[12];
    char date[15];           // internal date YYYYMMDDhhmmss
    char zone[16];           // "+hhmm" / "-hhmm"
    char size[13];           // RFC 822 size
    IMAP_MAILADDR* from;
    char* subject;           // decoded bytes, null when none
    char subjectcharset[128];
    char attach[2];          // "1" / "0"
    char priority[8];        // first word of X-Priority
    IMAP_MAILADDR* to;
    IMAP_MAILADDR* cc;
    IMAP_MAILADDR* bcc;
    IMAP_MAILADDR* replyto;
    char* folder;            // set for search results only
    char* sendertext;        // UTF-8 caches filled by the mail object
    char* subjecttext;
};

// One header line (continuation lines are chained).
struct IMAP_MHEADER {
    char charset[128];
    char* value;
    IMAP_MHEADER* next;
};

// One body text.
struct IMAP_MBODY {
    char charset[128];
    char* text;              // decoded content, NUL after length bytes
    int length;
    unsigned char html;
};

// One attachment.  A message may list thousands, kept for as long as its
// list: the texts live in the record's own block (imap_new_attinfo), each
// no longer than it needs, and go with the record.
struct IMAP_ATTINFO {
    char encoding[24];
    char* contenttype;       // "type/subtype", at most 127 bytes
    char* namecharset;       // charset of the name, at most 127 bytes
    char* filename;          // bytes as decoded, null when none
    char* contentid;         // at most 255 bytes, "" when none
    int uuindex;             // uuencoded block number, 0 for MIME parts
};

// Longest texts a record keeps (longer ones are cut, as the listing always
// cut them).
inline constexpr size_t IMAP_ATT_TYPE_MAX = 127;
inline constexpr size_t IMAP_ATT_CHARSET_MAX = 127;
inline constexpr size_t IMAP_ATT_CID_MAX = 255;

// A new record in one block (free() releases it with its texts) holding
// copies of the texts given (null: ""; a null filename stays null), cut to
// the lengths above; encoding empty and uuindex 0.  Null without memory.
IMAP_ATTINFO* imap_new_attinfo(const char* contenttype, const char* namecharset,
                               const char* filename, const char* contentid);

// One listed folder.
struct IMAP_FOLDER {
    char* name;              // modified UTF-7, without "{host}"
    int attributes;          // c-client LATT_ bits
};

void imap_free_mailaddr(IMAP_MAILADDR* addr);
// Frees what the record owns, not the record itself.
void imap_free_msginfo(IMAP_MSGINFO* info);
void imap_free_mheader(IMAP_MHEADER* header);

// Base of the record lists: a value is a buffer holding one pointer.
class WMLImapRecordList : public CMSPairList {
public:
    WMLImapRecordList() = default;
    ~WMLImapRecordList() override;
    // Adds a value holding the pointer record.
    int AddRecord(const char* key, void* record);
    // The record pointer held at index, or null.
    void* RecordAt(int index) const;
    // The first record under key (exact), or null.
    void* FindRecord(const char* key) const;
    void Free(void* p) override;

protected:
    // Frees the record behind a value buffer.
    virtual void FreeRecord(void* record) = 0;
};

class WMLImapFolderList : public WMLImapRecordList {
public:
    ~WMLImapFolderList() override;
    // A new IMAP_FOLDER holding a copy of name, added at the end (index < 0)
    // or inserted at index.  0, or -1 (nothing left behind).
    int Add(const char* delimiter, const char* name, int attributes, int index);
    using CMSPairList::Add;
    IMAP_FOLDER* FolderAt(int index) const { return static_cast<IMAP_FOLDER*>(RecordAt(index)); }

protected:
    void FreeRecord(void* record) override;
};

class WMLImapMsgList : public WMLImapRecordList {
public:
    ~WMLImapMsgList() override;
    IMAP_MSGINFO* InfoAt(int index) const { return static_cast<IMAP_MSGINFO*>(RecordAt(index)); }
    IMAP_MSGINFO* FindInfo(const char* uid) const { return static_cast<IMAP_MSGINFO*>(FindRecord(uid)); }

protected:
    void FreeRecord(void* record) override;
};

class WMLImapHeaderList : public WMLImapRecordList {
public:
    ~WMLImapHeaderList() override;
    IMAP_MHEADER* HeaderAt(int index) const { return static_cast<IMAP_MHEADER*>(RecordAt(index)); }

protected:
    void FreeRecord(void* record) override;
};

class WMLImapPartList : public WMLImapRecordList {
public:
    ~WMLImapPartList() override;
    IMAP_MBODY* BodyAt(int index) const { return static_cast<IMAP_MBODY*>(RecordAt(index)); }

protected:
    void FreeRecord(void* record) override;
};

class WMLImapAttachList : public WMLImapRecordList {
public:
    ~WMLImapAttachList() override;
    IMAP_ATTINFO* AttachAt(int index) const { return static_cast<IMAP_ATTINFO*>(RecordAt(index)); }
    // Frees the record at index and its key; the entry stays in the list
    // with neither (KeyAt and AttachAt give null): for a caller that goes
    // through a list of thousands once and is done with each entry as it
    // goes.
    void ReleaseAt(int index);

protected:
    void FreeRecord(void* record) override;
};
