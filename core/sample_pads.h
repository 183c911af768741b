// SPDX-License-Identifier: MIT
// Up to ten samples fired over anything with Alt+1 .. Alt+0.
#pragma once
#include "core/settings.h"

#include <cstdio>

// Reads one line of a sample list into line (size bytes with the 0): up to a line
// feed, a carriage return or the end of the file, then past every line-end byte.
// A longer line is cut at its room and the rest of it skipped. False at the end.
bool read_sample_line(FILE* f, char* line, size_t size);

// Loads the pads listed in SAMPLES.INI (current directory).
void load_sample_pads(PlayerSettings& settings);
// Extended codes 120..129: plays the pad at frequency (1000 = its own pitch).
// Returns the pad number fired (1..10), or 0 when no pad is loaded for the code.
int fire_sample_pad(const PlayerSettings& settings, int extended_code, int frequency = 1000);
void destroy_sample_pads(PlayerSettings& settings);
