// CMSPairList: ordered key/value list.
#include "cmsutil/CMSPairList.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {
constexpr int kDefaultCapacity = 128;
}

CMSPairList::CMSPairList()
{
    Init(kDefaultCapacity);
}

CMSPairList::CMSPairList(int n)
{
    Init(n < 1 ? kDefaultCapacity : n);
}

CMSPairList::~CMSPairList()
{
    // Virtual calls made here reach this class's Free: a subclass whose
    // values own more has emptied the list in its own destructor.
    RemoveByKey(nullptr);
    free(items);
}

void CMSPairList::Init(int n)
{
    if (items) {
        RemoveByKey(nullptr);
        free(items);
        items = nullptr;
    }
    capacity = n > 0 ? n : 0;
    count = 0;
    items = capacity > 0
        ? static_cast<CMSPairItem**>(calloc(static_cast<size_t>(capacity), sizeof(CMSPairItem*)))
        : nullptr;
    if (!items) capacity = 0;
}

int CMSPairList::InsertAt(const char* key, const void* value, int length, int index)
{
    if (index < 0 || index > count) return PAIRLIST_ERR_ARG;
    if (!items) return PAIRLIST_ERR_NOARRAY;
    if (count >= capacity) {
        int r = Grow();
        if (r < 0) return r;
    }
    CMSPairItem* item = nullptr;
    int r = NewItem(&item, key, value, length);
    if (r < 0) return r;
    memmove(items + index + 1, items + index,
            static_cast<size_t>(count - index) * sizeof(CMSPairItem*));
    items[index] = item;
    ++count;
    return 0;
}

int CMSPairList::Add(const char* key, const void* value, int length)
{
    return InsertAt(key, value, length, count);
}

int CMSPairList::AddString(const char* key, const char* text)
{
    return Add(key, text, Length(text ? text : "") + 1);
}

int CMSPairList::SetAllByKey(const char* key, const void* value, int length)
{
    if (!items) return PAIRLIST_ERR_NOARRAY;
    int changed = 0;
    for (int i = 0; i < count; ++i) {
        CMSPairItem* it = items[i];
        if (key && (!it->key || strcmp(it->key, key) != 0)) continue;
        int r = SetItemValue(it, value, length);
        if (r < 0) return r;
        ++changed;
    }
    return changed;
}

int CMSPairList::SetAt(const void* value, int length, int index)
{
    if (!items) return PAIRLIST_ERR_NOARRAY;
    if (index < 0 || index >= count) return PAIRLIST_ERR_INDEX;
    return SetItemValue(items[index], value, length);
}

int CMSPairList::RemoveByKey(const char* key)
{
    if (!items) return PAIRLIST_ERR_NOARRAY;
    int removed = 0;
    for (int i = 0; i < count; ++i) {
        CMSPairItem* it = items[i];
        if (key && (!it->key || strcmp(it->key, key) != 0)) continue;
        items[i] = nullptr;
        FreeItem(it);
        ++removed;
    }
    if (removed) {
        int out = 0;
        for (int i = 0; i < count; ++i)
            if (items[i]) items[out++] = items[i];
        for (int i = out; i < count; ++i) items[i] = nullptr;
        count = out;
    }
    return removed;
}

int CMSPairList::RemoveAt(int index)
{
    if (!items) return PAIRLIST_ERR_NOARRAY;
    if (index < 0 || index >= count) return PAIRLIST_ERR_INDEX;
    CMSPairItem* it = items[index];
    memmove(items + index, items + index + 1,
            static_cast<size_t>(count - index - 1) * sizeof(CMSPairItem*));
    items[count - 1] = nullptr;
    --count;
    FreeItem(it);
    return 0;
}

int CMSPairList::Find(const char* key, char** value) const
{
    if (!value) return PAIRLIST_ERR_ARG;
    if (!items) return PAIRLIST_ERR_NOARRAY;
    for (int i = 0; i < count; ++i) {
        const CMSPairItem* it = items[i];
        if (!key || (it->key && strcmp(it->key, key) == 0)) {
            *value = static_cast<char*>(it->value);
            return 1;
        }
    }
    return 0;
}

