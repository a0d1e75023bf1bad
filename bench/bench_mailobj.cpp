// modules: voruviriv kvtestsupport
//
// The mail object's road of the attachment batch against the IMAP session
// alone doing the same fetches, from one private Dovecot in one run:
//
//  - BM_MailObject200 / BM_SessionOnly200: log in, read the structure, list
//    the 200 attachments of one message and write every one to a file.  The
//    ratio of their wall times is the mail object's overhead.
//  - BM_MailObject50MB: the batch's road for one message with a single
//    50 MB attachment, in a child process whose peak RSS is read from
//    wait4; the counters give it against the attachment's encoded size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsutil/CMSScramble.h"
#include "tests/support/batchhome.h"
#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/testsupport.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

const kvtest::Dovecot::User kUser{"user1", "bench-pw"};
constexpr int kParts = 200;
constexpr size_t kPartSize = 20 * 1024;
constexpr size_t kBigSize = 50u * 1024 * 1024;

kvtest::Dovecot* g_server = nullptr;
kvtest::TempDir* g_dir = nullptr;
CMSdbSQLite* g_conn = nullptr;
long g_many = 0;
long g_big = 0;
size_t g_bigEncoded = 0;

std::string many_parts_message() {
    std::string m =
        "From: b@example.com\nTo: u@example.com\nSubject: many\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"p\"\n\n--p\n"
        "Content-Type: text/plain; charset=us-ascii\n\nbody\n";
    for (int i = 0; i < kParts; ++i) {
        m += "--p\nContent-Type: application/octet-stream; name=\"part" + std::to_string(i) +
             ".bin\"\nContent-Transfer-Encoding: base64\n\n" +
             kvtest::base64_lines(kvtest::pattern_bytes(kPartSize, unsigned(i)));
    }
    return m + "--p--\n";
}

bool setup() {
    if (g_server) return g_many > 0 && g_big > 0 && g_conn;
    g_server = new kvtest::Dovecot();
    g_dir = new kvtest::TempDir();
    if (!g_server->Start({kUser})) {
        fprintf(stderr, "dovecot: %s\n", g_server->why().c_str());
        return false;
    }
    g_many = g_server->Append(kUser, "INBOX", many_parts_message());
    {
        std::string bytes = kvtest::pattern_bytes(kBigSize, 9);
        std::string encoded = kvtest::base64_lines(bytes);
        g_bigEncoded = kvtest::crlf(encoded).size();
        g_big = g_server->Append(kUser, "INBOX", kvtest::message_with_attachment("big.bin", bytes));
    }
    kvtest::BatchHome home;
    if (!kvtest::make_batch_home(g_dir->path(), home)) return false;
    kvtest::sqlite(
        home.common_db(),
        "insert into VOVER_TBL000000000012 (ID, COL000000001, COL000000002, COL000000003, "
        "COL000000011, COL000000012, COL000000013, COL000000014, COL000000015) values "
        "('1', '127.0.0.1', '" +
            std::to_string(g_server->port()) +
            "', '30', 'mail.example.test', '25', '30', '0', '0');"
            "insert into VOVER_TBL000000000013 (ID, COL000000001, COL000000002, "
            "COL000000003, COL000000004) values ('1', '', 'Trash', 'Drafts', 'Sent')");
    if (app_load_settings(home.home.c_str()) != 0) return false;
    g_conn = new CMSdbSQLite(app_get_retry_count(), app_get_retry_wait());
    if (g_conn->Open(app_get_db_dir(), app_get_file_dir(), app_get_common_db_list(), nullptr,
                     app_get_db_timeout()) != 0)
        return false;
    CMSdbUser users;
    if (users.SelectUser(g_conn, "u1") != 0 || app_set_user(users.NewUserRow()) != 0) return false;
    if (CreatePrivateDb(g_conn, nullptr) != 0) return false;
    if (g_conn->OpenDbs(app_get_private_db_list(nullptr), false) != 0) return false;
    CMSScramble s;
    s.SetPlain(kUser.password.c_str());
    s.Encode();
    return app_set_mail_password(s.m_scrambled) == 0 && g_many > 0 && g_big > 0;
}

