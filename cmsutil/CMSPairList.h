// CMSPairList: ordered list of items, each a text key with a value of any
// bytes.  Keys need not be unique; items stay in insertion order.  Lookups
// are linear scans.
//
// Every operation is virtual so that a subclass can change how values are
// allocated or freed.  A subclass whose values own further heap blocks
// overrides Free (and its destructor), and its destructor must call
// RemoveByKey(nullptr) itself: by the time the base destructor runs, the
// subclass's Free is no longer reachable.
#pragma once

// Result codes.
enum {
    PAIRLIST_ERR_NOARRAY = -1, // the item array could not be allocated
    PAIRLIST_ERR_ARG = -2,     // bad argument
    PAIRLIST_ERR_NOMEM = -3,   // no memory
    PAIRLIST_ERR_INDEX = -4,   // index outside 0..count - 1
};

// One item: an owned copy of the key (null when added with a null key) and an
// owned copy of the value bytes made through Alloc (null when added with a
// null value).
struct CMSPairItem {
    char* key;
    void* value;
};

class CMSPairList {
public:
    CMSPairList();                 // Init(128)
    explicit CMSPairList(int capacity); // below 1: 128
    CMSPairList(const CMSPairList&) = delete; // use Clone
    CMSPairList& operator=(const CMSPairList&) = delete;
    virtual ~CMSPairList();

    // Inserts at index (0..count).  0, -1, -2, -3; the list is unchanged on
    // failure.
    virtual int InsertAt(const char* key, const void* value, int length, int index);
    // Appends.
    virtual int Add(const char* key, const void* value, int length);
    // Add(key, text, strlen(text) + 1); a null text stores a null value.
    virtual int AddString(const char* key, const char* text);
    // Replaces the value of every item whose key equals key (null: every
    // item).  Number changed, or the first error.
    virtual int SetAllByKey(const char* key, const void* value, int length);
    // Replaces the value at index.  0, -1, -4, -2, -3.
    virtual int SetAt(const void* value, int length, int index);
    // Removes every item whose key equals key (null: every item).  Number
    // removed, or -1.
    virtual int RemoveByKey(const char* key);
    // 0, -1, -4.
    virtual int RemoveAt(int index);
    // First item whose key equals key (null: the first item); its value
    // pointer through *value.  1 found, 0 not found, -1, -2 (null out).
    virtual int Find(const char* key, char** value) const;
    // As Find, keys compared ignoring ASCII case.
    virtual int FindNoCase(const char* key, char** value) const;
    // 0, -1, -2, -4.
    virtual int KeyAt(int index, char** key) const;
    virtual int ValueAt(int index, char** value) const;
    // Doubles the capacity.  0, -1, -3 (old array kept).
    virtual int Grow();
    // n bytes from the heap; null for 0 or no memory.
    virtual void* Alloc(int n);
    // Frees a block from Alloc; null ignored.
    virtual void Free(void* p);
    // New block from Alloc holding a then b (null b = ""); null when a is
    // null or no memory.  Release with Free.
    virtual char* Concat(const char* a, const char* b);
    // strlen; 0 for null.
    virtual int Length(const char* text) const;
    // New plain list (capacity 128) with every value copied as a C string;
    // null on failure.  Release with delete.
    virtual CMSPairList* Clone() const;
    // capacity = n, count = 0, a zero-filled array (null when none).  Any
    // items held before are freed.
    virtual void Init(int n);
    // Frees key, value (through Free) and the item; null ignored.
    virtual void FreeItem(CMSPairItem* item);
    // 0, -2, -3.
    virtual int NewItem(CMSPairItem** out, const char* key, const void* value, int length);
    // 0, -2, -3 (item keeps its old value on failure).
    virtual int SetItemValue(CMSPairItem* item, const void* value, int length);

    // Convenience forms of the lookups for other pointer types.
    int Find(const char* key, const char** value) const {
        return Find(key, const_cast<char**>(value));
    }
    int Find(const char* key, void** value) const {
        return Find(key, reinterpret_cast<char**>(value));
    }
    int FindNoCase(const char* key, const char** value) const {
        return FindNoCase(key, const_cast<char**>(value));
    }
    int FindNoCase(const char* key, void** value) const {
        return FindNoCase(key, reinterpret_cast<char**>(value));
    }
    int KeyAt(int index, const char** key) const {
        return KeyAt(index, const_cast<char**>(key));
    }
    int ValueAt(int index, const char** value) const {
        return ValueAt(index, const_cast<char**>(value));
    }
    int ValueAt(int index, void** value) const {
        return ValueAt(index, reinterpret_cast<char**>(value));
    }

    int Count() const { return count; }
    int Capacity() const { return capacity; }

    // The list's state; read freely, changed only by the list's operations.
    int capacity = 0;
    int count = 0;
    CMSPairItem** items = nullptr;
};
