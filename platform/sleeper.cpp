// SPDX-License-Identifier: MIT
// The sleeper as one timerfd on CLOCK_MONOTONIC (the steady clock's), read
// blocking: a sleep costs the one read. A due time moved by another thread is
// the kernel's timer re-armed, with no wake of the sleeping thread; a periodic
// due time is re-armed by nobody; a wake-up sets the timer to fire at once,
// and the sleeper, once woken, sets it back to the due time.
#include "platform/sleeper.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

timespec to_timespec(int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

int64_t to_ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

// With s.lock held: the timer at the due time asked for (and its period), or off.
void arm(Sleeper& s) {
    itimerspec spec{};
    if (s.has_due) {
        // 0 would disarm the timer: a time at or before the clock's start is due at once.
        spec.it_value = to_timespec(std::max<int64_t>(1, to_ns(s.due.time_since_epoch())));
        spec.it_interval = to_timespec(std::max<int64_t>(0, to_ns(s.period)));
    }
    timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace

bool sleeper_open(Sleeper& s) {
    s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    std::lock_guard<std::mutex> l(s.lock);
    s.woken = s.has_due = false;
    return s.timer_fd >= 0;
}

void sleeper_close(Sleeper& s) {
    if (s.timer_fd >= 0) close(s.timer_fd);
    s.timer_fd = -1;
}

void sleeper_set_due(Sleeper& s, const Clock::time_point* due, Clock::duration period) {
    std::lock_guard<std::mutex> l(s.lock);
    // The period's next time, the last one come: the timer's own next expiry.
    const bool standing = due && s.has_due && period > Clock::duration::zero() && period == s.period &&
                          *due == s.due + period && Clock::now() >= s.due;
    s.has_due = due != nullptr;
    if (due) s.due = *due;
    s.period = period;
    // A pending wake-up has the timer firing: the sleeper, woken, arms it.
    if (!standing && !s.woken) arm(s);
}

void sleeper_wake(Sleeper& s) {
    std::lock_guard<std::mutex> l(s.lock);
    if (s.timer_fd < 0 || s.woken) return;
    s.woken = true;
    itimerspec now{};
    now.it_value.tv_nsec = 1;   // long past: fires at once
    timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &now, nullptr);
}

bool sleeper_wait(Sleeper& s) {
    uint64_t n;
    while (read(s.timer_fd, &n, sizeof n) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> l(s.lock);
    if (!s.woken) return false;
    s.woken = false;
    // Setting the timer again also drops the wake-up's expiry, if the due time
    // ended this sleep before it.
    arm(s);
    return true;
}
