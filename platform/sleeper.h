// SPDX-License-Identifier: MIT
// A thread's sleep until a due time or a wake-up, whichever comes first. Any
// thread may move the due time (the sleeper does not wake for it: its sleep
// simply ends at the new time) or wake it; a wake-up given while the sleeper
// is not asleep ends its next sleep at once, so none is lost. The sound thread
// and the timer thread sleep this way.
#pragma once
#include <chrono>
#include <mutex>

// A timer on the steady clock, which a wake-up fires at once. Under `lock`:
// the due time asked for and its period, and whether a wake-up is pending.
struct Sleeper {
    int timer_fd = -1;
    std::mutex lock;
    bool woken = false;
    bool has_due = false;
    std::chrono::steady_clock::time_point due{};
    std::chrono::steady_clock::duration period{};
};

// Makes the timer (off); false when the kernel gives none.
bool sleeper_open(Sleeper& s);
void sleeper_close(Sleeper& s);
// The due time, absolute on the steady clock, and then every `period` after it
// when that is above zero; null for none (then only a wake-up ends the
// sleep). Asking for the next time of the period, once the last has come,
// costs nothing: the timer already stands there.
void sleeper_set_due(Sleeper& s, const std::chrono::steady_clock::time_point* due,
                     std::chrono::steady_clock::duration period = {});
void sleeper_wake(Sleeper& s);
// Sleeps until the due time or a wake-up; true when woken (the wake-up is
// then taken), false when only the due time ended the sleep.
bool sleeper_wait(Sleeper& s);
