// Key=value objects in the current user's temporary directory.
//
// CMSioObjTemp      a key=value file "tmp" + name in the user's temporary
//                   directory (the batch's status and condition files).
// CMSioObjSearchChk the batch's cancel watcher: its file is the cancel
//                   marker; once the marker is gone the run is cancelled.
//
// The directory is taken when the object is built, so build these objects
// after the current user is set; before that they point at the share
// directory's "tmp".
//
// Result codes: -10002 no memory, -10005 copy failed, -10012 empty name or
// key, -10020 record-set column or cell, -10030 file read, -10031 file
// write, -10032 storing a pair.
#pragma once

#include "cmsbase/CMSRowSource.h"
#include "cmsbase/CMSioObj.h"
#include "cmsutil/CMSString.h"

class CMSioValueSet;

enum {
    TMPERR_NO_MEMORY = -10002,
    TMPERR_COPY = -10005,
    TMPERR_NO_NAME = -10012,
    TMPERR_ROWS = -10020,
    TMPERR_READ = -10030,
    TMPERR_WRITE = -10031,
    TMPERR_STORE = -10032,
};

class CMSioObjTemp : public CMSioObj {
public:
    explicit CMSioObjTemp(const char* name);
    ~CMSioObjTemp() override;

    // "tmp" + the type name ("tmp" alone for an empty name).  0, -2.
    int GetName(char* buf) override;
    // The user's temporary directory with its trailing '/', fixed at
    // construction.
    const char* GetDir() override;

    // Adds one pair per data row (key column cell = value column cell, or a
    // pair without value when no value column is given) to the pairs held in
    // memory, then writes the file.  0, -10020, -10032, -10031.
    virtual int SaveRows(CMSRowSource* rows, const char* keyColumn, const char* valueColumn);

    // Re-reads the file, then for every pair of `source` whose key equals
    // `matchKey` and whose value v is not empty: with `add`, adds (v, w)
    // when v is absent (w = the value-column cell of the row whose key-column
    // cell equals v, else `defaultValue`), or, with the overwrite flag set,
    // replaces the values of v by `defaultValue`; without `add`, removes v.
    // Then writes the file.  0, -10020, -10030, -10031, -10032.
    virtual int MergeFrom(CMSioValueSet* source, const char* matchKey, int add,
                          const char* defaultValue, CMSRowSource* rows,
                          const char* keyColumn, const char* valueColumn);

    // Moves the first pair with the key `step` places towards the start
    // (step >= 1) or -step places towards the end (step < 1) in the file.
    // 0, -10012, -10030, -10032, -10031.
    virtual int MoveEntry(const char* key, int step);

    // CopyFileOf(the temporary object of that name, this).
    virtual int CopyFileFrom(const char* name);

    // The source's file copied over the target's; a missing source file
    // removes the target's file.  0 or -10005.
    static int CopyFileOf(CMSioObjTemp* source, CMSioObjTemp* target);

    void SetOverwrite(int on) { m_overwrite = on; }
    int GetOverwrite() const { return m_overwrite; }

protected:
    CMSString m_dir;
    int m_overwrite = 0;
};

class CMSioObjSearchChk : public CMSioObjTemp {
public:
    // limit: the number of checks that pass without looking at the marker.
    CMSioObjSearchChk(const char* name, int limit);
    ~CMSioObjSearchChk() override;

    // 1 cancelled, 0 not, or the GetPath error.  The first `limit` calls
    // answer 0; later calls test the marker; once it was found missing the
    // answer stays 1.  Only "no such file" counts as missing: any other
    // failure to look is traced and answers 0.
    int IsCancelled();

    int Limit() const { return m_limit; }
    int CountSoFar() const { return m_count; }

private:
    int m_limit;
    int m_count = 0;
    bool m_cancelled = false;
};

// The process-wide cancel watcher.
// Replaces any current watcher by a new one for the marker "tmp" + name,
// limit 5.  0 or -10002.
int searchchk_open(const char* name);
// IsCancelled of the current watcher; 0 without one.
int searchchk_check();
// Deletes the current watcher (its marker file stays).
void searchchk_close();
// The current watcher, or null.
CMSioObjSearchChk* searchchk_get();
