// modules: cmsbase
// Fuzz target for the ICU conversion wrappers: limits and skips at every
// position, folding, references and the mail entry points.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/icuconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const char* const charsets[] = {"UTF-8", "Shift_JIS", "SJIS-JP", "EUC-JP", "ISO-2022-JP",
                                           "IMAP-mailbox-name", "UTF-16LE", "UTF-32BE", "gbk", "us-ascii"};
    const char* cs = charsets[data[0] % 10];
    const int limit = data[1] % 16;
    const int skip = data[2] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

    char* out = nullptr;
    const char* err = nullptr;
    int truncated = 0, count = 0;
    if (icu_conv_text(text.c_str(), cs, "UTF-8", &out, &err, limit, &truncated, &count, skip) == 0) free(out);
    if (icu_conv_text_n(text.data(), text.size(), cs, "UTF-16LE", &out, &err, limit, &truncated, &count, skip) == 0)
        free(out);
    if (icu_conv_text(text.c_str(), "UTF-8", cs, &out, &err, limit, &truncated, &count, skip) == 0) free(out);
    if (icu_conv_fold(text.c_str(), cs, limit, &out, &err) == 0) free(out);
    if (ncr_to_charset(text.c_str(), cs, &out, &err) == 0) free(out);
    free(charset_to_utf8(text.c_str(), cs, limit, &truncated, &count, nullptr));
    free(utf8_to_charset(text.c_str(), cs, limit, skip, &truncated));
    (void)icu_detect_charset(text.c_str(), &err);
    return 0;
}