// The batch's road for one message: every attachment written below dir.
bool mail_object_road(long uid, const std::string& dir) {
    CMSioObjMail mail;
    std::string msgid = "INBOX_" + std::to_string(uid);
    const char* u = nullptr;
    CMSString folder, msg;
    if (CMSioObjMail::SplitMsgId(msgid.c_str(), &u, &folder) != 0) return false;
    if (mail.LoadSysMailSet(g_conn) < 0 || mail.PrepareImap(g_conn, 0) != 0) return false;
    if (mail.OpenImap(folder.CStr(), kUser.name.c_str(), kUser.password.c_str(), &msg) != 0)
        return false;
    mail.OpenBody(g_conn, folder.CStr(), u, &msg);
    if (mail.OpenAttachList(g_conn, folder.CStr(), u, &msg, 0) != 0) return false;
    for (int i = 0;; ++i) {
        const char *section = nullptr, *name = nullptr;
        IMAP_ATTINFO* rec = nullptr;
        int uu = 0;
        if (mail.GetAttachInfo(i, &section, nullptr, &rec, &name, &uu) != 0) break;
        if (mail.FetchAttach(u, section, uu, rec, &msg) != 0) return false;
        if (mail.WriteAttachFile((dir + "/" + name).c_str(), &msg) != 0) return false;
    }
    return true;
}

// The same fetches through the session alone.
bool session_road(long uid, const std::string& dir) {
    WMLImapSession s;
    std::string port = std::to_string(g_server->port());
    if (s.imap_init("127.0.0.1", port.c_str(), kUser.name.c_str(), kUser.password.c_str(), 0, 30,
                    "INBOX") != 0)
        return false;
    std::string u = std::to_string(uid);
    if (s.imap_get_mbody(u.c_str(), true, false) != 0) return false;
    if (s.imap_get_mattachlist(u.c_str(), false) != 0) return false;
    for (int i = 0; i < s.attach_list()->Count(); ++i) {
        const char* section = nullptr;
        s.attach_list()->KeyAt(i, &section);
        IMAP_ATTINFO* a = s.attach_list()->AttachAt(i);
        IMAP_MBODY out{};
        if (s.imap_download_mattach(u.c_str(), section, &out, a->encoding, a->uuindex) != 0)
            return false;
        std::string path = dir + "/" + (a->filename ? a->filename : section);
        FILE* fp = fopen(path.c_str(), "wb");
        bool ok = fp && fwrite(out.text, 1, size_t(out.length), fp) == size_t(out.length);
        if (fp && fclose(fp) != 0) ok = false;
        free(out.text);
        if (!ok) return false;
    }
    return true;
}

void run_road(benchmark::State& state, bool (*road)(long, const std::string&)) {
    if (!setup()) {
        state.SkipWithError("no server or home");
        return;
    }
    kvtest::TempDir out;
    for (auto _ : state) {
        if (!road(g_many, out.path())) {
            state.SkipWithError("road failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kParts) * int64_t(kPartSize));
}

void BM_MailObject200(benchmark::State& state) { run_road(state, mail_object_road); }
void BM_SessionOnly200(benchmark::State& state) { run_road(state, session_road); }

void BM_MailObject50MB(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no server or home");
        return;
    }
    kvtest::TempDir out;
    double rss = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) _exit(mail_object_road(g_big, out.path()) ? 0 : 1);
        int st = 0;
        struct rusage ru {};
        if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("road failed");
            return;
        }
        rss = std::max(rss, ru.ru_maxrss / 1024.0);
    }
    state.counters["rss_MB"] = rss;
    state.counters["encoded_MB"] = double(g_bigEncoded) / (1024.0 * 1024.0);
    state.counters["rss_per_encoded"] = rss / (double(g_bigEncoded) / (1024.0 * 1024.0));
}

BENCHMARK(BM_SessionOnly200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MailObject200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MailObject50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_conn;
    app_free();
    delete g_server;
    delete g_dir;
    return 0;
}
