// KvAppCgiTranslation: the application of wordbridge.  The CGI frame decodes
// the request and checks the session user; Main runs the one command there
// is, "translate" (exact bytes), as the window KVRWnTranslate.
#pragma once

#include "cmsappcgi/CMSAppCgi.h"

enum {
    TRANSLATE_ERR_COMMAND = -10110,  // the command is not "translate"
};

class KvAppCgiTranslation : public CMSAppCgi {
public:
    KvAppCgiTranslation();
    ~KvAppCgiTranslation() = default;

    int Main() override;

    // Builds the application on the stack and runs it.  Returns Run's result.
    static int RunCgi(int argc, char** argv);
};
