#include "mainwordbridge/KvAppCgiTranslation.h"

#include "cmsbase/CMSioObjApp.h"
#include "kvrtranslate/KVRWnTranslate.h"

KvAppCgiTranslation::KvAppCgiTranslation() { programName.Assign("kvptranslation.exe"); }

int KvAppCgiTranslation::Main() {
    if (cmd.Compare("translate") != 0) {
        app_trace("[%s:%d] cmd=[%s]", __FILE__, __LINE__, cmd.CStr());
        return TRANSLATE_ERR_COMMAND;
    }
    KVRWnTranslate window(this);
    return window.Run();
}

int KvAppCgiTranslation::RunCgi(int argc, char** argv) {
    KvAppCgiTranslation app;
    return app.Run(argc, argv);
}
