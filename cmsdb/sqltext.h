// Text helpers shared by the database layer's statement builders.
#pragma once
#include <string>

namespace cmsdb_sql {

// The text with every single quote doubled, for a literal between quotes;
// "" for a null pointer.
inline std::string Escaped(const char* text)
{
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        out += *p;
        if (*p == '\'') out += '\'';
    }
    return out;
}

} // namespace cmsdb_sql
