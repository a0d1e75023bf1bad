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
#include "cmsutil/strutil.h"
#include "zevutil/zuhttp.h"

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

} // namespace

KVRWnTranslate::KVRWnTranslate(CMSAppCgi* app) : KVRWn(app) {}

KVRWnTranslate::~KVRWnTranslate() {
    std::free(answer);
    if (body) {
        std::memset(body, 0, bodyCapacity);  // it carries the account id
        std::free(body);
    }
}

int KVRWnTranslate::EncodeField(const char* encoded, CMSString* out) {
    char* replaced = nullptr;
    int ret = utf8_replace_all(encoded, &replaced, "+", "%20");
    if (ret != 0) return ret;
    ret = out->Assign(replaced);
    std::free(replaced);
    return ret;
}

int KVRWnTranslate::AppendBody(const char* add) {
    size_t n = add ? std::strlen(add) : 0;
    if (!body || bodyLength + n + 1 > bodyCapacity) {
        // The buffer starts at 4096 bytes and grows to the next multiple of
        // 4096 above the length needed.
        size_t need = bodyLength + n + 1;
        size_t cap = body ? (need / 4096 + 1) * 4096 : 4096;
        if (cap < need) cap = (need / 4096 + 1) * 4096;
        char* p = static_cast<char*>(std::malloc(cap));
        if (!p) {
            app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
            return WN_ERR_NO_MEMORY;
        }
        if (body) {
            std::memcpy(p, body, bodyLength);
            std::memset(body, 0, bodyCapacity);
            std::free(body);
        }
        body = p;
        bodyCapacity = cap;
    }
    if (n) std::memcpy(body + bodyLength, add, n);
    bodyLength += n;
    body[bodyLength] = '\0';
    return 0;
}

int KVRWnTranslate::AppendEncoded(const char* value, bool secret) {
    char* cp = url_encode(value ? value : "");
    if (!cp) {
        app_trace("[%s:%d] ret=[%d] cp=[%s]", __FILE__, __LINE__, WN_ERR_NO_MEMORY, "");
        return WN_ERR_NO_MEMORY;
    }
    CMSString field;
    int ret = EncodeField(cp, &field);
    if (ret != 0) {
        app_trace("[%s:%d] ret=[%d] cp=[%s]", __FILE__, __LINE__, ret, secret ? "***" : cp);
    }
    std::free(cp);
    if (ret == 0) ret = AppendBody(field.CStr());
    return ret;
}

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

    if ((ret = AppendBody("apiid=")) != 0 || (ret = AppendEncoded(apiid, true)) != 0 ||
        (ret = AppendBody("&wb_lp=")) != 0 || (ret = AppendEncoded(langPair, false)) != 0 ||
        (ret = AppendBody("&body=")) != 0 || (ret = AppendEncoded(text, false)) != 0) {
        return ret;
    }

    CMSString url;
    url.Format("https://%s%s", host, TRANSLATE_PATH);
    ZUHttp http;
    char* got = nullptr;
    int gotLength = 0;
    ret = http.Request(url.CStr(), body, 1, timeout_seconds(), &got, &gotLength, 0, proxyHost,
                       proxyPort, "", "", proxyUser, proxyPassword);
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
