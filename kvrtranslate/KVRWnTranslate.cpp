#include "kvrtranslate/KVRWnTranslate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjParam.h"
#include "cmsdb/wmlProxyFuncs.h"
#include "cmsutil/CMSString.h"

namespace {

const char* setting(const char* key) {
    const char* v = app_get_setting(key);
    return v ? v : "";
}

int timeout_seconds() {
    const char* v = app_get_setting("translatetimeout");
    int t = v && *v ? std::atoi(v) : 0;
    return t > 0 ? t : TRANSLATE_TIMEOUT;
}

// A byte that goes into the form as it is.
bool kept_in_form(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

KVRWnTranslateForm::KVRWnTranslateForm(const char* apiId, const char* pair, const char* body)
    : fields{{"apiid=", apiId ? apiId : ""}, {"&wb_lp=", pair ? pair : ""}, {"&body=", body ? body : ""}} {
    for (const Field& f : fields) {
        length += std::strlen(f.prefix);
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(f.value); *p; ++p)
            length += kept_in_form(*p) ? 1 : 3;
    }
    prefix = fields[0].prefix;
    value = reinterpret_cast<const unsigned char*>(fields[0].value);
}

size_t KVRWnTranslateForm::Read(char* buffer, size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    while (n < size) {
        if (escapeNext < 3) {
            buffer[n++] = escape[escapeNext++];
        } else if (field >= 3) {
            break;
        } else if (*prefix) {
            buffer[n++] = *prefix++;
        } else if (!*value) {
            if (++field < 3) {
                prefix = fields[field].prefix;
                value = reinterpret_cast<const unsigned char*>(fields[field].value);
            }
        } else if (kept_in_form(*value)) {
            buffer[n++] = static_cast<char>(*value++);
        } else {
            unsigned char c = *value++;
            escape[0] = '%';
            escape[1] = hex[c >> 4];
            escape[2] = hex[c & 0x0F];
            escapeNext = 0;
        }
    }
    return n;
}

KVRWnTranslate::KVRWnTranslate(CMSAppCgi* app) : KVRWn(app) {}

KVRWnTranslate::~KVRWnTranslate() { std::free(answer); }

int KVRWnTranslate::Process() {
    const char* apiid = setting("translateapiid");
    const char* host = setting("translatehost");
    // The account id is the site's secret: no trace line may carry it.
    app_add_secret(apiid);

    if (params) {
        const char* v = params->FindValue("wb_lp");
        langPair = v ? v : "";
        v = params->FindValue("body");
        text = v ? v : "";
    }

    WMLProxyInfo proxy;
    int ret = LoadProxyInfo(&proxy);
    if (ret != 0 && ret != -16) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, ret);
        return ret;
    }
    const bool useProxy = ret == 0 && *proxy.GetServer();
    const char* proxyHost = useProxy ? proxy.GetServer() : "";
    const int proxyPort = useProxy ? std::atoi(proxy.GetPort()) : 0;
    const char* proxyUser = useProxy ? proxy.GetUid() : "";
    const char* proxyPassword = useProxy ? proxy.GetPwd() : "";

    // The form goes out as it is encoded, straight from the request's
    // values.
    KVRWnTranslateForm form(apiid, langPair, text);
    CMSString url;
    url.Format("https://%s%s", host, TRANSLATE_PATH);
    ZUHttp http;
    char* got = nullptr;
    int gotLength = 0;
    ret = http.Post(url.CStr(), form, timeout_seconds(), &got, &gotLength, proxyHost, proxyPort,
                    "", "", proxyUser, proxyPassword);
    if (ret != 0) {
        app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, ret, errno);
        std::free(got);
        return TRANSLATE_ERR_SERVICE;
    }
    if (gotLength < 1) {
        app_trace("[%s:%d] irecvlength=[%d] errno=[%d]", __FILE__, __LINE__, gotLength, errno);
        std::free(got);
        return TRANSLATE_ERR_EMPTY;
    }
    std::free(answer);
    answer = got;
    answerLength = gotLength;
    return 0;
}

int KVRWnTranslate::SetPageValues() { return 0; }

int KVRWnTranslate::Output() {
    // Standard output is a byte stream here: no line-end translation to
    // switch off or back on.
    std::fflush(stdout);
    static const char header[] = "Content-Type: text/xml;charset=utf-8\r\n\r\n";
    size_t last = std::fwrite(header, sizeof header - 1, 1, stdout);
    int off = 0;
    while (last == 1 && off < answerLength) {
        int n = answerLength - off;
        if (n > TRANSLATE_WRITE_PIECE) n = TRANSLATE_WRITE_PIECE;
        last = std::fwrite(answer + off, static_cast<size_t>(n), 1, stdout);
        off += n;
    }
    if (last != 1) app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, static_cast<int>(last), errno);
    if (std::fflush(stdout) != 0) app_trace("[%s:%d] ret=[%d] errno=[%d]", __FILE__, __LINE__, -1, errno);
    return static_cast<int>(last);
}
