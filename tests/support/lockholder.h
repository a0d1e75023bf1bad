// A second real process holding a flock(2) lock on a file: util-linux
// `flock` running `sleep`, in a process group of its own.
#pragma once
#include <string>
#include <sys/types.h>

namespace kvtest {

class LockHolder {
public:
    // Starts `flock -x|-s path sleep seconds` and returns once the lock is
    // held (checked from this process).  ok() is false when that failed.
    LockHolder(const std::string& path, bool exclusive, double seconds = 60);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool ok() const { return ok_; }
    // Ends the holder now (its lock goes with it).
    void release();
    // Waits until the holder ends by itself.
    void wait();

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// True when a process other than ours holds a lock on `path` that conflicts
// with `exclusive` (probed with a non-blocking flock on a fresh open).
bool lock_conflicts(const std::string& path, bool exclusive);

} // namespace kvtest
