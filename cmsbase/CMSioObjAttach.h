// Attachment stores: the attachments the web mail works on (a message being
// composed, forwarded or saved) kept as plain files in the user's temporary
// directory, with one key=value list file.  Entry N has the keys
// "attach"N (file path), "attachdisp"N (display name), "mimetype"N,
// "attsize"N, "atttype"N and "attencode"N; the first three are required.
//
// CMSioObjAttach keeps its files directly under the user's temporary
// directory; WMLioObjAttach in a work directory of its own made from the
// date and a tick count (date "/" rest "/").  Entry files are named
// "att" + N as four digits + the extension of the display name.
//
// Result codes: -10001 argument, -10003 directory, -10010 no further entry,
// -10121 path, -10124 missing key or unreadable pairs, -10127 entry not
// stored, -10134 rewritten path not stored, -10135 id refused, -10136 path
// not set.
#pragma once

#include "cmsbase/CMSioObj.h"
#include "cmsutil/CMSString.h"

enum {
    ATTERR_ARG = -10001,
    ATTERR_MKDIR = -10003,
    ATTERR_END = -10010,
    ATTERR_PATH = -10121,
    ATTERR_KEY = -10124,
    ATTERR_STORE = -10127,
    ATTERR_REWRITE = -10134,
    ATTERR_ID = -10135,
    ATTERR_SETPATH = -10136,
};

class CMSioObjAttach : public CMSioObj {
public:
    CMSioObjAttach();
    ~CMSioObjAttach() override;

    // id + "att".  -10001 without buffer or id.
    int GetName(char* buf) override;
    // The user's temporary directory with its trailing '/' (null when it
    // cannot be had).
    const char* GetDir() override;

    // A non-empty id of at most 1024 characters.  0 or -10001.
    int SetId(const char* id);
    // SetId, then the store's path into path (CMSIO_PATH_MAX bytes).
    int Bind(const char* id, char* path);
    // Binds, sets the path and reads the list file; counts the entries.
    int Load(const char* id, char* path);
    // Adds the given values (each may be null) as entry n (0: a new entry,
    // NextEntryNumber).  Pairs are appended: for an existing n readers keep
    // seeing the first ones.  0 or -10127.
    int AddEntry(const char* path, const char* name, const char* type, const char* size,
                 const char* encoding, int n);
    // Each out may be null.  0, -10124.
    int GetEntry(int n, const char** path, const char** name, const char** type,
                 const char** size, const char** atttype, const char** encoding);
    // The number of the next entry after prev (0 to start), or -10010,
    // -10124.
    int GetNext(int prev, const char** path, const char** name, const char** type,
                const char** size, const char** atttype, const char** encoding);
    // Creates the directories; dir receives store dir + sub + "/" and path
    // (may be null) the file of entry n.  Both CMSString.
    int MakeFilePath(const char* sub, const char* name, int n, CMSString* dir, CMSString* path);
    // The file path of entry n (sub null: the id).
    int GetFilePath(const char* sub, int n, CMSString* path);
    // Loads the store and rewrites each entry's "attach" to its file under
    // the subdirectory named by the id.
    int SetFilePaths(const char* id);

    // The number after every entry of the store (count + 1 for a store
    // numbered without gaps).
    int NextEntryNumber() const;
    int EntryCount() const { return m_count; }
    const char* Id() const { return m_id.CStr(); }

protected:
    // key + decimal n ("%s%d").
    int SetIndexed(const char* key, int n, const char* value);
    const char* GetIndexed(const char* key, int n) const;

    int m_count = 0;
    CMSString m_id;
    CMSString m_dir;
};

class WMLioObjAttach : public CMSioObjAttach {
public:
    WMLioObjAttach();
    ~WMLioObjAttach() override;

    // The work directory (null on failure).
    const char* GetDir() override;
    // A given id must be longer than 8 characters (else -10001); without
    // one a new id is made from today's date and the tick count.
    virtual int SetWorkId(const char* id);

    const char* WorkId() const { return m_workId.CStr(); }

protected:
    CMSString m_workId;
};

// Replaces in place the characters file names may not hold (controls, DEL,
// " * / : < > ? \ |) and bytes that start no valid UTF-8 character by '_';
// whole UTF-8 characters are kept.
void attach_safe_name(char* name);
// True when a name after attach_safe_name names no file ("", ".", "..").
bool attach_name_is_empty(const char* name);
