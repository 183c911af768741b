// SPDX-License-Identifier: MIT
// The CD keys of the command loop and the CD player.
#pragma once
#include "core/console/keys.h"
#include "core/jukebox.h"

void cd_key_next(Jukebox& jb);       // 'c'
void cd_key_previous(Jukebox& jb);   // 'x'
void cd_key_door(Jukebox& jb);       // 'º'

// Plays one track of the current drive with its key loop; returns when the
// track has ended or a command key was pressed (left in pending_command).
void play_cd_track(Jukebox& jb, int track);

// The player's key table.
KeyTable cd_player_key_table();
