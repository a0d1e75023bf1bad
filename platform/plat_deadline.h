// Time limits on the monotonic clock: one type for every wait of the
// program (a connection's exchange, an SMTP reply, an IMAP fetch, a child
// process), so that a limit means the same everywhere and a clock change
// never stretches or cuts it.
#pragma once

#include <poll.h>

#include <cstdint>

// Milliseconds of the monotonic clock.
int64_t plat_monotonic_ms();

class PlatDeadline {
public:
    // What a limit covers.
    enum Kind {
        kNone,      // no limit at all
        kExchange,  // the whole exchange: it runs from the start, whatever
                    // arrives meanwhile
        kPerStep    // each step (an SMTP reply): Restart begins the next one
    };

    // No limit.
    PlatDeadline() = default;
    // A limit of ms over the whole exchange, from now.
    static PlatDeadline Exchange(int64_t ms) { return PlatDeadline(kExchange, ms); }
    // A limit of ms for each step, the first from now.
    static PlatDeadline PerStep(int64_t ms) { return PlatDeadline(kPerStep, ms); }

    Kind kind() const { return kind_; }
    int64_t limit_ms() const { return limit_; }
    // A step begins now: a per-step limit starts again; a limit over the
    // whole exchange runs on.
    void Restart();
    // Milliseconds left (0 once passed); -1 without a limit.
    int64_t LeftMs() const;
    bool Passed() const { return kind_ != kNone && LeftMs() == 0; }
    // The time-out for poll(2): what is left, at most INT_MAX; -1 without
    // a limit.
    int PollTimeout() const;

private:
    PlatDeadline(Kind kind, int64_t ms);
    Kind kind_ = kNone;
    int64_t limit_ = 0;
    int64_t end_ = 0;
};

// Waits until fd is ready for events (POLLIN, POLLOUT), resuming after
// signals.  1 ready (also for an error or hang-up on fd: the next read or
// write says which), 0 the deadline passed, -1 poll failed (errno).
int plat_wait_fd(int fd, short events, const PlatDeadline& deadline);
