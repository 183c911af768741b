// SPDX-License-Identifier: MIT
// The sleeper as a timerfd (on CLOCK_MONOTONIC, the steady clock's) and an
// eventfd, polled together: a due time moved by another thread is the
// kernel's timer re-armed, with no wake of the sleeping thread.
#include "platform/sleeper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// Reads an eventfd's or a timerfd's count, so that it stops being readable;
// false when there was none (another reader, or a timer re-armed meanwhile).
bool take_count(int fd) {
    uint64_t n;
    return read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n);
}

}  // namespace

bool sleeper_open(Sleeper& s) {
    s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    s.event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.timer_fd >= 0 && s.event_fd >= 0) return true;
    sleeper_close(s);
    return false;
}

void sleeper_close(Sleeper& s) {
    if (s.timer_fd >= 0) close(s.timer_fd);
    if (s.event_fd >= 0) close(s.event_fd);
    s.timer_fd = s.event_fd = -1;
}

void sleeper_set_due(Sleeper& s, const std::chrono::steady_clock::time_point* due) {
    itimerspec spec{};
    if (due) {
        // 0 would disarm the timer: a time at or before the clock's start is due at once.
        const int64_t ns =
            std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count());
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    timerfd_settime(s.timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void sleeper_wake(Sleeper& s) {
    if (s.event_fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(s.event_fd, &one, sizeof one);
}

bool sleeper_wait(Sleeper& s) {
    pollfd fds[2] = {{s.timer_fd, POLLIN, 0}, {s.event_fd, POLLIN, 0}};
    int ready;
    while ((ready = poll(fds, 2, -1)) < 0 && errno == EINTR) {
    }
    if (ready < 0) return false;
    const bool woken = (fds[1].revents & POLLIN) && take_count(s.event_fd);
    if (fds[0].revents & POLLIN) take_count(s.timer_fd);
    return woken;
}
