// modules: voruviriv kvtestsupport
//
// Filtering 1,000 new INBOX messages through the mail object's INBOX listing
// against the same moves done by plain IMAP clients, from one private
// Dovecot in one run.  Every run gets a mail user of its own, seeded (outside
// the timed part) with the same 1,000 small unseen messages: a third with
// "Invoice" in the subject, a third from senders at spam.example, a third
// neither.  Two filter rules move the first third to "Filtered" and the
// second to "Trash"; the rest stays.
//
//  - BM_FilterListing1000: CMSioObjMail::ListFolder of INBOX (default view,
//    a page of 50), which runs the filters over every new message.
//  - BM_SessionMoves1000: the IMAP session alone: the same message list
//    fetched, the same decisions taken with plain string compares, then one
//    move per target folder and one expunge.
//  - BM_PlainClientMoves1000: a plain IMAP client on the wire: one FETCH of
//    FLAGS and the From and Subject header lines of all messages, the same
//    decisions, then one UID MOVE per target folder (over the harness's
//    session helper, which logs in for each of its two command batches).
//
// After every run the three folders are counted on the server (messages, and
// messages left marked deleted); a run whose counts differ from the expected
// ones fails.  BM_Paired1000 runs the three roads back to back in each round
// (its time is the filter listing's) and gives the median of the rounds'
// ratios, which a shared machine's changing load disturbs less.  At the end
// the ratios of the mean wall times and the paired medians are printed.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cmsbase/CMSioObjApp.h"
#include "cmsdb/CMSdbSQLite.h"
#include "cmsdb/CMSdbUser.h"
#include "cmsutil/CMSScramble.h"
#include "tests/support/batchhome.h"
#include "tests/support/dovecot.h"
#include "tests/support/testsupport.h"
#include "voruviriv/CMSioObjMail.h"
#include "wmlcom/WMLImapSession.h"

