// SPDX-License-Identifier: MIT
#include "mp3/mp3_player.h"

// Clears the jukebox's pending command and returns 0, ignoring both integers.
int play_mp3_song(Jukebox& jb, int, int) {
    jb.cmd.pending_command = 0;
    return 0;
}
