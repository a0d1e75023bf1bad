// Form and template rewriting handlers.
#include "tmcom/comCgiConv_form.h"

#include "cmsutil/logutil.h"
#include "tmcom/comCgiConv.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {

bool g_displayDisabled = true;
char g_radioGroup[CGICONV_GROUP_SIZE] = "";
int g_radioNumber = 0;

const char* const kRadioOn = "/zevimage/common/radio_on.gif";
const char* const kRadioOff = "/zevimage/common/radio_off.gif";
const char* const kCheckOn = "/zevimage/common/checkbox_on.gif";
const char* const kCheckOff = "/zevimage/common/checkbox_off.gif";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value read as a number the way atoi reads it, held inside int.
int number_of(const char* s) {
    errno = 0;
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

int hand_out(const std::string& s, char** out) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) return CGICONV_ERR_NOMEM;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    *out = p;
    return 1;
}

// The value with '<', '>', '&', '"' as numeric entities (CR dropped).
std::string escaped(const char* value) {
    std::string buf(std::strlen(value) * 6 + 1, '\0');
    cgiconv_html_escape(buf.data(), value, 0, 0);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

std::string hidden_input(const std::string& name, const std::string& value) {
    return "<INPUT type=\"hidden\" name=\"" + name + "\" value=\"" + value + "\">";
}

std::string picture(const char* src) {
    return std::string("<IMG src=\"") + src + "\" width=\"12\" height=\"12\" border=\"0\">";
}

// The value of attribute `name` in the tag at pos, into *value.  1, 0, -10.
int attr_text(const char* text, size_t pos, const char* name, int stopAtBlank, std::string* value) {
    size_t b = 0, e = 0;
    const int rc = cgiconv_attr_value(text, pos, name, stopAtBlank, nullptr, nullptr, &b, &e);
    if (rc == 1) value->assign(text + b, e - b);
    return rc;
}

// The tag [pos, end) rebuilt, as a string.  0, -3, -10.
int rebuild(const char* text, size_t pos, size_t end, const char* name, const std::string& attrText,
            std::string* out) {
    char* p = nullptr;
    const int rc = cgiconv_rebuild_tag(text, pos, end, name, attrText.c_str(), &p);
    if (rc < 0) return rc;
    out->assign(p);
    std::free(p);
    return 0;
}

// What every tag handler does first: the tag's end, its NAME and the
// variable it names.  1 go on (index set), 0 nothing to do, -10.
struct Tag {
    size_t begin = 0, end = 0;
    std::string name;
    int index = -1;
};

int tag_start(const char* text, size_t* pos, const char* const* names, int count, Tag* tag) {
    const size_t len = std::strlen(text);
    if (*pos > len) *pos = len;
    tag->begin = *pos;
    tag->end = cgiconv_tag_end(text, *pos);
    *pos = tag->end;
    const int rc = attr_text(text, tag->begin, "NAME", 1, &tag->name);
    if (rc <= 0) return rc;
    tag->index = cgiconv_find_name(names, count, tag->name.data(), tag->name.size());
    return tag->index < 0 ? 0 : 1;
}

bool flag(const int* flags, int index) { return !flags || flags[index] != 0; }

// The checked state of a radio button or check box in an editable control.
int set_checked(const char* text, const Tag& tag, bool checked, std::string* out) {
    const int has = cgiconv_attr_value(text, tag.begin, "CHECKED", 1, nullptr, nullptr, nullptr, nullptr);
    if (has < 0) return has;
    if (!checked) return rebuild(text, tag.begin, tag.end, "CHECKED", "", out);
    if (has == 0) return rebuild(text, tag.begin, tag.end, "CHECKED", "CHECKED", out);
    // Already checked: the tag stays, with a blank before its '>'.
    std::string t(text + tag.begin, tag.end - tag.begin);
    if (!t.empty() && t.back() == '>') t.insert(t.size() - 1, " ");
    *out = t;
    return 0;
}

int radio_button(const char* text, const Tag& tag, const char* value, bool edit, std::string* out) {
    if (tag.name.size() >= CGICONV_GROUP_SIZE) return CGICONV_ERR_ATTR;
    if (std::strcmp(g_radioGroup, tag.name.c_str()) != 0) {
        std::strcpy(g_radioGroup, tag.name.c_str());
        g_radioNumber = 1;
    } else if (g_radioNumber < INT_MAX) {
        ++g_radioNumber;
    }
    const bool checked = g_radioNumber == number_of(value);
    if (edit) return set_checked(text, tag, checked, out);
    if (!checked) {
        *out = picture(kRadioOff);
        return 0;
    }
    std::string own;
    const int rc = attr_text(text, tag.begin, "VALUE", 0, &own);
    if (rc < 0) return rc;
    *out = picture(kRadioOn) + hidden_input(tag.name, own);
    return 0;
}

// When the next tag behind `from` is a radio INPUT of the group, its
// position; else npos.
size_t next_radio(const char* text, size_t from, const std::string& group) {
    const char* lt = std::strchr(text + from, '<');
    if (!lt || strncasecmp(lt, "<INPUT ", 7) != 0) return std::string::npos;
    const size_t at = static_cast<size_t>(lt - text);
    std::string type, name;
    if (attr_text(text, at, "TYPE", 1, &type) != 1 || strcasecmp(type.c_str(), "radio") != 0)
        return std::string::npos;
    if (attr_text(text, at, "NAME", 1, &name) != 1 || name != group) return std::string::npos;
    return at;
}

int input_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
              const int* raw, int count, char** out, const int* edit) {
    Tag tag;
    int rc = tag_start(text, pos, names, count, &tag);
    if (rc <= 0) return rc;
    std::string type;
    rc = attr_text(text, tag.begin, "TYPE", 1, &type);
    if (rc < 0) return rc;
    if (rc == 0) return CGICONV_ERR_ATTR;
    const char* value = values[tag.index];
    if (!value) {
        log_printf("input value is null [%s]\n", __FILE__);
        return CGICONV_ERR_NULLVALUE;
    }
    const bool editable = flag(edit, tag.index);
    std::string result;

    if (strcasecmp(type.c_str(), "radio") == 0) {
        for (;;) {
            std::string one;
            rc = radio_button(text, tag, value, editable, &one);
            if (rc < 0) return rc;
            result += one;
            const size_t next = next_radio(text, tag.end, tag.name);
            if (next == std::string::npos) break;
            result.append(text + tag.end, next - tag.end);
            tag.begin = next;
            tag.end = cgiconv_tag_end(text, next);
            *pos = tag.end;
        }
        return hand_out(result, out);
    }

    if (strcasecmp(type.c_str(), "checkbox") == 0) {
        const bool checked = number_of(value) == 1;
        if (editable) {
            rc = set_checked(text, tag, checked, &result);
            if (rc < 0) return rc;
        } else if (checked) {
            std::string own;
            if ((rc = attr_text(text, tag.begin, "VALUE", 0, &own)) < 0) return rc;
            result = picture(kCheckOn) + hidden_input(tag.name, own);
        } else {
            result = picture(kCheckOff);
        }
        return hand_out(result, out);
    }

    const char* attr = strcasecmp(type.c_str(), "image") == 0 ? "SRC" : "VALUE";
    const std::string shown = flag(raw, tag.index) ? std::string(value) : escaped(value);
    if ((rc = rebuild(text, tag.begin, tag.end, attr, std::string(attr) + "=\"" + shown + "\"", &result)) < 0)
        return rc;
    if (!editable && strcasecmp(type.c_str(), "text") == 0) {
        const std::string hidden = hidden_input(tag.name, escaped(value)) + "\n";
        if (!g_displayDisabled) {
            result = hidden + escaped(value);
        } else {
            std::string disabled;
            const std::string rebuilt = result;
            if ((rc = rebuild(rebuilt.c_str(), 0, rebuilt.size(), "disabled", "disabled", &disabled)) < 0)
                return rc;
            result = hidden + disabled;
        }
    }
    return hand_out(result, out);
}

