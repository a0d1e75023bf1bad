// The parcelrun binary run as the web front end runs it, against a private
// Dovecot (one per test program), a real home in a fresh directory per test
// and the real zip tool.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/batchhome.h"
#include "tests/support/dovecot.h"
#include "tests/support/imaprelay.h"
#include "tests/support/lockholder.h"
#include "tests/support/parcelhome.h"
#include "tests/support/testsupport.h"

namespace prtest {

namespace fs = std::filesystem;

inline const kvtest::Dovecot::User kUser{"user1", "Pw-of-user1!"};

// One entry of a zip: its name decoded from CP932 (bytes as stored, no
// UTF-8 flag) and its content.
struct ZipEntry {
    std::string name;
    std::string bytes;
    bool utf8Flag = false;
};

// Entries in stored order, read with Python's zipfile (an independent
// reader); the raw name bytes are decoded as CP932, as Japanese Windows
// does.
inline std::vector<ZipEntry> read_zip(const std::string& zip, const std::string& scratch) {
    fs::create_directories(scratch);
    std::string py =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for n, i in enumerate(z.infolist()):\n"
        "    utf8 = bool(i.flag_bits & 0x800)\n"
        "    raw = i.orig_filename.encode('utf-8' if utf8 else 'cp437')\n"
        "    open(sys.argv[2] + '/%d' % n, 'wb').write(z.read(i))\n"
        "    sys.stdout.buffer.write(b'%d\\t%d\\t' % (n, utf8) + raw.decode('cp932', 'replace').encode('utf-8') + b'\\n')\n";
    kvtest::write_file(scratch + "/list.py", py);
    std::string out = kvtest::shell_output("/usr/bin/python3 " + kvtest::shell_quote(scratch + "/list.py") +
                                           " " + kvtest::shell_quote(zip) + " " +
                                           kvtest::shell_quote(scratch) + " 2>&1");
    std::vector<ZipEntry> entries;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 == std::string::npos || t2 == std::string::npos) {
            ADD_FAILURE() << "zip listing: " << out;
            break;
        }
        ZipEntry e;
        e.utf8Flag = line.substr(t1 + 1, t2 - t1 - 1) == "1";
        e.name = line.substr(t2 + 1);
        e.bytes = kvtest::read_file(scratch + "/" + line.substr(0, t1));
        entries.push_back(e);
    }
    return entries;
}

