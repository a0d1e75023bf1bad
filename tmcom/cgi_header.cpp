// Header lines of CGI answers, the browser tests they depend on, and the
// script's own directory.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsutil/jisconv.h"
#include "cmsutil/logutil.h"
#include "cmsutil/strutil.h"
#include "tmcom/cgiparam.h"

namespace {

const char* user_agent() { return std::getenv("HTTP_USER_AGENT"); }

bool ua_has(const char* part) {
    const char* ua = user_agent();
    return ua && std::strstr(ua, part);
}

// The text without CR and LF, so that it cannot end a header line or start
// another one.
std::string header_safe(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '\r' && *p != '\n') out += *p;
    return out;
}

// UTF-8 -> Shift-JIS through ISO-2022-JP; the text itself when no memory.
std::string to_sjis(const std::string& utf8) {
    std::string jis(4 * utf8.size() + 4, '\0');
    int n = utf8_to_jis(utf8.c_str(), jis.data());
    jis.resize(n);
    std::string sjis(jis.size() + 1, '\0');
    n = jis_to_sjis(jis.c_str(), sjis.data());
    sjis.resize(n);
    return sjis;
}

}  // namespace

bool cgi_user_agent_is_firefox() { return ua_has("Firefox"); }

bool cgi_user_agent_is_old_firefox() {
    const char* ua = user_agent();
    if (!ua) return false;
    if (std::strstr(ua, "Firefox/1")) return true;
    const char* p = std::strstr(ua, "Firefox/2.0.0.");
    if (!p) return false;
    p += std::strlen("Firefox/2.0.0.");
    return p[0] >= '1' && p[0] <= '3' && p[1] == '\0';
}

bool cgi_user_agent_is_mac_ie() { return ua_has("MSIE") && ua_has("Mac"); }

bool cgi_user_agent_is_safari() { return ua_has("Safari/5") || ua_has("CFNetwork/3"); }

void cgi_print_no_cache() {
    log_print("Expires: 0\n");
    log_print("Pragma: no-cache\n");
    log_print("Cache-Control: no-store\n");
}

void cgi_print_html_header() {
    if (ua_has("MSIE 3")) cgi_print_no_cache();
    if (ua_has("MSIE 4") && ua_has("Mac")) cgi_print_no_cache();
    log_print("Content-Type: %s\n", "text/html\n");
}

void cgi_redirect(const char* format, ...) {
    char location[2048];
    location[0] = '\0';
    if (format) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(location, sizeof location, format, ap);
        va_end(ap);
    }
    log_print("Status: 302 Moved Temporarily\n");
    log_print("Location: %s\n\n", header_safe(location).c_str());
}

int cgi_print_download_header(const char* type, char* fileName) {
    if (fileName) path_shorten_name(150, fileName);
    std::string name = header_safe(fileName);
    std::string t = header_safe(type);
    const bool firefox = cgi_user_agent_is_firefox();
    const bool safari = cgi_user_agent_is_safari();
    if (t.rfind("image/", 0) != 0) {
        if (firefox)
            log_print("Content-Type: application/unknown\n");
        else
            log_print("Content-Type: application/unknown; charset=Shift_JIS\n");
        if (firefox)
            log_print("Content-Disposition: attachment; filename=%s\n", name.c_str());
        else if (!safari)
            log_print("Content-Disposition: attachment; filename=%s\n",
                      header_safe(to_sjis(name).c_str()).c_str());
    } else {
        log_print("Content-Type: %s; charset=Shift_JIS\n", t.c_str());
        log_print("Content-Disposition: filename=%s\n",
                  header_safe(to_sjis(name).c_str()).c_str());
    }
    log_print("\n");
    return 0;
}

int cgi_split_script_path(int useFullPath, const char* fullPath, char* dir, int dirSize,
                          char* name, int nameSize) {
    const char* script = std::getenv("SCRIPT_FILENAME");
    if (script) {
        if (dir && dirSize > 0) path_dir(script, dir, dirSize);
        if (name && nameSize > 0) path_base(script, name, nameSize);
        return 0;
    }
    if (useFullPath > 0 && fullPath) {
        if (dir && dirSize > 0) {
            path_dir(fullPath, dir, dirSize);
            if (!dir[0]) std::snprintf(dir, dirSize, ".");
        }
        if (name && nameSize > 0) path_base(fullPath, name, nameSize);
        return 0;
    }
    if (dir && dirSize > 0) std::snprintf(dir, dirSize, ".");
    if (name && nameSize > 0) name[0] = '\0';
    return 0;
}
