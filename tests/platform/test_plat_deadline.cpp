// Time limits: a limit over a whole exchange runs on whatever arrives, a
// per-step limit starts again with each step, and a wait on a descriptor
// ends at the limit or when the descriptor is ready.
#include "platform/plat_deadline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

TEST(PlatDeadline, ExchangeRunsOnPerStepStartsAgain) {
    PlatDeadline none;
    EXPECT_EQ(-1, none.LeftMs());
    EXPECT_EQ(-1, none.PollTimeout());
    EXPECT_FALSE(none.Passed());

    EXPECT_TRUE(PlatDeadline::Exchange(0).Passed());
    EXPECT_TRUE(PlatDeadline::PerStep(-5).Passed());

    const int64_t limit = 600000;
    PlatDeadline exchange = PlatDeadline::Exchange(limit);
    PlatDeadline perStep = PlatDeadline::PerStep(limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    exchange.Restart();
    perStep.Restart();
    // The exchange's time spent stays spent; the step's begins anew.
    EXPECT_LE(exchange.LeftMs(), limit - 500);
    EXPECT_GT(perStep.LeftMs(), limit - 500);
    EXPECT_FALSE(exchange.Passed());
}

TEST(PlatDeadline, WaitOnADescriptorEndsWhenReadyOrAtTheLimit) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // Nothing to read: the limit ends the wait (also one already passed).
    EXPECT_EQ(0, plat_wait_fd(p[0], POLLIN, PlatDeadline::Exchange(20)));
    EXPECT_EQ(0, plat_wait_fd(p[0], POLLIN, PlatDeadline::Exchange(0)));
    ASSERT_EQ(1, write(p[1], "x", 1));
    EXPECT_EQ(1, plat_wait_fd(p[0], POLLIN, PlatDeadline::Exchange(600000)));
    EXPECT_EQ(1, plat_wait_fd(p[0], POLLIN, PlatDeadline()));
    // A closed peer counts as ready: the read says what happened.
    close(p[1]);
    char c;
    ASSERT_EQ(1, read(p[0], &c, 1));
    EXPECT_EQ(1, plat_wait_fd(p[0], POLLIN, PlatDeadline::Exchange(600000)));
    close(p[0]);
}
