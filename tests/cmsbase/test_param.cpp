// Form-state and CGI parameter objects over decoded requests and real state
// files.
#include "cmsbase/CMSioObjParam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"
#include "zevutil/ZUFileIO.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A request made through the decoder of query strings.
struct Req {
    CgiParamList list{0, nullptr, nullptr, nullptr, nullptr};
    // The fields at the indexes of uploads become uploads of a multipart
    // request (their value stands for the temporary path).
    explicit Req(const char* query, const std::vector<int>& uploads = {}) {
        std::string q = query;
        int n = cgi_parse_query(q.data(), &list.names, &list.values);
        list.count = n > 0 ? n : 0;
        if (uploads.empty()) return;
        list.files = static_cast<char**>(std::calloc(list.count + 1, sizeof(char*)));
        list.types = static_cast<char**>(std::calloc(list.count + 1, sizeof(char*)));
        for (int i : uploads) list.files[i] = strdup("file.txt");
    }
    ~Req() { cgi_free_list(&list); }
};

Pairs all(CMSioObjParam& p) {
    Pairs out;
    for (int i = 0; i < p.Pairs().Count(); ++i) {
        const char* k = nullptr;
        const char* v = nullptr;
        p.Pairs().GetAt(i, &k, &v);
        out.emplace_back(k ? k : "", v ? v : "");
    }
    return out;
}

TEST(CgiParamObject, RequestAlone) {
    Req r("a=1&a=2&b=3&B=4");
    CMSioObjCgiParam p(&r.list);
    EXPECT_STREQ(p.FindValue("a"), "1");
    EXPECT_STREQ(p.FindValue("B"), "4");
    EXPECT_EQ(p.FindValue("c"), nullptr);
    EXPECT_EQ(p.FindValue(nullptr), nullptr);
    const char** values = nullptr;
    ASSERT_EQ(p.FindAllValues("a", &values), 2);
    EXPECT_STREQ(values[1], "2");
    std::free(values);
    CMSioObjCgiParam empty(nullptr);
    EXPECT_EQ(empty.Pairs().Count(), 0);
    EXPECT_EQ(empty.FindValue("a"), nullptr);
    p.Build(nullptr, nullptr, nullptr);  // starts afresh without the request
    EXPECT_EQ(p.FindValue("a"), nullptr);
}

// The parameter object answers from the request itself (no second copy of
// the fields) exactly as the pairs of a merge would: checked against the
// form-state object built from the same request without a state file.
TEST(CgiParamObject, AnswersFromTheRequestAsAMergeWould) {
    const char* queries[] = {
        "a=1&a=2&b=3&B=4",
        "exist_c=1&exist_d=1&d=x&exist_c=2",
        "exist_exist_e=1&exist_e=2&e=3",
        "=v&k&k=&init=1&delay=2",
        "",
    };
    const char* names[] = {"a", "b", "B", "c", "d", "e", "exist_e", "exist_c", "",
                           "k", "init", "delay", "missing"};
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        Req r(q);
        CMSioObjCgiParam view(&r.list);
        CMSioObjParam merged;
        merged.Build(&r.list, nullptr, nullptr);
        EXPECT_EQ(view.DelayFlag(), merged.DelayFlag());
        for (const char* n : names) {
            SCOPED_TRACE(n);
            const char* got = view.FindValue(n);
            const char* want = merged.FindValue(n);
            ASSERT_EQ(got == nullptr, want == nullptr);
            if (got) {
                EXPECT_STREQ(got, want);
            }
            const char** gotAll = nullptr;
            const char** wantAll = nullptr;
            int gn = view.FindAllValues(n, &gotAll);
            int wn = merged.FindAllValues(n, &wantAll);
            ASSERT_EQ(gn, wn);
            for (int i = 0; i < gn; ++i) EXPECT_STREQ(gotAll[i], wantAll[i]);
            std::free(gotAll);
            std::free(wantAll);
            // A value the request holds is the request's own text.
            int at = -1;
            for (int i = 0; i < r.list.count && at < 0; ++i)
                if (std::strcmp(r.list.names[i], n) == 0 && std::strncmp(n, "exist_", 6) != 0)
                    at = i;
            if (at >= 0) {
                EXPECT_EQ(got, r.list.values[at]);
            }
        }
    }
}

TEST(CgiParamObject, StateFile) {
    kvtest::TempDir dir;
    const std::string path = dir.file("state");
    struct Case {
        const char* what;
        const char* before;  // state file content, null: none
        const char* query;
        Pairs memory;        // pairs after Build
        const char* after;   // state file content after Build
    } cases[] = {
        {"a saved field is replaced", "sv_x=old\r\n", "sv_x=new&plain=1",
         {{"sv_x", "new"}, {"plain", "1"}}, "sv_x=new\r\n"},
        {"an unticked box becomes empty", "sv_c=1\r\nsv_k=keep\r\n", "exist_sv_c=1",
         {{"sv_c", ""}, {"sv_k", "keep"}}, "sv_c=\r\nsv_k=keep\r\n"},
        {"ds_ without delay is not saved", nullptr, "ds_y=5", {{"ds_y", "5"}}, ""},
        {"ds_ with delay is saved", nullptr, "ds_y=5&delay=1", {{"ds_y", "5"}, {"delay", "1"}},
         "ds_y=5\r\n"},
        {"init starts afresh", "sv_old=1\r\n", "init=1&sv_new=2", {{"init", "1"}, {"sv_new", "2"}},
         "sv_new=2\r\n"},
        {"INIT and Delay are other names", "sv_old=1\r\n", "INIT=1&Delay=1&ds_z=1",
         {{"sv_old", "1"}, {"INIT", "1"}, {"Delay", "1"}, {"ds_z", "1"}}, "sv_old=1\r\n"},
        {"a repeated field keeps all its values", "sv_m=0\r\n", "sv_m=1&sv_m=2",
         {{"sv_m", "1"}, {"sv_m", "2"}}, "sv_m=1\r\nsv_m=2\r\n"},
    };
    for (const auto& c : cases) {
        if (c.before) {
            kvtest::write_file(path, c.before);
        } else {
            std::remove(path.c_str());
        }
        Req r(c.query);
        CMSioObjParam p;
        EXPECT_EQ(p.Build(&r.list, path.c_str(), nullptr), 0) << c.what;
        EXPECT_EQ(all(p), c.memory) << c.what;
        EXPECT_EQ(kvtest::read_file(path), c.after) << c.what;
    }
}

