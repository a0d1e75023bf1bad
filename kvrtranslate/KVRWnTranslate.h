// KVRWnTranslate: the "translate" command.  Posts the site's service account
// id, the language pair ("wb_lp") and the text ("body") of the request as a
// form to the translation service (settings "translateapiid" and
// "translatehost"; through the proxy of share/etc/proxy when one is set) and
// relays the service's answer to the browser byte for byte with the type
// "text/xml;charset=utf-8".
//
// The form is written out to the connection as it is encoded
// (KVRWnTranslateForm): however large the text, it is never held a second
// time, encoded (up to three times its size).
//
// Codes: -20160 the service could not be reached, the TLS check failed, the
// time limit of the exchange ran out, the answer was cut short or was not
// 200; -20161 the service answered
// 200 with an empty body; the proxy loader's code for an unusable proxy
// file.
#pragma once

#include <cstddef>

#include "kvrwn/KVRWn.h"
#include "zevutil/zuhttp.h"

enum {
    TRANSLATE_ERR_SERVICE = -20160,
    TRANSLATE_ERR_EMPTY = -20161,
};

// Path of the service endpoint behind "https://" and the host.
inline constexpr const char* TRANSLATE_PATH = "/world/office/api/efd.php?";
// Time limit (seconds) of the whole exchange with the service when the
// setting "translatetimeout" does not give one.
inline constexpr int TRANSLATE_TIMEOUT = 120;
// Largest piece written to standard output at once.
inline constexpr int TRANSLATE_WRITE_PIECE = 10240;

// The form posted to the service, produced as it is sent: "apiid=",
// "&wb_lp=" and "&body=", each followed by its value encoded.  Encoding:
// ASCII letters and digits as they are, every other byte "%" and two
// upper-case hexadecimal digits, so a blank travels as "%20" and a "+" as
// "%2B" (url_encode with every "+" then written as "%20").  The three texts
// are not copied: they must live as long as the form.
class KVRWnTranslateForm : public ZUHttpBody {
public:
    KVRWnTranslateForm(const char* apiId, const char* langPair, const char* text);
    size_t Length() const override { return length; }
    size_t Read(char* buffer, size_t size) override;

private:
    struct Field {
        const char* prefix;
        const char* value;
    };
    Field fields[3];
    size_t length = 0;
    // Where the reading stands: the field, the next byte of its prefix (or
    // null once written) and of its value, and the bytes of an escape not
    // yet handed out.
    int field = 0;
    const char* prefix = nullptr;
    const unsigned char* value = nullptr;
    char escape[3] = {0, 0, 0};
    int escapeNext = 3;
};

class KVRWnTranslate : public KVRWn {
public:
    explicit KVRWnTranslate(CMSAppCgi* application);
    ~KVRWnTranslate();

    int Process() override;
    int SetPageValues() override;
    int Output() override;

    const char* Answer() const { return answer; }
    int AnswerLength() const { return answerLength; }

protected:
    const char* langPair = "";
    const char* text = "";
    char* answer = nullptr;
    int answerLength = 0;
};
