// SPDX-License-Identifier: MIT
// Start-up, sound installation and the ways out of the program.
#pragma once
#include "core/jukebox.h"

// reserve_voices(voices), no attenuation per voice, install_sound; ends the program with status 1 when no sound.
void sound_start(int voices);

// Runs start-up with the command line and then the command loop.
[[noreturn]] void vinylox_main(Jukebox& jb, int argc, char** argv);

// Quit: orderly shutdown and exit status 0.
[[noreturn]] void vinylox_quit(Jukebox& jb);
