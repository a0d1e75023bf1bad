// Address groups in recipient lists, against the product's database files
// made from the schema scripts (groups, address book, members view).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsutil/logutil.h"
#include "tests/support/batchhome.h"
#include "tests/support/testsupport.h"
#include "voruviriv/CMSioObjMail_addrgroup.h"

namespace {

class AddrGroup : public ::testing::Test {
protected:
    kvtest::TempDir dir;
    kvtest::BatchHome home;
    CMSdbSQLite* conn = nullptr;

    void SetUp() override {
        ASSERT_TRUE(kvtest::make_batch_home(dir.path(), home));
        app_free();
        ASSERT_EQ(0, app_load_settings(home.home.c_str()));
        conn = new CMSdbSQLite(app_get_retry_count(), app_get_retry_wait());
        ASSERT_EQ(0, conn->Open(app_get_db_dir(), app_get_file_dir(), app_get_common_db_list(), nullptr,
                                app_get_db_timeout()));
        CMSdbUser users;
        ASSERT_EQ(0, users.SelectUser(conn, "u1"));
        ASSERT_EQ(0, app_set_user(users.NewUserRow()));
        const int made = CreatePrivateDb(conn, nullptr);
        ASSERT_TRUE(made == 0 || made == -10005) << made;
        ASSERT_EQ(0, conn->OpenDbs(app_get_private_db_list(nullptr), false));
        // Group g1 of u1 with three members (one without an address, one
        // whose name holds a double quote), g2 of u1 without members, g9 of
        // another user.
        ASSERT_EQ("", Pri("insert into VOVER_TBL000000000042 (ID, PRIVATE_ID, COL000000001) values "
                          "('g1','u1','Team'),('g2','u1','Empty'),('g9','u2','Other')"));
        ASSERT_EQ("", Pri("insert into VOVER_TBL000000000041 (ID, PRIVATE_ID, COL000000001, COL000000004) values "
                          "('a1','u1','Taro Yamada','taro@example.test'),('a2','u1','','hana@example.test'),"
                          "('a3','u1','no address',''),('a4','u1','Jiro \"JJ\" Sato','jiro@example.test'),"
                          "('a9','u2','Stranger','x@example.test')"));
        ASSERT_EQ("", Pri("insert into VOVER_TBL000000000043 (ID, PRIVATE_ID, COL000000001, COL000000002, "
                          "COL000000003) values ('m1','u1','g1','a1','2'),('m2','u1','g1','a2','1'),"
                          "('m3','u1','g1','a3','3'),('m4','u1','g1','a4','10'),('m9','u2','g9','a9','1')"));
    }
    void TearDown() override {
        delete conn;
        app_free();
        log_set_file(nullptr);
    }
    std::string Pri(const std::string& sql) { return kvtest::sqlite(home.private_db("u1"), sql); }

    std::string Expand(const char* list, int expand, int* rc = nullptr) {
        CMSString out;
        const int r = addrgroup_expand(list, &out, expand, conn);
        if (rc) *rc = r;
        else EXPECT_EQ(r, 0) << list;
        return out.CStr();
    }
};

TEST_F(AddrGroup, ListsExpandAsTheirGroupsSay) {
    const struct {
        const char* in;
        int expand;
        const char* out;
    } cases[] = {
        {"", 1, ""},
        {"a@example.test,  b@example.test ", 1, "a@example.test,  b@example.test "},
        {"\"Doe, John\" <j@example.test>, @\"Team:1:g1\"", 1,
         "\"Doe, John\" <j@example.test>,hana@example.test,\"Taro Yamada\"<taro@example.test>,"
         "\"Jiro \\\"JJ\\\" Sato\"<jiro@example.test>"},
        {"a@example.test, @\"Team:1:g1\", b@example.test", 0, "a@example.test,b@example.test"},
        {"@\"Empty:1:g2\",c@example.test", 1, "c@example.test"},
        {"@\"Name:with:colons:2:x\"", 1, "Name:with:colons"},
        {"@\"Team:1:g1", 1,
         "hana@example.test,\"Taro Yamada\"<taro@example.test>,\"Jiro \\\"JJ\\\" Sato\"<jiro@example.test>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.in, c.expand), c.out) << c.in;
}

TEST_F(AddrGroup, BadItemsAndOtherUsersGroups) {
    const struct {
        const char* in;
        int code;
    } cases[] = {
        {"@\"Team:g1\"", -22812},
        {"@\"Team:1:\"", -22812},
        {"@\"Other:1:g9\"", -22813},
        {"@\"X:1:g1' or '1'='1\"", -22813},
    };
    for (const auto& c : cases) {
        int rc = 0;
        Expand(c.in, 1, &rc);
        EXPECT_EQ(rc, c.code) << c.in;
    }
}

TEST(AddrGroupMember, FormatsNameAndAddress) {
    IMAP_MAILADDR m{};
    std::strcpy(m.address, "a@example.test");
    char* out = nullptr;
    ASSERT_EQ(addrgroup_format_member(&m, &out), 0);
    EXPECT_STREQ(out, "a@example.test");
    std::free(out);
    char name[] = "Say \"hi\"";
    m.name = name;
    ASSERT_EQ(addrgroup_format_member(&m, &out), 0);
    EXPECT_STREQ(out, "\"Say \\\"hi\\\"\"<a@example.test>");
    std::free(out);
    // a name in another charset is escaped in its own charset
    char sjis[] = "\x93\xfa\x96\x7b\"";   // "Japan" in Shift_JIS and a quote
    m.name = sjis;
    std::strcpy(m.namecharset, "Shift_JIS");
    ASSERT_EQ(addrgroup_format_member(&m, &out), 0);
    EXPECT_STREQ(out, "\"\x93\xfa\x96\x7b\\\"\"<a@example.test>");
    std::free(out);
    EXPECT_EQ(addrgroup_format_member(nullptr, &out), -1099);
    EXPECT_EQ(addrgroup_format_member(&m, nullptr), -1099);
}

} // namespace
