// modules: cmsdb
// The proxy settings reader on arbitrary file content: it never crashes,
// gives 0 or one of its codes, and a loaded port is never empty.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/wmlProxyFuncs.h"

namespace {

std::string g_home;

void RemoveHome() {
    std::string cmd = "rm -rf '" + g_home + "'";
    if (std::system(cmd.c_str()) != 0) return;
}

const std::string& Home() {
    if (g_home.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzzproxy.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        g_home = tmpl;
        mkdir((g_home + "/kvwmldata").c_str(), 0755);
        mkdir((g_home + "/kvwmldata/share").c_str(), 0755);
        mkdir((g_home + "/kvwmldata/share/etc").c_str(), 0755);
        std::atexit(RemoveHome);
        if (app_load_settings(g_home.c_str()) != 0) std::abort();
    }
    return g_home;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = Home() + "/kvwmldata/share/etc/proxy";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    WMLProxyInfo info;
    int ret = LoadProxyInfo(&info);
    if (ret > 0) std::abort();
    if (!*info.GetPort()) std::abort();
    app_clear_trace();
    return 0;
}
