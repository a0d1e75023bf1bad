// A CGI application object for the window tests, run in-process: the batch
// home with its settings and catalogues, language "en", page templates
// written by the test, and a request given as name/value pairs.
#pragma once

#include "cmsappcgi/CMSAppCgi.h"
#include "cmsbase/CMSioObjApp.h"
#include "tests/support/batchhome.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wntest {

class TestApp : public CMSAppCgi {
public:
    int Main() override { return 0; }
    void SetRequest(const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& [n, v] : pairs) cgi_append_param(n.c_str(), v.c_str(), &request, 1);
    }
    // Makes the field at index an upload whose browser file name is file.
    void MarkUpload(int index, const char* file) {
        if (!request.files) request.files = static_cast<char**>(std::calloc(request.count, sizeof(char*)));
        if (!request.types) request.types = static_cast<char**>(std::calloc(request.count, sizeof(char*)));
        request.files[index] = strdup(file);
    }
    void SetCommand(const char* c) { cmd.Assign(c); }
    void SetProgram(const char* p) { programName.Assign(p); }
};

// Everything written to standard output while f runs.
inline std::string captured(const std::function<void()>& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class WnEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::make_batch_home(dir.path(), home));
        // Catalogue entries of every kind letter for the message pages.
        const std::string catalogue = home.home + "/kvwmllocal/en/message";
        kvtest::write_file(catalogue, kvtest::read_file(catalogue) +
                                          "-99901=c,Send it <now>?\r\n-99902=C,Delete it?\r\n"
                                          "-99903=W,Just so you know.\r\n-99904=E,It broke.\r\n");
        ASSERT_EQ(app_load_settings((home.home + "/").c_str()), 0);
        ASSERT_EQ(app_set_lang("en"), 0);
        pages = std::string(app_get_page_dir()) + "en/";
        std::filesystem::create_directories(pages);
        app.SetProgram("wordbridge.cgi");
        app.SetCommand("translate");
    }
    void TearDown() override { app_free(); }

    void page(const std::string& name, const std::string& text) { kvtest::write_file(pages + name, text); }

    kvtest::TempDir dir;
    kvtest::BatchHome home;
    std::string pages;
    TestApp app;
};

} // namespace wntest