int textarea_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                 const int* raw, int count, char** out, const int* edit) {
    Tag tag;
    int rc = tag_start(text, pos, names, count, &tag);
    if (rc <= 0) return rc;
    const char* value = values[tag.index];
    if (!value) return CGICONV_ERR_NULLVALUE;
    const std::string shown = flag(raw, tag.index) ? std::string(value) : escaped(value);
    std::string result;
    if (flag(edit, tag.index)) {
        result.assign(text + tag.begin, tag.end - tag.begin);
    } else {
        if ((rc = rebuild(text, tag.begin, tag.end, "disabled", "disabled", &result)) < 0) return rc;
        result = hidden_input(tag.name, escaped(value)) + "\n" + result;
    }
    return hand_out(result + "\n" + shown, out);
}

int select_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
               const int*, int count, char** out, const int* edit) {
    Tag tag;
    int rc = tag_start(text, pos, names, count, &tag);
    if (rc <= 0) return rc;
    const char* value = values[tag.index];
    if (!value) return CGICONV_ERR_NULLVALUE;
    std::string shown(text + tag.begin, tag.end - tag.begin);
    if (!flag(edit, tag.index) && (rc = rebuild(text, tag.begin, tag.end, "disabled", "disabled", &shown)) < 0)
        return rc;
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return hand_out(value, out);
}

