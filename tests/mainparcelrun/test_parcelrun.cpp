// parcelrun end to end: the program against a private Dovecot, a real home
// and the real zip tool.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"
#include "tests/support/textbytes.h"

namespace {

using namespace prtest;
using kvtest::u8;

struct Part {
    std::string name;   // UTF-8 ("" for none)
    std::string type;   // content type
    std::string bytes;
};

std::string Pct(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// multipart/mixed with a text body and one base64 part per entry; names are
// given as RFC 2231 UTF-8 parameters.
std::string Multipart(const std::string& subject, const std::vector<Part>& parts) {
    std::string m = "From: sender@example.com\nTo: user1@example.com\nSubject: " + subject +
                    "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
                    "--b\nContent-Type: text/plain; charset=us-ascii\n\nsee attachments\n";
    for (const auto& p : parts) {
        m += "--b\nContent-Type: " + p.type;
        if (!p.name.empty()) m += "; name*=UTF-8''" + Pct(p.name);
        m += "\nContent-Disposition: attachment";
        if (!p.name.empty()) m += "; filename*=UTF-8''" + Pct(p.name);
        m += "\nContent-Transfer-Encoding: base64\n\n" + kvtest::base64_lines(p.bytes);
    }
    return m + "--b--\n";
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::vector<Part> ManyParts(int n, size_t size) {
    std::vector<Part> parts;
    for (int i = 0; i < n; ++i)
        parts.push_back({"part" + std::to_string(i) + ".bin", "application/octet-stream",
                         kvtest::pattern_bytes(size, 100 + i)});
    return parts;
}

void ExpectEntries(const std::vector<ZipEntry>& got,
                   const std::vector<std::pair<std::string, std::string>>& want) {
    std::string names;
    for (const auto& e : got) names += e.name + " | ";
    ASSERT_EQ(want.size(), got.size()) << names;
    for (size_t i = 0; i < want.size(); ++i) {
        auto it = std::find_if(got.begin(), got.end(),
                               [&](const ZipEntry& e) { return e.name == want[i].first; });
        if (it == got.end()) {
            ADD_FAILURE() << "missing " << want[i].first << " in " << names;
            continue;
        }
        EXPECT_FALSE(it->utf8Flag) << it->name;
        EXPECT_EQ(want[i].second.size(), it->bytes.size()) << it->name;
        EXPECT_TRUE(want[i].second == it->bytes) << it->name;
    }
}

// ---- attachments into the zip ------------------------------------------------

// Every fixture's attachments, byte for byte, under the names the run
// gives them (one test per fixture, so that they run side by side).
struct FixtureCase {
    const char* key;
    std::vector<std::pair<std::string, int>> entries;  // name, attachment index
};

class ParcelRunFixture : public ParcelRunTest,
                         public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(ParcelRunFixture, AttachmentsByteIdenticalUnderTheirNames) {
    const FixtureCase& c = GetParam();
    const kvtest::MailFixture& f = kvtest::Fixture(c.key);
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto& e : c.entries) want.push_back({e.first, f.attachments[e.second].bytes});
    BatchRun r = RunBatch(MsgId(Seed(c.key, f.message)));
    ExpectEntries(ExpectSuccess(r), want);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ParcelRunFixture,
    ::testing::Values(FixtureCase{"mixed", {{"報告書.pdf", 0}}},
                      // é has no Shift-JIS form: '_' in its place.
                      FixtureCase{"rfc2231", {{"添付ファイル名.txt", 0}, {"right.bin", 1}, {"caf_.dat", 2}}},
                      FixtureCase{"uuencode", {{"x.bin", 0}, {"y.txt", 1}}},
                      // An unnamed forwarded message is named by its number.
                      FixtureCase{"rfc822", {{"1.eml", 0}}},
                      FixtureCase{"big", {{"big.bin", 0}}},
                      FixtureCase{"encodings", {{"odd.bin", 0}, {"qp.txt", 1}, {"odd.dat", 2}}},
                      FixtureCase{"xuuencode", {{"part.bin", 0}}},
                      FixtureCase{"uuempty", {{"z.bin", 0}}},
                      FixtureCase{"rfc2231mixed", {{"書類_%41.pdf", 0}}},
                      // NUL is a device name on Windows: '_' after the stem.
                      FixtureCase{"binary", {{"nul_.bin", 0}}}),
    [](const ::testing::TestParamInfo<FixtureCase>& i) { return std::string(i.param.key); });

TEST_F(ParcelRunTest, NamesStaySafeFlatDistinctAndWithinTheWidth) {
    const std::string pdf = "%PDF-1.4\n" + kvtest::pattern_bytes(5000, 7) + "\n%%EOF\n";
    const std::string longJp = Repeat(u8(0x3042), 200);  // あ x 200
    std::vector<Part> parts = {
        {"a.txt", "text/plain", "first"},
        {"a.txt", "text/plain", "second"},
        {"a.txt", "text/plain", "third"},
        {"noext", "application/octet-stream", "n1"},
        {"noext", "application/octet-stream", "n2"},
        {"Report.PDF", "application/pdf", pdf},
        {"report.pdf", "application/pdf", "other"},
        {longJp + ".pdf", "application/pdf", "long"},
        {"../../evil.txt", "text/plain", "up"},
        {"dir/sub.txt", "text/plain", "slash"},
        {"back\\slash.txt", "text/plain", "backslash"},
        {"..", "application/octet-stream", "dots"},
        {u8(0xD55C) + u8(0xAD6D) + ".txt", "text/plain", "hangul"},
        {u8(0x30CF) + u8(0x3099) + ".txt", "text/plain", "decomposed"},
        {u8(0x30BD) + u8(0x8868) + ".txt", "text/plain", "trail 5C"},
        {"empty.txt", "text/plain", ""},
    };
    long uid = Seed("names", Multipart("names", parts));
    BatchRun r = RunBatch(MsgId(uid));
    auto got = ExpectSuccess(r);

    // The path A/name is cut at 255 columns minus the extension; each あ
    // is two columns wide.
    int dirWidth = static_cast<int>(files.attach().size()) + 1;
    int kept = (251 - dirWidth + 1) / 2;
    ExpectEntries(got, {
        {"a.txt", "first"},
        {"a_001.txt", "second"},
        {"a_002.txt", "third"},
        {"noext", "n1"},
        {"noext_001", "n2"},
        {"Report.PDF", pdf},
        {"report_001.pdf", "other"},
        {Repeat(u8(0x3042), kept) + ".pdf", "long"},
        {".._.._evil.txt", "up"},
        {"dir_sub.txt", "slash"},
        {"back_slash.txt", "backslash"},
        {"12.bin", "dots"},
        {"__.txt", "hangul"},
        {u8(0x30D0) + ".txt", "decomposed"},
        {u8(0x30BD) + u8(0x8868) + ".txt", "trail 5C"},
        {"empty.txt", ""},
    });
}

TEST_F(ParcelRunTest, MessageWithoutAttachmentsLeavesTheAnswerToTheTool) {
    // Info-ZIP answers "nothing to do" with exit code 12 for a directory
    // that was never created.
    long uid = Seed("jpsubject", kvtest::Fixture("jpsubject").message);
    BatchRun r = RunBatch(MsgId(uid));
    ExpectFailure(r, -22807, "Compressing the attachments failed");
}

// Messages shaped as common mail clients send them: an HTML mail whose only
// attachment carries a Content-ID (web-mail style), and a file name in raw
// Shift_JIS bytes for a Japanese user.
TEST_F(ParcelRunTest, ClientStylesKeepTheirAttachmentsAndNames) {
    struct Case {
        const char* key;
        const char* language;
        std::string message;
        std::string name;  // in the zip
        std::string bytes;
    };
    const Case cases[] = {
        {"htmlcid", "en",
         "From: w@example.com\nTo: user1@example.com\nSubject: html\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
         "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
         "--a\nContent-Type: text/plain; charset=us-ascii\n\nplain\n"
         "--a\nContent-Type: text/html; charset=us-ascii\n\n<p>html</p>\n--a--\n"
         "--m\nContent-Type: application/pdf; name=\"report.pdf\"\n"
         "Content-ID: <f_report@kvtest>\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\n" +
             kvtest::base64_lines("%PDF-report") + "--m--\n",
         "report.pdf", "%PDF-report"},
        {"rawsjis", "ja",
         "From: s@example.com\nTo: user1@example.com\nSubject: raw\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
         "--m\nContent-Type: text/plain; charset=us-ascii\n\nbody\n"
         "--m\nContent-Type: text/plain\n"
         "Content-Disposition: attachment; filename=\"\x93Y\x95t\x8e\x91\x97\xbf.txt\"\n"
         "Content-Transfer-Encoding: base64\n\n" +
             kvtest::base64_lines("sjis") + "--m--\n",
         "添付資料.txt", "sjis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        kvtest::write_condition(home, "u1", MsgId(Seed(c.key, c.message)));
        std::vector<std::string> args = Args();
        args.back() = c.language;
        BatchRun r = Start(args);
        Wait(r);
        ExpectEntries(ExpectSuccess(r), {{c.name, c.bytes}});
    }
}

// ---- the template ----------------------------------------------------------------

TEST_F(ParcelRunTest, TemplateRunsItsFirstToolLineWithQuotedPaths) {
    std::string tool = home.home + "/tools/pack.exe";
    kvtest::write_file(tool, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + dir.path() +
                                 "/args\"\nexec zip.exe -q -j -r \"$3\" \"$1\"\n");
    chmod(tool.c_str(), 0755);
    kvtest::write_file(home.home + "/kvwmldwlcomp.bat",
                       "@echo off\r\nrem first.exe is no tool\r\nREM\r\n  @pack.exe %1 %9 %x %2\r\n"
                       "zip.exe -q -j -r %2 %1\r\n");
    long uid = Seed("uuencode", kvtest::Fixture("uuencode").message);
    BatchRun r = RunBatch(MsgId(uid));
    ExpectEntries(ExpectSuccess(r), {{"x.bin", kvtest::Fixture("uuencode").attachments[0].bytes},
                                     {"y.txt", kvtest::Fixture("uuencode").attachments[1].bytes}});
    // %2 names the zip in a directory of the run's own inside W, moved over
    // the zip once the tool succeeded.
    std::string args = kvtest::read_file(dir.path() + "/args");
    std::string head = files.attach() + "|%x|" + files.work() + "/.zip-";
    EXPECT_EQ(head, args.substr(0, head.size())) << args;
    const std::string tail = "/mailattachzip.zip|";
    EXPECT_TRUE(args.size() > tail.size() && args.substr(args.size() - tail.size()) == tail)
        << args;
}

// ---- failures ----------------------------------------------------------------------

struct FailureCase {
    const char* what;
    std::function<void()> prepare;
    std::string msgid;  // "" for the good one
    int code;
    std::string text;
    std::string detail;
};

class ParcelRunFailure : public ParcelRunTest {
protected:
    std::string good, templ;

    void SetUp() override {
        ParcelRunTest::SetUp();
        long uid = Seed("uuencode", kvtest::Fixture("uuencode").message);
        good = MsgId(uid);
        templ = kvtest::read_file(home.home + "/kvwmldwlcomp.bat");
    }
    void Tool(const char* name, const char* body) {
        std::string p = home.home + "/tools/" + name;
        kvtest::write_file(p, std::string("#!/bin/sh\n") + body + "\n");
        chmod(p.c_str(), 0755);
    }
    void Template(const std::string& text) { kvtest::write_file(home.home + "/kvwmldwlcomp.bat", text); }

    // Each case from a fresh state: what the front end writes, the
    // template, the account.
    void RunCases(const std::vector<FailureCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            kvtest::set_mail_password(home, "u1", kUser.password);
            Template(templ);
            kvtest::add_parcelrun_home(home, server->port());
            for (const auto& p : Reports()) fs::remove(p);
            fs::remove(files.status());
            kvtest::write_condition(home, "u1", c.msgid.empty() ? good : c.msgid);
            c.prepare();
            BatchRun r = Start(Args());
            Wait(r);
            ExpectFailure(r, c.code, c.text, c.detail);
        }
    }
};

TEST_F(ParcelRunFailure, AccountAndMessageFailures) {
    RunCases({
        {"unknown UID", [] {}, "INBOX_99999", -22220, "The message was not found", ""},
        {"unknown folder", [] {}, "Nosuch_1", -10404, "", ""},
        // Nobody listens on port 1 of the loopback address.
        {"unreachable server",
         [&] { kvtest::sqlite(home.common_db(), "update VOVER_TBL000000000012 set COL000000002='1'"); },
         "", -10400, "Connecting or logging in", ""},
        // Last: the server delays logins from an address after a failed one.
        {"wrong password", [&] { kvtest::set_mail_password(home, "u1", "not-the-password"); }, "",
         -10400, "Connecting or logging in", ""},
    });
}

TEST_F(ParcelRunFailure, ConditionFailures) {
    RunCases({
        {"condition without msgid", [&] { kvtest::write_file(files.condition(), "other=1\r\n"); }, "",
         -20013, "not specified correctly", ""},
        {"msgid without underscore", [] {}, "INBOX5", -20013, "not specified correctly", ""},
        {"garbled condition file",
         [&] { kvtest::write_file(files.condition(), std::string("\xff\xfe\0garbage\r\n=\r\n\x01", 17)); },
         "", -20013, "not specified correctly", ""},
        {"missing condition file", [&] { fs::remove(files.condition()); }, "", -30101,
         "condition file could not be read", ""},
    });
}

TEST_F(ParcelRunFailure, TemplateAndToolFailures) {
    Tool("fail.exe", "exit 3");
    Tool("nozip.exe", "exit 0");
    Tool("hang.exe", "sleep 60");
    std::string app = kvtest::read_file(home.home + "/kvwmldata/app");
    kvtest::write_file(home.home + "/kvwmldata/app", app + "ziptimeout=1\r\n");
    RunCases({
        {"missing template", [&] { fs::remove(home.home + "/kvwmldwlcomp.bat"); }, "", -22810,
         "kvwmldwlcomp.bat", ""},
        {"tool fails", [&] { Template("fail.exe %2 %1\r\n"); }, "", -22807,
         "Compressing the attachments failed", ""},
        {"tool leaves no zip", [&] { Template("nozip.exe %2 %1\r\n"); }, "", -22807,
         "Compressing the attachments failed", ""},
        {"tool hangs", [&] { Template("hang.exe %2 %1\r\n"); }, "", -22807,
         "Compressing the attachments failed", ""},
    });
}

// A second run for the same user is turned away and leaves the first run's
// files alone; the first run then finishes normally.  The first run is held
// in its compression tool, which waits for a go file.
TEST_F(ParcelRunTest, SecondRunForTheSameUserIsTurnedAway) {
    std::string tool = home.home + "/tools/wait.exe";
    kvtest::write_file(tool, "#!/bin/sh\ntouch \"" + dir.path() + "/started\"\nwhile [ ! -e \"" +
                                 dir.path() + "/go\" ]; do sleep 0.02; done\nexec zip.exe \"$@\"\n");
    chmod(tool.c_str(), 0755);
    kvtest::write_file(home.home + "/kvwmldwlcomp.bat", "wait.exe -q -j -r %2 %1\r\n");
    long uid = Seed("uuencode", kvtest::Fixture("uuencode").message);
    kvtest::write_condition(home, "u1", MsgId(uid));
    BatchRun first = Start(Args());
    for (int i = 0; i < 4000 && !fs::exists(dir.path() + "/started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(dir.path() + "/started"));

    BatchRun second = Start(Args());
    Wait(second);
    EXPECT_EQ(0, second.exitCode);
    EXPECT_NE(std::string::npos, second.out.find("The same job is already running")) << second.out;
    EXPECT_FALSE(fs::exists(files.status())) << "the second run writes no status";
    EXPECT_TRUE(fs::exists(files.attach() + "/x.bin")) << "the first run's files stay";
    EXPECT_TRUE(fs::exists(files.attach() + "/y.txt"));

    kvtest::write_file(dir.path() + "/go", "");
    Wait(first);
    EXPECT_EQ(2u, ExpectSuccess(first).size());
}

// ---- cancel --------------------------------------------------------------------------

TEST_F(ParcelRunTest, MarkerMissingAtTheStartCancelsBeforeTheFirstAttachment) {
    long uid = Seed("uuencode", kvtest::Fixture("uuencode").message);
    kvtest::write_condition(home, "u1", MsgId(uid));
    fs::remove(files.marker());
    BatchRun r = Start(Args());
    Wait(r);
    ExpectFailure(r, -10019, "The job was cancelled");
}

// The marker removed while the sixth attachment is saved: the run stops at
// its next check, before the eleventh at the latest, and removes its work.
// The first eight parts are small and come read ahead in one command; the
// last seven are too large for that and are fetched one by one.  Two
// relays in front of the server hold the run where the test wants it, not
// at a count it races: the read-ahead comes only after some seconds, so
// the run has made the checks that never look at the marker (the first few)
// before the loop; every later fetch comes a byte every few seconds, so the
// run cannot finish its loop however fast or slow it goes.
TEST_F(ParcelRunTest, MarkerRemovedDuringTheLoopStopsAtTheNextCheck) {
    std::vector<Part> parts = ManyParts(15, 30 * 1024);
    for (size_t i = 8; i < parts.size(); ++i)
        parts[i].bytes = kvtest::pattern_bytes(300 * 1024, 100 + static_cast<int>(i));
    long uid = Seed("fifteen", Multipart("fifteen", parts));
    kvtest::ImapRelay later, first;
    ASSERT_TRUE(later.Start(server->port(), "FETCH \\d+ \\(?BODY\\.PEEK\\[([3-9]|1[0-9])\\]",
                            "trickle:5", 0))
        << later.why();
    ASSERT_TRUE(first.Start(later.port(), "FETCH \\d+ \\(?BODY\\.PEEK\\[2\\]", "delay:8", 1))
        << first.why();
    ASSERT_TRUE(kvtest::add_parcelrun_home(home, first.port()));
    kvtest::write_condition(home, "u1", MsgId(uid));
    int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    BatchRun r = Start(Args());
    std::vector<std::string> created;
    bool stopped = false;
    int watchA = -1;
    char buf[8192];
    auto readEvents = [&](int timeoutMs) {
        pollfd p{in, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0) {
            ssize_t n = read(in, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                if (ev->wd == watchA && ev->len &&
                    std::find(created.begin(), created.end(), ev->name) == created.end())
                    created.push_back(ev->name);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
            timeoutMs = 0;
        }
    };
    // Far above what a loaded machine needs: the run is held, not raced.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < until) {
        // A is made by the run; from then on its new files are watched.
        if (watchA < 0) {
            if (!fs::exists(files.attach())) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            // Files arrive in A by a rename from W once their part is in.
            watchA = inotify_add_watch(in, files.attach().c_str(), IN_CREATE | IN_MOVED_TO);
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(files.attach(), ec))
                created.push_back(e.path().filename());
        }
        if (created.size() >= 6) {
            kill(r.pid, SIGSTOP);
            stopped = true;
            break;
        }
        readEvents(5);
    }
    ASSERT_TRUE(stopped);
    // What the run has saved when it is seen stopped (it may be ahead of
    // the events read so far).
    auto state = [&] {
        std::string stat = kvtest::read_file("/proc/" + std::to_string(r.pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    };
    for (int i = 0; i < 60000 && state() != 'T'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ('T', state());
    size_t atStop = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(files.attach(), ec)) {
        (void)e;
        ++atStop;
    }
    fs::remove(files.marker());
    kill(r.pid, SIGCONT);
    Wait(r);
    // What else was created before the run ended.
    readEvents(0);
    close(in);
    ExpectFailure(r, -10019, "The job was cancelled");
    // Stopped before its check for the eleventh (at most ten saved), the
    // run stops there at the latest; a part that was downloading when the
    // marker went may stop it sooner (its watch looks at the marker about
    // once a second).
    if (atStop <= 9) {
        EXPECT_LE(created.size(), 10u) << "stops at the check before the eleventh; "
                                       << atStop << " saved when stopped";
    }
}

}  // namespace
