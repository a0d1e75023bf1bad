// Shared by the cmsbase tests: a copy of the fixture home in a temp dir and
// a clean settings object around each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "tests/support/testsupport.h"

namespace kvset {

inline std::string fixture_dir() { return std::string(KV_SOURCE_DIR) + "/tests/fixtures/home"; }

// Copies the fixture home into dir/home and returns that path (no '/').
inline std::string make_home(const kvtest::TempDir& dir) {
    std::string home = dir.path() + "/home";
    std::filesystem::copy(fixture_dir(), home, std::filesystem::copy_options::recursive);
    return home;
}

// Lines joined with CR LF, each line ended by one.
inline std::string crlf(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

inline std::string str(const char* s) { return s ? s : "(null)"; }

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { app_free(); carddb_free(); }
    void TearDown() override { app_free(); carddb_free(); }
    kvtest::TempDir tmp;
};

}  // namespace kvset