// FORM and FRAME: the tag with `attr` set to the value.
int link_tag(const char* attr, const char* text, size_t* pos, const char* const* names,
             const char* const* values, int count, char** out) {
    Tag tag;
    int rc = tag_start(text, pos, names, count, &tag);
    if (rc <= 0) return rc;
    const char* value = values[tag.index];
    if (!value) return CGICONV_ERR_NULLVALUE;
    std::string result;
    if ((rc = rebuild(text, tag.begin, tag.end, attr, std::string(attr) + "=\"" + value + "\"", &result)) < 0)
        return rc;
    return hand_out(result, out);
}

int variable(const char* text, size_t* pos, const char* const* names, const char* const* values,
             const int* raw, int count, char** out) {
    const size_t len = std::strlen(text);
    if (*pos >= len) {
        *pos = len;
        return 0;
    }
    const char* p = text + *pos;
    size_t nameBegin, nameEnd, after;
    if (strncasecmp(p, "<!--func", 8) == 0) {
        const char* close = std::strstr(p + 8, "-->");
        if (!close) {
            *pos = len;
            return CGICONV_ERR_ATTR;
        }
        nameBegin = *pos + 4;
        nameEnd = static_cast<size_t>(close - text);
        after = nameEnd + 3;
    } else if (*p == '$') {
        const char* close = std::strchr(p + 1, '$');
        if (!close) {
            *pos = len;
            return 0;
        }
        nameBegin = *pos + 1;
        nameEnd = static_cast<size_t>(close - text);
        after = nameEnd + 1;
    } else {
        *pos += 1;  // not a variable at all
        return 0;
    }
    *pos = after;
    const int index = cgiconv_find_name(names, count, text + nameBegin, nameEnd - nameBegin);
    if (index < 0) return 0;
    const char* value = values[index];
    if (!value) return CGICONV_ERR_NULLVALUE;
    if (nameEnd - nameBegin >= 4 && strncasecmp(text + nameBegin, "func", 4) == 0) {
        *out = const_cast<char*>(value);
        return index + 5;
    }
    if (flag(raw, index)) return hand_out(value, out);
    char* html = cgiconv_to_html(value, 1, 1, 0, 0, 1);
    if (!html) return CGICONV_ERR_NOMEM;
    *out = html;
    return 1;
}

// Every handler checks its arguments the same way, and catches the one
// exception the strings can raise.  A table without values has no names.
template <typename F>
int guarded(const char* text, size_t* pos, char** out, F f) {
    if (!text || !pos || !out) {
        if (pos && text) *pos = std::strlen(text);
        return 0;
    }
    *out = nullptr;
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return CGICONV_ERR_NOMEM;
    }
}

} // namespace

int cgiconv_find_name(const char* const* names, int count, const char* name, size_t len) {
    if (!names || !name) return -1;
    for (int i = 0; i < count; ++i)
        if (names[i] && std::strlen(names[i]) == len && strncasecmp(names[i], name, len) == 0) return i;
    return -1;
}

size_t cgiconv_tag_end(const char* text, size_t pos) {
    const size_t len = std::strlen(text);
    if (pos >= len) return len;
    const char* gt = std::strchr(text + pos, '>');
    return gt ? static_cast<size_t>(gt - text) + 1 : len;
}

int cgiconv_attr_value(const char* text, size_t pos, const char* name, int stopAtBlank, size_t* attrBegin,
                       size_t* attrEnd, size_t* valueBegin, size_t* valueEnd) {
    if (!text || !name || !*name) return 0;
    const size_t len = std::strlen(text);
    if (pos > len) return 0;
    const char* gt = std::strchr(text + pos, '>');
    const size_t limit = gt ? static_cast<size_t>(gt - text) : len;
    const size_t n = std::strlen(name);
    for (size_t i = pos; i + n <= limit; ++i) {
        if (strncasecmp(text + i, name, n) != 0) continue;
        if (i > pos && text[i - 1] == '=') continue;
        if (i > pos + 1 && text[i - 1] == '"' && text[i - 2] == '=') continue;
        size_t b = i + n, e;
        bool quoted = false;
        if (b < limit && text[b] == '=') {
            ++b;
            if (b < limit && text[b] == '"') {
                ++b;
                quoted = true;
            }
            e = b;
            while (e < limit && text[e] != '"' && !(stopAtBlank && is_blank(text[e]))) ++e;
        } else {
            e = b;  // an attribute without value
        }
        if (e - b > CGICONV_ATTR_MAX) return CGICONV_ERR_ATTR;
        if (attrBegin) *attrBegin = i;
        if (attrEnd) *attrEnd = quoted && e < limit && text[e] == '"' ? e + 1 : e;
        if (valueBegin) *valueBegin = b;
        if (valueEnd) *valueEnd = e;
        return 1;
    }
    return 0;
}

