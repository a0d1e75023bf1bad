// Shared by the cmsbase tests: a copy of the fixture home in a temp dir and
// a clean settings object around each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjMessage.h"
#include "cmsutil/CMSPairList.h"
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

// A copy of the fixture home with its settings loaded and user u1 (login
// "user1") logged in; tmpDir is u1's temporary directory (not made here).
class UserHomeTest : public AppTest {
protected:
    std::string home, tmpDir;

    void SetUp() override {
        AppTest::SetUp();
        home = make_home(tmp);
        ASSERT_EQ(0, app_load_settings(home.c_str()));
        auto* row = new CMSPairList();
        row->AddString("ID", "u1");
        row->AddString("COL000000001", "User");
        row->AddString("COL000000004", "u1@example.test");
        row->AddString("COL000000002", "user1");
        ASSERT_EQ(0, app_set_user(row));
        tmpDir = home + "/kvwmldata/share/user/u1/tmp/";
    }
};

}  // namespace kvset
