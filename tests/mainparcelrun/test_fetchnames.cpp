// Names a sender chooses never sink the message: every attachment is saved
// and zipped under a name Windows can extract, whatever bytes, blanks, dots
// or extension length the name carries.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

// One attachment part with the given header parameters (the text after
// "Content-Type: application/octet-stream" and "Content-Disposition:
// attachment"), its content the bytes given.
std::string Part(const std::string& typeParams, const std::string& dispParams,
                 const std::string& bytes) {
    return "--z\n"
           "Content-Type: application/octet-stream" + typeParams + "\n"
           "Content-Disposition: attachment" + dispParams + "\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines(bytes);
}

std::string Message(const std::vector<std::string>& parts) {
    std::string m =
        "From: names@example.com\n"
        "To: b@example.com\n"
        "Subject: names\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"z\"\n\n"
        "--z\n"
        "Content-Type: text/plain; charset=us-ascii\n\n"
        "files attached\n";
    for (const auto& p : parts) m += p;
    return m + "--z--\n";
}

// Each name as the message gives it, and the zip entry it must become.
// The parts are numbered from 1 in the attachment list, so a name that
// leaves nothing takes "N.bin".
TEST_F(ParcelRunTest, EveryNameOfAMessageIsSavedUnderAWindowsName) {
    const std::string longExt = "Ver.1 " + std::string(200, 'x');
    std::string longJp;   // 400 x "あ": 1,200 bytes, more than a path may hold
    for (int i = 0; i < 400; ++i) longJp += "%E3%81%82";
    const struct {
        const char* what;
        std::string typeParams, dispParams;
        std::string entry;
    } rows[] = {
        {"plain", "", "; filename=\"normal.pdf\"", "normal.pdf"},
        // An "extension" longer than a name may be counts as the name's
        // stem and is cut like it.
        {"overlong extension", "", "; filename=\"" + longExt + "\"", ""},
        {"name longer than a path", "", "; filename*=utf-8''" + longJp + ".pdf", ""},
        {"NUL in the raw header", "", std::string("; filename=\"nul\0name.txt\"", 25), "nul_name.txt"},
        {"NUL in an RFC 2231 value", "", "; filename*=utf-8''a%00b.txt", "a_b.txt"},
        {"NUL in an RFC 2047 word", "", "; filename=\"=?utf-8?Q?q=00w.txt?=\"", "q_w.txt"},
        {"control bytes", "", "; filename=\"c\x01" "d\x1f.txt\"", "c_d_.txt"},
        {"trailing dots and blanks", "", "; filename=\"name. . .\"", "name"},
        {"trailing blank after the extension", "", "; filename=\"t.txt \"", "t.txt"},
        {"blanks only", "", "; filename=\"   \"", "10.bin"},
        {"dots only", "", "; filename=\"...\"", "11.bin"},
        // The duplicate rule applies to the names as they end up.
        {"clash after the trim", "", "; filename=\"normal.pdf..\"", "normal_001.pdf"},
        // Device names of Windows get '_' after their stem.
        {"device CON", "", "; filename=\"CON\"", "CON_"},
        {"device PRN", "", "; filename=\"PRN.txt\"", "PRN_.txt"},
        {"device AUX", "", "; filename=\"AUX.txt\"", "AUX_.txt"},
        {"device NUL", "", "; filename=\"NUL.txt\"", "NUL_.txt"},
        {"device com1", "", "; filename=\"com1.log\"", "com1_.log"},
        {"device con", "", "; filename=\"con.txt\"", "con_.txt"},
        {"device LPT9", "", "; filename=\"LPT9.tar.gz\"", "LPT9_.tar.gz"},
        {"device CONOUT$, blank before the dot", "", "; filename=\"conout$ .txt\"", "conout$_ .txt"},
        // ... and the duplicate rule runs after that.
        {"clash with a device name made safe", "", "; filename=\"CON_\"", "CON__001"},
        // Names that differ only in case clash outside ASCII too.
        {"full-width upper", "", "; filename*=utf-8''%EF%BC%A1%EF%BC%A2%EF%BC%A3.txt",
         "\uFF21\uFF22\uFF23.txt"},
        {"full-width lower", "", "; filename*=utf-8''%EF%BD%81%EF%BD%82%EF%BD%83.txt",
         "\uFF41\uFF42\uFF43_001.txt"},
        {"greek upper", "", "; filename*=utf-8''%CE%91%CE%92%CE%93.txt", "\u0391\u0392\u0393.txt"},
        {"greek lower", "", "; filename*=utf-8''%CE%B1%CE%B2%CE%B3.txt",
         "\u03B1\u03B2\u03B3_001.txt"},
        {"cyrillic upper", "", "; filename*=utf-8''%D0%94%D0%9E%D0%9A.txt", "\u0414\u041E\u041A.txt"},
        {"cyrillic lower", "", "; filename*=utf-8''%D0%B4%D0%BE%D0%BA.txt",
         "\u0434\u043E\u043A_001.txt"},
    };
    std::vector<std::string> parts;
    for (size_t i = 0; i < std::size(rows); ++i)
        parts.push_back(Part(rows[i].typeParams, rows[i].dispParams,
                             "content of part " + std::to_string(i + 2) + "\n"));
    long uid = Seed("windowsnames", Message(parts));
    BatchRun r = RunBatch(MsgId(uid));
    auto got = ExpectSuccess(r);
    ASSERT_EQ(std::size(rows), got.size()) << ReportsText();
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        const std::string content = "content of part " + std::to_string(i + 2) + "\n";
        auto it = std::find_if(got.begin(), got.end(),
                               [&](const ZipEntry& e) { return e.bytes == content; });
        ASSERT_NE(got.end(), it);
        if (!rows[i].entry.empty()) {
            EXPECT_EQ(rows[i].entry, it->name);
        } else if (i == 1) {
            // The overlong extension: cut, no character of it lost but the tail.
            EXPECT_EQ(0u, it->name.rfind("Ver.1 xxx", 0)) << it->name;
            EXPECT_LT(it->name.size(), longExt.size());
        } else {
            // Cut at a character, the extension kept.
            EXPECT_EQ(0u, it->name.rfind("\xE3\x81\x82\xE3\x81\x82", 0)) << it->name;
            EXPECT_EQ(".pdf", it->name.substr(it->name.size() - 4));
            EXPECT_EQ(0u, (it->name.size() - 4) % 3);
        }
        const std::string& n = it->name;
        EXPECT_TRUE(n.find('\0') == std::string::npos);
        EXPECT_NE('.', n.back()) << n;
        EXPECT_NE(' ', n.back()) << n;
    }
}

}  // namespace
