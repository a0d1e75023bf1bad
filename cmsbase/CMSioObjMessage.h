// Message catalogues and resource texts of a language.
//
// Files live in home + "kvwmllocal/" + language: the catalogue "message"
// (key = decimal error code, value = kind letter, ',', text) and resource
// text files such as "com", "version" and "wmleml" (key = text key).
#pragma once

#include <cstddef>

#include "cmsbase/CMSioObj.h"

class CMSioObjMessage : public CMSioObj {
public:
    // Language directory from the current home directory and language.
    CMSioObjMessage();
    ~CMSioObjMessage() override;

    // "message"
    int GetName(char* buf) override;
    // The language directory fixed at construction.
    const char* GetDir() override;

    // Text of the key with its first "%s" replaced by arg, cut to size - 1
    // bytes.  Without a text (or when text and argument together reach 8192
    // bytes) the argument itself; no argument gives "".  Nothing for size < 1.
    void FormatText(const char* key, const char* arg, char* buf, int size);

    // Localised full and short weekday names (index 0 = Sunday .. 6), or
    // null for other indexes or a missing text.
    const char* WeekdayName(int index);
    const char* WeekdayAbbr(int index);

    // strftime of a 14-digit date-time (YYYYMMDDhhmmss) with the weekday
    // names localised.  No date-time gives ""; no format copies it unchanged.
    void FormatDate(const char* format, const char* dateTime, char* buf, int size);
    // FormatDate with the text of the key as format; "" when the key is missing.
    void FormatDateByKey(const char* key, const char* dateTime, char* buf, int size);
    // Replaces the first English weekday name found ("Sun" .. "Sat", or the
    // full name it begins) by the localised name, in place.
    void LocalizeWeekday(char* text, int size);

    // Forgets the process-wide weekday name caches.
    static void ResetWeekdayCache();

protected:
    explicit CMSioObjMessage(const char* lang);
    char m_langDir[CMSIO_PATH_MAX];
};

class CMSioObjResource : public CMSioObjMessage {
public:
    // For the current language, or for the given one.
    CMSioObjResource();
    explicit CMSioObjResource(const char* lang);
    ~CMSioObjResource() override;

    // The file name to read next.  -10001 without a name or when it does not
    // fit in 63 bytes.
    int SetName(const char* name);
    // The file name; -10012 while none is set.
    int GetName(char* buf) override;

private:
    char m_fileName[64];
};

// Card data: the pairs of the file "carddb" of a language directory.
// 0, -1102 (no memory or path too long), or the reader's code (-16 missing).
int carddb_load(const char* directory);
void carddb_free();
// The loaded set, or null.
CMSioValueFile* carddb_get();
