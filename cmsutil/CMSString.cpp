// CMSString and CMSStringBuffer.
#include "cmsutil/CMSString.h"

#include "cmsutil/strutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

CMSString::CMSString() = default;

CMSString::CMSString(int cap) : capacity(cap > 0 ? cap : 0) {}

CMSString::CMSString(const CMSString& other) : capacity(other.capacity)
{
    if (other.data) AssignN(other.data, static_cast<int>(strlen(other.data)));
}

CMSString& CMSString::operator=(const CMSString& other)
{
    if (this != &other) {
        if (other.data) {
            // The other text may be longer than this string's capacity; a
            // fixed string then keeps what fits.
            int n = static_cast<int>(strlen(other.data));
            if (capacity > 0 && n >= capacity) n = capacity - 1;
            AssignN(other.data, n);
        } else {
            Clear();
        }
    }
    return *this;
}

CMSString::CMSString(CMSString&& other) noexcept
    : data(other.data), capacity(other.capacity)
{
    other.data = nullptr;
}

CMSString& CMSString::operator=(CMSString&& other) noexcept
{
    if (this != &other) {
        if (capacity == other.capacity) {
            std::swap(data, other.data);
            other.FreeData();
        } else {
            *this = static_cast<const CMSString&>(other);
        }
    }
    return *this;
}

CMSString::~CMSString()
{
    free(data);
}

void CMSString::FreeData()
{
    free(data);
    data = nullptr;
}

const char* CMSString::CStr() const
{
    return data ? data : empty;
}

int CMSString::AssignN(const char* text, int n)
{
    if (!text) text = "";
    if (n < 0) n = 0;
    // Bytes of the text within the count (the text may end earlier).
    size_t tlen = strnlen(text, static_cast<size_t>(n));

    if (capacity > 0) {
        if (tlen >= static_cast<size_t>(capacity)) return CMSSTR_ERR_TOOLONG;
        if (!data) {
            data = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
            if (!data) return CMSSTR_ERR_NOMEM;
        }
        // The text may lie in our own buffer: move, then clear the rest.
        memmove(data, text, tlen);
        memset(data + tlen, 0, static_cast<size_t>(capacity) - tlen);
        return CMSSTR_OK;
    }

    size_t held = data ? strlen(data) : 0;
    if (data && static_cast<size_t>(n) <= held) {
        // Reuse the buffer (at least held + 1 bytes).
        memmove(data, text, tlen);
        memset(data + tlen, 0, static_cast<size_t>(n) - tlen + 1);
        return CMSSTR_OK;
    }
    // A new buffer; the text is copied before the old one goes, so it may
    // come from our own buffer.
    char* buf = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!buf) {
        FreeData();
        return CMSSTR_ERR_NOMEM;
    }
    memcpy(buf, text, tlen);
    memset(buf + tlen, 0, static_cast<size_t>(n) - tlen + 1);
    free(data);
    data = buf;
    return CMSSTR_OK;
}

int CMSString::Assign(const char* text)
{
    if (!text) text = "";
    size_t len = strlen(text);
    if (len > 0x7FFFFFFF) return CMSSTR_ERR_NOMEM;
    return AssignN(text, static_cast<int>(len));
}

bool CMSString::IsEmpty() const
{
    return !data || data[0] == '\0';
}

void CMSString::Clear()
{
    if (capacity > 0) {
        if (data) memset(data, 0, static_cast<size_t>(capacity));
    } else {
        FreeData();
    }
}

int CMSString::Compare(const char* text) const
{
    int r = strcmp(CStr(), text ? text : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void CMSString::TrimRight()
{
    if (data) trim_right_ws(data);
}

int CMSString::Append(const char* text)
{
    if (!text || !*text) return CMSSTR_OK;
    size_t add = strlen(text);
    size_t old = data ? strlen(data) : 0;

    if (capacity > 0) {
        if (!data) {
            data = static_cast<char*>(calloc(static_cast<size_t>(capacity), 1));
            if (!data) return CMSSTR_ERR_NOMEM;
        }
        size_t room = static_cast<size_t>(capacity) - 1 - old;
        if (add > room) add = room;
        memmove(data + old, text, add);
        data[old + add] = '\0';
        return CMSSTR_OK;
    }

    // Build the joined text in a new buffer before the old one goes: text
    // may point into our own buffer.
    char* buf = static_cast<char*>(malloc(old + add + 1));
    if (!buf) return CMSSTR_ERR_NOMEM;
    if (old) memcpy(buf, data, old);
    memcpy(buf + old, text, add);
    buf[old + add] = '\0';
    free(data);
    data = buf;
    return CMSSTR_OK;
}

void CMSString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CMSString::FormatV(const char* format, va_list args)
{
    if (!format) format = "";
    size_t size = strlen(format) + 8192;
    // Format first, then clear: the arguments may point into our own text.
    char* buf = static_cast<char*>(malloc(size));
    if (buf) {
        int r = vsnprintf(buf, size, format, args);
        if (r < 0) buf[0] = '\0';
        buf[size - 1] = '\0';
    }
    Clear();
    if (!buf) return;
    if (capacity > 0) {
        if (!data) data = static_cast<char*>(calloc(static_cast<size_t>(capacity), 1));
        if (data) copy_bounded(data, buf, static_cast<int>(strnlen(buf, static_cast<size_t>(capacity) - 1)));
        free(buf);
        return;
    }
    free(data);
    data = buf;
}

void CMSString::ToUpper()
{
    if (!data) return;
    for (char* p = data; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
}

int CMSString::Length() const
{
    return data ? static_cast<int>(strlen(data)) : 0;
}

// ---- CMSStringBuffer --------------------------------------------------------

int CMSStringBuffer::Assign(const char* text)
{
    if (!text) {
        FreeData();
        return CMSSTR_OK;
    }
    return CMSString::Assign(text);
}

int CMSStringBuffer::Attach(char* buffer)
{
    if (buffer != data) {
        free(data);
        data = buffer;
    }
    return CMSSTR_OK;
}

char* CMSStringBuffer::Detach()
{
    char* p = data;
    data = nullptr;
    return p;
}
