#include "cmsappcgi/CMSXmlResult.h"

#include "tests/cmsappcgi/xmloracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Everything the writer puts on standard output while f runs.
std::string captured(const std::function<void()>& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const std::string kHeader = "Content-Type: text/xml\n\n";

// The document behind the HTTP header (the whole output when the header is
// not the expected one, so that a comparison shows it).
std::string body(const std::string& out) {
    return out.compare(0, kHeader.size(), kHeader) == 0 ? out.substr(kHeader.size()) : out;
}

std::string error_answer(int code, const char* message) {
    CMSXmlResult x;
    return captured([&] { x.WriteAnswer("utf-8", "ng", code, message); });
}

} // namespace

TEST(XmlResult, ErrorAnswerHasTheFixedLayout) {
    EXPECT_EQ(error_answer(-10011, "E:not logged in"),
              "Content-Type: text/xml\n\n"
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<result>\n<status>ng</status>\n"
              "<errorno>-10011</errorno>\n<errormessage>E:not logged in</errormessage>\n</result>\n");
    // No message: no errormessage element, errorno is still there.
    EXPECT_EQ(body(error_answer(-5, "")),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<result>\n<status>ng</status>\n"
              "<errorno>-5</errorno>\n</result>\n");
    EXPECT_EQ(body(error_answer(-5, nullptr)), body(error_answer(-5, "")));
}

