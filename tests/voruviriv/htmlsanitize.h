// The display sanitiser's result as a string, for the HTML tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "voruviriv/CMSioObjMail_html.h"

namespace htmltest {

inline std::string Sanitize(const std::string& html, HtmlSanitizeUse use) {
    char* out = nullptr;
    EXPECT_EQ(html_sanitize(html.c_str(), &out, use), 0);
    std::string r = out ? out : "";
    std::free(out);
    return r;
}

// A display form without its container (checked to be there, once,
// around the whole mail).
inline std::string WithoutContainer(const std::string& r) {
    const std::string start = std::string("<div id=\"") + kHtmlMailContainerId + "\" style=\"";
    const size_t gt = r.find('>');
    EXPECT_EQ(r.compare(0, start.size(), start), 0) << r;
    EXPECT_EQ(r.size() >= 6 ? r.substr(r.size() - 6) : r, "</div>") << r;
    if (gt == std::string::npos || r.size() < gt + 7) return r;
    return r.substr(gt + 1, r.size() - gt - 7);
}

// The display form without its container.
inline std::string Sanitize(const std::string& html) {
    return WithoutContainer(Sanitize(html, HtmlSanitizeUse::display));
}

}  // namespace htmltest
