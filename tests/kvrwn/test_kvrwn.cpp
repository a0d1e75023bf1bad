#include "kvrwn/KVRWn.h"

#include "cmsappcgi/CMSXmlResult.h"
#include "cmsbase/CMSioObjParam.h"
#include "tests/cmsappcgi/wnenv.h"
#include "tests/cmsappcgi/xmloracle.h"

#include <gtest/gtest.h>

#include <string>

using wntest::captured;

namespace {

// An XML window that answers with two request fields.
class EchoWn : public KVRWn {
public:
    using KVRWn::KVRWn;
    int SetPageValues() override {
        const char* lp = params ? params->FindValue("wb_lp") : nullptr;
        int rc = result->AddElement("lp", lp ? lp : "");
        if (rc == 0) rc = result->AddElement("body", params->FindValue("body"));
        return rc;
    }
};

using XmlWindow = wntest::WnEnv;

} // namespace

TEST_F(XmlWindow, AnswersWithTheOkDocumentAndItsElements) {
    app.SetRequest({{"wb_lp", "ENJA"}, {"body", "a <b> & \xe6\x97\xa5"}});
    EchoWn wn(&app);
    int rc = 1;
    const std::string out = captured([&] { rc = wn.Run(); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(wn.Result(), nullptr);  // Finish deleted it
    const std::string header = "Content-Type: text/xml\n\n";
    ASSERT_EQ(out.rfind(header, 0), 0u) << out;
    EXPECT_EQ(xmloracle::parse_one(out.substr(header.size())),
              "OK result{status\"ok\",lp\"ENJA\",body\"a <b> & \xe6\x97\xa5\"}");
}

TEST_F(XmlWindow, FailuresEndWithoutADocument) {
    // A step that fails (here: a missing field) ends the run; no answer is
    // written, the frame answers the failure.
    EchoWn wn(&app);
    int rc = 0;
    EXPECT_EQ(captured([&] { rc = wn.Run(); }), "");
    EXPECT_EQ(rc, PAIRLIST_ERR_ARG);
    EXPECT_EQ(wn.Result(), nullptr);

    KVRWn orphan(nullptr);
    EXPECT_EQ(captured([&] { rc = orphan.Run(); }), "");
    EXPECT_EQ(rc, WN_ERR_NO_ENGINE);
    EXPECT_EQ(orphan.WriteTemplate(), WN_ERR_NO_ENGINE);
    EXPECT_EQ(orphan.RedirectToPage("q"), 0);
}
