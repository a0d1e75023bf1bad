// modules: smtp
// Date values: the outputs are written into buffers of exactly their
// documented sizes and always hold 8 and 6 digits.
#include "smtp/rfc822.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> d(new char[RFC822_DATE_SIZE]), t(new char[RFC822_TIME_SIZE]), z(new char[RFC822_ZONE_SIZE]);
    rfc822_date_parse(text.c_str(), d.get(), t.get(), z.get());
    if (std::strlen(d.get()) != 8 || std::strlen(t.get()) != 6 || std::strlen(z.get()) > 5) abort();
    if (date_is_digits(d.get()) != -1 || date_is_digits(t.get()) != -1) abort();
    if (std::strlen(date_copy_digits(text.c_str())) > 8) abort();
    return 0;
}
