// modules: smtp
// Address lists: every record stays within its fields, and display names
// never end inside an ISO-2022-JP run.  A name written back as a quoted
// string never takes the entry after it along, and a short name without
// escape sequences is read back exactly.  A local part of printable ASCII
// made into an address (quoted where it needs it, at most 64 bytes then) is
// a mailbox and reads back as the same address, bare and in angle brackets.
#include "smtp/rfc822.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(const SMTP_ADDR& a) {
    const size_t nl = strnlen(a.name, sizeof a.name), al = strnlen(a.addr, sizeof a.addr);
    if (nl > size_t(SMTP_ADDR_NAME_FIELD - 4) || al > size_t(ADDRLIST_ADDR_KEEP)) abort();
    bool run = false;
    for (size_t i = 0; i + 2 < nl; ++i) {
        if (a.name[i] != 0x1b) continue;
        run = !(a.name[i + 1] == '(' && (a.name[i + 2] == 'B' || a.name[i + 2] == 'J' || a.name[i + 2] == 'H'));
        i += 2;
    }
    if (run) abort();
}

// The parsed name quoted again, followed by two addresses.
void round_trip(const SMTP_ADDR& a) {
    const std::string name(a.name, strnlen(a.name, sizeof a.name));
    const std::string list = rfc822_quoted_name(name.c_str()) + " <a@example.jp>, c@example.jp";
    SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
    int count = 0;
    if (addrlist_parse(list.c_str(), arr, &count) != 0 || count != 2) abort();
    if (std::strcmp(arr[0]->addr, "a@example.jp") != 0 || std::strcmp(arr[1]->addr, "c@example.jp") != 0) abort();
    if (name.size() < size_t(ADDRLIST_NAME_KEEP) && name.find('\x1b') == std::string::npos && name != arr[0]->name) abort();
    for (int i = 0; i < count; ++i) std::free(arr[i]);
}

// The text's start as a local part.
void local_part(const std::string& text) {
    const std::string local = text.substr(0, std::min<size_t>(strnlen(text.c_str(), text.size()), 50));
    const std::string made = rfc822_addr_spec(local.c_str(), "example.jp");
    bool printable = !local.empty();
    for (unsigned char c : local) printable = printable && c >= 0x20 && c <= 0x7e;
    // A path carries at most 64 bytes before the "@" (quotes and escapes
    // counted).
    if (!printable || made.size() - std::strlen("@example.jp") > size_t(SMTP_PATH_LOCAL_MAX)) return;
    if (rfc822_is_mailbox(made.c_str()) != 1) abort();
    for (const std::string& list : {made + ", c@example.jp", "N <" + made + ">, c@example.jp"}) {
        SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
        int count = 0;
        if (addrlist_parse(list.c_str(), arr, &count) != 0 || count != 2) abort();
        if (made != arr[0]->addr || std::strcmp(arr[1]->addr, "c@example.jp") != 0) abort();
        for (int i = 0; i < count; ++i) std::free(arr[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
    int count = 0;
    const int rc = addrlist_parse(text.c_str(), arr, &count);
    if ((rc != 0 && rc != -2 && rc != ADDRLIST_UNREADABLE) || count < 0 || count > SMTP_ADDR_MAX) abort();
    for (int i = 0; i < count; ++i) {
        check(*arr[i]);
        if (i < 4) round_trip(*arr[i]);
        std::free(arr[i]);
    }
    SMTP_ADDR a;
    for (int flag = 0; flag < 2; ++flag) {
        const char* rest = addrlist_parse_entry(text.c_str(), &a, flag);
        check(a);
        if (rest && (rest < text.c_str() || rest > text.c_str() + text.size())) abort();
    }
    local_part(text);
    addrlist_parse_comment(text.c_str(), &a);
    check(a);
    (void)jis_search_nocase(text.c_str(), "(");
    (void)txt_search_nocase(text.c_str(), "=?");
    return 0;
}
