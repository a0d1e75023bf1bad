// A small batch built on KVRAppBatSearch for the tests: the same command
// word, application name and error report name as the attachment batch; its
// work is chosen by keys of the condition file:
//   work=ok       write a row into the user's database, succeed
//   work=fail     write a row, then fail with the code of "code"
//   work=checks   ask the cancel watcher "count" times; the answers go into
//                 the detail message; a cancel ends the run with -10019
//   work=spawn    start "ls -l /proc/self/fd" with its output in the file
//                 "fds" of the temporary directory, then succeed
//   work=done     return 1 (done, nothing more to do)
//   detail=text   the detail message ("\n" in the value makes two lines)
//   sleepms=n     wait n milliseconds first (while holding the status lock)
//   droplock=1    remove the status file's ".lk" file (the lock stays held
//                 on the open descriptor)
// The run also notes in "lockheld" of its temporary directory whether the
// status lock was held during Main.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cmsbase/CMSioObjApp.h"
#include "cmsbase/CMSioObjTemp.h"
#include "cmsdb/CMSdbConnection.h"
#include "platform/plat.h"
#include "zyrappbatch/KVRAppBatSearch.h"

extern char** environ;

namespace {

class TestBatch : public KVRAppBatSearch {
public:
    TestBatch() : KVRAppBatSearch("mailattachzip") {}

    void OutputError(int code) override {
        SetErrorFilePrefix("errmailattachzipbat");
        ZYRAppBatch::OutputError(code);
    }

    int Main() override {
        CMSString tmp;
        app_get_user_tmp_dir(&tmp, 1);
        std::string dir = tmp.CStr();
        WriteFile(dir + "lockheld", HoldsStatusLock() ? "1" : "0");

        if (Cond("droplock")) unlink((dir + "tmpmailattachzipsts.lk").c_str());
        const char* v = Cond("sleepms");
        if (v) plat_sleep_ms((unsigned)std::atoi(v));
        v = Cond("detail");
        if (v) m_detail.Assign(v);

        std::string work = Cond("work") ? Cond("work") : "ok";
        if (work == "ok" || work == "fail") {
            std::string msgid = Cond("msgid") ? Cond("msgid") : "";
            std::string sql =
                "insert into VOVER_TBL000000000039 (ID, PRIVATE_ID, COL000000001) values "
                "('000000000077', 'u1', '" + msgid + "')";
            int r = m_conn->Execute(sql.c_str(), nullptr);
            if (r != 0) return r;
            if (work == "fail") return Cond("code") ? std::atoi(Cond("code")) : -1;
            return 0;
        }
        if (work == "checks") {
            int n = Cond("count") ? std::atoi(Cond("count")) : 0;
            std::string answers;
            int last = 0;
            for (int i = 0; i < n; ++i) {
                last = searchchk_check();
                answers += std::to_string(last);
            }
            m_detail.Assign(answers.c_str());
            return last == 1 ? -10019 : 0;
        }
        if (work == "spawn") {
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            std::string out = dir + "fds";
            posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
            char a0[] = "ls", a1[] = "-l", a2[] = "/proc/self/fd";
            char* argv[] = {a0, a1, a2, nullptr};
            pid_t pid = 0;
            int r = posix_spawnp(&pid, "ls", &fa, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&fa);
            if (r != 0) return -1;
            int st = 0;
            waitpid(pid, &st, 0);
            return 0;
        }
        if (work == "done") return 1;
        return -1;
    }

private:
    const char* Cond(const char* key) { return m_condition ? m_condition->Value(key) : nullptr; }

    static void WriteFile(const std::string& path, const char* text) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ssize_t n = write(fd, text, std::strlen(text));
        (void)n;
        close(fd);
    }
};

void RunBatch(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "mailattachzipbat") != 0) return;
    TestBatch app;
    app.Run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    RunBatch(argc, argv);
    return 0;
}
