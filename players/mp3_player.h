// SPDX-License-Identifier: MIT
#pragma once
#include "core/console/keys.h"
#include "core/jukebox.h"

// Plays one MPEG song of the list; 0 when it ended by itself or cannot be
// played, else the command key that ended it (also left in pending_command).
int play_mp3_song(Jukebox& jb, int index, int count);

// The player's key tables.
KeyTable mp3_player_key_table();
