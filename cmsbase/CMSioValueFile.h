// CMSioValueFile: the key/value set used everywhere.  It owns a CMSPairList of
// its pairs (created on first need) and a file path.  Pairs keep insertion
// order; a key may occur more than once; lookups take the first pair whose
// key is equal byte for byte.  Values are C strings stored with their
// terminating zero.
//
// Result codes: 0 success, -2 bad argument, -3 out of memory, -4 no pair to
// continue, -11 no path, -20 no such pair; a pair-list error (-1) is passed on.
#pragma once

#include "cmsutil/CMSPairList.h"
#include "cmsutil/CMSString.h"
#include "zevutil/CMSioValueSet.h"

class CMSioValueFile : public CMSioValueSet {
public:
    CMSioValueFile();
    ~CMSioValueFile() override;

    // Copies the path into buf (CMSIO_PATH_MAX bytes); -11 when none is set,
    // -2 without a buffer.
    int GetPath(char* buf) override;
    // Adds a pair at the end.  -2 without a key; a list error is returned.
    // A null value stores a pair without value.
    int SetValue(const char* key, const char* value) override;
    // -20 when there is no list or no pair at the index.
    int GetAt(int index, const char** key, const char** value) override;
    // AppendToValue(last index, text).
    int AppendLine(const char* text) override;
    // Deletes the pair list (the set becomes empty).  0.
    virtual int Clear();
    // path = directory + "/" + name ("/" left out when the directory already
    // ends in '/'; an empty or null directory gives the name alone).  -2
    // without a name or when the path would need CMSIO_PATH_MAX bytes or more,
    // terminating zero included (so at most 1022 bytes of path).
    virtual int SetPath(const char* name, const char* directory);
    // Number of pairs with the key; *out receives a new array (release with
    // free()) of their value pointers, in order, pointing into the set (valid
    // while the set is unchanged).  0 matches: 0 and *out null.  -2 without a
    // key or output, -3 out of memory.
    virtual int FindAll(const char* key, const char*** out);
    // Creates the pair list when there is none.  0, -3.
    virtual int EnsureList();

    // The value at index becomes old value + text.  -4 when there is no list
    // or no pair at the index, -3 out of memory.
    int AppendToValue(int index, const char* text);
    // Replaces the value of every pair with the key; adds the pair when there
    // is none.  -2 without a key.
    int Put(const char* key, const char* value);
    // Removes every pair with the key.  0, -2 without a key (0 without a list).
    int Remove(const char* key);
    // Value of the first pair with the key: 0 found, -20 not found or no
    // list.  The pointer form points into the set; the string form copies
    // (a pair without value gives "").
    int GetValue(const char* key, const char** value) const;
    int GetValue(const char* key, CMSString& value) const;
    // Position of the first pair with the key; -1 when absent or the key is
    // null or "".
    int IndexOf(const char* key) const;
    // Number of pairs (0 without a list).
    int Count() const;
    // The value text of the first pair with the key, or null.
    const char* Value(const char* key) const;

protected:
    CMSPairList* pairs = nullptr;  // owned; subclasses' EnsureList may make a subclass
    char path[CMSIO_PATH_MAX];
};
