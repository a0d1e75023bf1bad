// ZYRAppBatch: the batch layer between the program skeleton and a batch
// application.  Parses the command-line options into a list, supplies the
// home directory from "-h", checks that the home directory holds the message
// catalogue of the language, and turns a failed run into the batch's error
// output: on standard output the title and the message text, then the
// detail message on a second line; and the error report file.
#pragma once

#include <string>

#include "cmsapp/CMSApp.h"
#include "cmsutil/CMSPairList.h"

// Result codes of the batch layer.
enum {
    BAT_ERR_PARAM = -30001,  // missing option, option without value, bad home
};

// Longest home directory accepted from "-h" (bytes, without the terminating
// zero, below this).  Every path of a run is built from it and must stay
// within the 512-byte path buffers of the file and log helpers.
inline constexpr int BAT_HOME_MAX = 256;

class ZYRAppBatch : public CMSApp {
public:
    ZYRAppBatch();
    ~ZYRAppBatch() override;

    // The run with the batch's signal handling (ZYRBatchSignals.h):
    // SIGPIPE and SIGXFSZ never end it; SIGTERM, SIGINT and SIGHUP end it
    // with its work cleaned up once it holds its status lock.
    int Run(int argc, char** argv) override;

    // The value of "-h"; -30001 without one, or when it does not fit in the
    // buffer (the detail message then names it).
    int GetHomeDir(int argc, char** argv, char* buf, int size) override;
    // Commit or rollback, then the error output for a failed run.  Returns
    // what CMSApp::End returned.
    int End(int result) override;

    // args: the arguments without the program name (args[0] is the command
    // word), count of them.  names: null-terminated option names; required:
    // a parallel list of flags.  Each name is searched from args[1] on; the
    // first match wins; a match that is the last argument counts as missing.
    // 0, -30001, -10002.
    virtual int ParseOptions(int count, char** args, const char* const* names,
                             const int* required);
    // Prints the error output and writes the error report.
    virtual void OutputError(int code);
    // The first line of the error output of code (title and message text,
    // with its line feed); the detail message follows it on a line of its
    // own.
    std::string ErrorOutputFirstLine(int code, const char** text, const char** entry);

    // 0, or -30001 when the message catalogue of the current language is
    // missing (detail message "<home> : No such directory.").
    int CheckHomeDir();

    // Value of an option, or null.
    const char* GetOption(const char* name) const;
    const CMSPairList& Options() const { return m_options; }

protected:
    CMSPairList m_options;
};
