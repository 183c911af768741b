// SPDX-License-Identifier: MIT
// The clock: wall-clock seconds (random play seeds from it). Tests may replace it.
#pragma once
#include <cstdint>
#include <ctime>

std::time_t clock_seconds();
void clock_set_fixed_seconds(std::time_t t);   // tests; 0 returns to the real clock
