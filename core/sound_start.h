// SPDX-License-Identifier: MIT
// Sound installation, at start-up and again around each module.
#pragma once

#include <cstdint>

// The MPEG stream length the sound driver's fragments follow, unless sound.cfg
// sets them; start-up gives it before sound is first installed.
void sound_set_stream_length(uint32_t length);

// reserve_voices(voices), no attenuation per voice, install_sound; ends the program with status 1 when no sound.
void sound_start(int voices);
