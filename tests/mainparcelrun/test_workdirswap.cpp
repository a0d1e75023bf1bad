// The work directory W and the attachment directory A under attack while
// the run waits for the server: a link planted among the attachments, W
// itself swapped for a link to another directory.  Nothing outside W may be
// read into the zip, written, replaced or removed, and no success may be
// reported for a zip that is not where the status says.

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/mainparcelrun/parcelrun_fixture.h"
#include "tests/support/imaprelay.h"
#include "tests/support/mailfixtures.h"

namespace {

using namespace prtest;

class WorkDirSwapTest : public ParcelRunTest {};

TEST_F(WorkDirSwapTest, NothingOutsideTheWorkDirectoryIsReadWrittenOrRemoved) {
    long uid = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    const std::string outside = dir.path() + "/outside";
    const std::string work = files.work();
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link among the attachments to an outside file",
         [&] {
             fs::create_directories(files.attach());
             fs::create_symlink(outside + "/secret.txt", files.attach() + "/leak.txt");
         }},
        {"W swapped for a link to an outside directory",
         [&] {
             fs::rename(work, dir.path() + "/movedW");
             fs::create_symlink(outside, work);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outside);
        fs::remove_all(dir.path() + "/movedW");
        fs::create_directories(outside + "/attach");
        kvtest::write_file(outside + "/secret.txt", "outside secret");
        kvtest::write_file(outside + "/attach/victim.txt", "victim data");
        kvtest::write_file(outside + "/mailattachzip.zip", "victim zip");
        kvtest::ImapRelay relay;
        BatchRun r = StartHeldAtTheStructure(relay, MsgId(uid));
        c.plant();
        Wait(r);
        ExpectFailure(r, -20033, "The attachment could not be saved");
        EXPECT_EQ("outside secret", kvtest::read_file(outside + "/secret.txt"));
        EXPECT_EQ("victim data", kvtest::read_file(outside + "/attach/victim.txt"));
        EXPECT_EQ("victim zip", kvtest::read_file(outside + "/mailattachzip.zip"));
        std::error_code ec;
        fs::remove(work, ec);
    }
}

// The status file is written through a file of its own next to it: a link
// planted at that name is replaced, never written through, on the way of a
// finished run and on the way of a termination signal alike.
TEST_F(WorkDirSwapTest, ALinkAtTheStatusFilesSideFileIsNotWrittenThrough) {
    long uid = Seed("new", kvtest::message_with_attachment("new.bin", kvtest::pattern_bytes(4096, 2)));
    const std::string outsideFile = dir.path() + "/outside.txt";
    const std::string side = files.status() + ".bk";
    const bool signalled[] = {false, true};
    for (bool bySignal : signalled) {
        SCOPED_TRACE(bySignal ? "termination signal" : "finished run");
        kvtest::write_file(outsideFile, "outside");
        std::error_code ec;
        fs::remove(side, ec);
        fs::create_symlink(outsideFile, side);
        kvtest::ImapRelay relay;
        BatchRun r = StartHeldAtTheStructure(relay, MsgId(uid));
        if (bySignal) kill(r.pid, SIGTERM);
        Wait(r);
        EXPECT_EQ(bySignal ? "-10019" : "0", Status()["status"]);
        EXPECT_EQ("outside", kvtest::read_file(outsideFile));
    }
}

}  // namespace
