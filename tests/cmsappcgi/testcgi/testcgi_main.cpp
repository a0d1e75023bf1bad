// A small CGI program on CMSAppCgi for the tests.  Its work is chosen by the
// command ("cmd" or "pg"):
//   echo    answers "ok" with what the frame made of the request: the
//           command, user, language, program name and every field
//           (name, value; for an upload the browser's file name, type, size
//           and FNV-1a hash of the stored file, and its temporary path)
//   write   inserts a row into the user's database, then answers like echo
//   fail    inserts a row, then fails with the code of the field "code" and
//           the field "detail" as detail message
// Any other command fails with -10110 and names the command it got in the
// detail message.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsappcgi/CMSXmlResult.h"
#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjParam.h"
#include "cmsdb/CMSdbConnection.h"

namespace {

std::string fnv_of_file(const char* path, long long* size) {
    uint64_t h = 1469598103934665603ull;
    *size = 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return "missing";
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        ++*size;
    }
    std::fclose(f);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

class TestCgi : public CMSAppCgi {
public:
    int Main() override {
        std::string c = Command();
        CMSioObjCgiParam params(&request);
        if (c == "write" || c == "fail") {
            int r = m_conn->Execute(
                "insert into VOVER_TBL000000000039 (ID, PRIVATE_ID, COL000000001) values "
                "('000000000077', 'u1', 'cgi')",
                nullptr);
            if (r != 0) return r;
            if (c == "fail") {
                const char* detail = params.FindValue("detail");
                if (detail) m_detail.Assign(detail);
                const char* code = params.FindValue("code");
                return code ? std::atoi(code) : -1;
            }
        } else if (c != "echo") {
            m_detail.Format("command [%s]", c.c_str());
            return -10110;
        }
        return Echo();
    }

private:
    int Echo() {
        CMSXmlResult xml;
        const char* user = nullptr;
        app_get_user_id(&user);
        xml.AddElement("cmd", Command());
        xml.AddElement("user", user ? user : "");
        xml.AddElement("lang", app_get_lang() ? app_get_lang() : "");
        xml.AddElement("program", ProgramName());
        for (int i = 0; i < request.count; ++i) {
            std::string f = std::string(request.names[i]) + "=" + request.values[i];
            if (request.files && request.files[i]) {
                long long size = 0;
                std::string h = fnv_of_file(request.values[i], &size);
                f = std::string(request.names[i]) + "|" + request.files[i] + "|" +
                    (request.types && request.types[i] ? request.types[i] : "") + "|" +
                    std::to_string(size) + "|" + h;
                xml.AddElement("upload", request.values[i]);
            }
            xml.AddElement("field", f.c_str());
        }
        xml.WriteOk();
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    TestCgi app;
    app.Run(argc, argv);
    return 0;
}
