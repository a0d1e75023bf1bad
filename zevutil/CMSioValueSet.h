// CMSioValueSet: the abstract key/value set that ZUFileIO reads and writes.
#pragma once

// Size of every path buffer handed to GetPath, terminator included.
constexpr int CMSIO_PATH_MAX = 1024;

class CMSioValueSet {
public:
    CMSioValueSet() = default;
    CMSioValueSet(const CMSioValueSet&) = delete;
    CMSioValueSet& operator=(const CMSioValueSet&) = delete;
    virtual ~CMSioValueSet() = default;

    // Copies the file path into buf (CMSIO_PATH_MAX bytes).  0 or a negative
    // code (no path, bad name ...).
    virtual int GetPath(char* buf) = 0;

    // Stores one pair read from the file.  0 or a negative code.
    virtual int SetValue(const char* key, const char* value) = 0;

    // The pair at a position, for writing.  0, or a negative code when there
    // is no pair at that position.  The pointers stay owned by the set.
    virtual int GetAt(int index, const char** key, const char** value) = 0;

    // Continues the value of the last stored pair.  The base ignores it.
    virtual int AppendLine(const char* text) {
        (void)text;
        return 0;
    }
};
