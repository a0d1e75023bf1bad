#include "wmlcom/WMLImapRecords.h"

#include <cstdlib>
#include <cstring>

void imap_free_mailaddr(IMAP_MAILADDR* addr)
{
    while (addr) {
        IMAP_MAILADDR* next = addr->next;
        free(addr->name);
        free(addr);
        addr = next;
    }
}

void imap_free_msginfo(IMAP_MSGINFO* info)
{
    if (!info) return;
    imap_free_mailaddr(info->from);
    imap_free_mailaddr(info->to);
    imap_free_mailaddr(info->cc);
    imap_free_mailaddr(info->bcc);
    imap_free_mailaddr(info->replyto);
    free(info->subject);
    free(info->folder);
    free(info->sendertext);
    free(info->subjecttext);
    info->from = info->to = info->cc = info->bcc = info->replyto = nullptr;
    info->subject = info->folder = info->sendertext = info->subjecttext = nullptr;
}

void imap_free_mheader(IMAP_MHEADER* header)
{
    while (header) {
        IMAP_MHEADER* next = header->next;
        free(header->value);
        free(header);
        header = next;
    }
}

// ---- record lists ---------------------------------------------------------------

WMLImapRecordList::~WMLImapRecordList() = default;

int WMLImapRecordList::AddRecord(const char* key, void* record)
{
    // The value is added holding null and the pointer written afterwards, so
    // a failed add never frees the caller's record.
    void* none = nullptr;
    int rc = CMSPairList::Add(key, &none, static_cast<int>(sizeof none));
    if (rc != 0) return rc;
    memcpy(items[count - 1]->value, &record, sizeof record);
    return 0;
}

void* WMLImapRecordList::RecordAt(int index) const
{
    char* value = nullptr;
    if (CMSPairList::ValueAt(index, &value) != 0 || !value) return nullptr;
    void* record;
    memcpy(&record, value, sizeof record);
    return record;
}

void* WMLImapRecordList::FindRecord(const char* key) const
{
    for (int i = 0; i < count; ++i) {
        const char* k = items[i]->key;
        if (k && key && strcmp(k, key) == 0) return RecordAt(i);
    }
    return nullptr;
}

void WMLImapRecordList::Free(void* p)
{
    if (!p) return;
    void* record;
    memcpy(&record, p, sizeof record);
    if (record) FreeRecord(record);
    CMSPairList::Free(p);
}

WMLImapFolderList::~WMLImapFolderList()
{
    RemoveByKey(nullptr);
}

int WMLImapFolderList::Add(const char* delimiter, const char* name, int attributes, int index)
{
    auto* folder = static_cast<IMAP_FOLDER*>(calloc(1, sizeof(IMAP_FOLDER)));
    if (!folder) return -1;
    folder->name = strdup(name ? name : "");
    folder->attributes = attributes;
    if (!folder->name) {
        free(folder);
        return -1;
    }
    int rc;
    if (index < 0) {
        rc = AddRecord(delimiter ? delimiter : "", folder);
    } else {
        void* none = nullptr;
        rc = InsertAt(delimiter ? delimiter : "", &none, static_cast<int>(sizeof none), index);
        if (rc == 0) memcpy(items[index]->value, &folder, sizeof folder);
    }
    if (rc != 0) {
        FreeRecord(folder);
        return -1;
    }
    return 0;
}

void WMLImapFolderList::FreeRecord(void* record)
{
    auto* folder = static_cast<IMAP_FOLDER*>(record);
    free(folder->name);
    free(folder);
}

WMLImapMsgList::~WMLImapMsgList()
{
    RemoveByKey(nullptr);
}

void WMLImapMsgList::FreeRecord(void* record)
{
    auto* info = static_cast<IMAP_MSGINFO*>(record);
    imap_free_msginfo(info);
    free(info);
}

WMLImapHeaderList::~WMLImapHeaderList()
{
    RemoveByKey(nullptr);
}

void WMLImapHeaderList::FreeRecord(void* record)
{
    imap_free_mheader(static_cast<IMAP_MHEADER*>(record));
}

WMLImapPartList::~WMLImapPartList()
{
    RemoveByKey(nullptr);
}

void WMLImapPartList::FreeRecord(void* record)
{
    auto* body = static_cast<IMAP_MBODY*>(record);
    free(body->text);
    free(body);
}

WMLImapAttachList::~WMLImapAttachList()
{
    RemoveByKey(nullptr);
}

void WMLImapAttachList::ReleaseAt(int index)
{
    if (!items || index < 0 || index >= count || !items[index]) return;
    // The entry keeps its place with no key and no value; its value buffer
    // goes with the record it holds.
    CMSPairItem* item = items[index];
    free(item->key);
    item->key = nullptr;
    Free(item->value);
    item->value = nullptr;
}

void WMLImapAttachList::FreeRecord(void* record)
{
    free(record);   // its texts are in its block
}

IMAP_ATTINFO* imap_new_attinfo(const char* contenttype, const char* namecharset,
                               const char* filename, const char* contentid)
{
    auto len = [](const char* text, size_t max) { return text ? strnlen(text, max) : 0; };
    size_t type = len(contenttype, IMAP_ATT_TYPE_MAX);
    size_t charset = len(namecharset, IMAP_ATT_CHARSET_MAX);
    size_t name = filename ? strlen(filename) : 0;
    size_t cid = len(contentid, IMAP_ATT_CID_MAX);
    size_t size = sizeof(IMAP_ATTINFO) + type + charset + cid + 3 + (filename ? name + 1 : 0);
    auto* rec = static_cast<IMAP_ATTINFO*>(calloc(1, size));
    if (!rec) return nullptr;
    char* at = reinterpret_cast<char*>(rec + 1);
    auto put = [&at](const char* text, size_t n) {
        char* out = at;
        if (n) memcpy(out, text, n);
        out[n] = '\0';
        at += n + 1;
        return out;
    };
    rec->contenttype = put(contenttype, type);
    rec->namecharset = put(namecharset, charset);
    rec->contentid = put(contentid, cid);
    rec->filename = filename ? put(filename, name) : nullptr;
    return rec;
}
