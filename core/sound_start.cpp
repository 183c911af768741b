// SPDX-License-Identifier: MIT
#include "core/sound_start.h"

#include <allegro.h>

#include <string>

#include "core/console/console.h"
#include "core/way_out.h"
#include "platform/drives.h"

void sound_start(int voices) {
    reserve_voices(voices, -1);
    set_volume_per_voice(0);
    // sound.cfg in the current directory (in any letter case) is read, never written.
    if (std::string cfg = host_path("sound.cfg"); host_file_exists(cfg.c_str())) override_config_file(cfg.c_str());
    if (install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) != 0) {
        out_puts("\a\nNo se pudo hayar ninguna tarjeta de sonido.\n");
        program_exit(1);
    }
}
