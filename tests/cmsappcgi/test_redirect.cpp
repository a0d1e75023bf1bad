// Redirect answers of the CGI frame for the servers that need a base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmsappcgi/CMSAppCgi.h"
#include "tests/support/testsupport.h"

namespace {

class App : public CMSAppCgi {};

std::string redirect(const char* query, const char* target) {
    std::string out = kvtest::capture_stdout([&] {
        App app;
        app.MakeRedirectUrl(query, target);
    });
    size_t p = out.find("Location: ");
    return p == std::string::npos ? out : out.substr(p + 10, out.find('\n', p) - p - 10);
}

TEST(CgiRedirect, Locations) {
    struct Case {
        const char* software;  // null: unset
        const char* serverUrl;
        const char* query;
        const char* target;
        std::string want;
    } cases[] = {
        {"lighttpd/1.4", nullptr, "a=1", "x.cgi", "x.cgi&a=1"},
        {"lighttpd/1.4", nullptr, "a=1", "x.cgi?", "x.cgi?a=1"},
        {nullptr, nullptr, "a=1", "", "?a=1"},
        {nullptr, nullptr, nullptr, "x.cgi", "x.cgi"},
        {"iPlanet-WebServer/4.1", nullptr, "a=1", "x.cgi?", "/cgi-bin/x.cgi?a=1"},
        {"Sun ONE Web Server 6.1", "http://h", "a=1", "x.cgi?", "http://h/cgi-bin/x.cgi?a=1"},
        {"Sun ONE Web Server 6.1", nullptr, "a=1", "x.cgi?", "x.cgi?a=1"},
        {"lighttpd", nullptr, "a=1\r\nSet-Cookie: x=1", "x.cgi?", "x.cgi?a=1Set-Cookie: x=1"},
    };
    for (const auto& c : cases) {
        if (c.software) setenv("SERVER_SOFTWARE", c.software, 1);
        else unsetenv("SERVER_SOFTWARE");
        if (c.serverUrl) setenv("SERVER_URL", c.serverUrl, 1);
        else unsetenv("SERVER_URL");
        setenv("SCRIPT_NAME", "/cgi-bin/prog.cgi", 1);
        EXPECT_EQ(redirect(c.query, c.target), c.want) << (c.software ? c.software : "(unset)");
    }
}

}  // namespace
