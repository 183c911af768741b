// SPDX-License-Identifier: MIT
// Placeholder until the CD interface lands: a machine without drives.
#include "cdaudio/cd_audio.h"
#include "cdaudio/cd_player.h"
#include "core/console/console.h"

// Each drive call here returns a constant, while the three key handlers print their messages and
// touch only the track number and the door flag in jb.cmd.
int cd_startup() { return 0; }
int cd_shutdown() { return 1; }
int cd_drive_count() { return 0; }
int cd_select_drive(int) { return 0; }
int cd_set_volume(int) { return 0; }

void cd_key_next(Jukebox& jb) {
    jb.cmd.cd_track_number = 0;
    out_puts("\rThere isn't CD inserted!\n");
}
// Silent while the track number is 2 or more; after cd_key_next it is 0, so the message appears.
void cd_key_previous(Jukebox& jb) {
    if (jb.cmd.cd_track_number - 1 <= 0) out_puts("\rThere isn't CD inserted!\n");
}
void cd_key_door(Jukebox& jb) {
    if (jb.cmd.cd_door_open) {
        out_puts("Closing the CD door...\n");
        jb.cmd.cd_door_open = 0;
    } else {
        out_puts("Openning the CD door...\n");
        jb.cmd.cd_door_open = 1;
    }
}
