// modules: wmlcom kvtestsupport
//
// Fetching a 50 MB attachment through the IMAP session against a plain IMAP
// fetch of the same part by Python's imaplib (decoded the same way), from
// the same private Dovecot in the same run.  Each fetch runs in a child
// process of its own, so that its peak RSS can be read from wait4; the
// counters "rss_MB" give it, and the wall times give the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/benchchild.h"
#include "tests/support/dovecot.h"
#include "tests/support/mailfixtures.h"
#include "wmlcom/WMLImapSession.h"

namespace {

const kvtest::Dovecot::User kUser{"bench", "bench-pw"};
constexpr size_t kSize = 50u * 1024 * 1024;

kvtest::Dovecot* g_server = nullptr;
long g_uid = 0;

bool setup() {
    if (g_server) return g_uid > 0;
    g_server = new kvtest::Dovecot();
    if (!g_server->Start({kUser})) {
        fprintf(stderr, "dovecot: %s\n", g_server->why().c_str());
        return false;
    }
    {
        std::string msg = kvtest::message_with_attachment("big.bin", kvtest::pattern_bytes(kSize, 7));
        g_uid = g_server->Append(kUser, "INBOX", msg);
    }   // the message text is freed before any child is forked
    return g_uid > 0;
}

bool session_fetch() {
    WMLImapSession s;
    std::string port = std::to_string(g_server->port());
    if (s.imap_init("127.0.0.1", port.c_str(), kUser.name.c_str(), kUser.password.c_str(), 0, 30,
                    "INBOX") != 0)
        return false;
    IMAP_MBODY out{};
    std::string uid = std::to_string(g_uid);
    int rc = s.imap_download_mattach(uid.c_str(), "2", &out, "base64", 0);
    bool ok = rc == 0 && static_cast<size_t>(out.length) == kSize;
    free(out.text);
    return ok;
}

bool python_fetch() {
    std::string script =
        "import imaplib,base64,sys\n"
        "M=imaplib.IMAP4('127.0.0.1'," + std::to_string(g_server->port()) + ")\n"
        "M.login('" + kUser.name + "','" + kUser.password + "')\n"
        "M.select('INBOX')\n"
        "t,d=M.uid('FETCH','" + std::to_string(g_uid) + "','(BODY.PEEK[2])')\n"
        "b=base64.b64decode(d[0][1])\n"
        "M.logout()\n"
        "sys.exit(0 if len(b)==" + std::to_string(kSize) + " else 1)\n";
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
    return false;
}

// Each iteration fetches in a child of its own; the counter is the largest
// resident set a child reached.
void run_fetch(benchmark::State& state, bool (*fetch)(), const char* failure) {
    if (!setup()) {
        state.SkipWithError("no server");
        return;
    }
    benchchild::run_children(state, fetch, failure, kSize);
}

void BM_SessionFetch50MB(benchmark::State& state) {
    run_fetch(state, session_fetch, "session fetch failed");
}

void BM_PythonImaplibFetch50MB(benchmark::State& state) {
    run_fetch(state, python_fetch, "python fetch failed");
}

BENCHMARK(BM_SessionFetch50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PythonImaplibFetch50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_server;
    return 0;
}