int cgiconv_rebuild_tag(const char* text, size_t pos, size_t end, const char* name, const char* attrText,
                        char** out) {
    if (!text || !name || !attrText || !out || pos > end || end > std::strlen(text)) return CGICONV_ERR_ATTR;
    try {
        const std::string tag(text + pos, end - pos);
        size_t ab = 0, ae = 0;
        const int rc = cgiconv_attr_value(tag.c_str(), 0, name, 0, &ab, &ae, nullptr, nullptr);
        if (rc < 0) return rc;
        std::string r;
        if (rc == 1) {
            if (!*attrText && ab > 0 && is_blank(tag[ab - 1])) --ab;  // removed with its blank
            r = tag.substr(0, ab) + attrText + tag.substr(ae);
        } else if (!*attrText) {
            r = tag;
        } else {
            const size_t at = !tag.empty() && tag.back() == '>' ? tag.size() - 1 : tag.size();
            r = tag.substr(0, at) + " " + attrText + tag.substr(at);
        }
        return hand_out(r, out) < 0 ? CGICONV_ERR_NOMEM : 0;
    } catch (const std::bad_alloc&) {
        return CGICONV_ERR_NOMEM;
    }
}

int cgiconv_form_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                     const int*, int count, char** out, const int*) {
    if (!values) names = nullptr;  // no table, no variables
    return guarded(text, pos, out,
                   [&] { return link_tag("ACTION", text, pos, names, values, count, out); });
}

int cgiconv_frame_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                      const int*, int count, char** out, const int*) {
    if (!values) names = nullptr;  // no table, no variables
    return guarded(text, pos, out,
                   [&] { return link_tag("SRC", text, pos, names, values, count, out); });
}

int cgiconv_input_tag(const char* text, size_t* pos, const char* const* names, const char* const* values,
                      const int* raw, int count, char** out, const int* edit) {
    if (!values) names = nullptr;  // no table, no variables
    return guarded(text, pos, out,
                   [&] { return input_tag(text, pos, names, values, raw, count, out, edit); });
}

int cgiconv_textarea_tag(const char* text, size_t* pos, const char* const* names,
                         const char* const* values, const int* raw, int count, char** out,
                         const int* edit) {
    if (!values) names = nullptr;  // no table, no variables
    return guarded(text, pos, out,
                   [&] { return textarea_tag(text, pos, names, values, raw, count, out, edit); });
}

int cgiconv_select_tag(const char* text, size_t* pos, const char* const* names,
                       const char* const* values, const int* raw, int count, char** out,
                       const int* edit) {
    if (!values) names = nullptr;  // no table, no variables
    return guarded(text, pos, out,
                   [&] { return select_tag(text, pos, names, values, raw, count, out, edit); });
}

int cgiconv_variable(const char* text, size_t* pos, const char* const* names, const char* const* values,
                     const int* raw, int count, char** out, const int*) {
    if (!values) names = nullptr;  // no table, no variables
    return guarded(text, pos, out,
                   [&] { return variable(text, pos, names, values, raw, count, out); });
}

void cgiconv_set_display_disabled(int on) { g_displayDisabled = on != 0; }

void cgiconv_reset_radio_group() {
    g_radioGroup[0] = '\0';
    g_radioNumber = 0;
}

const char* const cgiconv_handler_patterns[CGICONV_HANDLER_COUNT] = {
    "<FORM ", "<INPUT ", "<TEXTAREA ", "<SELECT ", "<FRAME ", "$", "<!--func",
};

const cgiconv_handler cgiconv_handlers[CGICONV_HANDLER_COUNT] = {
    cgiconv_form_tag, cgiconv_input_tag, cgiconv_textarea_tag, cgiconv_select_tag,
    cgiconv_frame_tag, cgiconv_variable,  cgiconv_variable,
};
