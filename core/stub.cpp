// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "core/command_loop.h"
#include "core/startup.h"

// Does nothing useful: no key is a command, help prints nothing and start-up exits with status 0.
bool is_command_key(int) { return false; }
void print_help_screen() {}
void vinylox_main(Jukebox&, int, char**) { std::exit(0); }