TEST(XmlResult, MessagesReadBackUnchangedThroughAnXmlParser) {
    struct Case {
        const char* message;
        const char* raw;     // the errormessage line as written
        const char* parsed;  // what the parser reads back
    } cases[] = {
        {"E:a<b & c'd\"e>f", "<errormessage>E:a&lt;b &amp; c&apos;d&quot;e&gt;f</errormessage>\n",
         "\"E:a<b & c'd\\\"e>f\""},
        {"E:line1\r\nline2", "<errormessage>E:line1\nline2</errormessage>\n", "\"E:line1\\nline2\""},
        {"E:\xe7\xbf\xbb\xe8\xa8\xb3", "<errormessage>E:\xe7\xbf\xbb\xe8\xa8\xb3</errormessage>\n",
         "\"E:\xe7\xbf\xbb\xe8\xa8\xb3\""},
        // Characters XML cannot carry at all: controls are dropped, bytes
        // that are not UTF-8 become '?', so the document stays well formed.
        {"E:a\x01\x1b[0mb\tc", "<errormessage>E:a[0mb\tc</errormessage>\n", "\"E:a[0mb\\tc\""},
        {"E:\x93\xfa\xe7\xbf", "<errormessage>E:\?\?\?\?</errormessage>\n", "\"E:\?\?\?\?\""},
        {"E:]]>", "<errormessage>E:]]&gt;</errormessage>\n", "\"E:]]>\""},
    };
    std::vector<std::string> docs;
    for (const auto& c : cases) {
        const std::string out = body(error_answer(-10117, c.message));
        EXPECT_NE(out.find(c.raw), std::string::npos) << out;
        docs.push_back(out);
    }
    const auto parsed = xmloracle::parse(docs);
    ASSERT_EQ(parsed.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
        EXPECT_EQ(parsed[i], std::string("OK result{status\"ng\",errorno\"-10117\",errormessage") +
                                 cases[i].parsed + "}")
            << cases[i].message;
}

TEST(XmlResult, OkAnswerWritesTheElementsAndNoErrorNumber) {
    CMSXmlResult x;
    EXPECT_EQ(x.AddElement("lang", "en<ja"), 0);
    EXPECT_EQ(x.AddElement("empty", ""), 0);
    EXPECT_EQ(x.AddElement("lang", "second"), 0);
    // Status "OK" in capitals is an ok answer and is written as given; the
    // message is ignored.
    const std::string out = captured([&] { x.WriteAnswer(nullptr, "OK", -3, "ignored"); });
    EXPECT_EQ(out, "Content-Type: text/xml\n\n"
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n<status>OK</status>\n"
                   "<lang>en&lt;ja</lang>\n<empty/>\n<lang>second</lang>\n</result>\n");
    EXPECT_EQ(xmloracle::parse_one(body(out)),
              "OK result{status\"OK\",lang\"en<ja\",empty,lang\"second\"}");
    EXPECT_EQ(body(captured([&] { x.WriteOk(); })),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<result>\n<status>ok</status>\n"
              "<lang>en&lt;ja</lang>\n<empty/>\n<lang>second</lang>\n</result>\n");
}

TEST(XmlResult, NestedElementsAttributesAndCData) {
    CMSXmlResult x;
    ASSERT_EQ(x.AddElement("outer", "lead"), 0);
    CMSPairList* outer = CMSXmlElementList::ListOf(x.root.items[0]->value);
    x.target = dynamic_cast<CMSXmlElementList*>(outer);
    ASSERT_NE(x.target, nullptr);
    ASSERT_EQ(x.AddElement("inner", "a&b"), 0);
    ASSERT_EQ(x.AddElement("bare", ""), 0);

    // An element whose text is CDATA, with attributes: a "]]>" inside it
    // and a CR are still read back right.
    auto* cd = new CMSXmlElementList();
    auto* attrs = new CMSPairList();
    attrs->AddString("id", "q\"1<");
    attrs->AddString("bad name", "dropped");
    attrs->AddString(XML_CDATA_KEY, "if (a[b[0]]>1) x;\r\nend]]");
    ASSERT_EQ(CMSXmlElementList::SetAttributes(cd, attrs), 0);
    EXPECT_EQ(CMSXmlElementList::SetText(cd, "again"), XMLRESULT_ERR_HASPAIRS);
    x.target = nullptr;
    ASSERT_EQ(x.root.AddList("code", cd), 0);

    // An element with children but no text.
    auto* box = new CMSXmlElementList();
    ASSERT_EQ(CMSXmlElementList::AddChild(box, "item", "1"), 0);
    ASSERT_EQ(x.root.AddList("box", box), 0);

    const std::string out = body(captured([&] { x.WriteOk(); }));
    EXPECT_NE(out.find("<outer>lead<inner>a&amp;b</inner>\n<bare/>\n</outer>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<code id=\"q&quot;1&lt;\"><![CDATA[if (a[b[0]]]]><![CDATA[>1) x;\nend]]]]>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<box>\n<item>1</item>\n</box>\n"), std::string::npos) << out;
    EXPECT_EQ(xmloracle::parse_one(out),
              "OK result{status\"ok\",outer\"lead\"{inner\"a&b\",bare},"
              "code@id=\"q\\\"1<\"\"if (a[b[0]]>1) x;\\nend]]\",box{item\"1\"}}");
}

TEST(XmlResult, RefusesWhatCannotBeWritten) {
    CMSXmlResult x;
    for (const char* name : {"", "1a", "a b", "a<b", "a>", "x\"y", "-a"})
        EXPECT_EQ(x.AddElement(name, "t"), PAIRLIST_ERR_ARG) << name;
    EXPECT_EQ(x.AddElement(nullptr, "t"), PAIRLIST_ERR_ARG);
    EXPECT_EQ(x.AddElement("ok", nullptr), PAIRLIST_ERR_ARG);
    EXPECT_EQ(x.root.Count(), 0);
    EXPECT_EQ(x.AddElement("_a-b.c:d\xe7\xbf\xbb", "t"), 0);

    int rc = 0;
    EXPECT_EQ(captured([&] { rc = x.WriteAnswer("utf-8", nullptr, -1, "m"); }), "");
    EXPECT_EQ(rc, XMLRESULT_ERR_NOSTATUS);

    // An encoding that is not an encoding name cannot break the prologue.
    const std::string out = body(captured([&] { x.WriteAnswer("utf-8\"?><x", "ng", -1, "m"); }));
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << out;
    EXPECT_EQ(xmloracle::parse_one(out), "OK result{status\"ng\",errorno\"-1\",errormessage\"m\"}");
}

TEST(XmlResult, OtherEncodingsPassTheirBytesThrough) {
    CMSXmlResult x;
    // "café" in Latin-1: the byte E9 is no UTF-8, but right in this document.
    const std::string out = body(captured([&] { x.WriteAnswer("ISO-8859-1", "ng", -2, "E:caf\xe9"); }));
    EXPECT_NE(out.find("<errormessage>E:caf\xe9</errormessage>"), std::string::npos);
    EXPECT_EQ(xmloracle::parse_one(out), "OK result{status\"ng\",errorno\"-2\",errormessage\"E:caf\xc3\xa9\"}");
}

TEST(XmlResult, AnyBytesGiveAWellFormedDocument) {
    // Random messages over all bytes, and CDATA texts over the characters
    // that matter to markup: every document parses, and a CDATA text reads
    // back as it was (CRs aside).
    std::mt19937 rng(13);
    std::vector<std::string> docs, cdata;
    const std::string markup = "]]>[<&\r\n a";
    for (int i = 0; i < 150; ++i) {
        std::string m, c;
        for (int n = rng() % 40; n > 0; --n) m += static_cast<char>(rng() & 0xFF);
        for (int n = rng() % 40; n > 0; --n) c += markup[rng() % markup.size()];
        docs.push_back(body(error_answer(-1, m.c_str())));
        CMSXmlResult x;
        auto* el = new CMSXmlElementList();
        auto* attrs = new CMSPairList();
        attrs->AddString(XML_CDATA_KEY, c.c_str());
        ASSERT_EQ(CMSXmlElementList::SetAttributes(el, attrs), 0);
        ASSERT_EQ(x.root.AddList("c", el), 0);
        docs.push_back(body(captured([&] { x.WriteOk(); })));
        std::string expect;
        for (char ch : c)
            if (ch != '\r') expect += ch;
        cdata.push_back(expect);
    }
    const auto parsed = xmloracle::parse(docs);
    ASSERT_EQ(parsed.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(parsed[i].rfind("OK result{status", 0), 0u) << parsed[i] << "\n" << docs[i];
        if (i % 2 == 1) {
            // The oracle leaves whitespace-only texts out and writes LF as \n.
            const std::string& want = cdata[i / 2];
            std::string json;
            for (char ch : want) json += ch == '\n' ? std::string("\\n") : std::string(1, ch);
            const bool blank = want.find_first_not_of(" \n") == std::string::npos;
            EXPECT_EQ(parsed[i], "OK result{status\"ok\",c" + (blank ? "" : "\"" + json + "\"") + "}");
        }
    }
}
