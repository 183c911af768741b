// SPDX-License-Identifier: MIT
// Measures of the test tone: a square wave switched on and off row by row.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tests/modules/mod_builder.h"

// A MOD whose one sounding channel plays a 16-byte square wave at period 214,
// on for one row and off for the next, at speed 6 and BPM 125 (120 ms rows).
ModContent on_off_tone_mod(int orders, const std::string& tag = "M.K.", int channels = 4);

struct ToneMeasure {
    int cycles = 0;          // on-off cycles measured
    double cycle = 0;        // samples from one switch-on to the next
    double frequency = 0;    // Hz of the tone while on
    double level = 0;        // RMS while on
};

// Measures x[begin, end) of one channel of captured sound at 44.1 kHz, looking
// for the tone between lo and hi Hz.
ToneMeasure measure_tone(const std::vector<double>& x, size_t begin, size_t end, double lo = 500, double hi = 2000);
