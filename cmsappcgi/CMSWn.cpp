// CMSWn: the page steps over the HTML template engine.
#include "cmsappcgi/CMSWn.h"

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsappcgi/CMSHtmlTemplate.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbConnection.h"
#include "tmcom/cgiparam.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Shown when the resource texts have no "verproduct" or "version".
const char* const kProductText = "wordbridge";
const char* const kVersionText = "1.0";
const char* const kCopyright = "Copyright (C) wordbridge developers. All rights reserved.";

const char* text_or(const char* key, const char* fallback) {
    const char* t = app_get_text(key);
    return t && *t ? t : fallback;
}

} // namespace

CMSWn::CMSWn(CMSAppCgi* app) : application(app) {
    styleSheet.Assign("config/all.css");
}

CMSWn::~CMSWn() {
    // Finish has normally deleted the engine already.
    delete engine;
}

int CMSWn::Run() {
    const int rc = Sequence();
    if (rc < 0) app_trace("[%s:%d]", __FILE__, __LINE__);
    return rc;
}

int CMSWn::Prepare() { return 0; }

int CMSWn::Finish() {
    DeleteTemplate();
    return 0;
}

int CMSWn::Sequence() {
    int (CMSWn::*const steps[])() = {&CMSWn::Prepare,  &CMSWn::Process,       &CMSWn::LoadTemplate,
                                     &CMSWn::WriteHead, &CMSWn::SetPageValues, &CMSWn::Output};
    for (auto step : steps) {
        const int rc = (this->*step)();
        if (rc != 0) {
            app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
            Finish();
            return rc;
        }
    }
    return Finish();
}

int CMSWn::Process() { return NewTemplate(); }

int CMSWn::LoadTemplate() {
    if (!engine) {
        app_trace("[%s:%d]", __FILE__, __LINE__);
        return WN_ERR_NO_ENGINE;
    }
    CMSString path;
    path.Format("%s%s/%s", app_get_page_dir() ? app_get_page_dir() : "",
                app_get_lang() ? app_get_lang() : "", templateName.CStr());
    engine->SetPath(path.CStr());
    return 0;
}

int CMSWn::WriteHead() {
    int rc = SetMeta();
    if (rc == 0) rc = SetCss();
    if (rc == 0) rc = SetCommonValues();
    if (rc == 0) rc = SetValues();
    return rc;
}

int CMSWn::WriteUpTo(const char* stop) {
    engine->SetStopMarker(stop);
    const int rc = engine->Write();
    if (rc < 0) {
        app_trace("[%s:%d] ret=[%d] html=[%s]", __FILE__, __LINE__, rc, templateName.CStr());
        return WN_ERR_ENGINE;
    }
    return 0;
}

void CMSWn::SkipPast(const char* marker) {
    engine->SetBeginMarker(marker);
    engine->SetStopMarker(nullptr);
}

int CMSWn::SetEngineValue(const char* name, const char* value, int mode) {
    const int rc = engine->SetValue(name, value, mode);
    if (rc < 0) {
        app_trace("[%s:%d] ret=[%d] arg[%s:%s]", __FILE__, __LINE__, rc, name, value ? value : "");
        return WN_ERR_ENGINE;
    }
    return 0;
}

int CMSWn::SetMeta() {
    if (!engine) return WN_ERR_NO_ENGINE;
    int rc = SetEngineValue("aname", text_or("verproduct", kProductText), 1);
    if (rc != 0) return rc;
    WriteHttpHeader();
    if ((rc = WriteUpTo("<!--meta_s-->")) != 0) return rc;
    std::printf("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=%s\">\n", "UTF-8");
    SkipPast("<!--meta_e-->");
    return 0;
}

int CMSWn::WriteHttpHeader() {
    if (download) {
        // The header shortens the name in place: hand it a copy.
        char name[1024];
        std::snprintf(name, sizeof name, "%s", templateName.CStr());
        cgi_print_download_header("text/html", name);
    } else {
        cgi_print_html_header();
    }
    return 0;
}

