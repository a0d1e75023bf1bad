// CMSHtmlTemplate: variables, tag case and the filling of form controls.
#include "cmsappcgi/CMSHtmlTemplate.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <strings.h>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tag up to (and with) its first '>'.
std::string_view tag_head(const char* tag, size_t len) {
    std::string_view t(tag, len);
    const size_t gt = t.find('>');
    return gt == std::string_view::npos ? t : t.substr(0, gt + 1);
}

// Where the tag's text `what` starts (searched up to its first '>'), or npos.
size_t find_in_tag(const char* tag, size_t len, const char* what) {
    return tag_head(tag, len).find(what);
}

int hand_out(const std::string& s, char** out) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) return HTMLTPL_ERR_NOMEM;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    *out = p;
    return 0;
}

constexpr std::string_view kSelected = " SELECTED";
constexpr std::string_view kChecked = " CHECKED";

// The tag from `from` on, with the first occurrence of `word` left out.
void append_without(std::string& out, std::string_view rest, std::string_view word) {
    const size_t at = rest.find(word);
    if (at == std::string_view::npos) {
        out.append(rest);
        return;
    }
    out.append(rest.substr(0, at));
    out.append(rest.substr(at + word.size()));
}

} // namespace

// ---- variables ----------------------------------------------------------------------

int CMSHtmlTemplate::Substitute(const char* text, char** out) {
    if (!text || !out) return HTMLTPL_ERR_ARG;
    try {
        std::string r;
        r.reserve(std::strlen(text) + 64);
        const char* p = text;
        for (;;) {
            const char* open = FindChar(p, '$');
            if (!open) {
                r += p;
                break;
            }
            r.append(p, open);
            const char* close = FindChar(open + 1, '$');
            if (!close) {
                // A lone '$' is dropped.
                r += open + 1;
                break;
            }
            const std::string name(open + 1, close);
            p = close + 1;
            const char* value = nullptr;
            if (name.empty() || name.size() > kNameMax) {
                // Empty or over-long names are left as they are.
            } else if (labels && name.compare(0, 2, "LL") == 0) {
                const char* label = name.c_str() + 2;
                if (labels->Find(label, &value) != 1 || !value) value = label;
            } else {
                value = ValueOf(name);
            }
            if (value) r += value;
            else r.append(open, p);
        }
        return hand_out(r, out);
    } catch (const std::bad_alloc&) {
        return HTMLTPL_ERR_NOMEM;
    }
}

// ---- tag case -----------------------------------------------------------------------

void CMSHtmlTemplate::UpperCaseTags(char* text) {
    if (!text) return;
    bool inTag = false, inQuote = false, inValue = false;
    for (char* p = text; *p;) {
        const char c = *p;
        if (static_cast<unsigned char>(c) >= 0x80) {
            p = const_cast<char*>(Next(p));
            continue;
        }
        ++p;
        if (c == '<') {
            inTag = true;
            inQuote = false;
            inValue = false;
        } else if (!inTag) {
        } else if (c == '"') {
            inQuote = !inQuote;
        } else if (inQuote) {
        } else if (c == '>') {
            inTag = false;
            inValue = false;
        } else if (c == '=') {
            inValue = true;
        } else if (is_blank(c)) {
            inValue = false;
        } else if (!inValue && c >= 'a' && c <= 'z') {
            p[-1] = static_cast<char>(c - 'a' + 'A');
        }
    }
}

// ---- attributes ---------------------------------------------------------------------

int CMSHtmlTemplate::FindAttribute(const char* tag, size_t len, const char* name, const char** first,
                                   const char** end) {
    if (!tag || !name || !*name || !first || !end) return HTMLTPL_ERR_ARG;
    const std::string_view head = tag_head(tag, len);
    const size_t at = head.find(std::string(name) + "=");
    if (at == std::string_view::npos) return 0;
    // The value stops before the tag's '>' in any case.
    const size_t limit = !head.empty() && head.back() == '>' ? head.size() - 1 : head.size();
    size_t b = at + std::strlen(name) + 1, e;
    if (b < limit && head[b] == '"') {
        ++b;
        e = b;
        while (e < limit && head[e] != '"') ++e;
    } else {
        e = b;
        while (e < limit && !is_blank(head[e])) ++e;
    }
    if (b > limit) b = limit;
    *first = tag + b;
    *end = tag + (e < b ? b : e);
    return 1;
}

const char* CMSHtmlTemplate::LookupAttribute(const char* tag, size_t len, const char* name) {
    const char* b = nullptr;
    const char* e = nullptr;
    if (FindAttribute(tag, len, name, &b, &e) != 1) return nullptr;
    return ValueOf(std::string(b, e));
}

// ---- form controls ------------------------------------------------------------------

int CMSHtmlTemplate::TextareaTag(std::string& buffer, const char* tag, size_t len) {
    buffer.append(tag, len);
    const char* value = LookupAttribute(tag, len, "NAME");
    if (!value) return 0;
    buffer += '\n';
    buffer += value;
    return 1;
}

