// SPDX-License-Identifier: MIT
// Up to ten samples fired over anything with Alt+1 .. Alt+0.
#pragma once
#include "core/settings.h"

// Loads the pads listed in SAMPLES.INI (current directory).
void load_sample_pads(PlayerSettings& settings);
// Extended codes 120..129: plays the pad at frequency (1000 = its own pitch).
// Returns the pad number fired (1..10), or 0 when no pad is loaded for the code.
int fire_sample_pad(const PlayerSettings& settings, int extended_code, int frequency = 1000);
void destroy_sample_pads(PlayerSettings& settings);
