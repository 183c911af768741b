// SPDX-License-Identifier: MIT
#include "platform/clock.h"

namespace {
// Replaces the system time while nonzero, so second 0 itself cannot be fixed.
std::time_t fixed_seconds = 0;
}

std::time_t clock_seconds() { return fixed_seconds ? fixed_seconds : std::time(nullptr); }

void clock_set_fixed_seconds(std::time_t t) { fixed_seconds = t; }
