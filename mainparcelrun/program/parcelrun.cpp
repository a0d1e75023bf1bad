// parcelrun: the attachment download batch.  Started by the web front end
// as  parcelrun mailattachzipbat -h <home> -u <user id> -l <language>
// after it wrote the condition file; the outcome goes into the status file,
// standard output and the error report, never into the exit code.
#include "mainparcelrun/KvAppBatEmlAttachDownload.h"
#include "zyrappbatch/ZYRBatchSignals.h"

int main(int argc, char** argv) {
    // A termination signal from here on waits until the run holds its
    // status lock and has its handling armed (see ZYRBatchSignals.h).
    batch_signals_hold(true);
    RunBatch(argc, argv);
    return 0;
}
