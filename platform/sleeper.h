// SPDX-License-Identifier: MIT
// A thread's sleep until a due time or a wake-up, whichever comes first. Any
// thread may move the due time (the sleeper does not wake for it: its sleep
// simply ends at the new time) or wake it; a wake-up given while the sleeper
// is not asleep ends its next sleep at once, so none is lost. The sound thread
// and the timer thread sleep this way.
#pragma once
#include <chrono>

// A timer on the steady clock and an event: a record of two descriptors.
struct Sleeper {
    int timer_fd = -1;
    int event_fd = -1;
};

// Makes the timer (off) and the event; false when the kernel gives neither.
bool sleeper_open(Sleeper& s);
void sleeper_close(Sleeper& s);
// The due time, absolute on the steady clock; null for none (then only a
// wake-up ends the sleep).
void sleeper_set_due(Sleeper& s, const std::chrono::steady_clock::time_point* due);
void sleeper_wake(Sleeper& s);
// Sleeps until the due time or a wake-up; true when woken (the wake-up is
// then taken), false when only the due time ended the sleep.
bool sleeper_wait(Sleeper& s);
