// SPDX-License-Identifier: MIT
// Start-up and the ways out of the program.
#pragma once
#include "core/jukebox.h"

// Runs start-up with the command line and then the command loop.
[[noreturn]] void vinylox_main(Jukebox& jb, int argc, char** argv);

// Quit: orderly shutdown and exit status 0.
[[noreturn]] void vinylox_quit(Jukebox& jb);
