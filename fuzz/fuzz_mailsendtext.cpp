// modules: voruviriv
// The in-place text steps of outgoing mail: half-width katakana made
// full-width, script blocks removed in both modes, angle-bracket lists, and
// the conversion to UTF-7 with its line rebuild.  No crash, no growth, and
// every output stays inside its input's buffer.
#include "voruviriv/CMSioObjMail.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct FuzzMail : CMSioObjMail {
    void Use(const char* charset, int force) {
        m_charset.name.Assign(charset);
        m_forceConvert = force;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();  // up to a NUL
    const size_t len = text.size();

    std::string kana = text;
    utf8_kana_to_fullwidth(kana.data());
    if (std::strlen(kana.c_str()) > len) std::abort();

    std::string html = text;
    const int r = html_remove_script(html.data(), 1 + (pick & 1));
    if ((r != 1 && r != 2) || std::strlen(html.c_str()) > len) std::abort();

    std::string list = text;
    std::vector<char*> items(8, nullptr);
    int count = 8;
    CMSioObjMail::SplitAngleList(list.data(), items.data(), &count);
    if (count < 0 || count > 8) std::abort();
    for (int i = 0; i < count; ++i)
        if (items[i] < list.data() || items[i] > list.data() + len) std::abort();

    static const char* const charsets[] = {"UTF-7", "ISO-2022-JP", "UTF-8", "Shift_JIS"};
    FuzzMail mail;
    mail.Use(charsets[(pick >> 1) & 3], (pick >> 3) & 1);
    CMSioObjMail::SendText out;
    mail.ConvertForSend(text.c_str(), &out);
    return 0;
}