// With a state file the parameter object loads, merges and saves exactly
// as the form-state object does: both run over the same requests and copies
// of the same state files.  An upload is no parameter of either.
TEST(CgiParamObject, BuildsWithAStateFileAsTheBaseDoes) {
    kvtest::TempDir dir;
    const std::string basePath = dir.file("base"), cgiPath = dir.file("cgi");
    const char* states[] = {nullptr, "", "sv_old=1\r\nsv_x=old\r\n",
                            "sv_x=a\r\nsv_x=b\r\nds_d=1\r\nplain=p\r\nsv_c=1\r\n"};
    struct Form {
        const char* query;
        std::vector<int> uploads;
    } requests[] = {
        {"sv_new=2&a=1", {}},
        {"sv_x=new&exist_sv_old=1&exist_sv_c=1", {}},
        {"init=1&sv_new=2", {}},
        {"delay=1&ds_d=5&sv_x=&sv_x=2", {}},
        {"", {}},
        {"sv_up=/nonexistent/kv-up&sv_x=n&body=/nonexistent/kv-body", {0, 2}},
    };
    const char* names[] = {"sv_new", "sv_old", "sv_x", "sv_c", "sv_up", "ds_d", "a",
                           "plain", "init", "delay", "body", "missing"};
    for (const char* state : states) {
        for (const auto& rq : requests) {
            SCOPED_TRACE(std::string(state ? state : "(no file)") + " + " + rq.query);
            for (const auto& p : {basePath, cgiPath}) {
                if (state) kvtest::write_file(p, state);
                else std::remove(p.c_str());
            }
            Req r(rq.query, rq.uploads);
            CMSioObjParam base;
            CMSioObjCgiParam cgi(&r.list);
            EXPECT_EQ(cgi.Build(&r.list, cgiPath.c_str(), nullptr),
                      base.Build(&r.list, basePath.c_str(), nullptr));
            EXPECT_EQ(cgi.DelayFlag(), base.DelayFlag());
            for (const char* n : names) {
                SCOPED_TRACE(n);
                const char* got = cgi.FindValue(n);
                const char* want = base.FindValue(n);
                EXPECT_EQ(std::string(got ? got : "(null)"), std::string(want ? want : "(null)"));
                const char** gotAll = nullptr;
                const char** wantAll = nullptr;
                int gn = cgi.FindAllValues(n, &gotAll);
                int wn = base.FindAllValues(n, &wantAll);
                EXPECT_EQ(gn, wn);
                for (int i = 0; i < gn && i < wn; ++i) EXPECT_STREQ(gotAll[i], wantAll[i]);
                std::free(gotAll);
                std::free(wantAll);
            }
            EXPECT_EQ(kvtest::read_file(cgiPath), kvtest::read_file(basePath));
            EXPECT_EQ(cgi.FindValue("body"), nullptr);
            EXPECT_EQ(cgi.FindValue("sv_up"), nullptr);
        }
    }
    // The case of the report: the state's field and the request's are both
    // answered and both saved.
    kvtest::write_file(cgiPath, "sv_old=1\r\n");
    Req r("sv_new=2");
    CMSioObjCgiParam cgi(nullptr);
    EXPECT_EQ(cgi.Build(&r.list, cgiPath.c_str(), nullptr), 0);
    EXPECT_STREQ(cgi.FindValue("sv_old"), "1");
    EXPECT_STREQ(cgi.FindValue("sv_new"), "2");
    EXPECT_EQ(kvtest::read_file(cgiPath), "sv_old=1\r\nsv_new=2\r\n");
}

// Without a state file, an upload is no parameter either.
TEST(CgiParamObject, AnUploadIsNoParameter) {
    Req r("body=/nonexistent/kv-body&body=text&up=/nonexistent/kv-up", {0, 2});
    CMSioObjCgiParam view(&r.list);
    CMSioObjParam merged;
    merged.Build(&r.list, nullptr, nullptr);
    for (CMSioObjParam* p : {static_cast<CMSioObjParam*>(&view), &merged}) {
        EXPECT_STREQ(p->FindValue("body"), "text");
        EXPECT_EQ(p->FindValue("up"), nullptr);
        const char** all = nullptr;
        EXPECT_EQ(p->FindAllValues("body", &all), 1);
        std::free(all);
    }
}

TEST(CgiParamObject, InitRemovesTheStateThroughTheCallersWriter) {
    kvtest::TempDir dir;
    const std::string path = dir.file("state");
    kvtest::write_file(path, "sv_old=1\r\n");
    ZUFileIO io;
    Req r("init=1");
    CMSioObjParam p;
    EXPECT_EQ(p.Build(&r.list, path.c_str(), &io), 0);
    EXPECT_EQ(kvtest::read_file(path), "");
    EXPECT_EQ(p.SetStatePath(""), -2);
    EXPECT_EQ(p.SetStatePath(std::string(1024, 'p').c_str()), -2);
    EXPECT_EQ(p.Merge(nullptr), -2);
}

}  // namespace
