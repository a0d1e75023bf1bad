// CMSWnMessage: the HTML message page for an error, warning or confirmation.
#include "cmsappcgi/CMSAppCgi.h"
#include "cmsappcgi/CMSHtmlTemplate.h"
#include "cmsappcgi/CMSWn.h"
#include "cmsbase/CMSioObjApp.h"
#include "tmcom/comCgiConv.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// The text with '<', '>', '&', '"' as numeric entities.
std::string escaped(const char* text) {
    if (!text) return std::string();
    std::string buf(std::strlen(text) * 6 + 1, '\0');
    cgiconv_html_escape(buf.data(), text, 0, 0);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

} // namespace

CMSWnMessage::CMSWnMessage(CMSAppCgi* app, int c, const char* templ, const char* css)
    : CMSWn(app), code(c) {
    templateName.Assign(templ ? templ : WN_MSG_WARN);
    if (css) styleSheet.Assign(css);
}

int CMSWnMessage::Process() {
    int rc = CMSWn::Process();
    if (rc != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        return rc;
    }
    if (!application || !engine) return WN_ERR_NO_ENGINE;
    application->GetMessage(code, &messageText, &kind, nullptr);
    if (templateName.Compare(WN_MSG_WARN) != 0) {
        // A page of the caller's: its tags are taken as they are written.
        engine->keepTagCase = true;
    } else if (Kind() == 'C' || Kind() == 'c') {
        templateName.Assign(WN_MSG_CONFIRM);
    } else if (Kind() == 'E' || Kind() == 'P') {
        templateName.Assign(WN_MSG_ERROR);
    }
    return 0;
}

int CMSWnMessage::SetPageValues() {
    if (!engine || !application) return WN_ERR_NO_ENGINE;
    int rc = SetEngineValue("msg", messageText ? messageText : "", 2);
    if (rc == 0) rc = SetEngineValue("msgadd", application->DetailMessage().CStr(), 2);
    if (rc != 0) return rc;
    if (Kind() == 'C') {
        CMSString href;
        href.Format("%s?%s=%s", application->ProgramName(), "pg", application->Command());
        rc = SetEngineValue("cancelhref", href.CStr(), 0);
    } else if (Kind() == 'c') {
        rc = SetEngineValue("cancelhref", "javascript:history.back();", 0);
    }
    return rc;
}

int CMSWnMessage::Output() {
    const int rc = Kind() == 'C' || Kind() == 'c' ? WriteHiddenInputs() : WriteDetailMessage();
    if (rc != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        return rc;
    }
    return WriteTemplate();
}

int CMSWnMessage::WriteHiddenInputs() {
    if (!engine || !application) return WN_ERR_NO_ENGINE;
    int rc = WriteUpTo("<!--input_s-->");
    if (rc != 0) return rc;
    const CgiParamList& req = application->Request();
    try {
        for (int i = 0; i < req.count; ++i) {
            const char* name = req.names ? req.names[i] : nullptr;
            if (!name || cgi_is_upload(&req, i) || IsHiddenExcluded(name)) continue;
            const char* value = req.values ? req.values[i] : nullptr;
            std::printf("<INPUT type=\"hidden\" name=\"%s\" value=\"%s\">\n", escaped(name).c_str(),
                        escaped(value).c_str());
        }
    } catch (const std::bad_alloc&) {
        return WN_ERR_NO_MEMORY;
    }
    SkipPast("<!--input_e-->");
    return 0;
}

int CMSWnMessage::WriteDetailMessage() {
    if (!engine) return WN_ERR_NO_ENGINE;
    int rc = WriteUpTo("<!--dmsg_s");
    if (rc != 0) return rc;
    try {
        std::fputs(escaped(app_get_trace()).c_str(), stdout);
    } catch (const std::bad_alloc&) {
        return WN_ERR_NO_MEMORY;
    }
    SkipPast("<!--dmsg_e");
    return 0;
}

bool CMSWnMessage::IsHiddenExcluded(const char*) { return false; }
