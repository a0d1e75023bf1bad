// HTML messages for the display tests: an HTML part and an image part with
// the Content-ID "logo1@example.com", and the display form of a message as
// the mail object builds it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cmsdb/CMSdbSQLite.h"
#include "tests/support/mailfixtures.h"
#include "tests/voruviriv/htmlsanitize.h"
#include "tests/voruviriv/mailenv.h"
#include "voruviriv/CMSioObjMail.h"
#include "voruviriv/CMSioObjMail_html.h"

namespace mailtest {

inline std::string HtmlMessage(const std::string& html, const std::string& charset = "us-ascii") {
    return "From: a@example.com\nTo: user1@example.test\nSubject: html\nMIME-Version: 1.0\n"
           "Content-Type: multipart/related; boundary=\"r\"\n\n"
           "--r\nContent-Type: text/html; charset=" +
           charset + "\n\n" + html +
           "\n"
           "--r\nContent-Type: image/png; name=\"logo.png\"\nContent-ID: <logo1@example.com>\n"
           "Content-Transfer-Encoding: base64\n\n" +
           kvtest::base64_lines("PNG-bytes") + "--r--\n";
}

// The display form of message uid of INBOX through mail (logged in as kUser
// here): body and attachment list opened, then BuildDisplayHtml.  "(null)"
// when it gave nothing.
inline std::string DisplayHtml(CMSioObjMail& mail, CMSdbSQLite* conn, const std::string& uid,
                               const char* script, const char* session, const char* mode = "") {
    CMSString msg;
    EXPECT_EQ(0, mail.PrepareImap(conn, 0));
    EXPECT_EQ(0, mail.OpenImap("INBOX", kUser.name.c_str(), kUser.password.c_str(), &msg));
    EXPECT_GE(mail.OpenBodyEx(conn, "INBOX", uid.c_str(), 1, 0, &msg, 0, 1), 0) << msg.CStr();
    EXPECT_EQ(0, mail.OpenAttachList(conn, "INBOX", uid.c_str(), &msg, 0)) << msg.CStr();
    char* out = nullptr;
    EXPECT_EQ(0, mail.BuildDisplayHtml(uid.c_str(), "INBOX", mode, script, session, &out));
    return out ? out : "(null)";
}

// The same without the sanitiser's container, checked to hold the whole
// body shown.
inline std::string DisplayBody(CMSioObjMail& mail, CMSdbSQLite* conn, const std::string& uid,
                               const char* script, const char* session) {
    return htmltest::WithoutContainer(DisplayHtml(mail, conn, uid, script, session));
}

}  // namespace mailtest
