// CMSWn: one answer page of the CGI program.  Run goes through the fixed
// steps (prepare, process, load the template, write the head, fill the page
// values, write the output) and always ends with Finish, which deletes the
// template engine.  Subclasses replace steps.
//
// CMSWnMessage: the HTML message page for an error, warning or
// confirmation code.
//
// Windows live on the stack of their user and are run once.
#pragma once

#include "cmsutil/CMSString.h"

class CMSAppCgi;
class CMSHtmlTemplate;

// Result codes of the windows.
enum {
    WN_ERR_NO_MEMORY = -20002, // no memory for the engine or an escaped value
    WN_ERR_NO_ENGINE = -20010, // no engine or no application
    WN_ERR_ENGINE = -20023,    // the engine failed to write or to take a value
};

class CMSWn {
public:
    explicit CMSWn(CMSAppCgi* app);
    CMSWn(const CMSWn&) = delete;
    CMSWn& operator=(const CMSWn&) = delete;
    ~CMSWn();

    virtual int Run();
    virtual int Prepare();
    virtual int Finish();
    // Prepare, Process, LoadTemplate, WriteHead, SetPageValues, Output; the
    // first non-zero result ends the sequence.  Finish runs in any case.
    virtual int Sequence();
    virtual int Process();
    // Page directory + language + "/" + templateName.
    virtual int LoadTemplate();
    // SetMeta, SetCss, SetCommonValues, SetValues.
    virtual int WriteHead();
    virtual int SetMeta();
    virtual int WriteHttpHeader();
    virtual int SetCss();
    virtual int SetCommonValues();
    virtual int SetValues();
    virtual int SetPageValues();
    virtual int Output();
    virtual int WriteTemplate();
    virtual int NewTemplate();
    virtual int DeleteTemplate();
    // The flow of a page that changes data: Prepare, Update, commit, then a
    // redirect to the command's page (Update gave 1) or to the program (0).
    virtual int RunForm();
    virtual int Update(CMSString* query);
    virtual int RedirectToPage(const char* query);
    virtual int RedirectToSelf(const char* query);
    virtual int WriteEmptyOption();

    CMSHtmlTemplate* Engine() const { return engine; }
    // Sends the page with download headers.
    void SetDownload(int on) { download = on; }
    const char* TemplateName() const { return templateName.CStr(); }

protected:
    CMSString templateName;
    CMSString styleSheet;
    CMSAppCgi* application;
    int download = 0;
    CMSHtmlTemplate* engine = nullptr;

    // A template value; a failure is traced with the name and gives -20023.
    int SetEngineValue(const char* name, const char* value, int mode);
    // Writes the template up to the line that begins with `stop`.  0 or
    // -20023 (traced).
    int WriteUpTo(const char* stop);
    // The next write starts behind the line that begins with `marker` and
    // runs to the end.
    void SkipPast(const char* marker);
};

// Templates of the message page.
inline constexpr const char* WN_MSG_WARN = "kvwmlmsgwarn.html";
inline constexpr const char* WN_MSG_CONFIRM = "kvwmlmsgconfirm.html";
inline constexpr const char* WN_MSG_ERROR = "kvwmlmsgerr.html";

class CMSWnMessage : public CMSWn {
public:
    // A null template gives kvwmlmsgwarn.html; a null style sheet keeps the
    // default.
    CMSWnMessage(CMSAppCgi* app, int code, const char* templ, const char* css);

    // The engine, then the catalogue text and kind letter of the code, and
    // the template for that kind (unless the caller chose one).
    int Process() override;
    // "msg", "msgadd" and, for confirmations, "cancelhref".
    int SetPageValues() override;
    // Confirmations repeat the request's text fields (not its uploads) as
    // hidden inputs; other pages show the trace; then the rest of the
    // template.
    int Output() override;
    virtual int WriteHiddenInputs();
    virtual int WriteDetailMessage();
    virtual bool IsHiddenExcluded(const char* name);

    char Kind() const { return kind && *kind ? *kind : '\0'; }

protected:
    int code;
    const char* messageText = nullptr;
    const char* kind = nullptr;  // the catalogue entry; its first byte is the kind letter
};
