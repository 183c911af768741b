// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <chrono>

namespace {
std::time_t fixed_seconds = 0;
}

std::time_t clock_seconds() { return fixed_seconds ? fixed_seconds : std::time(nullptr); }

int64_t clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void clock_set_fixed_seconds(std::time_t t) { fixed_seconds = t; }