// key=value file (CR LF) into a map.
inline std::map<std::string, std::string> read_pairs(const std::string& path) {
    std::map<std::string, std::string> m;
    std::istringstream in(kvtest::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

struct RunOptions {
    long fileSizeLimit = 0;  // RLIMIT_FSIZE for the run (0: none)
    bool noReader = false;   // standard output a pipe whose reader is gone
    std::function<bool()> inChild;  // run in the run's process before the exec
};

struct BatchRun {
    pid_t pid = -1;
    std::string outFile;
    int exitCode = -1;
    int signal = 0;
    std::string out;
};

class ParcelRunTest : public ::testing::Test {
protected:
    static kvtest::Dovecot* server;
    static std::map<std::string, long>* uids;  // fixture key -> UID

    static void SetUpTestSuite() {
        server = new kvtest::Dovecot;
        // A wrong password is answered at once (no failure delay).
        if (!server->Start({kUser}, kvtest::Dovecot::Layout::NoPrefix, "auth_failure_delay = 0\n")) {
            std::string why = server->why();
            delete server;
            server = nullptr;
            FAIL() << "dovecot: " << why;
        }
        uids = new std::map<std::string, long>;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete uids;
        uids = nullptr;
    }

    kvtest::TempDir dir;
    kvtest::BatchHome home;
    kvtest::ParcelFiles files;
    int runs = 0;

    void SetUp() override {
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(kvtest::make_batch_home(dir.path(), home));
        ASSERT_TRUE(kvtest::add_parcelrun_home(home, server->port()));
        ASSERT_TRUE(kvtest::set_mail_password(home, "u1", kUser.password));
        // The IMAP log is written, so that the tests can look into it.
        std::string app = kvtest::read_file(home.home + "/kvwmldata/app");
        auto p = app.find("imaplogdir=");
        ASSERT_NE(std::string::npos, p);
        app.insert(p + 11, home.home + "/imaplog");
        kvtest::write_file(home.home + "/kvwmldata/app", app);
        fs::create_directories(home.home + "/imaplog");
        files = kvtest::ParcelFiles{home.tmp_dir("u1")};
        fs::create_directories(files.tmp);
    }

    // Appends a message to INBOX once per test program; its UID.
    long Seed(const std::string& key, const std::string& message) {
        auto it = uids->find(key);
        if (it != uids->end()) return it->second;
        long uid = server->Append(kUser, "INBOX", message);
        EXPECT_GT(uid, 0) << key;
        (*uids)[key] = uid;
        return uid;
    }
    static std::string MsgId(long uid) { return "INBOX_" + std::to_string(uid); }

    std::vector<std::string> Args(const std::string& user = "u1") {
        return {"mailattachzipbat", "-h", home.home, "-u", user, "-l", "en"};
    }

    BatchRun Start(const std::vector<std::string>& args, const RunOptions& o = {}) {
        BatchRun r;
        r.outFile = dir.path() + "/out" + std::to_string(++runs) + ".txt";
        r.pid = fork();
        if (r.pid == 0) {
            int fd = open(r.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(121);
            if (o.noReader) {
                // As "parcelrun ... | true": the reader has gone, and SIGPIPE
                // has its default action, as a shell leaves it.
                int p[2];
                if (pipe(p) != 0 || dup2(p[1], 1) < 0) _exit(119);
                close(p[0]);
                close(p[1]);
                signal(SIGPIPE, SIG_DFL);
            }
            if (chdir(dir.path().c_str()) != 0) _exit(120);
            if (o.fileSizeLimit > 0) {
                // Writes past the limit fail, as on a full disk; SIGXFSZ keeps
                // its default action (it would end the run).
                signal(SIGXFSZ, SIG_DFL);
                rlimit rl{(rlim_t)o.fileSizeLimit, (rlim_t)o.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &rl);
            }
            if (o.inChild && !o.inChild()) _exit(118);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(KV_PARCELRUN));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KV_PARCELRUN, argv.data());
            _exit(122);
        }
        return r;
    }
    void Wait(BatchRun& r) {
        int st = 0;
        if (waitpid(r.pid, &st, 0) == r.pid) {
            if (WIFEXITED(st)) r.exitCode = WEXITSTATUS(st);
            if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
        }
        r.out = kvtest::read_file(r.outFile);
    }
    // Starts a run for msgid through `relay` (started here), which trickles
    // the answer to the message's structure; returns once the run has asked
    // for it, W made, so that the caller can act while the run waits.
    BatchRun StartHeldAtTheStructure(kvtest::ImapRelay& relay, const std::string& msgid) {
        BatchRun r;
        EXPECT_TRUE(relay.Start(server->port(), "BODYSTRUCTURE", "trickle:0.002", 1))
            << relay.why();
        EXPECT_TRUE(kvtest::add_parcelrun_home(home, relay.port()));
        kvtest::write_condition(home, "u1", msgid);
        r = Start(Args());
        EXPECT_EQ(1u, relay.WaitRequests(1).size());
        EXPECT_TRUE(fs::is_directory(files.work()));
        return r;
    }
    BatchRun RunBatch(const std::string& msgid, const RunOptions& o = {}) {
        kvtest::write_condition(home, "u1", msgid);
        BatchRun r = Start(Args(), o);
        Wait(r);
        return r;
    }

    std::map<std::string, std::string> Status() { return read_pairs(files.status()); }

    std::vector<std::string> Reports() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(files.tmp, ec)) {
            std::string n = e.path().filename();
            if (n.rfind("errmailattachzipbat.", 0) == 0) out.push_back(e.path());
        }
        return out;
    }
    std::string ReportsText() {
        std::string all;
        for (const auto& p : Reports()) all += kvtest::read_file(p);
        return all;
    }

    std::vector<std::string> WorkEntries() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(files.work(), ec))
            out.push_back(fs::relative(e.path(), files.work()).string());
        return out;
    }

    // A successful run: status 0 with an empty message, nothing printed, W
    // holding only the zip, the lock free.  Returns the zip's entries.
    std::vector<ZipEntry> ExpectSuccess(const BatchRun& r) {
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ("", r.out);
        auto st = Status();
        EXPECT_EQ("0", st["status"]) << st["msg"] << "\n" << ReportsText();
        EXPECT_EQ("", st["msg"]);
        EXPECT_EQ(std::vector<std::string>{"mailattachzip.zip"}, WorkEntries());
        EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
        ExpectNoPassword(r);
        return read_zip(files.zip(), dir.path() + "/unzip" + std::to_string(runs));
    }

    // A failed run: status and standard output carry the code's message and
    // the detail, an error report names the code, W is gone, the lock free.
    void ExpectFailure(const BatchRun& r, int code, const std::string& text,
                       const std::string& detailPart = "") {
        EXPECT_EQ(0, r.exitCode);
        auto st = Status();
        EXPECT_EQ(std::to_string(code), st["status"]) << st["msg"] << "\n" << ReportsText();
        if (!detailPart.empty()) {
            EXPECT_NE(std::string::npos, st["msg"].find(detailPart)) << st["msg"];
        }
        // Title and message text, then the detail message.
        std::string first = r.out.substr(0, r.out.find('\n'));
        EXPECT_NE(std::string::npos, first.find(text)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\n" + st["msg"].substr(0, st["msg"].find('\n'))))
            << r.out;
        EXPECT_NE(std::string::npos, ReportsText().find(std::to_string(code) + ":")) << ReportsText();
        EXPECT_FALSE(fs::exists(files.work()));
        EXPECT_FALSE(kvtest::lock_conflicts(files.status() + ".lk", true));
        ExpectNoPassword(r);
    }

    // The mail password reaches no output, report, status or log.
    void ExpectNoPassword(const BatchRun& r) {
        const std::string& pw = kUser.password;
        // Trace lines of the error report are stored hex-encoded.
        std::string pwHex;
        for (unsigned char c : pw) {
            pwHex += "0123456789abcdef"[c >> 4];
            pwHex += "0123456789abcdef"[c & 15];
        }
        EXPECT_EQ(std::string::npos, r.out.find(pw));
        EXPECT_EQ(std::string::npos, kvtest::read_file(files.status()).find(pw));
        EXPECT_EQ(std::string::npos, ReportsText().find(pw));
        EXPECT_EQ(std::string::npos, ReportsText().find(pwHex));
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(home.home, ec)) {
            if (!e.is_regular_file()) continue;
            std::string p = e.path().string();
            if (p.size() > 4 && (p.compare(p.size() - 4, 4, ".log") == 0 ||
                                 p.compare(p.size() - 4, 4, ".txt") == 0)) {
                EXPECT_EQ(std::string::npos, kvtest::read_file(p).find(pw)) << p;
            }
        }
    }
};

inline kvtest::Dovecot* ParcelRunTest::server = nullptr;
inline std::map<std::string, long>* ParcelRunTest::uids = nullptr;

}  // namespace prtest
