// CMSXmlResult and its element lists.
#include "cmsappcgi/CMSXmlResult.h"

#include "cmsbase/CMSioObjApp.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

void put(const char* s) { std::fputs(s, stdout); }
void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Length of the well-formed UTF-8 sequence at p that XML allows as a
// character (no surrogates, nothing above U+10FFFF, not U+FFFE or U+FFFF),
// or 0.
size_t utf8_xml_char(const unsigned char* p) {
    const unsigned c = p[0];
    size_t n;
    unsigned cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// Appends text to out as XML character data: CR and the control characters
// that XML does not allow are dropped, and with `utf8` a byte that starts no
// valid character becomes '?'.  With `entities` the markup characters become
// named entities; without, "]]>" is split over two CDATA sections.
void append_xml(std::string& out, const char* text, bool utf8, bool entities) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x20 && c != '\t' && c != '\n') { ++p; continue; }
        if (c >= 0x80) {
            const size_t n = utf8 ? utf8_xml_char(p) : 1;
            if (n == 0) {
                out += '?';
                ++p;
            } else {
                out.append(reinterpret_cast<const char*>(p), n);
                p += n;
            }
            continue;
        }
        if (entities) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += static_cast<char>(c); break;
            }
        } else if (c == ']' && p[1] == ']' && p[2] == '>') {
            out += "]]]]><![CDATA[>";
            p += 3;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++p;
    }
}

bool is_name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// An encoding name as XML writes it: a letter, then letters, digits, '.',
// '_' and '-'.
bool is_encoding_name(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return false;
    for (++p; *p; ++p) {
        const unsigned char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    }
    return true;
}

} // namespace

