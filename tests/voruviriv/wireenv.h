// The environment of the on-the-wire tests: messages sent through the mail
// object to aiosmtpd in strict mode (lines over 998 bytes, bare CR or LF and
// 8-bit data under a 7bit label are refused), judged line by line and header
// by header (RFC 5322, RFC 2047) and read back with Python's email package
// (policy=default) by tests/voruviriv/mailwire.py.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cmsbase/CMSioObjAttach.h"
#include "tests/smtp/smtptest.h"
#include "tests/support/smtpserver.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"

namespace mailtest {

using WireFacts = std::map<std::string, std::string>;

// s n times.
inline std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A sending suite on the strict server (Suite: the suite's own class, so
// that each suite keeps its servers), with a charset row for each charset
// the tests send in.
template <class Suite>
class WireEnv : public SendMailEnv<Suite> {
protected:
    inline static const kvtest::SmtpServer::User kSmtpUser{"wire-u1", "Wire-pw-4k"};
    using SendMailEnv<Suite>::smtp;

    static void SetUpTestSuite() {
        kvtest::SmtpServer::Options strict;
        strict.strict = true;
        SendMailEnv<Suite>::StartServers(kSmtpUser, strict);
    }

    void SetUp() override {
        this->StartSending(kSmtpUser, {{"utf8", "UTF-8", "B", "B", "B", "en"},
                                       {"utf8q", "UTF-8", "Q", "Q", "Q", "en"},
                                       {"jis", "ISO-2022-JP", "B", "B", "B", "ja"},
                                       {"jisq", "ISO-2022-JP", "Q", "Q", "Q", "ja"},
                                       {"sjis", "Shift_JIS", "B", "Q", "Q", "ja"},
                                       {"sjisq", "Shift_JIS", "Q", "Q", "Q", "ja"},
                                       {"cp932", "CP932", "B", "B", "B", "ja"},
                                       {"euc", "EUC-JP", "B", "B", "B", "ja"},
                                       {"kr", "EUC-KR", "B", "B", "B", "ko"},
                                       {"gb", "GB2312", "B", "B", "B", "zh"},
                                       {"big5", "Big5", "B", "B", "B", "zh"},
                                       {"latin1", "ISO-8859-1", "Q", "Q", "Q", "en"}});
        this->SysSetting("COL000000003", "1");  // keep a sent copy
    }

    struct Mail {
        const char* charset = "utf8";
        std::string to = "\"Hanako\" <hanako@example.jp>";
        std::string subject = "wire";
        std::string text = "hello\n";
        const char* html = nullptr;
        CMSioObjAttach* store = nullptr;
        int mode = 1;
        const char* folder = "Sent";
        const char* force = "0";  // non-zero: convert without the round-trip check
    };

    // Sends m; the message as the server received it (or the stored copy
    // for a draft) in a file, "" when the send failed (code in *code).
    std::string Send(const Mail& m, int* code) {
        CMSioObjMail mail;
        CMSString msg, uid;
        const size_t before = smtp->Messages().size();
        *code = mail.SendMail(this->conn, m.folder, m.mode, m.to.c_str(), nullptr, nullptr, nullptr, nullptr,
                              m.subject.c_str(), m.text.c_str(), m.html, "", m.store, 0, 0, m.charset, m.force,
                              &uid, nullptr, &msg);
        if (*code != 0) {
            ADD_FAILURE() << "code " << *code << " " << msg.CStr() << " server: " << smtp->LastRefusal();
            return "";
        }
        if (m.mode == 2) return this->FetchCopy(m.folder, uid.CStr());
        const auto all = smtp->WaitMessages(before + 1);
        EXPECT_EQ(all.size(), before + 1);
        return all.size() > before ? all.back().path : "";
    }

    // Sent and judged: the wire checks must all hold, with the given number
    // of parser defects.  *path receives the message file.
    WireFacts SendAndRead(const Mail& m, std::string* path = nullptr, const char* defects = "0") {
        int code = 0;
        const std::string p = Send(m, &code);
        if (path) *path = p;
        if (p.empty()) return {};
        WireFacts f = smtptest::script_facts(KV_SOURCE_DIR "/tests/voruviriv/mailwire.py", p);
        EXPECT_EQ(f["lines"], "ok");
        EXPECT_EQ(f["headers"], "ok");
        EXPECT_EQ(f["qp"], "ok");
        EXPECT_EQ(f["defects"], defects);
        return f;
    }

    // Sends a short text with one attachment named name, in the charset row
    // charset; as SendAndRead.
    WireFacts SendNamed(const char* charset, const std::string& name, std::string* path = nullptr,
                        const char* defects = "0") {
        static int stores = 0;
        const std::string file = this->dir.file("data.bin");
        kvtest::write_file(file, "attachment bytes\n");
        CMSioObjAttach store;
        EXPECT_EQ(0, store.SetId(("named" + std::to_string(++stores)).c_str()));
        EXPECT_EQ(0, store.AddEntry(file.c_str(), name.c_str(), "application/octet-stream", "17", nullptr, 0));
        Mail m;
        m.charset = charset;
        m.store = &store;
        return SendAndRead(m, path, defects);
    }
};

}  // namespace mailtest