int CMSWn::SetCss() {
    if (styleSheet.IsEmpty()) return 0;
    if (!engine) return WN_ERR_NO_ENGINE;
    const int rc = WriteUpTo("<!--css_s-->");
    if (rc != 0) return rc;
    std::printf("<LINK type=\"text/css\" rel=\"StyleSheet\" href=\"%scss/%s\">\n",
                app_get_doc_root() ? app_get_doc_root() : "", styleSheet.CStr());
    SkipPast("<!--css_e-->");
    return 0;
}

int CMSWn::SetCommonValues() {
    if (!engine || !application) return WN_ERR_NO_ENGINE;
    const char* program = application->ProgramName();
    const struct {
        const char* name;
        const char* value;
        int mode;
    } values[] = {
        {"form", program, 0},
        {"cginm", program, 0},
        {"docroot", app_get_doc_root() ? app_get_doc_root() : "", 0},
        {"lang", app_get_lang() ? app_get_lang() : "", 1},
        {"cginmmain", "kvwmlconfig.exe", 0},
        {"cmd", application->Command(), 1},
        {"ver", text_or("version", kVersionText), 1},
        {"aname", text_or("verproduct", kProductText), 1},
        {"copyright", kCopyright, 1},
    };
    for (const auto& v : values) {
        const int rc = SetEngineValue(v.name, v.value, v.mode);
        if (rc != 0) return rc;
    }
    return 0;
}

int CMSWn::SetValues() { return 0; }

int CMSWn::SetPageValues() { return 0; }

int CMSWn::Output() { return WriteTemplate(); }

int CMSWn::WriteTemplate() {
    if (!engine) return WN_ERR_NO_ENGINE;
    const int rc = engine->Write();
    if (rc < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        return WN_ERR_ENGINE;
    }
    return 0;
}

int CMSWn::NewTemplate() {
    if (engine) return 0;
    engine = new (std::nothrow) CMSHtmlTemplate();
    if (!engine) {
        app_trace("[%s:%d] errno=[%d]", __FILE__, __LINE__, errno);
        return WN_ERR_NO_MEMORY;
    }
    return 0;
}

int CMSWn::DeleteTemplate() {
    delete engine;
    engine = nullptr;
    return 0;
}

int CMSWn::RunForm() {
    int rc = Prepare();
    if (rc != 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        return rc;
    }
    CMSString query;
    rc = Update(&query);
    if (rc < 0) {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        Finish();
        return rc;
    }
    if (application && application->GetConnection()) {
        CMSdbConnection* db = application->GetConnection();
        const int crc = db->Commit();
        if (crc != 0) {
            app_trace("[%s:%d] ret=[%d] db=[%d:%s]", __FILE__, __LINE__, crc, db->ErrorCode(),
                      db->ErrorText() ? db->ErrorText() : "");
            Finish();
            return APP_ERR_COMMIT;
        }
    }
    if (rc == 1) {
        RedirectToPage(query.CStr());
    } else if (rc == 0) {
        RedirectToSelf(query.CStr());
    } else {
        app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
        Finish();
        return rc;
    }
    rc = Finish();
    if (rc != 0) app_trace("[%s:%d] ret=[%d]", __FILE__, __LINE__, rc);
    return rc;
}

int CMSWn::Update(CMSString*) { return 0; }

int CMSWn::RedirectToPage(const char* query) {
    if (!application) return WN_ERR_NO_ENGINE;
    char target[1024];
    std::snprintf(target, sizeof target, "%s?pg=%s", application->ProgramName(), application->Command());
    application->MakeRedirectUrl(query, target);
    return 0;
}

int CMSWn::RedirectToSelf(const char* query) {
    if (!application) return WN_ERR_NO_ENGINE;
    char target[1024];
    std::snprintf(target, sizeof target, "%s?", application->ProgramName());
    application->MakeRedirectUrl(query, target);
    return 0;
}

int CMSWn::WriteEmptyOption() {
    const char* text = application ? app_get_text("comselect") : nullptr;
    std::printf("<OPTION value=\"\">%s\n", text ? text : "");
    return 0;
}
