// KVRWnTranslate: the "translate" command.  Posts the site's service account
// id, the language pair ("wb_lp") and the text ("body") of the request as a
// form to the translation service (settings "translateapiid" and
// "translatehost"; through the proxy of share/etc/proxy when one is set) and
// relays the service's answer to the browser byte for byte with the type
// "text/xml;charset=utf-8".
//
// Codes: -20160 the service could not be reached, the TLS check failed, the
// time limit of the exchange ran out, the answer was cut short or was not
// 200; -20161 the service answered
// 200 with an empty body; the proxy loader's code for an unusable proxy
// file; the encoder's code.
#pragma once

#include <cstddef>

#include "kvrwn/KVRWn.h"

class CMSString;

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

class KVRWnTranslate : public KVRWn {
public:
    explicit KVRWnTranslate(CMSAppCgi* application);
    ~KVRWnTranslate();

    int Process() override;
    int SetPageValues() override;
    int Output() override;

    // out = the URL-encoded text with every "+" written as "%20".
    virtual int EncodeField(const char* encoded, CMSString* out);
    // Appends text to the form body.  0, or -20002 without memory.
    virtual int AppendBody(const char* text);

    const char* Body() const { return body ? body : ""; }
    size_t BodyCapacity() const { return bodyCapacity; }
    const char* Answer() const { return answer; }
    int AnswerLength() const { return answerLength; }

protected:
    const char* langPair = "";
    const char* text = "";
    char* answer = nullptr;
    int answerLength = 0;

    char* body = nullptr;  // the form body being built
    size_t bodyLength = 0;
    size_t bodyCapacity = 0;

    // Encodes value and appends it; traces the URL-encoded text unless it
    // is secret.
    int AppendEncoded(const char* value, bool secret);
};
