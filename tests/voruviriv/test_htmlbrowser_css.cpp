// The look of benign bulk mail in headless Chromium: every probed element
// of the mail as received and of what the sanitiser makes of it for
// display (held in the mail's own element, between the front end's header
// and footer) has the same text, colour, background, font, display and
// width (tests/voruviriv/htmlbrowser_css.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/smtp/pyoracle.h"
#include "tests/support/testsupport.h"
#include "tests/voruviriv/htmlsanitize.h"

namespace {

#define PNG "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="

// Newsletter styles: the comment wrapper, an @import beside the other
// rules, a media query with '<', class attribute selectors of responsive
// layouts, a data: image under a colour, the page's body and root named
// for the mail.
const char* const kBulk[] = {
    "<style type=\"text/css\"><!--\n.sale{color:#c00;font-weight:bold}\n.btn{display:inline-block;width:120px;"
    "background:#0a0;color:#fff}\n--></style><p class=\"sale\" data-probe>Winter Sale</p>"
    "<a class=\"btn\" href=\"https://shop.example.com/\" data-probe>Shop now</a>",
    "<style>@import url(https://fonts.example.com/lato.css);\n.lead{font-family:Lato,Georgia,serif;font-size:18px;"
    "color:#444}</style><p class=\"lead\" data-probe>Our new collection</p>",
    "<style>@media (width < 2000px){.wide{color:green;width:300px}}</style><div class=\"wide\" data-probe>wide</div>",
    "<xmp data-probe>if (a < b) { c(); }</xmp>",
    "<style>table[class=wrap]{width:400px}td[class=\"stack\"]{display:block;width:200px}"
    "@media (max-width:600px){td[class~=stack]{width:100%}}</style>"
    "<table class=\"wrap\" data-probe><tr><td class=\"stack\" data-probe>one</td><td class=\"stack\">two</td></tr></table>",
    "<div style=\"background:#c00 url(" PNG ") no-repeat;color:#fff;width:200px\" data-probe>White on red</div>",
    "<style>body{margin:0;font-family:Georgia,serif;color:#333}:root{--brand:#06c}"
    ".brand{color:var(--brand)}</style><p data-probe>Hello</p><p class=\"brand\" data-probe>Brand</p>",
};

bool BrowserThere() {
    return access("/usr/bin/chromium", X_OK) == 0 && access("/usr/bin/chromedriver", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") == 0;
}

TEST(HtmlBrowserCss, BulkMailLooksTheSame) {
    if (!BrowserThere()) KV_SKIP("no /usr/bin/chromium, chromedriver or selenium for /usr/bin/python3");
    kvtest::TempDir dir;
    std::string cases;
    for (size_t i = 0; i < std::size(kBulk); ++i)
        cases += std::to_string(i) + "\t" + pyoracle::to_hex(kBulk[i]) + "\t" +
                 pyoracle::to_hex(htmltest::Sanitize(kBulk[i])) + "\n";
    kvtest::write_file(dir.file("cases.txt"), cases);
    const std::string cmd = "/usr/bin/python3 " KV_SOURCE_DIR "/tests/voruviriv/htmlbrowser_css.py " +
                            dir.file("cases.txt") + " " + dir.file("found.txt") + " 2>&1";
    ASSERT_EQ(0, std::system(cmd.c_str())) << "the browser harness failed";
    std::istringstream in(kvtest::read_file(dir.file("found.txt")));
    for (std::string line; std::getline(in, line);) {
        const size_t i = std::stoul(line.substr(0, line.find('\t')));
        ADD_FAILURE() << kBulk[i] << "\n  sanitised: " << htmltest::Sanitize(kBulk[i]) << "\n  " << line;
    }
}

} // namespace
