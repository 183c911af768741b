// SPDX-License-Identifier: MIT
// The command prompt between songs, and what the players need of it.
#pragma once
#include "core/jukebox.h"

// True for the keys that end a song and run as the next command (folded to upper case).
bool is_command_key(int key);

// Runs the prompt until the user quits (never returns).
[[noreturn]] void command_loop(Jukebox& jb);

// One pass of the loop: prompt, then one command. Returns false after quit was asked.
bool command_pass(Jukebox& jb);

// The help screen, also shown by the players' 'h' keys.
void print_help_screen();

// Number entry ('*' and the digits); first_digit 0 means none. Returns number - 1.
int number_entry(Jukebox& jb, int first_digit);

// The media service's record at the prompt: nothing plays; Play replays the
// list (BackSpace), Next and Previous are '+' and '-' once there is a list.
void show_prompt_state(Jukebox& jb);
