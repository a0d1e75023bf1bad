// A confirmation page repeats the request's text fields as hidden inputs,
// never an upload: its value is the server's temporary path.
#include "cmsappcgi/CMSWn.h"

#include "tests/cmsappcgi/wnenv.h"

#include <gtest/gtest.h>

#include <string>

using wntest::captured;

namespace {
using Window = wntest::WnEnv;
}  // namespace

TEST_F(Window, ConfirmationsRepeatNoUpload) {
    page(WN_MSG_CONFIRM, "<!--meta_s-->\n<!--meta_e-->\n<!--css_s-->\n<!--css_e-->\n"
                         "<form>\n<!--input_s-->\n<!--input_e-->\n</form>\n");
    app.SetRequest({{"body", "/srv/share/tmp/tmp1.77"}, {"body", "text"}, {"up", "/srv/share/tmp/tmp3.77"}});
    app.MarkUpload(0, "a.txt");
    app.MarkUpload(2, "b.txt");
    CMSWnMessage wn(&app, -99901, nullptr, nullptr);
    const std::string out = captured([&] { wn.Run(); });
    EXPECT_NE(out.find("<FORM>\n<INPUT type=\"hidden\" name=\"body\" value=\"text\">\n</FORM>"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("/srv/share/tmp"), std::string::npos) << out;
}
