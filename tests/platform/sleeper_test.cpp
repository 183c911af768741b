// SPDX-License-Identifier: MIT
// The sleeper's promises: a wake-up is never lost and is taken once, a due
// time ends a sleep no sooner than it, a periodic due time comes every period
// with nobody setting it again, and a due time moved by another thread ends a
// sleep already begun. Times are checked from below only (a busy machine may
// wake a thread late, never early); a sleep that never ends fails on a watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/sleeper.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto WATCHDOG = std::chrono::seconds(30);

class SleeperTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sleeper_open(s)); }
    void TearDown() override { sleeper_close(s); }
    // Sleeps on another thread; the wait's result, or fails when it has not
    // ended within the watchdog (and then wakes it, so that the test ends).
    bool wait_or_fail() {
        auto sleep = std::async(std::launch::async, [this] { return sleeper_wait(s); });
        if (sleep.wait_for(WATCHDOG) != std::future_status::ready) {
            ADD_FAILURE() << "the sleep never ended";
            sleeper_wake(s);
        }
        return sleep.get();
    }
    Sleeper s;
};

TEST_F(SleeperTest, AWakeUpGivenBeforeTheSleepEndsItAndIsTakenOnce) {
    sleeper_wake(s);
    sleeper_wake(s);   // a second one before the sleep is the same wake-up
    EXPECT_TRUE(wait_or_fail());
    const auto due = Clock::now() + milliseconds(30);
    sleeper_set_due(s, &due);
    EXPECT_FALSE(wait_or_fail());
    EXPECT_GE(Clock::now(), due);
}

TEST_F(SleeperTest, AWakeUpLeavesThePeriodicDueTimeWhereItWas) {
    const auto first = Clock::now() + milliseconds(20);
    const auto period = milliseconds(15);
    sleeper_set_due(s, &first, period);
    sleeper_wake(s);
    EXPECT_TRUE(wait_or_fail());
    for (int k = 0; k < 4; ++k) {
        const auto due = first + k * period;
        // Asked after each for the period's next, as the sound thread does: the timer stands there already.
        if (k > 0) sleeper_set_due(s, &due, period);
        EXPECT_FALSE(wait_or_fail());
        EXPECT_GE(Clock::now(), due) << "expiry " << k;
    }
}

TEST_F(SleeperTest, ADueTimeMovedByAnotherThreadEndsASleepBegun) {
    const auto far = Clock::now() + std::chrono::seconds(60);
    sleeper_set_due(s, &far);
    Clock::time_point moved{};
    std::thread mover([&] {
        std::this_thread::sleep_for(milliseconds(20));
        moved = Clock::now() + milliseconds(30);
        sleeper_set_due(s, &moved);
    });
    EXPECT_FALSE(wait_or_fail());
    mover.join();
    EXPECT_GE(Clock::now(), moved);
    // Off: only a wake-up from another thread ends the sleep.
    sleeper_set_due(s, nullptr);
    std::thread waker([&] {
        std::this_thread::sleep_for(milliseconds(20));
        sleeper_wake(s);
    });
    EXPECT_TRUE(wait_or_fail());
    waker.join();
}

}  // namespace