int CMSPairList::FindNoCase(const char* key, char** value) const
{
    if (!value) return PAIRLIST_ERR_ARG;
    if (!items) return PAIRLIST_ERR_NOARRAY;
    for (int i = 0; i < count; ++i) {
        const CMSPairItem* it = items[i];
        if (!key || (it->key && strcasecmp(it->key, key) == 0)) {
            *value = static_cast<char*>(it->value);
            return 1;
        }
    }
    return 0;
}

int CMSPairList::KeyAt(int index, char** key) const
{
    if (!key) return PAIRLIST_ERR_ARG;
    if (!items) return PAIRLIST_ERR_NOARRAY;
    if (index < 0 || index >= count) return PAIRLIST_ERR_INDEX;
    *key = items[index]->key;
    return 0;
}

int CMSPairList::ValueAt(int index, char** value) const
{
    if (!value) return PAIRLIST_ERR_ARG;
    if (!items) return PAIRLIST_ERR_NOARRAY;
    if (index < 0 || index >= count) return PAIRLIST_ERR_INDEX;
    *value = static_cast<char*>(items[index]->value);
    return 0;
}

int CMSPairList::Grow()
{
    if (!items) return PAIRLIST_ERR_NOARRAY;
    if (capacity > 0x3FFFFFFF) return PAIRLIST_ERR_NOMEM;
    int n = capacity * 2;
    auto* grown = static_cast<CMSPairItem**>(calloc(static_cast<size_t>(n), sizeof(CMSPairItem*)));
    if (!grown) return PAIRLIST_ERR_NOMEM;
    memcpy(grown, items, static_cast<size_t>(capacity) * sizeof(CMSPairItem*));
    free(items);
    items = grown;
    capacity = n;
    return 0;
}

void* CMSPairList::Alloc(int n)
{
    if (n <= 0) return nullptr;
    return malloc(static_cast<size_t>(n));
}

void CMSPairList::Free(void* p)
{
    free(p);
}

char* CMSPairList::Concat(const char* a, const char* b)
{
    if (!a) return nullptr;
    if (!b) b = "";
    size_t la = strlen(a), lb = strlen(b);
    if (la + lb + 1 > 0x7FFFFFFF) return nullptr;
    char* p = static_cast<char*>(Alloc(static_cast<int>(la + lb + 1)));
    if (!p) return nullptr;
    memcpy(p, a, la);
    memcpy(p + la, b, lb + 1);
    return p;
}

int CMSPairList::Length(const char* text) const
{
    return text ? static_cast<int>(strlen(text)) : 0;
}

CMSPairList* CMSPairList::Clone() const
{
    auto* copy = new (std::nothrow) CMSPairList(kDefaultCapacity);
    if (!copy) return nullptr;
    if (!copy->items && count > 0) {
        delete copy;
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        const CMSPairItem* it = items[i];
        const char* v = static_cast<const char*>(it->value);
        int len = v ? Length(v) + 1 : 0;
        if (copy->Add(it->key, v, len) < 0) {
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

void CMSPairList::FreeItem(CMSPairItem* item)
{
    if (!item) return;
    free(item->key);
    Free(item->value);
    free(item);
}

int CMSPairList::NewItem(CMSPairItem** out, const char* key, const void* value, int length)
{
    if (!out || length < 0) return PAIRLIST_ERR_ARG;
    auto* item = static_cast<CMSPairItem*>(calloc(1, sizeof(CMSPairItem)));
    if (!item) return PAIRLIST_ERR_NOMEM;
    if (key) {
        item->key = strdup(key);
        if (!item->key) {
            FreeItem(item);
            return PAIRLIST_ERR_NOMEM;
        }
    }
    if (value) {
        item->value = Alloc(length);
        if (!item->value) {
            FreeItem(item);
            return PAIRLIST_ERR_NOMEM;
        }
        memcpy(item->value, value, static_cast<size_t>(length));
    }
    *out = item;
    return 0;
}

int CMSPairList::SetItemValue(CMSPairItem* item, const void* value, int length)
{
    if (!item || length < 0) return PAIRLIST_ERR_ARG;
    void* block = nullptr;
    if (value) {
        block = Alloc(length);
        if (!block) return PAIRLIST_ERR_NOMEM;
        memcpy(block, value, static_cast<size_t>(length));
    }
    Free(item->value);
    item->value = block;
    return 0;
}
