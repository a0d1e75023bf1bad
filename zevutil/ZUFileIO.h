// ZUFileIO: reader and writer of key=value files.
//
// File format (one file = one set of pairs):
//   key=value            lines end in CR LF; a trailing CR is ignored on reading
//   <TAB>more            continues the previous value; the TAB stands for a line break
//   ; comment            a ';' at the line start, or after a blank or TAB and
//                        before the first '=', makes the line a comment
// Keys and values lose trailing blanks, TABs, CRs and LFs.  Lines without '='
// are ignored.
//
// Companion files:
//   path + ".lk"  its open, flock'ed descriptor is the lock (exclusive for a
//                 writer, shared for readers); it is never written and only
//                 RemoveFile deletes it.
//   path + ".bk"  the new content, written first and then renamed over the file.
//
// Result codes: 0 success, -2 bad argument, -3 out of memory, -10 open/create
// failed, -11 no path, -12 write failed, -13 rename failed, -14 read-lock
// failure, -15 write-lock failure, -16 missing file or ".lk", -17 locked
// (tries exhausted) or rename target exists, -18 a value the file cannot
// hold (a TAB before a ';' in its first line: the reader would end it at
// the ';').
#pragma once

#include <string>

#include "zevutil/CMSioValueSet.h"

class ZUFileIO {
public:
    ZUFileIO();
    ZUFileIO(const ZUFileIO&) = delete;
    ZUFileIO& operator=(const ZUFileIO&) = delete;
    virtual ~ZUFileIO();

    // Reads the set's file and adds its pairs to the set (existing pairs stay).
    // 0, -2, the set's GetPath error, -16, -17, -14, -10, or the first
    // SetValue error.  The file is closed and the read lock released on every
    // return.  When this object already holds a lock of the same file
    // (LockWrite or LockRead before), the file is read under it and the lock
    // is kept.
    virtual int FileInValue(CMSioValueSet* set);

    // Replaces the set's file with the set's pairs (through path + ".bk").
    // 0, -2, GetPath error, -15, -17, -10, -12, -13, -18 (the file keeps its
    // content).
    // The new content is on disk before the rename.  When this object already
    // holds the write lock of the same file, that lock is used and kept;
    // otherwise the lock is taken for the write and released afterwards.
    virtual int FileOutValue(CMSioValueSet* set);

    // Takes the write lock of the set's file and keeps it (0, -2, -15, -17).
    virtual int LockWrite(CMSioValueSet* set);

    // Takes the read lock of the set's file and keeps it (0, -2, -14, -16, -17).
    virtual int LockRead(CMSioValueSet* set);

    // Under the write lock removes the set's file and its ".lk" file, then
    // releases the lock.  0 (also when the file did not exist), -2, GetPath
    // error, -15, -17, or -13 when the file could not be removed.
    virtual int RemoveFile(CMSioValueSet* set);

    // When on, FileInValue neither takes nor needs a read lock.
    void SetNoLock(bool on) { m_noLock = on; }
    // Tries and seconds between tries of the lock opens (defaults 3 and 2).
    void SetRetry(int tries, int waitSeconds) {
        m_retry = tries;
        m_wait = waitSeconds;
    }
    // When on, the write lock lets others open the ".lk" file for reading.
    void SetSharedWrite(bool on) { m_sharedWrite = on; }

    // True when the value reads back from the file as it stands (null too).
    static bool ReadsBack(const char* value);
    // The value as the file can hold it: when its first line has a TAB
    // before a ';', those TABs become blanks, so no tail is lost (for texts
    // from elsewhere, e.g. a server's message).
    static std::string HoldableValue(const char* value);

    // out = path + ".bk"; out holds CMSIO_PATH_MAX + 3 bytes.  0, or -2 when
    // an argument is missing.
    static int BackupPath(const char* path, char* out);

    // Release any held lock, then take the read (shared) or write lock of
    // path + ".lk" and keep it.
    int LockFileRead_(const char* path);
    int LockFileWrite_(const char* path);
    // Closes the lock handle (the ".lk" file stays).
    void Unlock();

    // True while a lock is held.
    bool IsLocked() const { return m_lock >= 0; }

private:
    bool HoldsWriteLockOf(const char* path) const;

    int m_retry = 3;
    int m_wait = 2;
    bool m_sharedWrite = false;
    int m_lock = -1;            // descriptor of the ".lk" file
    bool m_lockIsWrite = false; // the held lock was taken by LockFileWrite_
    std::string m_lockPath;     // the ".lk" path of the held lock
    bool m_noLock = false;
};
