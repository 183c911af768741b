// SPDX-License-Identifier: MIT
// Sound installation, at start-up and again around each module.
#pragma once

// reserve_voices(voices), no attenuation per voice, install_sound; ends the program with status 1 when no sound.
void sound_start(int voices);
