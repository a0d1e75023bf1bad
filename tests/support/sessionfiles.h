// Session files as the product's login program writes them, for the tests of
// the session lookup and the CGI frame:
//   <share>/session/<YYYYMMDD>/<mm>/<ten-digit number>   "userid=...", "pwd=..."
// and the cookie value that names one: the plain id (date, minute, number)
// scrambled and URL-encoded.  The scrambling here is written independently
// of the program's own code (rotation 0 for every byte), so the tests check
// the reader against the stored format itself.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/testsupport.h"

namespace kvtest {

// One plain byte p with rotation 0: '@' | low half, '@' | high half, and a
// filler 'Q' when the first character's lowest bit is set.
inline std::string scramble(const std::string& plain) {
    std::string out;
    for (unsigned char p : plain) {
        char first = char(0x40 | (p & 0x0F));
        out += first;
        out += char(0x40 | (p >> 4));
        if (first & 1) out += 'Q';
    }
    return out;
}

// Letters and digits kept, every other byte "%XX".
inline std::string url_encode(const std::string& text) {
    static const char* hx = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else {
            out += '%';
            out += hx[c >> 4];
            out += hx[c & 15];
        }
    }
    return out;
}

// The cookie value of a plain id such as "20261217" "07" "0000000042".
inline std::string session_cookie(const std::string& plain) { return url_encode(scramble(plain)); }

struct SessionFile {
    std::string path;
    std::string cookie;
};

// Writes the session file of date/minute/number below share (ending in
// '/'); a key is left out when its value is null.  pwdPlain is stored
// scrambled.
inline SessionFile write_session(const std::string& share, const std::string& date, int minute,
                                 const std::string& number, const char* userid,
                                 const char* pwdPlain) {
    char mm[8];
    std::snprintf(mm, sizeof mm, "%02d", minute);
    SessionFile s;
    std::string dir = share + "session/" + date + "/" + mm + "/";
    std::filesystem::create_directories(dir);
    s.path = dir + number;
    std::string text;
    if (userid) text += std::string("userid=") + userid + "\r\n";
    if (pwdPlain) text += "pwd=" + scramble(pwdPlain) + "\r\n";
    write_file(s.path, text);
    s.cookie = session_cookie(date + mm + number);
    return s;
}

}  // namespace kvtest
