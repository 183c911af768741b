// SPDX-License-Identifier: MIT
#include "core/sound_start.h"

#include <allegro.h>

#include <string>

#include "core/console/console.h"
#include "core/settings.h"
#include "core/way_out.h"
#include "platform/drives.h"
#include "platform/sound_thread.h"
#include "platform/stderr_capture.h"

namespace {
uint32_t sound_stream_length = PlayerSettings{}.stream_length;
}

void sound_set_stream_length(uint32_t length) { sound_stream_length = length; }

void sound_start(int voices) {
    reserve_voices(voices, -1);
    set_volume_per_voice(0);
    // sound.cfg in the current directory (in any letter case) is read, never
    // written; unless it sets them, the sound driver's fragments follow the
    // MPEG stream's length.
    const std::string cfg = host_path("sound.cfg");
    sound_configure(host_file_exists(cfg.c_str()) ? cfg.c_str() : nullptr, sound_stream_length);
    sound_failure_reset();
    if (sound_install() != 0) {
        out_puts("\a\nNo se pudo hayar ninguna tarjeta de sonido.\n");
        program_exit(1);
    }
}
