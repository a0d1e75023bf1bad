// wordbridge: the CGI program a web server runs once per request.  The
// outcome travels in the HTTP answer; the exit status is always 0.
#include "mainwordbridge/KvAppCgiTranslation.h"

int main(int argc, char** argv) {
    KvAppCgiTranslation::RunCgi(argc, argv);
    return 0;
}
