// SPDX-License-Identifier: MIT
#pragma once
#include "core/console/keys.h"
#include "core/jukebox.h"

// Plays one module of the list; 0 when it ended by itself or cannot be played,
// else the command key that ended it (also left in pending_command).
int play_module_song(Jukebox& jb, int index, int count);

// The player's key table.
KeyTable module_player_key_table();
