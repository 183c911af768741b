// SPDX-License-Identifier: MIT
// The clock: wall-clock seconds (random play seeds from it) and a monotonic
// millisecond count. Tests may replace the wall clock.
#pragma once
#include <cstdint>
#include <ctime>

std::time_t clock_seconds();
int64_t clock_ms();
void clock_set_fixed_seconds(std::time_t t);   // tests; 0 returns to the real clock
