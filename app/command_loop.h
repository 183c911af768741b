// SPDX-License-Identifier: MIT
// The command prompt between songs.
#pragma once
#include "core/console/keys.h"
#include "core/jukebox.h"

// Runs the prompt until the user quits (never returns).
[[noreturn]] void command_loop(Jukebox& jb);

// One pass of the loop: prompt, then one command. Quit leaves the program from
// inside it, so a pass always comes back.
void command_pass(Jukebox& jb);

// The prompt's keys: its command table and the digits, folded to upper case.
KeyTable command_key_table();

// Number entry ('*' and the digits); first_digit 0 means none. Returns number - 1.
int number_entry(Jukebox& jb, int first_digit);

// The media service's record at the prompt: nothing plays; Play replays the
// list (BackSpace), Next and Previous are '+' and '-' once there is a list.
void show_prompt_state(Jukebox& jb);
