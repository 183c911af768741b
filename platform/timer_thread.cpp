// SPDX-License-Identifier: MIT
// The timer thread: the terminal system's timer driver. Allegro's own timer
// thread wakes 36 times a second with no timer installed; this one sleeps
// until a timer is due, and with none installed until one is.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sleeper.h"
#include "platform/terminal_system.h"

namespace {

constexpr int TIMER_QUIET = AL_ID('Q', 'T', 'M', 'R');

using Clock = std::chrono::steady_clock;

struct TimerThread {
    std::thread thread;
    std::atomic<bool> alive{false};
    // Due when the next timer is; woken by a timer installed, or the exit.
    Sleeper sleeper;
    // Held while the timers run; the sound output's reopening holds it too,
    // as timers change voices (Allegro's sweeps among them).
    std::mutex ticking;
};

TimerThread tmr;
TIMER_DRIVER quiet_timer;

bool any_timer_installed() {
    for (int i = 0; i < MAX_TIMERS; ++i)
        if ((_timer_queue[i].proc || _timer_queue[i].param_proc) && _timer_queue[i].speed > 0) return true;
    return false;
}

constexpr double TIMER_TICKS_PER_US = TIMERS_PER_SECOND / 1e6;

void timer_loop() {
    block_signals_but_faults(nullptr);
    pthread_setname_np(pthread_self(), "timer");
    long interval = 0;
    Clock::time_point last = Clock::now();
    while (tmr.alive.load()) {
        const bool idle = !any_timer_installed();
        if (idle) {
            sleeper_set_due(tmr.sleeper, nullptr);
        } else {
            const auto due = Clock::now() + std::chrono::microseconds(static_cast<long>(interval / TIMER_TICKS_PER_US));
            sleeper_set_due(tmr.sleeper, &due);
        }
        sleeper_wait(tmr.sleeper);
        if (!tmr.alive.load()) break;
        const auto now = Clock::now();
        // Time spent with no timer counts for none: a timer installed after it
        // starts from its installation, not with a burst of missed calls.
        const double us = idle ? 0.0 : std::chrono::duration<double, std::micro>(now - last).count();
        last = now;
        std::lock_guard<std::mutex> l(tmr.ticking);
        interval = _handle_timer_tick(static_cast<int>(std::min(us * TIMER_TICKS_PER_US, 1e9)));
    }
}

// A timer's installation goes Allegro's own way, and then wakes the thread to
// take its period into account.
int quiet_install_int(void (*proc)(), long speed) {
    quiet_timer.install_int = nullptr;
    int result = install_int_ex(proc, speed);
    quiet_timer.install_int = quiet_install_int;
    sleeper_wake(tmr.sleeper);
    return result;
}

int quiet_timer_init() {
    if (!sleeper_open(tmr.sleeper)) return -1;
    tmr.alive.store(true);
    tmr.thread = std::thread(timer_loop);
    return 0;
}

void quiet_timer_exit() {
    if (!tmr.thread.joinable()) return;
    tmr.alive.store(false);
    sleeper_wake(tmr.sleeper);
    tmr.thread.join();
    sleeper_close(tmr.sleeper);
}

_DRIVER_INFO timer_drivers_list[] = {
    {TIMER_QUIET, &quiet_timer, TRUE},
    {0, nullptr, 0},
};

}  // namespace

_DRIVER_INFO* timer_thread_drivers() {
    if (quiet_timer.id != TIMER_QUIET) {
        std::memset(&quiet_timer, 0, sizeof quiet_timer);
        quiet_timer.id = TIMER_QUIET;
        quiet_timer.name = quiet_timer.desc = quiet_timer.ascii_name = "Timer thread";
        quiet_timer.init = quiet_timer_init;
        quiet_timer.exit = quiet_timer_exit;
        quiet_timer.install_int = quiet_install_int;
        quiet_timer.rest = _unix_rest;
    }
    return timer_drivers_list;
}

std::mutex& timer_ticking_lock() { return tmr.ticking; }