namespace {

using kvtest::Dovecot;

constexpr int kMessages = 1000;
constexpr int kPageSize = 50;
constexpr int kUsers = 64;  // one per timed run, over all benchmarks
const char* const kPassword = "bench-pw";

// What a road leaves behind in the three folders.
struct Counts {
    int inbox = 0, filtered = 0, trash = 0, deleted = 0;
    bool operator==(const Counts&) const = default;
};

Dovecot* g_server = nullptr;
kvtest::TempDir* g_dir = nullptr;
kvtest::BatchHome* g_home = nullptr;
CMSdbSQLite* g_conn = nullptr;
std::vector<Dovecot::User> g_users;
int g_nextUser = 0;
std::vector<Dovecot::NewMessage> g_messages;
Counts g_expected;
std::map<std::string, double> g_means;  // benchmark -> mean seconds per run
int g_checked = 0;                      // runs whose folders were counted right

enum Kind { kInvoice, kSpam, kPlain };
Kind KindOf(int i) { return i % 3 == 0 ? kInvoice : i % 3 == 1 ? kSpam : kPlain; }

std::string Message(int i) {
    std::string n = std::to_string(i);
    std::string from, subject;
    switch (KindOf(i)) {
        case kInvoice:
            from = "Shop Desk <desk" + n + "@shop.example>";
            subject = "Invoice " + n + " for December";
            break;
        case kSpam:
            from = "Daily News <news" + n + "@spam.example>";
            subject = "Offers of the day " + n;
            break;
        case kPlain:
            from = "A Friend <friend" + n + "@example.com>";
            subject = "Hello again " + n;
            break;
    }
    return "From: " + from + "\nTo: user1@example.test\nSubject: " + subject +
           "\nDate: Thu, 17 Dec 2026 10:00:00 +0900\nMessage-ID: <m" + n +
           "@bench.example>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n"
           "Message number " +
           n + ".\nA few lines of text\nas a short mail has them.\n";
}

bool Setup() {
    if (g_server) return g_conn != nullptr;
    g_server = new Dovecot();
    for (int i = 0; i < kUsers; ++i) g_users.push_back({"bench" + std::to_string(i), kPassword});
    if (!g_server->Start(g_users, Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n")) {
        fprintf(stderr, "dovecot: %s\n", g_server->why().c_str());
        return false;
    }
    for (int i = 0; i < kMessages; ++i) {
        g_messages.push_back({Message(i), "", ""});
        Kind k = KindOf(i);
        (k == kInvoice ? g_expected.filtered : k == kSpam ? g_expected.trash : g_expected.inbox)++;
    }
    g_dir = new kvtest::TempDir();
    g_home = new kvtest::BatchHome();
    if (!kvtest::make_batch_home(g_dir->path(), *g_home)) return false;
    std::string r = kvtest::sqlite(g_home->common_db(),
                                   "insert into VOVER_TBL000000000012 (ID, COL000000001, "
                                   "COL000000002, COL000000003, COL000000011, "
                                   "COL000000012, COL000000013, COL000000014, COL000000015) values "
                                   "('000000000001', '127.0.0.1', '" +
                                       std::to_string(g_server->port()) +
                                       "', '30', 'mail.example.test', '25', '30', '0', '0');"
                                       "insert into VOVER_TBL000000000013 (ID, COL000000001, "
                                       "COL000000002, COL000000003, COL000000004) "
                                       "values ('000000000001', '', 'Trash', 'Drafts', 'Sent')");
    if (!r.empty()) return false;
    if (app_load_settings(g_home->home.c_str()) != 0) return false;
    auto* conn = new CMSdbSQLite(app_get_retry_count(), app_get_retry_wait());
    if (conn->Open(app_get_db_dir(), app_get_file_dir(), app_get_common_db_list(), nullptr,
                   app_get_db_timeout()) != 0) {
        delete conn;
        return false;
    }
    CMSdbUser users;
    if (users.SelectUser(conn, "u1") != 0 || app_set_user(users.NewUserRow()) != 0 ||
        CreatePrivateDb(conn, nullptr) != 0 ||
        conn->OpenDbs(app_get_private_db_list(nullptr), false) != 0) {
        delete conn;
        return false;
    }
    CMSScramble s;
    s.SetPlain(kPassword);
    s.Encode();
    if (app_set_mail_password(s.m_scrambled) != 0) {
        delete conn;
        return false;
    }
    // The two rules: subject contains "invoice" -> Filtered; sender contains
    // "spam.example" -> Trash.
    r = kvtest::sqlite(
        g_home->private_db("u1"),
        "insert into VOVER_TBL000000000034 (ID, PRIVATE_ID, COL000000001, COL000000002, "
        "COL000000004, COL000000005, COL000000007, COL000000009, COL000000010) values "
        "('r1','u1','1','1','invoice','','0','1','Filtered'),"
        "('r2','u1','1','2','spam.example','0','','4','')");
    if (!r.empty()) {
        delete conn;
        return false;
    }
    g_conn = conn;
    return true;
}

// A fresh mail user with the folders and the 1,000 new messages.
const Dovecot::User* Seeded() {
    if (g_nextUser >= kUsers) return nullptr;
    const Dovecot::User& u = g_users[static_cast<size_t>(g_nextUser++)];
    g_server->Session(u, {"CREATE Filtered", "CREATE Trash"});
    if (g_server->AppendMany(u, "INBOX", g_messages).size() != static_cast<size_t>(kMessages))
        return nullptr;
    return &u;
}

int Number(const std::string& text, const std::string& before) {
    size_t p = text.rfind(before);
    if (p == std::string::npos) return -1;
    size_t s = text.rfind('*', p);
    return s == std::string::npos ? -1 : std::atoi(text.c_str() + s + 1);
}

// The folders' counts on the server.
Counts Count(const Dovecot::User& u) {
    Counts c;
    int* slot[] = {&c.inbox, &c.filtered, &c.trash};
    const char* names[] = {"INBOX", "Filtered", "Trash"};
    for (int i = 0; i < 3; ++i) {
        std::string t = g_server->Session(u, {std::string("SELECT ") + names[i], "SEARCH DELETED"});
        *slot[i] = Number(t.substr(0, t.find("T1 OK")), " EXISTS");
        size_t s = t.find("* SEARCH");
        if (s != std::string::npos)
            for (size_t p = s + 8; p < t.size() && t[p] != '\r'; ++p)
                if (t[p] == ' ') ++c.deleted;
    }
    return c;
}

// ---- the roads ------------------------------------------------------------------

// The mail object: one listing of INBOX runs the filters.
bool FilterRoad(const Dovecot::User&, std::string* why) {
    CMSioObjMail mail;
    CMSString msg;
    int start = 0;
    int r = mail.ListFolder(g_conn, "INBOX", "", "", &start, kPageSize, 0, &msg);
    g_conn->Commit();
    if (r != 0 || mail.FilterResult() != 0) {
        *why = "ListFolder " + std::to_string(r) + " filter " +
               std::to_string(mail.FilterResult()) + " " + msg.CStr();
        return false;
    }
    return true;
}

// The IMAP session: the whole list fetched, decided here, moved in two sets.
bool SessionRoad(const Dovecot::User& u, std::string* why) {
    WMLImapSession s;
    std::string port = std::to_string(g_server->port());
    if (s.imap_init("127.0.0.1", port.c_str(), u.name.c_str(), u.password.c_str(), 0, 30,
                    "INBOX") != 0) {
        *why = "login";
        return false;
    }
    if (s.imap_get_msglist(IMAP_SORTARRIVAL, 1, 0, 0, nullptr, nullptr, nullptr, -1, false) != 0) {
        *why = "list";
        return false;
    }
    std::vector<std::string> invoices, spam;
    for (int i = 0; i < s.msg_list()->Count(); ++i) {
        char* key = nullptr;
        s.msg_list()->KeyAt(i, &key);
        IMAP_MSGINFO* m = s.msg_list()->InfoAt(i);
        if (!key || !m || std::strcmp(m->unseen, "1") != 0) continue;
        if (m->subject && strcasestr(m->subject, "invoice")) invoices.emplace_back(key);
        else if (m->from && strcasestr(m->from->address, "spam.example")) spam.emplace_back(key);
    }
    for (auto [target, uids] : {std::pair{"Filtered", &invoices}, std::pair{"Trash", &spam}}) {
        std::vector<const char*> p;
        for (const auto& k : *uids) p.push_back(k.c_str());
        if (!p.empty() && s.imap_move_message(target, p.data(), static_cast<int>(p.size())) != 0) {
            *why = std::string("move to ") + target;
            return false;
        }
    }
    if (s.imap_expunge() != 0) {
        *why = "expunge";
        return false;
    }
    return true;
}

// A plain client on the wire: header lines of all messages, then UID MOVE.
bool PlainRoad(const Dovecot::User& u, std::string* why) {
    std::string t = g_server->Session(
        u, {"SELECT INBOX", "UID FETCH 1:* (FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])"});
    std::string invoices, spam;
    // "* n FETCH (UID u FLAGS (...) BODY[...] {len}" then the header lines.
    for (size_t p = t.find(" FETCH ("); p != std::string::npos; p = t.find(" FETCH (", p + 1)) {
        size_t end = t.find(" FETCH (", p + 1);
        std::string one = t.substr(p, end == std::string::npos ? std::string::npos : end - p);
        size_t uidAt = one.find("UID ");
        size_t flagsAt = one.find("FLAGS (");
        if (uidAt == std::string::npos || flagsAt == std::string::npos) continue;
        std::string uid = std::to_string(std::strtoul(one.c_str() + uidAt + 4, nullptr, 10));
        std::string flags = one.substr(flagsAt, one.find(')', flagsAt) - flagsAt);
        if (flags.find("\\Seen") != std::string::npos) continue;
        auto header = [&](const char* name) {
            size_t h = one.find(name);
            return h == std::string::npos ? std::string() : one.substr(h, one.find('\r', h) - h);
        };
        std::string* set = strcasestr(header("Subject:").c_str(), "invoice")     ? &invoices
                           : strcasestr(header("From:").c_str(), "spam.example") ? &spam
                                                                                 : nullptr;
        if (!set) continue;
        if (!set->empty()) *set += ',';
        *set += uid;
    }
    std::vector<std::string> cmds{"SELECT INBOX"};
    if (!invoices.empty()) cmds.push_back("UID MOVE " + invoices + " Filtered");
    if (!spam.empty()) cmds.push_back("UID MOVE " + spam + " Trash");
    std::string moved = g_server->Session(u, cmds);
    for (size_t i = 2; i <= cmds.size(); ++i)
        if (moved.find("T" + std::to_string(i) + " OK") == std::string::npos) {
            *why = "UID MOVE: " + moved.substr(moved.rfind('\n', moved.size() - 2) + 1);
            return false;
        }
    return true;
}

using Road = bool (*)(const Dovecot::User&, std::string*);

// One timed run of road on a freshly seeded user, its folders counted
// afterwards: the wall time in seconds, or -1 with why set.
double TimedRun(const std::string& name, Road road, std::string* why) {
    const Dovecot::User* u = Seeded();
    if (!u) {
        *why = "seeding failed (or no fresh user left)";
        return -1;
    }
    // The mail object's listing reads its login from the user row, and the
    // last filtered UID starts over with the new mailbox.
    auto* row = new CMSdbUserRow();
    row->AddString("ID", "u1");
    row->AddString("COL000000001", "User One");
    row->AddString("COL000000004", "u1@example.test");
    row->AddString("COL000000002", u->name.c_str());
    app_set_user(row);
    kvtest::sqlite(g_home->private_db("u1"), "delete from VOVER_TBL000000000021");

    auto t0 = std::chrono::steady_clock::now();
    bool ok = road(*u, why);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        fprintf(stderr, "FAILED %s: %s\n", name.c_str(), why->c_str());
        return -1;
    }
    Counts c = Count(*u);
    if (!(c == g_expected)) {
        fprintf(
            stderr,
            "FAILED %s: folders differ from the expected moves: INBOX %d (want %d), Filtered %d "
            "(want %d), Trash %d (want %d), marked deleted %d (want 0)\n",
            name.c_str(), c.inbox, g_expected.inbox, c.filtered, g_expected.filtered, c.trash,
            g_expected.trash, c.deleted);
        *why = "folder counts differ";
        return -1;
    }
    ++g_checked;
    return secs;
}

void Run(benchmark::State& state, const std::string& name, Road road) {
    if (!Setup()) {
        state.SkipWithError("no server or home");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        std::string why;
        double secs = TimedRun(name, road, &why);
        if (secs < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(secs);
        total += secs;
    }
    g_means[name] = total / static_cast<double>(state.iterations());
    state.counters["msgs_per_s"] = kMessages / (total / static_cast<double>(state.iterations()));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_FilterListing1000(benchmark::State& state) {
    Run(state, "BM_FilterListing1000", FilterRoad);
}
void BM_SessionMoves1000(benchmark::State& state) {
    Run(state, "BM_SessionMoves1000", SessionRoad);
}
void BM_PlainClientMoves1000(benchmark::State& state) {
    Run(state, "BM_PlainClientMoves1000", PlainRoad);
}

// The three roads back to back in every round, so that a machine whose load
// changes during the run weighs on all of them alike; the counters are the
// medians over the rounds of each round's ratios.
std::vector<double> g_pairedPlain, g_pairedSession;
void BM_Paired1000(benchmark::State& state) {
    if (!Setup()) {
        state.SkipWithError("no server or home");
        return;
    }
    for (auto _ : state) {
        std::string why;
        double plain = TimedRun("BM_Paired1000 plain", PlainRoad, &why);
        double session = plain < 0 ? -1 : TimedRun("BM_Paired1000 session", SessionRoad, &why);
        double ours = session < 0 ? -1 : TimedRun("BM_Paired1000 filter", FilterRoad, &why);
        if (ours < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(ours);
        g_pairedPlain.push_back(ours / plain);
        g_pairedSession.push_back(ours / session);
    }
    state.counters["ours_per_plain"] = Median(g_pairedPlain);
    state.counters["ours_per_session"] = Median(g_pairedSession);
}

BENCHMARK(BM_PlainClientMoves1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SessionMoves1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FilterListing1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Paired1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto mean = [](const char* name) {
        auto it = g_means.find(name);
        return it == g_means.end() ? 0.0 : it->second;
    };
    const double ours = mean("BM_FilterListing1000"), session = mean("BM_SessionMoves1000"),
                 plain = mean("BM_PlainClientMoves1000");
    printf(
        "runs with the expected folders (INBOX %d, Filtered %d, Trash %d, none marked deleted): "
        "%d\n",
        g_expected.inbox, g_expected.filtered, g_expected.trash, g_checked);
    if (ours > 0 && plain > 0) printf("ratio filter listing / plain client:  %.2f\n", ours / plain);
    if (ours > 0 && session > 0)
        printf("ratio filter listing / session moves: %.2f\n", ours / session);
    if (!g_pairedPlain.empty())
        printf(
            "paired rounds, median ratio: filter listing / plain client %.2f, / session moves "
            "%.2f\n",
            Median(g_pairedPlain), Median(g_pairedSession));
    delete g_conn;
    app_free();
    delete g_server;
    delete g_home;
    delete g_dir;
    return 0;
}
