// Address groups in recipient lists.
#include "voruviriv/CMSioObjMail_addrgroup.h"

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/icuconv.h"
#include "cmsdb/CMSdbTable.h"
#include "cmsutil/strutil.h"
#include "smtp/rfc822.h"

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr int kFieldMax = 127;   // name and id of a group item

bool is_utf8_name(const char* charset) { return !charset || !*charset || strcasecmp(charset, "UTF-8") == 0; }

// Items of a list: split at commas outside double quotes (a backslash-quote
// inside quotes does not close them), leading blanks and TABs and trailing
// white space cut.
std::vector<std::string> split_items(const char* list) {
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false;
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t");
        size_t e = cur.find_last_not_of(" \t\r\n");
        items.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (const char* p = list; *p; ++p) {
        if (*p == '"' && !(quoted && p > list && p[-1] == '\\')) quoted = !quoted;
        if (*p == ',' && !quoted) {
            flush();
            continue;
        }
        cur += *p;
    }
    flush();
    return items;
}

void append_item(std::string& out, const std::string& item) {
    if (!out.empty()) out += ',';
    out += item;
}

// Members of group id (kind 1) appended to out.
int append_members(CMSdbConnection* conn, const char* user, const std::string& id, std::string& out) {
    CMSdbTable group("VOVER", nullptr, "000000000042", user, nullptr);
    int r = group.SelectById(conn, id.c_str(), nullptr, 0);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] tid=[000000000042] id=[%s]", __FILE__, __LINE__, r, id.c_str());
        return r;
    }
    if (group.RowCount() < 1) return ADDRGROUP_ERR_NOGROUP;
    CMSdbTable members("VOVER", "000000000421", nullptr, user, nullptr);
    members.SetQuoteFlag(0, true);
    r = members.AddParam(id.c_str(), true);
    if (r == 0) r = members.SelectByView(conn, "VOVER", nullptr, 0, 0);
    if (r != 0) {
        app_trace("[%s:%d] ret=[%d] vid=[000000000421] id=[%s]", __FILE__, __LINE__, r, id.c_str());
        return r;
    }
    for (int row = 1; row <= members.RowCount(); ++row) {
        char* name = nullptr;
        char* addr = nullptr;
        members.GetValueByName(row, "COL000000001", &name);
        members.GetValueByName(row, "COL000000004", &addr);
        if (!addr || !*addr) continue;
        IMAP_MAILADDR m{};
        m.name = name;
        copy_bounded(m.address, addr, static_cast<int>(sizeof(m.address)) - 1);
        std::strcpy(m.namecharset, "UTF-8");
        char* text = nullptr;
        r = addrgroup_format_member(&m, &text);
        if (r != 0) return r;
        append_item(out, text);
        std::free(text);
    }
    return 0;
}

} // namespace

namespace {

int format_member(const IMAP_MAILADDR* member, char** out) {
    *out = nullptr;
    const char* addr = member->address;
    if (!member->name || !*member->name) {
        *out = strdup(addr);
        return *out ? 0 : -10002;
    }
    const bool utf8 = is_utf8_name(member->namecharset);
    char* name = nullptr;
    if (utf8) {
        name = strdup(member->name);
    } else if (icu_conv_text(member->name, member->namecharset, "UTF-8", &name, nullptr, 0, nullptr, nullptr,
                             0) != 0) {
        name = nullptr;
        // a name the charset cannot read is written as it came
        name = strdup(member->name);
    }
    if (!name) return -10002;
    // Every quote and backslash byte is escaped, also in a name that is not
    // valid UTF-8 (neither can be part of a longer UTF-8 sequence): a name
    // ending in a backslash must not open the next member's text.
    const std::string e = rfc822_quoted_name(name);
    std::free(name);
    char* escaped = strdup(e.c_str());
    if (!escaped) return -10002;
    if (!utf8) {
        char* back = nullptr;
        if (icu_conv_text(escaped, "UTF-8", member->namecharset, &back, nullptr, 0, nullptr, nullptr, 0) == 0 &&
            back) {
            std::free(escaped);
            escaped = back;
        }
    }
    const size_t n = std::strlen(escaped) + std::strlen(addr) + 3;
    *out = static_cast<char*>(std::malloc(n));
    if (*out) std::snprintf(*out, n, "%s<%s>", escaped, addr);
    std::free(escaped);
    return *out ? 0 : -10002;
}

} // namespace

int addrgroup_format_member(const IMAP_MAILADDR* member, char** out) {
    if (!member || !out) return ADDRGROUP_ERR_ARG;
    *out = nullptr;
    try {
        return format_member(member, out);
    } catch (const std::bad_alloc&) {
        std::free(*out);
        *out = nullptr;
        return -10002;
    }
}

int addrgroup_expand(const char* list, CMSString* out, int expand, CMSdbConnection* conn) {
    if (!out) return ADDRGROUP_ERR_ARG;
    out->Clear();
    if (!list || !*list) return 0;
    if (!std::strstr(list, "@\"")) return out->Assign(list) == 0 ? 0 : -10002;
    try {
        const char* user = nullptr;
        int r = app_get_user_id(&user);
        if (r != 0 || !user || !*user) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, r);
            return r != 0 ? r : -20011;
        }
        std::string result;
        for (const std::string& item : split_items(list)) {
            if (item.compare(0, 2, "@\"") != 0) {
                append_item(result, item);
                continue;
            }
            if (!expand) continue;
            std::string inner = item.substr(2);
            if (!inner.empty() && inner.back() == '"') inner.pop_back();
            const size_t c2 = inner.rfind(':');
            const size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : inner.rfind(':', c2 - 1);
            if (c1 == std::string::npos) return ADDRGROUP_ERR_ITEM;
            const std::string name = inner.substr(0, std::min<size_t>(c1, kFieldMax));
            const std::string kind = inner.substr(c1 + 1, c2 - c1 - 1);
            const std::string id = inner.substr(c2 + 1, kFieldMax);
            if (id.empty()) return ADDRGROUP_ERR_ITEM;
            if (std::atoi(kind.c_str()) == 1) {
                r = append_members(conn, user, id, result);
                if (r != 0) return r;
            } else {
                append_item(result, name);
            }
        }
        return out->Assign(result.c_str()) == 0 ? 0 : -10002;
    } catch (const std::bad_alloc&) {
        return -10002;
    }
}
