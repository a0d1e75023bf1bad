// The display sanitiser's result as a string, for the HTML tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "voruviriv/CMSioObjMail_html.h"

namespace htmltest {

inline std::string Sanitize(const std::string& html) {
    char* out = nullptr;
    EXPECT_EQ(html_sanitize(html.c_str(), &out), 0);
    std::string r = out ? out : "";
    std::free(out);
    return r;
}

} // namespace htmltest
