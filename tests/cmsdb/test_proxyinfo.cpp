// Proxy settings read from share/etc/proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/wmlProxyFuncs.h"
#include "cmsutil/CMSScramble.h"
#include "tests/support/testsupport.h"

namespace {

std::string scrambled(const char* plain) {
    CMSScramble s;
    s.SetPlain(plain);
    s.Encode();
    return s.m_scrambled;
}

class ProxyInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_free();
        home = tmp.path() + "/home";
        std::filesystem::create_directories(home + "/kvwmldata/share/etc");
        kvtest::write_file(home + "/kvwmldata/app", "docroot=/\r\n");
        ASSERT_EQ(app_load_settings(home.c_str()), 0);
        ASSERT_STREQ(app_get_share_dir(), (home + "/kvwmldata/share/").c_str());
    }
    void TearDown() override { app_free(); }
    void WriteProxy(const std::string& text) {
        kvtest::write_file(home + "/kvwmldata/share/etc/proxy", text);
    }
    kvtest::TempDir tmp;
    std::string home;
};

} // namespace

TEST_F(ProxyInfoTest, FileContentsGiveTheseSettings) {
    const std::string pwd = scrambled("pr0xy:pw");
    struct Case {
        const char* name;
        std::string file;  // "" = no file
        int ret;
        const char* server;
        const char* port;
        const char* uid;
        const char* password;
    };
    const Case cases[] = {
        {"no file", "", -16, "", "8080", "", ""},
        {"complete", "proxyserver=proxy.test\r\nproxyport=3128\r\nproxyuid=alice\r\nproxypwd=" + pwd + "\r\n",
         0, "proxy.test", "3128", "alice", "pr0xy:pw"},
        {"no proxy host", "proxyserver=\r\nproxyport=\r\nproxyuid=\r\nproxypwd=\r\n", 0, "", "8080", "", ""},
        {"empty port", "proxyserver=10.0.0.1\r\nproxyport=\r\nproxyuid=\r\nproxypwd=\r\n", 0,
         "10.0.0.1", "8080", "", ""},
        {"keys in another order", "proxypwd=" + pwd + "\r\nproxyuid=bob\r\nproxyport=81\r\nproxyserver=p\r\n",
         0, "p", "81", "bob", "pr0xy:pw"},
        {"no proxypwd", "proxyserver=p\r\nproxyport=81\r\nproxyuid=bob\r\n", -20, "p", "81", "bob", ""},
        {"no proxyport", "proxyserver=p\r\nproxyuid=bob\r\nproxypwd=x\r\n", -20, "p", "8080", "", ""},
        {"binary junk", std::string("\x01\xff=\0\r\n==\r\n", 9), -20, "", "8080", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home + "/kvwmldata/share/etc/proxy");
        if (!c.file.empty()) WriteProxy(c.file);
        WMLProxyInfo info;
        EXPECT_EQ(LoadProxyInfo(&info), c.ret);
        EXPECT_STREQ(info.GetServer(), c.server);
        EXPECT_STREQ(info.GetPort(), c.port);
        EXPECT_STREQ(info.GetUid(), c.uid);
        EXPECT_STREQ(info.GetPwd(), c.password);
    }
}

TEST_F(ProxyInfoTest, ThePasswordNeverReachesTheTrace) {
    const std::string pwd = scrambled("Secret-Proxy-Pw");
    WriteProxy("proxyserver=p\r\nproxyport=81\r\nproxyuid=bob\r\nproxypwd=" + pwd + "\r\n");
    WMLProxyInfo info;
    ASSERT_EQ(LoadProxyInfo(&info), 0);
    app_trace("[%s:%d] pwd=[%s] stored=[%s]", __FILE__, __LINE__, info.GetPwd(), pwd.c_str());
    std::string trace = app_get_trace() ? app_get_trace() : "";
    ASSERT_FALSE(trace.empty());
    // The trace is hex-encoded; neither form may appear in it.
    auto hex = [](const std::string& s) {
        static const char* d = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out += d[c >> 4];
            out += d[c & 15];
        }
        return out;
    };
    std::string lower = trace;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find(hex("Secret-Proxy-Pw")), std::string::npos);
    EXPECT_EQ(lower.find(hex(pwd)), std::string::npos);
    EXPECT_EQ(trace.find("Secret-Proxy-Pw"), std::string::npos);
}

TEST(ProxyInfo, WithoutShareDirectoryGivesMinus10001) {
    app_free();
    WMLProxyInfo info;
    EXPECT_EQ(LoadProxyInfo(&info), -10001);
    EXPECT_EQ(LoadProxyInfo(nullptr), -10001);
    app_free();
}
