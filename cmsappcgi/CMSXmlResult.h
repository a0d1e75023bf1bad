// CMSXmlResult: the XML result document that answers a CGI request, with its
// HTTP header, written straight to standard output.
//
//   Content-Type: text/xml
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <result>
//   <status>ng</status>
//   <errorno>-10011</errorno>
//   <errormessage>E:...</errormessage>
//   </result>
//
// A document with the status "ok" carries the elements added with AddElement
// instead of errorno and errormessage.
#pragma once

#include "cmsutil/CMSPairList.h"

// Result codes beyond those of the pair list.
enum {
    XMLRESULT_ERR_HASPAIRS = -8, // SetAttributes on a list that already has pairs
    XMLRESULT_ERR_NOSTATUS = -9, // WriteAnswer without a status
};

// Key of the first pair of an element list that holds its text and
// attributes, and the attribute key that marks the text as CDATA.
inline constexpr const char* XML_TEXT_KEY = "<";
inline constexpr const char* XML_CDATA_KEY = "xmlcdata";

// The content of one element.  Optionally first the pair "<" whose value
// points to a plain CMSPairList of the element's text and attributes (a pair
// without value is the text, its key the text; the pair "xmlcdata" holds the
// text as CDATA; any other pair with a value is an attribute); then one pair
// per child element, key = the child's name, value = a pointer to the
// child's CMSXmlElementList.  Every value is a pointer to a list that this
// list owns: removing a pair or destroying the list deletes the subtree.
class CMSXmlElementList : public CMSPairList {
public:
    CMSXmlElementList() = default;
    ~CMSXmlElementList() override;

    // Deletes the list the value block points to, then the block.
    void Free(void* p) override;

    // Adds a pair whose value is the pointer `list` (ownership passes to this
    // list only on success).  0 or the pair list's code.
    int AddList(const char* key, CMSPairList* list);
    // The list a pair's value points to; null for a pair without value.
    static CMSPairList* ListOf(const void* value);

    // A new child element with the text, added to `parent` under `name`.
    // 0; -2 for a null parent or text, or a name that is not a plain XML
    // name; -3 without memory (nothing is added).
    static int AddChild(CMSXmlElementList* parent, const char* name, const char* text);
    // Gives `list` a text: a new plain pair list whose only pair is the text
    // without value, attached with SetAttributes.  0, -2, -3, -8.
    static int SetText(CMSXmlElementList* list, const char* text);
    // Attaches `attrs` as the "<" pair; the list must still be empty (-8).
    // On success `list` owns `attrs`.  0, -2, -3, -8.
    static int SetAttributes(CMSXmlElementList* list, CMSPairList* attrs);
};

// True for a name that can stand in a tag as it is: a letter, '_' or ':'
// first, then letters, digits, '_', ':', '-' and '.', or any byte of a
// multi-byte UTF-8 character.
bool xml_is_name(const char* name);

// The two operations every XML answer writer offers.
class CMSXmlWriter {
public:
    virtual int AddElement(const char* name, const char* text) = 0;
    virtual int WriteOk() = 0;
    virtual ~CMSXmlWriter() = default;
};

class CMSXmlResult : public CMSXmlWriter {
public:
    CMSXmlResult() = default;
    ~CMSXmlResult() override = default;
    CMSXmlResult(const CMSXmlResult&) = delete;
    CMSXmlResult& operator=(const CMSXmlResult&) = delete;

    // Adds a child element with the text to `target` (to `root` when no
    // target is set).  0, -2 (null text or bad name), -3.
    int AddElement(const char* name, const char* text) override;
    // WriteAnswer("utf-8", "ok", 0, null).
    int WriteOk() override;
    // Writes the header and the whole document.  The status "ok" (any case)
    // writes the elements of `root`; any other status writes errorno with
    // the code and, when the message is not empty, errormessage.  A null or
    // empty encoding is "UTF-8".  0, or -9 when status is null.
    virtual int WriteAnswer(const char* encoding, const char* status, int code,
                            const char* message);
    // Writes text as one CDATA section; CRs are removed from the caller's
    // text in place.  A "]]>" inside the text ends the section after "]]"
    // and opens a new one for ">", so the text reads back unchanged.
    virtual void WriteCData(char* text);
    // Writes text with '&', '<', '>', '"' and '\'' as named entities; CR is
    // dropped; control characters that XML does not allow are dropped.
    virtual void WriteText(const char* text);

    CMSXmlElementList root;
    CMSXmlElementList* target = nullptr;

protected:
    // Writes the children of `list`; returns whether it closed the start tag
    // of the element that `list` belongs to.
    bool WriteElements(CMSXmlElementList* list);
    // Writes the attributes of the text/attribute list and hands out its
    // text and whether that is CDATA.
    void WriteAttributes(CMSPairList* attrs, const char** text, bool* cdata);

    // Bytes that are not valid UTF-8 are written as '?' while a document in
    // UTF-8 is being written.
    bool utf8 = true;
};