int CMSHtmlTemplate::SelectTag(std::string& buffer, const char* tag, size_t len) {
    optionNumber = 1;
    std::strcpy(selectedOption, "-");
    buffer.append(tag, len);
    if (const char* value = LookupAttribute(tag, len, "NAME")) {
        // Only the first 63 bytes of the value fit.
        const size_t n = strnlen(value, sizeof selectedOption - 1);
        std::memcpy(selectedOption, value, n);
        selectedOption[n] = '\0';
    }
    return 0;
}

int CMSHtmlTemplate::OptionTag(std::string& buffer, const char* tag, size_t len) {
    const std::string_view rest(tag + 7, len - 7);  // behind "<OPTION"
    const bool has = find_in_tag(tag, len, kSelected.data()) != std::string_view::npos;
    const bool none = std::strcmp(selectedOption, "-") == 0;
    const bool selected = none ? has : std::strtol(selectedOption, nullptr, 10) == optionNumber;
    buffer += "<OPTION";
    if (selected) {
        if (!has) buffer += kSelected;
        buffer.append(rest);
    } else {
        append_without(buffer, rest, kSelected);
    }
    ++optionNumber;
    return 0;
}

int CMSHtmlTemplate::InputTag(std::string& buffer, const char* tag, size_t len) {
    const std::string_view rest(tag + 6, len - 6);  // behind "<INPUT"
    buffer += "<INPUT";
    const char* value = LookupAttribute(tag, len, "NAME");
    if (!value) {
        buffer.append(rest);
        return 0;
    }
    const char* tb = nullptr;
    const char* te = nullptr;
    std::string type;
    if (FindAttribute(tag, len, "TYPE", &tb, &te) == 1) type.assign(tb, te);

    bool checkable = false, checked = false;
    if (strcasecmp(type.c_str(), "CHECKBOX") == 0) {
        checkable = true;
        checked = std::strcmp(value, "1") == 0;
    } else if (strcasecmp(type.c_str(), "RADIO") == 0) {
        checkable = true;
        const char* vb = nullptr;
        const char* ve = nullptr;
        checked = FindAttribute(tag, len, "VALUE", &vb, &ve) == 1 && std::string_view(vb, ve - vb) == value;
    }
    if (checkable) {
        const bool has = find_in_tag(tag, len, kChecked.data()) != std::string_view::npos;
        if (checked) {
            if (!has) buffer += kChecked;
            buffer.append(rest);
        } else {
            append_without(buffer, rest, kChecked);
        }
        return 0;
    }

    const std::string filled = std::string(" VALUE=\"") + value + "\" ";
    const size_t at = find_in_tag(tag, len, " VALUE=");
    if (at == std::string_view::npos) {
        buffer += filled;
        buffer.append(rest);
        return 0;
    }
    // Replace " VALUE=" with the old value (quoted: through the closing
    // quote; unquoted: up to a blank or the '>').
    const std::string_view head = tag_head(tag, len);
    const size_t limit = !head.empty() && head.back() == '>' ? head.size() - 1 : head.size();
    size_t e = at + 7;
    if (e < limit && head[e] == '"') {
        ++e;
        while (e < limit && head[e] != '"') ++e;
        if (e < limit) ++e;
    } else {
        while (e < limit && !is_blank(head[e])) ++e;
    }
    buffer.append(tag + 6, at - 6);
    buffer += filled;
    buffer.append(tag + e, len - e);
    return 0;
}

// ---- rendering ----------------------------------------------------------------------

int CMSHtmlTemplate::Render(const char* text, char** out) {
    if (!text || !out) return HTMLTPL_ERR_ARG;
    if (!*text) return 0;
    std::strcpy(selectedOption, "-");
    optionNumber = 1;
    char* sub = nullptr;
    int rc = Substitute(text, &sub);
    if (rc < 0) return rc;
    if (!keepTagCase) UpperCaseTags(sub);
    try {
        std::string r;
        r.reserve(std::strlen(sub) * 2);
        static constexpr std::string_view kEndArea = "</TEXTAREA>";
        bool filledArea = false;
        const char* p = sub;
        while (*p) {
            const char* lt = std::strchr(p, '<');
            if (!lt) {
                if (!filledArea) r += p;
                break;
            }
            if (!filledArea) r.append(p, lt);
            if (std::strncmp(lt, kEndArea.data(), kEndArea.size()) == 0) {
                r += kEndArea;
                filledArea = false;
                p = lt + kEndArea.size();
                continue;
            }
            if (filledArea) {
                // The area's own contents, tags included, give way to the value.
                p = lt + 1;
                continue;
            }
            const char* end = std::strchr(lt, '>');
            if (end) {
                ++end;
            } else {
                end = std::strchr(lt, '\n');
                if (!end) end = lt + std::strlen(lt);
            }
            const size_t len = static_cast<size_t>(end - lt);
            const std::string_view t(lt, len);
            if (t.starts_with("<TEXTAREA")) filledArea = TextareaTag(r, lt, len) == 1;
            else if (t.starts_with("<INPUT")) InputTag(r, lt, len);
            else if (t.starts_with("<SELECT")) SelectTag(r, lt, len);
            else if (t.starts_with("<OPTION")) OptionTag(r, lt, len);
            else r.append(t);
            p = end;
        }
        rc = hand_out(r, out);
    } catch (const std::bad_alloc&) {
        rc = HTMLTPL_ERR_NOMEM;
    }
    std::free(sub);
    return rc;
}
