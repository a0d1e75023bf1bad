// modules: smtp kvtestsupport
//
// Composing and sending a message with a 20 MB attachment through the SMTP
// library against Python's smtplib + email sending the same message, to the
// same private aiosmtpd server in the same run.  Each send runs in a child
// process of its own, so that its peak RSS can be read from wait4; the
// counters "rss_MB" give it, and the wall times give the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchchild.h"
#include "smtp/smtp.h"
#include "tests/support/smtpserver.h"
#include "tests/support/testsupport.h"

namespace {

const kvtest::SmtpServer::User kUser{"bench", "bench-pw"};
constexpr size_t kSize = 20u * 1024 * 1024;

kvtest::SmtpServer* g_server = nullptr;
kvtest::TempDir* g_dir = nullptr;
std::string g_file;

bool setup() {
    if (g_server) return g_server->running();
    g_dir = new kvtest::TempDir();
    g_file = g_dir->file("big.bin");
    {
        std::string data(kSize, '\0');
        unsigned x = 7;
        for (char& c : data) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        kvtest::write_file(g_file, data);
    }
    g_server = new kvtest::SmtpServer();
    if (!g_server->Start({kUser})) {
        fprintf(stderr, "smtp server: %s\n", g_server->why().c_str());
        return false;
    }
    return true;
}

bool library_send(int mode) {
    SMTP_ADDR from{}, to{};
    snprintf(from.addr, sizeof from.addr, "bench@example.jp");
    snprintf(to.addr, sizeof to.addr, "rcpt@example.jp");
    char name[1024] = "";
    const std::string port = g_server->portText();
    if (smtp_init("127.0.0.1", port.c_str(), &from, g_dir->path().c_str(), g_dir->path().c_str(), 0, mode, name, 60,
                  "", "bench", SMTP_AUTH_PLAIN, kUser.name.c_str(), kUser.password.c_str(), nullptr, 1) != 0)
        return false;
    SMTP_ADDR* list[] = {&to, nullptr};
    SMTP_ADDR* none[] = {nullptr};
    const char* names[] = {"big.bin"};
    const char* paths[] = {g_file.c_str()};
    const char* types[] = {"application/octet-stream"};
    const int r = smtp_send_html(list, none, none, 1, 0, 0, nullptr, nullptr, 0, nullptr, "big", "see attached\r\n",
                                 nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, names, paths, types,
                                 nullptr, 3, "ISO-2022-JP", 2, 1, 1, 0, 0, 0);
    return smtp_shut(r) == 0 && r == 0;
}

bool python_send() {
    const std::string script =
        "import smtplib, sys\n"
        "from email.message import EmailMessage\n"
        "m = EmailMessage()\n"
        "m['From'] = 'bench@example.jp'\nm['To'] = 'rcpt@example.jp'\nm['Subject'] = 'big'\n"
        "m.set_content('see attached\\n')\n"
        "m.add_attachment(open('" + g_file + "', 'rb').read(), maintype='application', subtype='octet-stream',"
        " filename='big.bin')\n"
        "s = smtplib.SMTP('127.0.0.1', " + g_server->portText() + ")\n"
        "s.login('" + kUser.name + "', '" + kUser.password + "')\n"
        "s.send_message(m)\n"
        "s.quit()\n";
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
    return false;
}

void run_send(benchmark::State& state, bool (*send)(), const char* failure) {
    if (!setup()) {
        state.SkipWithError("no server");
        return;
    }
    benchchild::run_children(state, send, failure, kSize);
}

void BM_LibrarySend20MB(benchmark::State& state) {
    run_send(state, [] { return library_send(SMTP_SENDMODE_SENDONLY); }, "library send failed");
}
void BM_LibrarySendWithOutboxCopy20MB(benchmark::State& state) {
    run_send(state, [] { return library_send(SMTP_SENDMODE_KEEP); }, "library send failed");
}
void BM_PythonSmtplibSend20MB(benchmark::State& state) {
    run_send(state, python_send, "python send failed");
}

BENCHMARK(BM_LibrarySend20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibrarySendWithOutboxCopy20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PythonSmtplibSend20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_server;
    delete g_dir;
    return 0;
}
