// CMSString: the framework's string object.  Owns a NUL-terminated byte
// buffer from the C heap, never throws, reports failures as codes.
//
// A string either grows to fit (capacity 0, the normal case) or has a fixed
// buffer of exactly `capacity` bytes, terminator included.
#pragma once

#include <cstdarg>

// Result codes.
enum {
    CMSSTR_OK = 0,
    CMSSTR_ERR_NOMEM = -3,    // no memory
    CMSSTR_ERR_TOOLONG = -30, // text too long for a fixed capacity
};

class CMSString {
public:
    CMSString();
    // A fixed-capacity string (capacity > 0 bytes, terminator included);
    // capacity 0 or below gives a growable string.
    explicit CMSString(int capacity);
    CMSString(const CMSString& other);            // copies text and capacity
    CMSString& operator=(const CMSString& other); // Assign of the other's text
    CMSString(CMSString&& other) noexcept;
    CMSString& operator=(CMSString&& other) noexcept;
    virtual ~CMSString();

    // The text; "" when no text is held; never null.
    virtual const char* CStr() const;
    // Copies n bytes of text (null = "").  Growable: exactly n bytes, zero
    // bytes behind a shorter text.  Fixed: at most n and at most capacity - 1
    // bytes; -30 (string unchanged) when that is not enough for the text's
    // first n bytes.  The text may lie inside this string's own buffer.
    // 0, -3, -30.
    virtual int AssignN(const char* text, int n);
    // AssignN(text, strlen(text)); null = "".
    virtual int Assign(const char* text);
    // True when no text is held or the text is "".
    virtual bool IsEmpty() const;
    // Fixed: zero-fills the buffer and keeps it.  Growable: frees the buffer.
    virtual void Clear();

    // strcmp-like on unsigned bytes, null = "".  -1, 0 or 1.
    int Compare(const char* text) const;
    // Removes trailing blanks, TABs, CRs and LFs in place.
    void TrimRight();
    // Appends text (null or "" changes nothing).  0 or -3 (old text kept).
    // A fixed-capacity string keeps its buffer and cuts the result at
    // capacity - 1 bytes.
    int Append(const char* text);
    // printf-style.  Output is cut at strlen(format) + 8191 bytes (and at
    // capacity - 1 bytes for a fixed string).  Left cleared when memory runs
    // out.  Arguments may point into this string's own text.
    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void FormatV(const char* format, va_list args);
    // a-z -> A-Z in place; other bytes unchanged.
    void ToUpper();

    // Length of the text in bytes (0 when no text is held).
    int Length() const;
    // 0 for a growable string, else the fixed capacity.
    int Capacity() const { return capacity; }

protected:
    char* data = nullptr;   // the text, or null when none is held
    int capacity = 0;       // 0: growable; > 0: fixed buffer of this size
    char empty[4] = {0, 0, 0, 0}; // the "" handed out while data is null

    // Frees data (no text held afterwards).
    void FreeData();
};

// A string that may hold no text at all (Data() is then null) and can adopt a
// buffer allocated elsewhere with malloc.
class CMSStringBuffer : public CMSString {
public:
    CMSStringBuffer() = default;
    CMSStringBuffer(const CMSStringBuffer& other) = default;
    CMSStringBuffer& operator=(const CMSStringBuffer& other) = default;
    ~CMSStringBuffer() override = default;

    // The held pointer itself; null when no text is held.
    virtual char* Data() const { return data; }
    // A null text frees the buffer (no text held, result 0); any other text
    // goes through AssignN(text, strlen(text)).
    int Assign(const char* text) override;
    // Frees the held buffer and takes ownership of buffer (from malloc, may
    // be null).  Returns 0.
    virtual int Attach(char* buffer);
    // Gives up ownership of the held buffer and returns it (caller frees).
    char* Detach();
};
