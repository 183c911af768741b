// SPDX-License-Identifier: MIT
// Start-up: the command line, sound, CD, configuration and the first scan.
#pragma once
#include "core/jukebox.h"

// Runs start-up with the command line and then the command loop. The program
// ends through program_exit (core/way_out.h).
[[noreturn]] void vinylox_main(Jukebox& jb, int argc, char** argv);