bool xml_is_name(const char* name) {
    if (!name || !is_name_start(static_cast<unsigned char>(*name))) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        if (*p >= 0x80) {
            const size_t n = utf8_xml_char(p);
            if (n == 0) return false;
            p += n;
            continue;
        }
        const unsigned char c = *p;
        if (!(is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
        ++p;
    }
    return true;
}

// ---- element lists ------------------------------------------------------------

CMSXmlElementList::~CMSXmlElementList() {
    RemoveByKey(nullptr);
}

void CMSXmlElementList::Free(void* p) {
    if (!p) return;
    delete ListOf(p);
    CMSPairList::Free(p);
}

CMSPairList* CMSXmlElementList::ListOf(const void* value) {
    if (!value) return nullptr;
    CMSPairList* list = nullptr;
    std::memcpy(&list, value, sizeof list);
    return list;
}

int CMSXmlElementList::AddList(const char* key, CMSPairList* list) {
    if (!list) return PAIRLIST_ERR_ARG;
    return Add(key, &list, static_cast<int>(sizeof list));
}

int CMSXmlElementList::SetAttributes(CMSXmlElementList* list, CMSPairList* attrs) {
    if (!list || !attrs) return PAIRLIST_ERR_ARG;
    if (list->Count() > 0) return XMLRESULT_ERR_HASPAIRS;
    return list->AddList(XML_TEXT_KEY, attrs);
}

int CMSXmlElementList::SetText(CMSXmlElementList* list, const char* text) {
    if (!list || !text) return PAIRLIST_ERR_ARG;
    auto* attrs = new (std::nothrow) CMSPairList();
    if (!attrs || !attrs->items) {
        delete attrs;
        return PAIRLIST_ERR_NOMEM;
    }
    int rc = attrs->Add(text, nullptr, 0);
    if (rc == 0) rc = SetAttributes(list, attrs);
    if (rc != 0) delete attrs;
    return rc;
}

int CMSXmlElementList::AddChild(CMSXmlElementList* parent, const char* name, const char* text) {
    if (!parent || !text || !xml_is_name(name)) return PAIRLIST_ERR_ARG;
    auto* child = new (std::nothrow) CMSXmlElementList();
    if (!child || !child->items) {
        delete child;
        return PAIRLIST_ERR_NOMEM;
    }
    int rc = SetText(child, text);
    if (rc == 0) rc = parent->AddList(name, child);
    if (rc != 0) delete child;
    return rc;
}

// ---- the writer -----------------------------------------------------------------

int CMSXmlResult::AddElement(const char* name, const char* text) {
    return CMSXmlElementList::AddChild(target ? target : &root, name, text);
}

int CMSXmlResult::WriteOk() {
    return WriteAnswer("utf-8", "ok", 0, nullptr);
}

void CMSXmlResult::WriteText(const char* text) {
    if (!text) return;
    std::string out;
    append_xml(out, text, utf8, true);
    put(out);
}

void CMSXmlResult::WriteCData(char* text) {
    if (!text) return;
    char* w = text;
    for (const char* r = text; *r; ++r)
        if (*r != '\r') *w++ = *r;
    *w = '\0';
    std::string out = "<![CDATA[";
    append_xml(out, text, utf8, false);
    out += "]]>";
    put(out);
}

void CMSXmlResult::WriteAttributes(CMSPairList* attrs, const char** text, bool* cdata) {
    *text = "";
    *cdata = false;
    for (int i = 0; i < attrs->Count(); ++i) {
        const CMSPairItem* it = attrs->items[i];
        const char* key = it->key ? it->key : "";
        const char* value = static_cast<const char*>(it->value);
        if (!value) {
            *text = key;
        } else if (std::strcmp(key, XML_CDATA_KEY) == 0) {
            *text = value;
            *cdata = true;
        } else if (!xml_is_name(key)) {
            app_trace("[%s:%d] attribute name refused", __FILE__, __LINE__);
        } else {
            put(" ");
            put(key);
            put("=\"");
            WriteText(value);
            put("\"");
        }
    }
}

bool CMSXmlResult::WriteElements(CMSXmlElementList* list) {
    bool closed = false;
    for (int i = 0; i < list->Count(); ++i) {
        const CMSPairItem* it = list->items[i];
        const char* key = it->key ? it->key : "";
        CMSPairList* value = CMSXmlElementList::ListOf(it->value);
        if (std::strcmp(key, XML_TEXT_KEY) == 0) {
            if (!value) continue;
            const char* text;
            bool cdata;
            WriteAttributes(value, &text, &cdata);
            if (list->Count() > 1 || *text) {
                put(">");
                closed = true;
            }
            if (*text) {
                if (cdata) WriteCData(const_cast<char*>(text));
                else WriteText(text);
            }
            continue;
        }
        auto* child = dynamic_cast<CMSXmlElementList*>(value);
        if (!child) continue;
        if (!xml_is_name(key)) {
            app_trace("[%s:%d] element name refused", __FILE__, __LINE__);
            continue;
        }
        if (list != &root && !closed) {
            put(">\n");
            closed = true;
        }
        put("<");
        put(key);
        if (WriteElements(child)) {
            put("</");
            put(key);
            put(">\n");
        } else {
            put("/>\n");
        }
    }
    return closed;
}

int CMSXmlResult::WriteAnswer(const char* encoding, const char* status, int code,
                              const char* message) {
    if (!status) return XMLRESULT_ERR_NOSTATUS;
    const bool ok = strcasecmp(status, "ok") == 0;
    const char* enc = encoding && *encoding && is_encoding_name(encoding) ? encoding : "UTF-8";
    utf8 = strcasecmp(enc, "utf-8") == 0 || strcasecmp(enc, "utf8") == 0;

    std::printf("Content-Type: %s\n", "text/xml");
    put("\n");
    std::printf("<?xml version=\"1.0\" encoding=\"%s\"?>\n<result>\n<status>", enc);
    WriteText(status);
    put("</status>\n");
    if (!ok) {
        std::printf("<errorno>%d</errorno>\n", code);
        if (message && *message) {
            put("<errormessage>");
            WriteText(message);
            put("</errormessage>\n");
        }
    } else {
        WriteElements(&root);
    }
    put("</result>\n");
    std::fflush(stdout);
    utf8 = true;
    return 0;
}
