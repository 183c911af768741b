// SPDX-License-Identifier: MIT
// Plays the MP3 files named on the command line one after another with the
// real console and sound, as song selection would, for the end-to-end tests
// of the player's keys. Options: -vumeter, -fast (each divides the stream
// length by 8, and the sound driver's fragments follow it), -pitch=N (pitch offset, Hz).
#include <allegro.h>

#include <cstdlib>
#include <cstring>

#include "core/console/console.h"
#include "core/sample_pads.h"
#include "library/song_list.h"
#include "mp3/mpeg_engine.h"
#include "platform/drives.h"
#include "platform/sound_thread.h"
#include "players/mp3_player.h"

int main(int argc, char** argv) {
    static Jukebox jb;
    drives_init();
    allegro_use_terminal_system();
    if (allegro_init() != 0 || install_timer() != 0) return 2;
    console_startup();
    jb.songs = new SongList;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-vumeter") == 0) {
            jb.settings.vu_meter = 1;
        } else if (std::strcmp(argv[i], "-fast") == 0) {
            jb.settings.stream_length /= 8;
        } else if (std::strncmp(argv[i], "-pitch=", 7) == 0) {
            jb.settings.pitch_offset = std::atoi(argv[i] + 7);
        } else {
            song_list_add(*jb.songs, argv[i], SONG_MPEG);
        }
    }
    reserve_voices(8, -1);
    set_volume_per_voice(0);
    sound_configure(nullptr, jb.settings.stream_length);
    if (sound_install() != 0 || !mpeg_engine_start()) {
        console_shutdown();
        return 3;
    }
    set_volume(jb.settings.volume, 0);
    load_sample_pads(jb.settings);
    const int count = jb.songs->song_count;
    for (int i = 0; i < count; ++i) {
        int result = play_mp3_song(jb, i, count);
        out_printf("[song %d ended: %d, pitch offset %d]\n", i, result, jb.settings.pitch_offset);
        if (result != 0) break;
    }
    out_puts("[done]\n");
    out_flush();
    destroy_sample_pads(jb.settings);
    sound_remove();
    console_shutdown();
    allegro_exit();
    delete jb.songs;
    return 0;
}
