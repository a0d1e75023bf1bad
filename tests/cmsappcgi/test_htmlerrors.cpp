// With HTML errors switched on, the frame answers a failure with the message
// page, and with plain text when the page itself cannot be written.
#include "cmsappcgi/CMSWn.h"
#include "tests/cmsappcgi/wnenv.h"

namespace {

class HtmlApp : public wntest::TestApp {
public:
    HtmlApp() { htmlErrors = 1; }
};

class HtmlErrors : public wntest::WnEnv {};

}  // namespace

TEST_F(HtmlErrors, FailuresUseTheMessagePageOrPlainText) {
    page(WN_MSG_ERROR, "<html>\n<!--meta_s-->\n<!--meta_e-->\n<p>$msg$</p>\n</html>\n");
    HtmlApp html;
    std::string out = wntest::captured([&] { EXPECT_EQ(html.OutputError(-99904, 0, nullptr, nullptr), 0); });
    EXPECT_EQ(out.rfind("Content-Type: text/html", 0), 0u) << out;
    EXPECT_NE(out.find("It&nbsp;broke."), std::string::npos) << out;

    std::filesystem::remove(pages + WN_MSG_ERROR);
    int ret = 0;
    out = wntest::captured([&] { ret = html.OutputError(-99904, 0, nullptr, nullptr); });
    EXPECT_NE(ret, 0);
    EXPECT_NE(out.find("Content-Type: text/plain\n\nerror [-99904]\n"), std::string::npos) << out;
}
