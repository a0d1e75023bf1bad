// CMSAppCgi: the CGI flavour of the program skeleton.  A web server starts
// the program once per request; its main builds the application object (a
// subclass that supplies Main) on its stack and calls Run.
//
// The frame decodes the request (query string, form or multipart body),
// chooses the language from the "lang" cookie, the share directory's
// default or Accept-Language, takes the session from the cookie "kvwmlsid"
// (or the parameter "rssid", which replaces it), reads the command from
// "cmd" (or "pg"), checks the session's user in the user table, and answers
// every failure with an XML result document (status "ng", errorno,
// errormessage).  An upload is never read as "rssid", "cmd" or "pg": its
// value is the server's temporary path.
//
// A failure before a session user is known leaves no error report file: it
// is answered and noted in one log line only, so requests from anyone on
// the network cannot fill the disk with reports.  Session ids and
// passwords never reach a trace, log or report.
#pragma once

#include "cmsapp/CMSApp.h"
#include "cmsutil/CMSString.h"
#include "tmcom/cgiparam.h"

// Result codes of the frame.
enum {
    CGI_APP_ERR_COPY = -10002,        // copying the command or a query pair failed
    CGI_APP_ERR_NO_USER = -10011,     // no session user, or not in the user table
    CGI_APP_ERR_USER_SELECT = -10021, // reading the user table failed
    CGI_APP_ERR_LANG_COOKIE = -10100, // no value of the "lang" cookie is a language
    CGI_APP_ERR_ACCEPT_LANG = -10101, // Accept-Language is not a language
    CGI_APP_ERR_SHORT_BODY = -10111,
    CGI_APP_ERR_NO_LENGTH = -10112,
    CGI_APP_ERR_READ = -10113,
    CGI_APP_ERR_SHORT_READ = -10114,
    CGI_APP_ERR_MULTIPART = -10115,
    CGI_APP_ERR_NO_MEMORY = -10116,
    CGI_APP_ERR_CHECK = -10117,       // the session and command check failed
};

// Longest command kept (bytes).
inline constexpr int CGI_CMD_MAX = 32;

class CMSAppCgi : public CMSApp {
public:
    CMSAppCgi();
    ~CMSAppCgi() override;

    // The skeleton's steps with the signals of a CGI process handled: a
    // reader that went away (SIGPIPE) makes writes of the answer fail
    // instead of ending the program, and SIGTERM, SIGINT and SIGHUP remove
    // the request's upload files before they end it.  The earlier handlers
    // come back afterwards.  An answer that could not be written is logged.
    int Run(int argc, char** argv) override;

    // Language choice, then the resource texts (a failure is retried once
    // with defaultLang).
    int LoadResources() override;
    // The directory of SCRIPT_FILENAME (else of the program); programName
    // becomes the script's file name.
    int GetHomeDir(int argc, char** argv, char* buf, int size) override;
    // ParseInput, the common database, CheckUser (OnNoUser decides about a
    // request without user), the user's database, CheckSystemCommand.
    int OpenDb(int argc, char** argv) override;
    // Commit or roll back, then the failure answer; clears the error-code
    // override and the last database error.  Returns CMSApp::End's result.
    int End(int result) override;

    // Decodes the request into `request` and runs CheckRequest.
    virtual int ParseInput(CMSString* userId, CMSString* password);
    // The failure answer for code (nothing for 0).  download, templ and css
    // serve only the HTML answer.
    virtual int OutputError(int code, int download, const char* templ, const char* css);
    // Session cookie from "rssid", the session user, the command.
    virtual int CheckRequest(CMSString* userId, CMSString* password);
    // Fills `cmd` from the first "cmd" field, else the last "pg" field.
    virtual int ReadCommand();
    // 1 the session names a user, 0 none, a negative code on failure.
    virtual int GetSessionUser(CMSString* userId, CMSString* password);
    // 0 when the user exists and is now the current user; -10011, -10021.
    virtual int CheckUser(CMSString* userId, CMSString* password);
    // What a request without a session user does: -10011 here; 1 lets it go
    // on without a user, 0 ends it as done.
    virtual int OnNoUser();
    // Last step of OpenDb; 0.
    virtual int CheckSystemCommand();
    // Writes a redirect answer to base + target + query.
    virtual int MakeRedirectUrl(const char* query, const char* target);
    // A multipart request without session user and command reads the query
    // string as well.
    virtual int MergeQueryString(CMSString* userId, CMSString* password);

    const CgiParamList& Request() const { return request; }
    const char* Command() const { return cmd.CStr(); }
    const char* ProgramName() const { return programName.CStr(); }

protected:
    CgiParamList request{0, nullptr, nullptr, nullptr, nullptr};
    CMSString cmd;
    CMSString cookieEnv;  // "HTTP_COOKIE=kvwmlsid=...;" made from "rssid"
    CMSString programName;
    unsigned char htmlErrors = 0;
    const char* defaultLang = "ja";
    // Set once CheckUser has made the session's user the current user.
    bool userChecked = false;
};
