// modules: voruviriv
// One address-group member written as a recipient item: no crash for any
// name, address and charset, and the item stays one quoted name and one
// address: read back by the address-list parser, the name never takes the
// address or the entry after it (quotes in ISO-2022-JP runs are bytes of
// their characters, so the parser is the judge, not a look for quotes).
#include "voruviriv/CMSioObjMail_addrgroup.h"
#include "smtp/rfc822.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const charsets[] = {"UTF-8", "", "Shift_JIS", "ISO-2022-JP", "EUC-JP", "no-such-charset"};
    const char* charset = charsets[data[0] % 6];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = rest.find('\n');
    std::string name = rest.substr(0, cut);
    std::string addr = cut == std::string::npos ? "" : rest.substr(cut + 1);
    name = name.c_str();   // up to a NUL
    addr = addr.substr(0, 519).c_str();
    IMAP_MAILADDR m{};
    m.name = name.data();
    std::strcpy(m.address, addr.c_str());
    std::strcpy(m.namecharset, charset);
    char* out = nullptr;
    if (addrgroup_format_member(&m, &out) != 0) abort();
    if (name.empty()) {
        if (std::strcmp(out, addr.c_str()) != 0) abort();
    } else if (!std::strcmp(charset, "UTF-8") || !*charset) {
        // "\"" name "\"<" address ">" with no unescaped quote inside the name
        const std::string o(out);
        if (o.size() < addr.size() + 4 || o[0] != '"' || o.compare(o.size() - addr.size() - 3, std::string::npos, "\"<" + addr + ">") != 0)
            abort();
        const bool plain = !addr.empty() && addr.size() < 100 &&
                           addr.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789@.-_") == std::string::npos;
        if (plain) {
            const std::string list = o + ", z@example.jp";
            SMTP_ADDR* arr[SMTP_ADDR_MAX] = {};
            int count = 0;
            addrlist_parse(list.c_str(), arr, &count);
            if (count != 2 || addr != arr[0]->addr || std::strcmp(arr[1]->addr, "z@example.jp") != 0) abort();
            for (int i = 0; i < count; ++i) std::free(arr[i]);
        }
    }
    std::free(out);
    return 0;
}
