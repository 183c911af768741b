// SPDX-License-Identifier: MIT
// Placeholder until the MPEG engine and player land: every song ends at once.
#include "mp3/mp3_player.h"
#include "mp3/mpeg_engine.h"

bool mpeg_engine_start() { return true; }
bool mpeg_close() { return false; }
int play_mp3_song(Jukebox& jb, int, int) {
    jb.cmd.pending_command = 0;
    return 0;
}
