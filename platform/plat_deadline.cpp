#include "platform/plat_deadline.h"

#include <time.h>

#include <cerrno>
#include <climits>

int64_t plat_monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

PlatDeadline::PlatDeadline(Kind kind, int64_t ms)
    : kind_(kind), limit_(ms > 0 ? ms : 0), end_(plat_monotonic_ms() + limit_) {}

void PlatDeadline::Restart() {
    if (kind_ == kPerStep) end_ = plat_monotonic_ms() + limit_;
}

int64_t PlatDeadline::LeftMs() const {
    if (kind_ == kNone) return -1;
    int64_t left = end_ - plat_monotonic_ms();
    return left > 0 ? left : 0;
}

int PlatDeadline::PollTimeout() const {
    int64_t left = LeftMs();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int plat_wait_fd(int fd, short events, const PlatDeadline& deadline) {
    for (;;) {
        if (deadline.Passed()) return 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, deadline.PollTimeout());
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}
